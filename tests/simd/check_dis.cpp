// Flow estimator vector paths against their references: structure-tensor row sums, patch
// matching (float, fixed point, whole pixel), grouped descents and densification rows.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "checker.h"
#include "clone_copies.h"
#include "dis_cpu_features.h"
#include "dis_densify.h"
#include "dis_patch_search.h"
#include "dis_structure_tensor.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace {

using simdcheck::GuardedPlane;
using simdcheck::Pattern;

// The limit of 1020 is the largest value the 3 x 3 gradients in DescentLevel can reach: weights 1
// + 2 + 1 = 4 times 255. The extreme patterns flip the sign by row for kMax and by column for
// kAlternating.
void fillGradients(GuardedPlane<int16_t>& p, Pattern pat, std::mt19937& rng) {
  std::uniform_int_distribution<int> d(-1020, 1020);
  for (int r = 0; r < p.rows(); ++r) {
    for (int x = 0; x < p.width(); ++x) {
      int v = 0;
      switch (pat) {
        case Pattern::kRandom:
          v = d(rng);
          break;
        case Pattern::kZero:
          v = 0;
          break;
        case Pattern::kMax:
          v = (r & 1) ? -1020 : 1020;
          break;
        case Pattern::kAlternating:
          v = (x & 1) ? 1020 : -1020;
          break;
      }
      p.row(r)[x] = static_cast<int16_t>(v);
    }
  }
}

// Compares the bytes, so 0.0 and -0.0 differ and a NaN equals a NaN of the same bits, both unlike
// ==. The vector paths must match their references exactly, not within a tolerance.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The single-target copies of the multi-versioned routines that run here.
std::vector<clonecopy::Copies> cloneCopies() {
  const clonecopy::Copies* c = nullptr;
  const int n = clonecopy::copiesHere(&c);
  return std::vector<clonecopy::Copies>(c, c + n);
}

bool sameSums(const dis::PatchSumsF& a, const dis::PatchSumsF& b) {
  return sameBits(a.sr, b.sr) && sameBits(a.sr2, b.sr2) && sameBits(a.srx, b.srx) &&
         sameBits(a.sry, b.sry);
}
bool sameSums(const dis::PatchSumsI& a, const dis::PatchSumsI& b) {
  return a.sr == b.sr && a.sr2 == b.sr2 && a.srx == b.srx && a.sry == b.sry;
}

}  // namespace

// For each stride, window count and pattern the reference fills five rows once; every vector copy
// then writes the same five rows and is compared with them.
SIMD_CHECK(dis_tensor_row_sums) {
  // Window counts around the reference's 4 and the AVX2 copy's 8 windows per vector.
  std::vector<int> counts = simdcheck::boundaryWidths(4, 240);
  for (int nx : simdcheck::boundaryWidths(8, 240)) counts.push_back(nx);
  // The two width lists overlap, and unique removes only neighbouring duplicates, so the counts
  // are sorted first.
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  for (int s : {4, 6, 8}) {
    for (int nx : counts) {
      // The last window starts at (nx - 1) * s and is 8 wide. With s = 6 and nx = 3 the windows
      // start at 0, 6 and 12 and the row has 20 columns, none to spare.
      const int width = (nx - 1) * s + 8;
      for (Pattern pat : simdcheck::kAllPatterns) {
        GuardedPlane<int16_t> ix(width, 1, width), iy(width, 1, width);
        fillGradients(ix, pat, ctx.rng());
        fillGradients(iy, pat, ctx.rng());
        std::vector<GuardedPlane<int32_t>> ref, vec;
        int32_t* refRows[5];
        int32_t* vecRows[5];
        for (int q = 0; q < 5; ++q) {
          ref.emplace_back(nx, 1, nx + 3);
          vec.emplace_back(nx, 1, nx + 3);
        }
        // The row pointers are taken in a second loop because emplace_back may move the planes
        // while the vectors still grow.
        for (int q = 0; q < 5; ++q) {
          refRows[q] = ref[q].data();
          vecRows[q] = vec[q].data();
        }
        dis::ref::tensorRowSums(ix.data(), iy.data(), 8, s, nx, refRows);
        const std::string params = "s=" + std::to_string(s) + " nx=" + std::to_string(nx) +
                                   " pattern=" + std::to_string(static_cast<int>(pat));
        // Captures by reference, so the same check serves again after vec has been refilled. It
        // also fails if a copy wrote outside its nx values.
        auto same = [&] {
          bool ok = true;
          for (int q = 0; q < 5; ++q) {
            ok = ok && ref[q].sameRectangle(vec[q]) && vec[q].untouchedOutside();
          }
          return ok;
        };
        dis::tensorRowSums(ix.data(), iy.data(), 8, s, nx, vecRows);
        ctx.expect(same(), "tensorRowSums", params);
#if defined(__x86_64__)
        if (dis::cpuHasAvx2()) {
          // Clears the previous copy's results; otherwise an AVX2 copy that wrote nothing would
          // pass on them.
          for (int q = 0; q < 5; ++q) std::fill(vecRows[q], vecRows[q] + nx, 0);
          dis::avx2::tensorRowSums(ix.data(), iy.data(), 8, s, nx, vecRows);
          ctx.expect(same(), "avx2::tensorRowSums", params);
        }
#endif
      }
    }
    // Timing only: both sides write to the same rows and nothing is compared. With s = 4 the 239
    // windows span 238 * 4 + 8 = 960 columns.
    const int nx = 239, width = (nx - 1) * s + 8;
    GuardedPlane<int16_t> ix(width, 1, width), iy(width, 1, width);
    fillGradients(ix, Pattern::kRandom, ctx.rng());
    fillGradients(iy, Pattern::kRandom, ctx.rng());
    std::vector<int32_t> store(5 * nx);
    int32_t* rows[5];
    for (int q = 0; q < 5; ++q) rows[q] = store.data() + q * nx;
    ctx.benchPair((std::string("tensorRowSums ps8 s") + std::to_string(s) + " nx239").c_str(),
                  [&] { dis::ref::tensorRowSums(ix.data(), iy.data(), 8, s, nx, rows); },
                  [&] { dis::tensorRowSums(ix.data(), iy.data(), 8, s, nx, rows); });
  }
}

