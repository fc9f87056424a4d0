// Exact-ratio resize row routines of the image library: the selected routine against its
// reference, over widths around every 16-pixel block boundary (and 32-pixel one of the AVX2 2x
// reduction), several rows, all fill patterns.
#include <algorithm>
#include <string>
#include <vector>

#include "checker.h"
#include "dru_resize_bilinear_fast.h"

namespace {

using simdcheck::GuardedPlane;
using simdcheck::Pattern;

// The pattern is printed as its enum position: 0 random, 1 zero, 2 maximum, 3 alternating. extra
// is appended as is, so a caller supplies its own leading space.
std::string params(int width, Pattern pat, const char* extra = "") {
  return "width " + std::to_string(width) + " pattern " + std::to_string(static_cast<int>(pat)) +
         extra;
}

// Runs `rowFn(src, dst, row)` for every destination row with the reference and the selected
// routine into two guarded planes, and compares them.
template <typename RefFn, typename VecFn>
void compareRows(simdcheck::Context& ctx, const char* name, int dstWidth, int dstRows,
                 const std::string& p, const RefFn& refRow, const VecFn& vecRow) {
  // The 3 elements of slack after each row catch a vector store that runs past dstWidth, which
  // comparing the rectangles alone would not notice.
  GuardedPlane<uint8_t> ref(dstWidth, dstRows, dstWidth + 3), vec(dstWidth, dstRows, dstWidth + 3);
  // The callbacks turn a destination row index into source rows, so this one loop serves
  // reductions, enlargements and blends alike.
  for (int r = 0; r < dstRows; ++r) {
    refRow(ref.row(r), r);
    vecRow(vec.row(r), r);
  }
  ctx.expect(ref.sameRectangle(vec), name, p);
  ctx.expect(vec.untouchedOutside(), name, p + " (writes outside the rows)");
}

}  // namespace

SIMD_CHECK(imgproc_halve_row_u8) {
  // Blocks of 16 (NEON) and 32 (AVX2) destination pixels.
  std::vector<int> widths = simdcheck::boundaryWidths(16, 960);
  // The second list adds 95, 96, 97, 127, 128, 129 and 229. The rest, such as 31 to 33 and 63 to
  // 65, are present already and are dropped so that they do not run twice.
  for (int w : simdcheck::boundaryWidths(32, 960)) {
    if (std::find(widths.begin(), widths.end(), w) == widths.end()) widths.push_back(w);
  }
  for (int w : widths) {
    for (Pattern pat : simdcheck::kAllPatterns) {
      // w counts destination pixels, so the source has 2 * w columns. Its 6 rows feed 3 output
      // rows: row r reads 2 * r and 2 * r + 1, the last pair being 4 and 5.
      GuardedPlane<uint8_t> src(2 * w, 6, 2 * w + 5);
      src.fill(pat, ctx.rng(), 255);
      // Captures this iteration's src and w by reference, which works because compareRows calls
      // the lambda before it returns and does not keep it.
      auto ref = [&](uint8_t* d, int r) {
        dru_bilinear_fast::ref::druHalveRowU8(src.row(2 * r), src.row(2 * r + 1), d, w);
      };
      auto vec = [&](uint8_t* d, int r) {
        dru_bilinear_fast::druHalveRowU8(src.row(2 * r), src.row(2 * r + 1), d, w);
      };
      compareRows(ctx, "druHalveRowU8", w, 3, params(w, pat), ref, vec);
    }
  }
  GuardedPlane<uint8_t> src(1920, 2, 1920), dst(960, 1, 960);
  src.fill(Pattern::kRandom, ctx.rng(), 255);
  ctx.benchPair(
      "druHalveRowU8 960",
      [&] { dru_bilinear_fast::ref::druHalveRowU8(src.row(0), src.row(1), dst.row(0), 960); },
      [&] { dru_bilinear_fast::druHalveRowU8(src.row(0), src.row(1), dst.row(0), 960); });
}

SIMD_CHECK(imgproc_quarter_row_u8) {
  for (int w : simdcheck::boundaryWidths(16, 960)) {
    // Exact 4x source and the clamped right edge of shorter sources.
    for (int cut = 0; cut <= 2; ++cut) {
      // w = 16 gives source widths 64, 63 and 62, so the last destination pixel's group of four
      // columns is full, one short or two short. The routine receives sw as well as w, which tells
      // it how many source samples exist.
      const int sw = 4 * w - cut;
      if (sw < 1) continue;
      for (Pattern pat : simdcheck::kAllPatterns) {
        GuardedPlane<uint8_t> src(sw, 12, sw + 7);
        src.fill(pat, ctx.rng(), 255);
        auto ref = [&](uint8_t* d, int r) {
          // Of the four source rows behind destination row r, the middle two are passed: r = 2
          // covers rows 8 to 11 and takes 9 and 10, within the 12 allocated.
          dru_bilinear_fast::ref::druQuarterRowU8(src.row(4 * r + 1), src.row(4 * r + 2), d, w, sw);
        };
        auto vec = [&](uint8_t* d, int r) {
          dru_bilinear_fast::druQuarterRowU8(src.row(4 * r + 1), src.row(4 * r + 2), d, w, sw);
        };
        // The temporary string behind c_str() lives until this whole call ends, and params copies
        // the text into its result, so no pointer outlives it.
        compareRows(ctx, "druQuarterRowU8", w, 3,
                    params(w, pat, (" source width " + std::to_string(sw)).c_str()), ref, vec);
      }
    }
  }
  // The source is exactly 4 * 960 = 3840 wide, so the timing covers the case without a shortened
  // right edge.
  GuardedPlane<uint8_t> src(3840, 2, 3840), dst(960, 1, 960);
  src.fill(Pattern::kRandom, ctx.rng(), 255);
  ctx.benchPair(
      "druQuarterRowU8 960",
      [&] {
        dru_bilinear_fast::ref::druQuarterRowU8(src.row(0), src.row(1), dst.row(0), 960, 3840);
      },
      [&] { dru_bilinear_fast::druQuarterRowU8(src.row(0), src.row(1), dst.row(0), 960, 3840); });
}

