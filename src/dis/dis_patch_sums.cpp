// Reference matchings of one patch: float, fixed-point and whole-pixel residual sums, and the
// pixel-pair layout of an 8 x 8 patch with its fixed-point matching.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dis_cpu_clones.h"
#include "dis_optical_flow.h"
#include "dis_patch_sample.h"
#include "dis_patch_search.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the pixel-pair matching reads two pixels as one little-endian 16-bit word"
#endif

namespace dis {
namespace {

inline float reduceLanes(const float l[8]) {
  return ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7]));
}

// The saturating doubling high multiply (pixel * 128) * q * 2 >> 16 for a pixel of 8 bits and
// 0 <= q <= 32767, written as the unsigned 16-bit high multiply it equals (both operands 16-bit,
// so that the vectoriser recognises it).
inline uint16_t highMul(uint8_t pixel, uint16_t q) {
  return static_cast<uint16_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(pixel << 8)) * static_cast<uint32_t>(q)) >> 16);
}

inline uint16_t highMul16(uint16_t v, uint16_t q) {
  return static_cast<uint16_t>((static_cast<uint32_t>(v) * static_cast<uint32_t>(q)) >> 16);
}

// Float residual sums; column i adds into lane i % 8, rows in increasing order. PS is the patch
// size when it is a compile-time constant (8: the lane loop has a known length and becomes one
// 8-lane vector), else 0 and p.ps is used; both give the same operations in the same order.
template <bool kGradients, int32_t PS>
void floatSums(const PatchView& p, const float w[4], PatchSumsF* out) {
  const int32_t ps = PS > 0 ? PS : p.ps;
  float lr[8] = {}, lr2[8] = {}, lx[8] = {}, ly[8] = {};
  const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  for (int32_t k = 0; k < ps; ++k) {
    const uint8_t* t0 = p.t + static_cast<intptr_t>(k) * p.tStride;
    const uint8_t* t1 = t0 + p.tStride;
    const uint8_t* i0 = p.i0 + static_cast<intptr_t>(k) * p.i0Stride;
    const int16_t* gx = p.ix + static_cast<intptr_t>(k) * p.gradStride;
    const int16_t* gy = p.iy + static_cast<intptr_t>(k) * p.gradStride;
    for (int32_t i = 0; i < ps; ++i) {
      const int32_t l = i & 7;
      const float v = ((w0 * static_cast<float>(t0[i]) + w1 * static_cast<float>(t0[i + 1])) +
                       w2 * static_cast<float>(t1[i])) +
                      w3 * static_cast<float>(t1[i + 1]);
      const float r = v - static_cast<float>(i0[i]);
      lr[l] += r;
      lr2[l] += r * r;
      if (kGradients) {
        lx[l] += r * static_cast<float>(gx[i]);
        ly[l] += r * static_cast<float>(gy[i]);
      }
    }
  }
  out->sr = reduceLanes(lr);
  out->sr2 = reduceLanes(lr2);
  out->srx = kGradients ? reduceLanes(lx) : 0.0f;
  out->sry = kGradients ? reduceLanes(ly) : 0.0f;
}

// Integer sums over the patch rows of any size; rowResidual(k, r) fills r[0 .. ps) for row k.
template <bool kGradients, typename RowResidual>
void integerSums(const PatchView& p, RowResidual rowResidual, PatchSumsI* out) {
  const int32_t ps = p.ps;
  int64_t sr = 0, sr2 = 0, srx = 0, sry = 0;
  int32_t r[kDisMaxPatchSize];
  for (int32_t k = 0; k < ps; ++k) {
    rowResidual(k, r);
    const int16_t* gx = p.ix + static_cast<intptr_t>(k) * p.gradStride;
    const int16_t* gy = p.iy + static_cast<intptr_t>(k) * p.gradStride;
    int32_t rowR = 0, rowX = 0, rowY = 0;
    int64_t rowR2 = 0;
    for (int32_t i = 0; i < ps; ++i) {
      rowR += r[i];
      rowR2 += r[i] * r[i];
      if (kGradients) {
        rowX += r[i] * gx[i];
        rowY += r[i] * gy[i];
      }
    }
    sr += rowR;
    sr2 += rowR2;
    srx += rowX;
    sry += rowY;
  }
  *out = {sr, sr2, srx, sry};
}