namespace {

// One 8x8 patch of I0 with gradients, and a 9x9 target window.
struct PatchFixture {
  // The target is one pixel larger each way because sampling between pixels also reads the right
  // and lower neighbours. The strides differ from the widths and between planes, so stepping by
  // the wrong one gives different sums.
  GuardedPlane<uint8_t> i0{8, 8, 11}, t{9, 9, 13};
  GuardedPlane<int16_t> ix{8, 8, 10}, iy{8, 8, 10};
  PatchFixture(Pattern pat, std::mt19937& rng) {
    i0.fill(pat, rng, 255);
    t.fill(pat == Pattern::kAlternating ? Pattern::kRandom : pat, rng, 255);
    fillGradients(ix, pat, rng);
    fillGradients(iy, pat, rng);
  }
  // The view holds pointers into this fixture's planes, so the fixture must outlive it.
  dis::PatchView view() {
    return {i0.data(), i0.stride(), ix.data(), iy.data(), ix.stride(), t.data(), t.stride(), 8};
  }
};

}  // namespace

// Each round builds one patch and compares three ways of sampling the target, with and without
// gradients. The 200 rounds go through the four patterns 50 times each.
SIMD_CHECK(dis_patch_sums) {
  const std::vector<clonecopy::Copies> clones = cloneCopies();
  std::uniform_real_distribution<float> frac(0.0f, 1.0f);
  for (int round = 0; round < 200; ++round) {
    const Pattern pat = simdcheck::kAllPatterns[round % 4];
    PatchFixture f(pat, ctx.rng());
    const dis::PatchView v = f.view();
    float fx = frac(ctx.rng()), fy = frac(ctx.rng());
    // Edge positions: fx = 0 gives the right-hand neighbours no weight, and an fy just below 1
    // leaves almost none for the upper row.
    if (round % 10 == 1) fx = 0.0f;
    if (round % 10 == 2) fy = 0.9999999f;
    // Bilinear weights in the order upper left, upper right, lower left, lower right. For fx =
    // 0.25 and fy = 0.5 they are 0.375, 0.125, 0.375 and 0.125, which add up to 1.
    const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    int16_t q[4];
    // The reference and the vector paths get the same converted weights, so a mismatch below comes
    // from the sums and not from the rounding of q.
    dis::fixedWeights(w, q);
    const std::string params = "round=" + std::to_string(round) + " fx=" + std::to_string(fx) +
                               " fy=" + std::to_string(fy);
    for (bool gradients : {false, true}) {
      dis::PatchSumsF fr, fv;
      dis::ref::patchSumsFloat(v, w, gradients, &fr);
      dis::patchSumsFloat(v, w, gradients, &fv);
      ctx.expect(sameSums(fr, fv), "patchSumsFloat", params);
      dis::PatchSumsI ir, iv, wr, wv;
      dis::ref::patchSumsFixed(v, q, gradients, &ir);
      dis::patchSumsFixed(v, q, gradients, &iv);
      ctx.expect(sameSums(ir, iv), "patchSumsFixed", params);
      dis::ref::patchSumsWhole(v, gradients, &wr);
      dis::patchSumsWhole(v, gradients, &wv);
      ctx.expect(sameSums(wr, wv), "patchSumsWhole", params);
      for (const clonecopy::Copies& c : clones) {
        // The clones reuse fv, iv and wv, whose earlier values have already been checked, and one
        // expectation covers all three routines under the clone's name.
        c.patchSumsFloat(v, w, gradients, &fv);
        c.patchSumsFixed(v, q, gradients, &iv);
        c.patchSumsWhole(v, gradients, &wv);
        ctx.expect(sameSums(fr, fv) && sameSums(ir, iv) && sameSums(wr, wv), c.name,
                   "patchSums " + params);
      }
    }
  }
  PatchFixture f(Pattern::kRandom, ctx.rng());
  const dis::PatchView v = f.view();
  // The weights for fx = 0.3 and fy = 0.4, for example 0.7 * 0.6 = 0.42 for the upper left.
  const float w[4] = {0.42f, 0.18f, 0.28f, 0.12f};
  int16_t q[4];
  dis::fixedWeights(w, q);
  dis::PatchSumsF fs;
  dis::PatchSumsI is;
  ctx.benchPair(
      "patchSumsFloat 8x8", [&] { dis::ref::patchSumsFloat(v, w, true, &fs); },
      [&] { dis::patchSumsFloat(v, w, true, &fs); });
  ctx.benchPair(
      "patchSumsFixed 8x8", [&] { dis::ref::patchSumsFixed(v, q, true, &is); },
      [&] { dis::patchSumsFixed(v, q, true, &is); });
  ctx.benchPair(
      "patchSumsWhole 8x8", [&] { dis::ref::patchSumsWhole(v, true, &is); },
      [&] { dis::patchSumsWhole(v, true, &is); });
}

