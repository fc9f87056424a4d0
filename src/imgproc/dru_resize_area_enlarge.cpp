// Area enlargement: two-tap bilinear blending with weights in 11 fraction bits, from the
// area the destination pixel covers.
#include "dru_cpu_clones.h"
#include "dru_resize.h"
#include "dru_resize_area_regimes.h"

namespace dru_area {

namespace {

struct Tap {
  int32_t s;       // source index
  int32_t w0, w1;  // weights of s and s + 1, 11 fraction bits
};

inline int32_t fixedWeight(double w) {
  return static_cast<int32_t>(std::min(32767.0, std::floor(w * 2048.0 + 0.5)));
}

void buildTaps(int32_t srcLen, int32_t dstLen, Tap* taps) {
  const double scale = static_cast<double>(srcLen) / dstLen;
  for (int32_t x = 0; x < dstLen; ++x) {
    int32_t s = static_cast<int32_t>(x * scale);
    double f = (x + 1) - static_cast<double>(static_cast<int64_t>(s + 1) * dstLen) / srcLen;
    f = f <= 0 ? 0 : f - std::floor(f);
    if (s + 1 >= srcLen) {
      s = std::min(s, srcLen - 1);
      f = 0;
    }
    taps[x] = {s, fixedWeight(1.0 - f), fixedWeight(f)};
  }
}

// Horizontal pass of the enlargement: w0 * s[i0] + w1 * s[i1] per destination column.
DRU_CPU_CLONES void enlargeRowX(const uint8_t* __restrict s, const int32_t* __restrict i0,
                                const int32_t* __restrict i1, const int32_t* __restrict w0,
                                const int32_t* __restrict w1, int32_t n, int32_t* __restrict out) {
  for (int32_t x = 0; x < n; ++x) out[x] = w0[x] * s[i0[x]] + w1[x] * s[i1[x]];
}

// Vertical blend of two horizontally interpolated rows, clamped to 0 .. 255.
DRU_CPU_CLONES void enlargeRowY(const int32_t* __restrict ha, const int32_t* __restrict hb,
                                int32_t w0, int32_t w1, int32_t n, uint8_t* __restrict out) {
  for (int32_t x = 0; x < n; ++x) {
    const int32_t v = (((w0 * (ha[x] >> 4)) >> 16) + ((w1 * (hb[x] >> 4)) >> 16) + 2) >> 2;
    out[x] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
  }
}

}  // namespace

int32_t enlargement(const Geometry& g, druMemHandle handle, int32_t first, int32_t end,
                    druScratch* scratch) {
  auto* taps = static_cast<Tap*>(
      druScratchAlloc(scratch, handle, static_cast<uint32_t>(g.dstH + g.dstW) * sizeof(Tap),
                      "druResizeAreaRowsV1", __LINE__));
  if (taps == nullptr) return kDruNoMemory;
  Tap* colTaps = taps;
  Tap* rowTaps = taps + g.dstW;
  buildTaps(g.srcW, g.dstW, colTaps);
  buildTaps(g.srcH, g.dstH, rowTaps);
  const int32_t rowLen = (g.dstW + 16) & ~15;
  // Two interpolated rows, then the column table as planes: left and right index (columns
  // beyond the last one are the last one; its weight is 0 there anyway), left and right weight.
  auto* buffers = static_cast<int32_t*>(druScratchGuardedAlloc(scratch, rowLen * 24));
  if (buffers == nullptr) {
    druScratchFree(scratch, handle, taps);
    return kDruNoMemory;
  }
  int32_t* rowBuf[2] = {buffers, buffers + rowLen};
  int32_t* i0 = buffers + 2 * rowLen;
  int32_t* i1 = i0 + rowLen;
  int32_t* w0 = i1 + rowLen;
  int32_t* w1 = w0 + rowLen;
  for (int32_t x = 0; x < g.dstW; ++x) {
    const Tap& t = colTaps[x];
    i0[x] = t.s;
    i1[x] = std::min(t.s + 1, g.srcW - 1);
    w0[x] = t.w0;
    w1[x] = t.w1;
  }
  int32_t held[2] = {-1, -1};
  // Source row sy interpolated along x; the buffer holding row `keep` stays as it is.
  auto interpolated = [&](int32_t sy, int32_t keep) -> const int32_t* {
    for (int b = 0; b < 2; ++b) {
      if (held[b] == sy) return rowBuf[b];
    }
    const int b = held[0] == keep ? 1 : 0;
    enlargeRowX(g.srcRow(sy), i0, i1, w0, w1, g.dstW, rowBuf[b]);
    held[b] = sy;
    return rowBuf[b];
  };
  for (int32_t y = first; y < end; ++y) {
    const Tap& t = rowTaps[y];
    const int32_t sa = t.s, sb = std::min(t.s + 1, g.srcH - 1);
    const int32_t* ha = interpolated(sa, -1);
    const int32_t* hb = interpolated(sb, sa);
    enlargeRowY(ha, hb, t.w0, t.w1, g.dstW, g.dstRow(y));
  }
  druScratchGuardedFree(scratch, buffers);
  druScratchFree(scratch, handle, taps);
  return kDruOk;
}

}  // namespace dru_area