// Sums of the 64 residuals r of an 8 x 8 patch, read as one flat run of lanes. Integer sums
// are exact in any order, so the vectoriser may split them as it likes; every sum is a sum of
// 16-bit products that stays within 32 bits. |r| <= 32768 and |Ix|, |Iy| <= 1020, so any partial
// sum of r * Ix is below 64 * 32768 * 1020 < 2^31. r^2 (up to 2^30) would not fit, so with
// r = 256 h + l (h = r >> 8 in [-128, 127], l = r & 255) it is 256 (r h) + r l, whose sums are
// below 2^28 and 2^29.
// Sum r as a dot product with ones: the vectoriser then adds pairs of 16-bit lanes into 32 bits
// with one multiply-add instead of widening every lane.
struct Ones {
  alignas(32) int16_t v[64];
  constexpr Ones() : v() {
    for (int16_t& x : v) x = 1;
  }
};
constexpr Ones kOnes;

template <bool kGradients>
inline void sums64(const int16_t* r, const int16_t* gx, const int16_t* gy, PatchSumsI* out) {
  int32_t sr = 0, srh = 0, srl = 0, srx = 0, sry = 0;
  for (int32_t j = 0; j < 64; ++j) {
    const int16_t v = r[j];
    const int16_t h = static_cast<int16_t>(v >> 8), l = static_cast<int16_t>(v & 255);
    sr += v * kOnes.v[j];
    srh += v * h;
    srl += v * l;
    if (kGradients) {
      srx += v * gx[j];
      sry += v * gy[j];
    }
  }
  *out = {sr, static_cast<int64_t>(srh) * 256 + srl, srx, sry};
}

// The four 8 x 8 windows of the bilinear samples of a patch at t (rows 0-7 and 1-8 at columns
// 0 and 1), 8 bytes a row, into 64-byte blocks: read as bytes or as little-endian pixel pairs.
inline void sampleWindows8(const uint8_t* t, int32_t tStride, void* a, void* b, void* c, void* d) {
  auto* wa = static_cast<uint8_t*>(a);
  auto* wb = static_cast<uint8_t*>(b);
  auto* wc = static_cast<uint8_t*>(c);
  auto* wd = static_cast<uint8_t*>(d);
  for (int32_t k = 0; k < 8; ++k) {
    const uint8_t* t0 = t + static_cast<intptr_t>(k) * tStride;
    std::memcpy(wa + 8 * k, t0, 8);
    std::memcpy(wb + 8 * k, t0 + 1, 8);
    std::memcpy(wc + 8 * k, t0 + tStride, 8);
    std::memcpy(wd + 8 * k, t0 + tStride + 1, 8);
  }
}

// Fixed-point residuals of an 8 x 8 patch at t. The four samples of every pixel are gathered
// into four 64-lane windows (rows 0-7 and 1-8 at columns 0 and 1), each built from the target
// rows alone: a window read at an offset into another would be stored and loaded back.
template <bool kGradients>
inline void fixedSums8(const Packed8& pk, const uint8_t* t, int32_t tStride, const int16_t q[4],
                       PatchSumsI* out) {
  alignas(32) uint8_t a[64], b[64], c[64], d[64];
  sampleWindows8(t, tStride, a, b, c, d);
  const uint16_t q0 = static_cast<uint16_t>(q[0]), q1 = static_cast<uint16_t>(q[1]);
  const uint16_t q2 = static_cast<uint16_t>(q[2]), q3 = static_cast<uint16_t>(q[3]);
  alignas(32) int16_t r[64];
  for (int32_t j = 0; j < 64; ++j) {
    const uint16_t v = static_cast<uint16_t>(highMul(a[j], q0) + highMul(b[j], q1) +
                                             highMul(c[j], q2) + highMul(d[j], q3));
    r[j] = static_cast<int16_t>(v - static_cast<uint16_t>(pk.i0[j] << 7));
  }
  sums64<kGradients>(r, pk.ix, pk.iy, out);
}