// On AArch64 the scalar code must equal the hardware instructions bit for bit. Elsewhere there is
// no such estimate to compare with, so the refined value is held to an error bound instead.
SIMD_CHECK(dis_reciprocal) {
#if defined(__aarch64__)
  // The scalar estimate and refinement are the hardware's, bit for bit.
  std::uniform_real_distribution<float> d(1.0f / 1024.0f, 4096.0f);
  for (int i = 0; i < 20000; ++i) {
    float x = d(ctx.rng());
    // Every second value is negated, so both signs are covered.
    if (i & 1) x = -x;
    const float32x2_t v = vdup_n_f32(x);
    float32x2_t r = vrecpe_f32(v);
    const float est = vget_lane_f32(r, 0);
    // vrecps gives 2 - v * r, so each line is one Newton step towards 1 / v. For v = 4 and r =
    // 0.24 the first gives 0.24 * 1.04 = 0.2496 and the second 0.24999936. Another number of steps
    // would change the last bits.
    r = vmul_f32(vrecps_f32(v, r), r);
    r = vmul_f32(vrecps_f32(v, r), r);
    ctx.expect(sameBits(est, dis::reciprocalEstimate(x)), "reciprocalEstimate", std::to_string(x));
    ctx.expect(sameBits(vget_lane_f32(r, 0), dis::refinedReciprocal(x)), "refinedReciprocal",
               std::to_string(x));
  }
#else
#if defined(__x86_64__)
  // The AVX2 densification rounds the estimate's quotients without a division.
  if (dis::cpuHasAvx2Fma()) {
    ctx.expect(dis::avx2::divisorsRoundExactly(), "avx2::divisorsRoundExactly", "");
  }
#endif
  // Without the hardware estimate: the refinement is within a few ulps of the true quotient.
  std::uniform_real_distribution<float> d(1.0f / 1024.0f, 4096.0f);
  for (int i = 0; i < 20000; ++i) {
    const float x = d(ctx.rng());
    // Multiplying back should give 1. The bound of 3e-7 is about two and a half times the float
    // spacing just above 1, which leaves room for the rounding of this product too.
    ctx.expect(std::fabs(dis::refinedReciprocal(x) * x - 1.0f) < 3e-7f, "refinedReciprocal",
               std::to_string(x));
  }
#endif
}