SIMD_CHECK(imgproc_upscale2_u8) {
  for (int w : simdcheck::boundaryWidths(16, 960)) {
    for (Pattern pat : simdcheck::kAllPatterns) {
      // w is the source width here, unlike in the reducing checks: w = 17 makes druUpscale2RowU8
      // fill 34 pixels, hence the 2 * w given to compareRows for it. The blend combines rows and
      // keeps the width w.
      GuardedPlane<uint8_t> src(w, 4, w + 1);
      src.fill(pat, ctx.rng(), 255);
      auto refRow = [&](uint8_t* d, int r) {
        dru_bilinear_fast::ref::druUpscale2RowU8(src.row(r), d, w);
      };
      auto vecRow = [&](uint8_t* d, int r) {
        dru_bilinear_fast::druUpscale2RowU8(src.row(r), d, w);
      };
      compareRows(ctx, "druUpscale2RowU8", 2 * w, 4, params(w, pat), refRow, vecRow);
      // Blends: source rows r and r + 1 as the near and far rows, both ways round.
      auto refBlend = [&](uint8_t* d, int r) {
        dru_bilinear_fast::ref::druUpscale2BlendU8(src.row(r / 2), src.row(r / 2 + 1 - (r & 1)), d,
                                                   w);
      };
      auto vecBlend = [&](uint8_t* d, int r) {
        dru_bilinear_fast::druUpscale2BlendU8(src.row(r / 2), src.row(r / 2 + 1 - (r & 1)), d, w);
      };
      compareRows(ctx, "druUpscale2BlendU8", w, 6, params(w, pat), refBlend, vecBlend);
    }
  }
  // dst has room for the 1920 pixels of the widening routine; the blend timed after it reuses the
  // same row with a width of 960.
  GuardedPlane<uint8_t> src(960, 2, 960), dst(1920, 1, 1920);
  src.fill(Pattern::kRandom, ctx.rng(), 255);
  ctx.benchPair(
      "druUpscale2RowU8 960",
      [&] { dru_bilinear_fast::ref::druUpscale2RowU8(src.row(0), dst.row(0), 960); },
      [&] { dru_bilinear_fast::druUpscale2RowU8(src.row(0), dst.row(0), 960); });
  ctx.benchPair(
      "druUpscale2BlendU8 960",
      [&] { dru_bilinear_fast::ref::druUpscale2BlendU8(src.row(0), src.row(1), dst.row(0), 960); },
      [&] { dru_bilinear_fast::druUpscale2BlendU8(src.row(0), src.row(1), dst.row(0), 960); });
}

SIMD_CHECK(imgproc_upscale4_u8) {
  for (int w : simdcheck::boundaryWidths(16, 960)) {
    for (Pattern pat : simdcheck::kAllPatterns) {
      // The widening routine runs once on each of the three rows, while the blend below draws on
      // rows 0 and 1 of the same plane.
      GuardedPlane<uint8_t> src(w, 3, w + 2);
      src.fill(pat, ctx.rng(), 255);
      auto refRow = [&](uint8_t* d, int r) {
        dru_bilinear_fast::ref::druUpscale4RowU8(src.row(r), d, w);
      };
      auto vecRow = [&](uint8_t* d, int r) {
        dru_bilinear_fast::druUpscale4RowU8(src.row(r), d, w);
      };
      compareRows(ctx, "druUpscale4RowU8", 4 * w, 3, params(w, pat), refRow, vecRow);
      // Destination row r blends rows 0 and 1 with weight 8 - r (0 .. 8, both ends included).
      auto refBlend = [&](uint8_t* d, int r) {
        dru_bilinear_fast::ref::druUpscale4BlendU8(src.row(0), src.row(1), d, w, 8 - r);
      };
      auto vecBlend = [&](uint8_t* d, int r) {
        dru_bilinear_fast::druUpscale4BlendU8(src.row(0), src.row(1), d, w, 8 - r);
      };
      // Nine rows, because the weights 8 down to 0 are nine values; with a count of 8 the last
      // one, weight 0, would go untested. Both lambdas must derive the weight from r in the same
      // way.
      compareRows(ctx, "druUpscale4BlendU8", w, 9, params(w, pat), refBlend, vecBlend);
    }
  }
  GuardedPlane<uint8_t> src(960, 2, 960), dst(3840, 1, 3840);
  src.fill(Pattern::kRandom, ctx.rng(), 255);
  ctx.benchPair(
      "druUpscale4RowU8 960",
      [&] { dru_bilinear_fast::ref::druUpscale4RowU8(src.row(0), dst.row(0), 960); },
      [&] { dru_bilinear_fast::druUpscale4RowU8(src.row(0), dst.row(0), 960); });
  // Weight 5 lies inside the range 0 .. 8, so the timing is of a real mix of both rows and not of
  // an end case.
  ctx.benchPair(
      "druUpscale4BlendU8 960",
      [&] {
        dru_bilinear_fast::ref::druUpscale4BlendU8(src.row(0), src.row(1), dst.row(0), 960, 5);
      },
      [&] { dru_bilinear_fast::druUpscale4BlendU8(src.row(0), src.row(1), dst.row(0), 960, 5); });
}