template <bool kGradients>
inline void wholeSums8(const Packed8& pk, const uint8_t* t, int32_t tStride, PatchSumsI* out) {
  alignas(32) uint8_t a[64];
  for (int32_t k = 0; k < 8; ++k) {
    std::memcpy(a + 8 * k, t + static_cast<intptr_t>(k) * tStride, 8);
  }
  alignas(32) int16_t r[64];
  for (int32_t j = 0; j < 64; ++j) {
    r[j] = static_cast<int16_t>(static_cast<int32_t>(a[j]) - pk.i0[j]);
  }
  sums64<kGradients>(r, pk.ix, pk.iy, out);
}

// The reference matching bodies.
inline void floatBody(const PatchView& p, const float w[4], bool gradients, PatchSumsF* out) {
  if (p.ps == 8) {
    if (gradients) {
      floatSums<true, 8>(p, w, out);
    } else {
      floatSums<false, 8>(p, w, out);
    }
  } else if (gradients) {
    floatSums<true, 0>(p, w, out);
  } else {
    floatSums<false, 0>(p, w, out);
  }
}

inline void fixedBody(const PatchView& p, const int16_t q[4], bool gradients, PatchSumsI* out) {
  if (p.ps == 8) {
    Packed8Store store;
    const Packed8 pk = packed8(p, gradients, &store);
    if (gradients) {
      fixedSums8<true>(pk, p.t, p.tStride, q, out);
    } else {
      fixedSums8<false>(pk, p.t, p.tStride, q, out);
    }
    return;
  }
  const uint16_t q0 = static_cast<uint16_t>(q[0]), q1 = static_cast<uint16_t>(q[1]);
  const uint16_t q2 = static_cast<uint16_t>(q[2]), q3 = static_cast<uint16_t>(q[3]);
  // (pixel * 128 * q) >> 15 == (pixel * 256 * q) >> 16: a 16-bit high multiply per term.
  auto rowResidual = [&](int32_t k, int32_t* r) {
    const uint8_t* t0 = p.t + static_cast<intptr_t>(k) * p.tStride;
    const uint8_t* t1 = t0 + p.tStride;
    const uint8_t* i0 = p.i0 + static_cast<intptr_t>(k) * p.i0Stride;
    for (int32_t i = 0; i < p.ps; ++i) {
      const uint16_t v = static_cast<uint16_t>(highMul(t0[i], q0) + highMul(t0[i + 1], q1) +
                                               highMul(t1[i], q2) + highMul(t1[i + 1], q3));
      r[i] = static_cast<int16_t>(v - static_cast<uint16_t>(i0[i] << 7));
    }
  };
  if (gradients) {
    integerSums<true>(p, rowResidual, out);
  } else {
    integerSums<false>(p, rowResidual, out);
  }
}

inline void wholeBody(const PatchView& p, bool gradients, PatchSumsI* out) {
  if (p.ps == 8) {
    Packed8Store store;
    const Packed8 pk = packed8(p, gradients, &store);
    if (gradients) {
      wholeSums8<true>(pk, p.t, p.tStride, out);
    } else {
      wholeSums8<false>(pk, p.t, p.tStride, out);
    }
    return;
  }
  auto rowResidual = [&](int32_t k, int32_t* r) {
    const uint8_t* t = p.t + static_cast<intptr_t>(k) * p.tStride;
    const uint8_t* i0 = p.i0 + static_cast<intptr_t>(k) * p.i0Stride;
    for (int32_t i = 0; i < p.ps; ++i) r[i] = static_cast<int32_t>(t[i]) - i0[i];
  };
  if (gradients) {
    integerSums<true>(p, rowResidual, out);
  } else {
    integerSums<false>(p, rowResidual, out);
  }
}

}  // namespace

DIS_CPU_CLONES void ref::patchSumsFloat(const PatchView& p, const float w[4], bool gradients,
                                        PatchSumsF* out) {
  floatBody(p, w, gradients, out);
}