// A level's patch columns and every patch row expanded, in vectors.
struct ExpandedLevel {
  // These vectors own the memory that the raw pointers in cols refer to. A copied ExpandedLevel
  // would have a cols that still points into the original, so build it in place and keep it as
  // long as cols is used.
  std::vector<int32_t> first, count;
  std::vector<uint8_t> lanes;
  std::vector<std::vector<float>> rows;
  dis::DensifyColumns cols{};
  ExpandedLevel(const dis::DensifyLevel& lv, int ny) {
    cols.width = lv.width;
    // Rounds up, so a width one past a whole block gets a further block, and the arrays below are
    // sized in whole blocks rather than by the width.
    cols.blocks = (lv.width + dis::kDensifyBlock - 1) / dis::kDensifyBlock;
    // Sets pairs and single before slots() and blockFloats() are used for the sizes. The column
    // tables are filled next, because expanding the patch rows reads them.
    dis::densifyColumnShape(lv, &cols.pairs, &cols.single);
    first.resize(static_cast<size_t>(cols.blocks) * dis::kDensifyBlock);
    count.resize(first.size());
    lanes.resize(2 * static_cast<size_t>(cols.blocks) * cols.slots());
    cols.first = first.data();
    cols.count = count.data();
    cols.lanes = lanes.data();
    dis::densifyFillColumns(lv, cols);
    for (int k = 0; k < ny; ++k) {
      rows.emplace_back(static_cast<size_t>(cols.blocks) * cols.blockFloats());
      dis::densifyExpandPatchRow(lv, cols, k, rows.back().data());
    }
  }
  // The expanded rows e to f, both included. The pointers stay valid because rows no longer grows
  // once the constructor is done.
  std::vector<const float*> list(int e, int f) const {
    std::vector<const float*> l;
    for (int k = e; k <= f; ++k) l.push_back(rows[k].data());
    return l;
  }
};

// Checks each stage of a densified row on its own (accumulate, finish, expand), then the routines
// that do the whole row at once, against the reference results for the same y.
SIMD_CHECK(dis_densify_rows) {
  const std::vector<clonecopy::Copies> clones = cloneCopies();
  std::uniform_real_distribution<float> flow(-6.0f, 6.0f);
  // Patch geometries with one pair per patch row, pairs and a single (counts up to 3, and only 1
  // or 2), two pairs, singles only.
  struct Geometry {
    int ps, s, height;
  };
  // The ratio of ps to s sets how many patches cover a pixel. With 8 and 4 an inner column lies in
  // two; with 12 and 5 column 10 lies in the patches starting at 0, 5 and 10.
  const Geometry geometries[] = {{8, 4, 12}, {12, 5, 19}, {6, 2, 9},   {16, 4, 21}, {8, 8, 17},
                                 {8, 6, 20}, {8, 5, 17},  {10, 6, 23}, {8, 7, 19}};
  std::vector<int> widths = simdcheck::boundaryWidths(4, 240);
  for (int d = -1; d <= 1; ++d) {
    // One less, exact and one more than one and two blocks, where the last block is nearly full,
    // full or holds a single pixel.
    widths.push_back(dis::kDensifyBlock + d);
    widths.push_back(2 * dis::kDensifyBlock + d);
    // Vectors of eight pixels by patches: tails of 0 to 7 pixels past the last patch.
    for (int k = 3; k <= 6; ++k) widths.push_back(8 * k + d);
  }
  for (const Geometry& g : geometries) {
    for (int width : widths) {
      // A level narrower than a patch has no patch columns at all.
      if (width < g.ps) continue;
      const int height = g.height, ps = g.ps, s = g.s;
      // Patches that fit whole: for width 240, ps 8 and s 4 this is 232 / 4 + 1 = 59, and a height
      // of 12 gives 2 rows.
      const int nx = (width - ps) / s + 1, ny = (height - ps) / s + 1;
      GuardedPlane<uint8_t> i0(width, height, width + 5), i1(width, height, width + 5);
      i0.fill(Pattern::kRandom, ctx.rng(), 255);
      i1.fill(Pattern::kRandom, ctx.rng(), 255);
      std::vector<float> sx(static_cast<size_t>(nx) * ny), sy(sx.size());
      for (auto& f : sx) f = flow(ctx.rng());
      for (auto& f : sy) f = flow(ctx.rng());
      sx[0] = 100.0f;  // far outside: clamped sampling
      sy[sy.size() - 1] = -100.0f;
      const dis::DensifyLevel lv{width,       height,    ps,         s,
                                 nx,          sx.data(), sy.data(),  i0.data(),
                                 i0.stride(), i1.data(), i1.stride()};
      const ExpandedLevel ex(lv, ny);
      // Kept outside the loop and advanced for y = 0, 1, 2 and so on in turn. Its first and last
      // are the patch rows that cover y, both included: with ps 8, s 4 and height 12, y = 5 lies
      // in rows 0 and 1.
      dis::CoverRange rows;
      for (int y = 0; y < height; ++y) {
        rows.advance(y, ps, s, height);
        const std::vector<const float*> list = ex.list(rows.first, rows.last);
        const int n = static_cast<int>(list.size());
        GuardedPlane<float> ref(width, 3, width), vec(width, 3, width);
        // The accumulate routines add to what the rows hold, so the sums have to start at zero,
        // and vec is cleared again before each further copy.
        for (int r = 0; r < 3; ++r) {
          std::fill(ref.row(r), ref.row(r) + width, 0.0f);
          std::fill(vec.row(r), vec.row(r) + width, 0.0f);
        }
        dis::ref::densifyAccumulateRow(lv, ex.cols, list.data(), n, y, ref.row(0), ref.row(1),
                                       ref.row(2));
        dis::densifyAccumulateRow(lv, ex.cols, list.data(), n, y, vec.row(0), vec.row(1),
                                  vec.row(2));
        const std::string params = "ps=" + std::to_string(ps) + " s=" + std::to_string(s) +
                                   " width=" + std::to_string(width) + " y=" + std::to_string(y);
        ctx.expect(ref.sameRectangle(vec) && vec.untouchedOutside(), "densifyAccumulateRow",
                   params);
#if defined(__x86_64__)
        if (dis::cpuHasAvx2Fma()) {
          for (int r = 0; r < 3; ++r) std::fill(vec.row(r), vec.row(r) + width, 0.0f);
          dis::avx2::densifyAccumulateRow(lv, ex.cols, list.data(), n, y, vec.row(0), vec.row(1),
                                          vec.row(2));
          ctx.expect(ref.sameRectangle(vec) && vec.untouchedOutside(), "avx2::densifyAccumulateRow",
                     params);
        }
#endif
        // Both finish routines read the reference's sums, so an error in an accumulate copy does
        // not show up here as well. The plane ur is then the expected output for the whole-row
        // routines below.
        GuardedPlane<float> ur(width, 2, width + 1), uv(width, 2, width + 1);
        dis::ref::densifyFinishRow(ref.row(0), ref.row(1), ref.row(2), width, ur.row(0), ur.row(1));
        dis::densifyFinishRow(ref.row(0), ref.row(1), ref.row(2), width, uv.row(0), uv.row(1));
        ctx.expect(ur.sameRectangle(uv) && uv.untouchedOutside(), "densifyFinishRow", params);
        // The fused row against the reference's accumulation and finish, from sums that hold
        // garbage (the fused row starts from zero sums itself).
        auto fused = [&](auto row, const char* name) {
          GuardedPlane<float> work(width, 3, width), out(width, 2, width + 1);
          // Any value other than zero would do: a routine that forgot to clear its sums would
          // carry the 7 into the output.
          for (int r = 0; r < 3; ++r) std::fill(work.row(r), work.row(r) + width, 7.0f);
          row(lv, ex.cols, list.data(), n, y, work.row(0), work.row(1), work.row(2), out.row(0),
              out.row(1));
          ctx.expect(ur.sameRectangle(out) && out.untouchedOutside(), name, params);
        };
        fused(dis::ref::densifyRow, "ref::densifyRow");
        fused(dis::densifyRow, "densifyRow");
#if defined(__x86_64__)
        if (dis::cpuHasAvx2Fma()) fused(dis::avx2::densifyRow, "avx2::densifyRow");
#endif
        // Patch by patch against the rows' results, from term rows that hold garbage.
        auto byPatches = [&](auto row, const char* name) {
          // The term rows are scratch space with 8 floats of room past the width. Their contents
          // are not compared, but writes beyond that room are caught. This routine takes the first
          // patch row and a count instead of the list of expanded rows.
          GuardedPlane<float> work(width + 8, 6, width + 8), out(width, 2, width + 1);
          float* terms[6];
          for (int r = 0; r < 6; ++r) {
            std::fill(work.row(r), work.row(r) + width + 8, 7.0f);
            terms[r] = work.row(r);
          }
          row(lv, rows.first, n, y, terms, out.row(0), out.row(1));
          ctx.expect(ur.sameRectangle(out) && out.untouchedOutside() && work.untouchedOutside(),
                     name, params);
        };
        // The patch by patch routine does not handle every geometry, so it is called only for the
        // levels this test accepts.
        if (dis::densifyByPatchesFits(lv)) {
          byPatches(dis::ref::densifyRowByPatches, "ref::densifyRowByPatches");
#if defined(__x86_64__)
          if (dis::cpuHasAvx2Fma()) {
            byPatches(dis::avx2::densifyRowByPatches, "avx2::densifyRowByPatches");
          }
#endif
        }
        for (const clonecopy::Copies& c : clones) {
          for (int r = 0; r < 3; ++r) std::fill(vec.row(r), vec.row(r) + width, 0.0f);
          // Accumulation adds to the freshly cleared vec, while the finish starts again from the
          // reference's sums, so the two results are independent although one expectation covers
          // both.
          c.accumulateRow(lv, ex.cols, list.data(), n, y, vec.row(0), vec.row(1), vec.row(2));
          c.finishRow(ref.row(0), ref.row(1), ref.row(2), width, uv.row(0), uv.row(1));
          ctx.expect(ref.sameRectangle(vec) && ur.sameRectangle(uv), c.name,
                     "densify rows " + params);
        }
      }
      for (const clonecopy::Copies& c : clones) {
        bool same = true;
        for (int k = 0; k < ny; ++k) {
          // Starts at zero like the rows in ExpandedLevel, so slots that neither side writes
          // compare equal and the whole row can be compared byte by byte.
          std::vector<float> row(ex.rows[k].size(), 0.0f);
          c.expandPatchRow(lv, ex.cols, k, row.data());
          same =
              same && std::memcmp(row.data(), ex.rows[k].data(), sizeof(float) * row.size()) == 0;
        }
        ctx.expect(
            same, c.name,
            "densifyExpandPatchRow ps=" + std::to_string(ps) + " width=" + std::to_string(width));
      }
    }
  }
  // The figures belong together: (240 - 8) / 4 + 1 = 59 patch columns, (12 - 8) / 4 + 1 = 2 patch
  // rows, and y = 5 lies in both. The sums in a, b and c are not cleared between runs, as only the
  // time matters.
  const int width = 240, height = 12, nx = 59;
  GuardedPlane<uint8_t> i0(width, height, width), i1(width, height, width);
  i0.fill(Pattern::kRandom, ctx.rng(), 255);
  i1.fill(Pattern::kRandom, ctx.rng(), 255);
  std::vector<float> sx(nx * 2), sy(nx * 2), a(width), b(width), c(width);
  for (auto& f : sx) f = flow(ctx.rng());
  for (auto& f : sy) f = flow(ctx.rng());
  const dis::DensifyLevel lv{width,     height,    8,           4,         nx,         sx.data(),
                             sy.data(), i0.data(), i0.stride(), i1.data(), i1.stride()};
  const ExpandedLevel ex(lv, 2);
  const std::vector<const float*> list = ex.list(0, 1);
  ctx.benchPair(
      "densifyAccumulateRow w240 2x2 patches",
      [&] {
        dis::ref::densifyAccumulateRow(lv, ex.cols, list.data(), 2, 5, a.data(), b.data(),
                                       c.data());
      },
      [&] {
        dis::densifyAccumulateRow(lv, ex.cols, list.data(), 2, 5, a.data(), b.data(), c.data());
      });
}