DIS_CPU_CLONES void ref::patchSumsFixed(const PatchView& p, const int16_t q[4], bool gradients,
                                        PatchSumsI* out) {
  fixedBody(p, q, gradients, out);
}

DIS_CPU_CLONES void ref::patchSumsWhole(const PatchView& p, bool gradients, PatchSumsI* out) {
  wholeBody(p, gradients, out);
}

DIS_CPU_CLONES void packPatchPairs8(const PatchView& p, PatchPairs8* out) {
  // Straight from the rows of the view: rows copied into a block and read back as wide vectors
  // would wait on the narrower stores. Pixel 2 j of a row is the left one of its pair j and
  // pixel 2 j + 1 the right one.
  for (int32_t k = 0; k < 8; ++k) {
    const uint8_t* i0 = p.i0 + static_cast<intptr_t>(k) * p.i0Stride;
    const int16_t* gx = p.ix + static_cast<intptr_t>(k) * p.gradStride;
    const int16_t* gy = p.iy + static_cast<intptr_t>(k) * p.gradStride;
    for (int32_t j = 0; j < 4; ++j) {
      out->i0[4 * k + j] = static_cast<int16_t>(i0[2 * j] << 7);
      out->i0[32 + 4 * k + j] = static_cast<int16_t>(i0[2 * j + 1] << 7);
      out->ix[4 * k + j] = gx[2 * j];
      out->ix[32 + 4 * k + j] = gx[2 * j + 1];
      out->iy[4 * k + j] = gy[2 * j];
      out->iy[32 + 4 * k + j] = gy[2 * j + 1];
    }
  }
}

// Each pair of target pixels is read as one 16-bit word w: the even column scaled by 256 is
// w << 8 and the odd column scaled by 256 is w & 0xff00, so the samples need no widening. The
// four windows (rows 0-7 and 1-8 at columns 0 and 1) are gathered from the target rows alone.
// The weights arrive as 16-bit values: taken from wider integers, GCC no longer sees the 16-bit
// high multiply in the products.
DIS_CPU_CLONES void patchSumsFixedPairs8(const PatchPairs8& s, const uint8_t* t, int32_t tStride,
                                         const uint16_t q[4], PatchSumsI* out) {
  alignas(32) uint16_t a[32], b[32], c[32], d[32];
  sampleWindows8(t, tStride, a, b, c, d);
  const uint16_t q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  alignas(32) int16_t r[64];
  for (int32_t j = 0; j < 32; ++j) {
    const uint16_t ve = static_cast<uint16_t>(highMul16(static_cast<uint16_t>(a[j] << 8), q0) +
                                              highMul16(static_cast<uint16_t>(b[j] << 8), q1) +
                                              highMul16(static_cast<uint16_t>(c[j] << 8), q2) +
                                              highMul16(static_cast<uint16_t>(d[j] << 8), q3));
    const uint16_t vo = static_cast<uint16_t>(highMul16(static_cast<uint16_t>(a[j] & 0xff00), q0) +
                                              highMul16(static_cast<uint16_t>(b[j] & 0xff00), q1) +
                                              highMul16(static_cast<uint16_t>(c[j] & 0xff00), q2) +
                                              highMul16(static_cast<uint16_t>(d[j] & 0xff00), q3));
    r[j] = static_cast<int16_t>(ve - static_cast<uint16_t>(s.i0[j]));
    r[32 + j] = static_cast<int16_t>(vo - static_cast<uint16_t>(s.i0[32 + j]));
  }
  sums64<true>(r, s.ix, s.iy, out);
}

void fixedWeights(const float w[4], int16_t q[4]) {
  int32_t v[4];
  for (int32_t j = 0; j < 3; ++j) v[j] = fixedWeightOf(w[j]);
  v[3] = lastFixedWeight(v[0], v[1], v[2]);
  for (int32_t j = 0; j < 4; ++j) q[j] = static_cast<int16_t>(std::min(v[j], 32767));
}

}  // namespace dis