namespace {

// A textured level for the grouped descents: the padded target (border 16, 8 slack rows), I0
// as the target's interior moved by a fraction of a pixel plus noise, and I0's gradients.
struct DescentLevel {
  // The padded row is 72 + 2 * 16 = 104 bytes. The slack rows at the end of each plane are not
  // written by the constructor's loops and stay zero.
  static constexpr int kW = 72, kH = 40, kB = 16, kStride = kW + 2 * kB;
  std::vector<uint8_t> t, i0;
  std::vector<int16_t> ix, iy;
  DescentLevel(Pattern pat, std::mt19937& rng)
      : t(static_cast<size_t>(kStride) * (kH + 2 * kB + 8)),
        i0(static_cast<size_t>(kW) * (kH + 8)),
        ix(i0.size()),
        iy(i0.size()) {
    std::uniform_int_distribution<int> noise(-6, 6);
    // Noise is drawn per call, so the target and I0 get different noise even where the texture
    // agrees. The flat and alternating patterns return earlier and have none.
    auto texture = [&](double x, double y) {
      switch (pat) {
        case Pattern::kZero:
          return 0;
        case Pattern::kMax:
          return 255;
        case Pattern::kAlternating:
          // Taking the floor keeps a checkerboard at fractional positions. I0's first pixel
          // samples (16.6, 15.7), so 16 + 15 is odd and gives 255, while the target at (16, 16) is
          // 0.
          return ((static_cast<int>(std::floor(x)) + static_cast<int>(std::floor(y))) & 1) * 255;
        case Pattern::kRandom:
          break;
      }
      const double v =
          128 + 60 * std::sin(0.31 * x + 0.17 * y) + 40 * std::cos(0.23 * x - 0.41 * y);
      return std::clamp(static_cast<int>(v) + noise(rng), 0, 255);
    };
    for (int y = 0; y < kH + 2 * kB; ++y) {
      for (int x = 0; x < kStride; ++x) t[y * kStride + x] = static_cast<uint8_t>(texture(x, y));
    }
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // I0 at (x, y) shows the texture at (x + 16.6, y + 15.7), so the textured pattern has a
        // true motion of (0.6, -0.3). That lies within the range of -3 to 3 from which most starts
        // are drawn.
        i0[y * kW + x] = static_cast<uint8_t>(texture(x + kB + 0.6, y + kB - 0.3));
      }
    }
    // Coordinates are clamped to the image, so the gradients at its edges repeat the border pixels
    // instead of reading outside.
    auto at = [&](int x, int y) {
      return static_cast<int>(i0[std::clamp(y, 0, kH - 1) * kW + std::clamp(x, 0, kW - 1)]);
    };
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // The 3 x 3 Sobel gradient without scaling. Its extremes of 4 * 255 = 1020 either way fit
        // into 16 bits.
        ix[y * kW + x] = static_cast<int16_t>((at(x + 1, y - 1) - at(x - 1, y - 1)) +
                                              2 * (at(x + 1, y) - at(x - 1, y)) +
                                              (at(x + 1, y + 1) - at(x - 1, y + 1)));
        iy[y * kW + x] = static_cast<int16_t>((at(x - 1, y + 1) - at(x - 1, y - 1)) +
                                              2 * (at(x, y + 1) - at(x, y - 1)) +
                                              (at(x + 1, y + 1) - at(x + 1, y - 1)));
      }
    }
  }

  // The group of patches (b, u) .. (b, u + n - 1) (stride 4) starting from (x, y).
  dis::DescentGroup group(int b, int u, int n, int q, const float* x, const float* y) const {
    // Zeroes the whole group, so entries from n upwards hold zeros and null pointers.
    dis::DescentGroup g{};
    g.n = n;
    g.q = q;
    g.t = t.data();
    g.tStride = kStride;
    // Limits in padded target coordinates. At the lowest, 16 - 8 + 1 = 9, the patch covers columns
    // 9 to 16 and still touches the first image column. At the highest x, 16 + 72 - 1 = 87, it
    // starts on the last one and reads up to column 95 of 104.
    g.minX = g.minY = static_cast<float>(kB - 8 + 1);
    g.maxX = static_cast<float>(kB + kW - 1);
    g.maxY = static_cast<float>(kB + kH - 1);
    g.i0Stride = kW;
    g.gradStride = kW;
    for (int l = 0; l < n; ++l) {
      // The patch's corner in I0; its origin in the target adds the border. Patch column 3 starts
      // at 12 in I0 and at 28 in the target.
      const int ox = 4 * (u + l), oy = 4 * b;
      g.i0[l] = i0.data() + oy * kW + ox;
      g.ix[l] = ix.data() + oy * kW + ox;
      g.iy[l] = iy.data() + oy * kW + ox;
      g.originX[l] = static_cast<float>(ox + kB);
      g.originY[l] = static_cast<float>(oy + kB);
      // The sums are built exactly in integers and rounded once when stored as float. The largest,
      // 64 * 1020 * 1020 = 66585600, is past the 2^24 up to which a float holds every integer.
      int64_t sxx = 0, syy = 0, sxy = 0, sx = 0, sy = 0;
      for (int k = 0; k < 8; ++k) {
        for (int i = 0; i < 8; ++i) {
          const int gx = g.ix[l][k * kW + i], gy = g.iy[l][k * kW + i];
          sxx += gx * gx;
          syy += gy * gy;
          sxy += gx * gy;
          sx += gx;
          sy += gy;
        }
      }
      g.a[l] = static_cast<float>(sxx);
      g.c2[l] = static_cast<float>(syy);
      g.e[l] = static_cast<float>(sxy);
      const float det = g.a[l] * g.c2[l] - g.e[l] * g.e[l];
      // Flat patches have zero gradients and so a determinant of zero. Anything closer to zero
      // than 0.001, of either sign, becomes 0.001, so a zero is not passed on.
      g.det[l] = std::fabs(det) < 0.001f ? 0.001f : det;
      g.sumIx[l] = static_cast<float>(sx);
      g.sumIy[l] = static_cast<float>(sy);
      g.x[l] = x[l];
      g.y[l] = y[l];
    }
    return g;
  }
};

using DescendFn = void (*)(dis::DescentGroup*);

// The copies that can run here, by name: the build's choice, the AVX2 copy and the single-target
// copies of the plain C++ one; on AArch64 the build's only copy.
std::vector<std::pair<const char*, DescendFn>> descentCopies() {
  // The dispatched routine comes first and is present on every build. The AVX2 copy joins only
  // after the CPU check, because calling it elsewhere would hit unsupported instructions.
  std::vector<std::pair<const char*, DescendFn>> copies = {{"descendGroup8", &dis::descendGroup8}};
#if defined(__x86_64__)
  if (dis::cpuHasAvx2()) copies.emplace_back("avx2::descendGroup8", &dis::avx2::descendGroup8);
#endif
  for (const clonecopy::Copies& c : cloneCopies()) copies.emplace_back(c.name, c.descendGroup8);
  return copies;
}

}  // namespace

// Runs the reference and each copy from identical groups and compares the final positions bit for
// bit, over mixed start positions, group sizes and iteration counts.
SIMD_CHECK(dis_descend_group) {
  const auto copies = descentCopies();
  std::uniform_real_distribution<float> start(-3.0f, 3.0f);
  std::uniform_int_distribution<int> whole(-2, 2);
  std::uniform_int_distribution<int> kind(0, 9);
  const int groupSizes[] = {1, 2, 7, 8, 9, 15, 16};
  const int iterations[] = {1, 2, 5, 12};
  for (Pattern pat : simdcheck::kAllPatterns) {
    const DescentLevel lv(pat, ctx.rng());
    for (int round = 0; round < 160; ++round) {
      // The size changes every round and the iteration count every seven, which makes 28
      // combinations; 160 rounds go through all of them at least five times.
      const int n = groupSizes[round % 7], q = iterations[(round / 7) % 4];
      // Keeps the group inside the level. The last patch column is at most 16, starting at 64 and
      // ending at 72 = kW; the last patch row is 8, starting at 32 and ending at 40 = kH.
      const int b = round % 9, u = (round * 5) % (18 - n);
      float x[dis::kDescentGroup], y[dis::kDescentGroup];
      for (int l = 0; l < n; ++l) {
        // Drawn for each patch, so one group can mix whole, clamped and fractional starts, and the
        // copies have to treat neighbouring lanes differently.
        switch (kind(ctx.rng())) {
          case 0:  // whole pixels: the integer matching
            x[l] = static_cast<float>(whole(ctx.rng()));
            y[l] = static_cast<float>(whole(ctx.rng()));
            break;
          case 1:  // far outside: clamped positions
            // The two low bits of l choose the corner: patch 0 starts at (-60, -50), 1 at (60,
            // -50), 2 at (-60, 50) and 3 at (60, 50).
            x[l] = (l & 1) ? 60.0f : -60.0f;
            y[l] = (l & 2) ? 50.0f : -50.0f;
            break;
          case 2:  // whole in one axis only
            x[l] = static_cast<float>(whole(ctx.rng()));
            y[l] = start(ctx.rng());
            break;
          default:
            x[l] = start(ctx.rng());
            y[l] = start(ctx.rng());
            break;
        }
      }
      dis::DescentGroup ref = lv.group(b, u, n, q, x, y);
      dis::ref::descendGroup8(&ref);
      for (const auto& [name, fn] : copies) {
        // The descent writes its result into the group, so each copy needs a fresh one with the
        // original starts.
        dis::DescentGroup vec = lv.group(b, u, n, q, x, y);
        fn(&vec);
        bool ok = true;
        // Only the n patches in use are compared; whatever a copy leaves in the lanes beyond them
        // does not count.
        for (int l = 0; l < n; ++l)
          ok = ok && sameBits(ref.x[l], vec.x[l]) && sameBits(ref.y[l], vec.y[l]);
        ctx.expect(ok, name,
                   "pattern=" + std::to_string(static_cast<int>(pat)) +
                       " round=" + std::to_string(round) + " n=" + std::to_string(n) +
                       " q=" + std::to_string(q));
      }
    }
  }
  const DescentLevel lv(Pattern::kRandom, ctx.rng());
  float x[dis::kDescentGroup], y[dis::kDescentGroup];
  for (int l = 0; l < dis::kDescentGroup; ++l) {
    x[l] = start(ctx.rng());
    y[l] = start(ctx.rng());
  }
  // A full group of 16 patches with 12 iterations. Each timed run works on its own copy, because a
  // second run on the same group would start from the first one's result.
  const dis::DescentGroup start16 = lv.group(3, 1, 16, 12, x, y);
  for (const auto& [name, fn] : copies) {
    ctx.benchPair(
        name,
        [&] {
          dis::DescentGroup g = start16;
          dis::ref::descendGroup8(&g);
        },
        [&, fn = fn] {
          // The init capture copies fn because a structured binding cannot be captured by plain
          // reference in C++17.
          dis::DescentGroup g = start16;
          fn(&g);
        });
  }
}
