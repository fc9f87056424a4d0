// Patch inverse search: reference matching routines, candidate selection and descent.
#include "dis_patch_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dis_cpu_clones.h"
#include "dis_cpu_features.h"
#include "dis_optical_flow.h"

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

// A bilinear weight within 1e-6 of 1: the position is whole and that sample alone is the
// interpolation.
inline bool isWholeWeight(float w) { return std::fabs(w - 1.0f) < 1e-6f; }

// One of the first three fixed-point weights: the product in float, the rounding in double.
inline int32_t fixedWeightOf(float w) {
  return static_cast<int32_t>(static_cast<double>(w * 32768.0f) + 0.5);
}
// The last one takes what the first three leave.
inline int32_t lastFixedWeight(int32_t v0, int32_t v1, int32_t v2) {
  return std::max(32768 - v0 - v1 - v2, 0);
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

// An 8 x 8 patch of I0 and its gradients stored row after row (64 contiguous values each).
struct Packed8 {
  const uint8_t* i0;
  const int16_t* ix;
  const int16_t* iy;
};

// Copies of the rows of an 8 x 8 patch of the view, for views that are not packed already.
struct Packed8Store {
  alignas(32) uint8_t i0[64];
  alignas(32) int16_t ix[64];
  alignas(32) int16_t iy[64];
};

inline Packed8 packed8(const PatchView& p, bool gradients, Packed8Store* store) {
  if (p.i0Stride == 8 && p.gradStride == 8) return {p.i0, p.ix, p.iy};
  for (int32_t k = 0; k < 8; ++k) {
    std::memcpy(store->i0 + 8 * k, p.i0 + static_cast<intptr_t>(k) * p.i0Stride, 8);
    if (gradients) {
      std::memcpy(store->ix + 8 * k, p.ix + static_cast<intptr_t>(k) * p.gradStride, 16);
      std::memcpy(store->iy + 8 * k, p.iy + static_cast<intptr_t>(k) * p.gradStride, 16);
    }
  }
  return {store->i0, store->ix, store->iy};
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

DIS_CPU_CLONES void patchSumsFloat_ref(const PatchView& p, const float w[4], bool gradients,
                                       PatchSumsF* out) {
  floatBody(p, w, gradients, out);
}

DIS_CPU_CLONES void patchSumsFixed_ref(const PatchView& p, const int16_t q[4], bool gradients,
                                       PatchSumsI* out) {
  fixedBody(p, q, gradients, out);
}

DIS_CPU_CLONES void patchSumsWhole_ref(const PatchView& p, bool gradients, PatchSumsI* out) {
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

PatchSite PatchInverseSearchBody::site(int32_t b, int32_t u) const {
  const int32_t ps = flow->patchSize, s = flow->patchStride, border = flow->borderWidth;
  const int32_t ox0 = u * s, oy0 = b * s;
  PatchSite st;
  st.view.i0 = i0->data[0] + static_cast<intptr_t>(oy0) * i0->stride[0] + ox0;
  st.view.i0Stride = i0->stride[0];
  st.view.gradStride = i0x->stride[0] / 2;
  st.view.ix = reinterpret_cast<const int16_t*>(i0x->data[0]) +
               static_cast<intptr_t>(oy0) * st.view.gradStride + ox0;
  st.view.iy = reinterpret_cast<const int16_t*>(i0y->data[0]) +
               static_cast<intptr_t>(oy0) * (i0y->stride[0] / 2) + ox0;
  st.view.tStride = tFull->stride[0];
  st.view.t = nullptr;
  st.view.ps = ps;
  st.tBase = tFull->data[0];
  st.originX = static_cast<float>(ox0 + border);
  st.originY = static_cast<float>(oy0 + border);
  st.minX = static_cast<float>(border - ps + 1);
  st.maxX = static_cast<float>(border + flow->levelWidth - 1);
  st.minY = st.minX;
  st.maxY = static_cast<float>(border + flow->levelHeight - 1);
  st.idx = b * flow->patchesX + u;
  st.sumIx = static_cast<float>(patchSums[3][st.idx]);
  st.sumIy = static_cast<float>(patchSums[4][st.idx]);
  const int32_t n = ps * ps;
  st.n = static_cast<float>(n);
  // Dividing by a power of two and multiplying by its reciprocal round the same exact value.
  st.invN = (n & (n - 1)) == 0 ? 1.0f / st.n : 0.0f;
  return st;
}

PatchMatch PatchInverseSearchBody::match(const PatchSite& st, float x, float y,
                                         bool gradients) const {
  const float px = std::min(std::max(x + st.originX, st.minX), st.maxX);
  const float py = std::min(std::max(y + st.originY, st.minY), st.maxY);
  // px, py >= 1 (the border is at least the patch size): truncation is the floor.
  const int32_t ox = static_cast<int32_t>(px), oy = static_cast<int32_t>(py);
  const float fx = px - static_cast<float>(ox), fy = py - static_cast<float>(oy);
  const float w[4] = {(1.0f - fx) * (1.0f - fy), fx * (1.0f - fy), (1.0f - fx) * fy, fx * fy};

  PatchView view = st.view;
  view.t = st.tBase + static_cast<intptr_t>(oy) * view.tStride + ox;

  if (!flow->useMeanNormalization) {
    PatchSumsF f;
    patchSumsFloat(view, w, gradients, &f);
    return {f.sr2, f.srx, f.sry};
  }

  PatchSumsI sums;
  float scale = 1.0f, scale2 = 1.0f;
  int32_t whole = -1;
  for (int32_t j = 0; j < 4; ++j) {
    if (isWholeWeight(w[j])) {
      whole = j;
      break;
    }
  }
  if (whole >= 0) {
    view.t += (whole & 1) + (whole >> 1) * view.tStride;
    patchSumsWhole(view, gradients, &sums);
  } else {
    int16_t q[4];
    fixedWeights(w, q);
    patchSumsFixed(view, q, gradients, &sums);
    scale = 0.0078125f;
    scale2 = 0.000061035156f;
  }
  const float sr = static_cast<float>(sums.sr) * scale;
  const float srr = sr * sr, srx = sr * st.sumIx, sry = sr * st.sumIy;
  PatchMatch m;
  if (st.invN != 0.0f) {
    m.cost = static_cast<float>(sums.sr2) * scale2 - srr * st.invN;
    m.bx = static_cast<float>(sums.srx) * scale - srx * st.invN;
    m.by = static_cast<float>(sums.sry) * scale - sry * st.invN;
  } else {
    m.cost = static_cast<float>(sums.sr2) * scale2 - srr / st.n;
    m.bx = static_cast<float>(sums.srx) * scale - srx / st.n;
    m.by = static_cast<float>(sums.sry) * scale - sry / st.n;
  }
  return m;
}

DIS_CPU_CLONES PatchMatch PatchInverseSearchBody::evaluate(int32_t b, int32_t u, float x, float y,
                                                           bool gradients) const {
  return match(site(b, u), x, y, gradients);
}

namespace {

// One patch's descent outside a group: its matching set-up, its 8 x 8 rows copied
// contiguously (every iteration reads the same I0 rows), the structure tensor and the current
// position.
struct Descent {
  PatchSite st;
  Packed8Store rows;
  float a, c2, e, det;
  float sx0, sy0, x, y, prev;
  bool live;
};

// mask ? a : b for a mask of all ones or zeros, as bit operations: a conditional choice between
// floating-point results stays a branch around their computation, which the vectoriser leaves.
inline float pick(int32_t mask, float a, float b) {
  uint32_t ua, ub;
  std::memcpy(&ua, &a, 4);
  std::memcpy(&ub, &b, 4);
  const uint32_t m = static_cast<uint32_t>(mask), r = (ua & m) | (ub & ~m);
  float out;
  std::memcpy(&out, &r, 4);
  return out;
}

// The I0 side of one lane of a group for its matchings.
struct GroupLane {
  PatchView view;  // view.t is set per position
#if defined(__aarch64__)
  Packed8Store rows;  // the vector matching reads the rows
#else
  PatchPairs8 pairs;  // the pixel-pair matching reads only the pairs
#endif
};

}  // namespace

// Every operation of match() and of the step runs on the lanes of the group at once, in the
// same order per lane, so each lane computes what its own descent computes. A lane that has
// stopped keeps its position; lanes from n on copy lane 0 and never run. Between the matchings
// of one step and those of the next lie the dependent vector operations of the step, whose
// latency the matchings of the group share: sixteen lanes run faster than eight, and eight
// than four.
DIS_CPU_CLONES void ref::descendGroup8(DescentGroup* g) {
  constexpr int32_t G = kDescentGroup;
  const int32_t n = g->n, q = g->q;
  const float minX = g->minX, maxX = g->maxX, minY = g->minY, maxY = g->maxY;
  const float invN = 1.0f / 64.0f;
  const int32_t tStride = g->tStride;
  GroupLane lanes[G];
  for (int32_t l = 0; l < n; ++l) {
    PatchView& v = lanes[l].view;
    v = {g->i0[l], g->i0Stride, g->ix[l], g->iy[l], g->gradStride, nullptr, tStride, 8};
#if defined(__aarch64__)
    const Packed8 pk = packed8(v, true, &lanes[l].rows);
    v.i0 = pk.i0;
    v.i0Stride = 8;
    v.ix = pk.ix;
    v.iy = pk.iy;
    v.gradStride = 8;
#else
    packPatchPairs8(v, &lanes[l].pairs);
#endif
  }
  alignas(32) float x[G], y[G], orgX[G], orgY[G], a[G], c2[G], e[G], det[G], prev[G], sumIx[G],
      sumIy[G];
  alignas(32) int32_t live[G];
  for (int32_t l = 0; l < G; ++l) {
    const int32_t v = l < n ? l : 0;
    live[l] = l < n ? -1 : 0;
    x[l] = g->x[v];
    y[l] = g->y[v];
    orgX[l] = g->originX[v];
    orgY[l] = g->originY[v];
    a[l] = g->a[v];
    c2[l] = g->c2[v];
    e[l] = g->e[v];
    det[l] = g->det[v];
    prev[l] = 1e10f;
    sumIx[l] = g->sumIx[v];
    sumIy[l] = g->sumIy[v];
  }
  for (int32_t j = 0;; ++j) {
    // Per lane: the offset of the sampled window in the target (of the whole pixel where one
    // weight is 1), the fixed-point weights and the scales of the sums.
    alignas(32) int32_t ox[G], oy[G], k[G], off[G], whole[G];
    alignas(32) int32_t q0[G], q1[G], q2[G], q3[G];
    alignas(32) float scale[G], scale2[G];
    for (int32_t l = 0; l < G; ++l) {
      const float px = std::min(std::max(x[l] + orgX[l], minX), maxX);
      const float py = std::min(std::max(y[l] + orgY[l], minY), maxY);
      ox[l] = static_cast<int32_t>(px);
      oy[l] = static_cast<int32_t>(py);
      const float fx = px - static_cast<float>(ox[l]), fy = py - static_cast<float>(oy[l]);
      const float w0 = (1.0f - fx) * (1.0f - fy), w1 = fx * (1.0f - fy);
      const float w2 = (1.0f - fx) * fy, w3 = fx * fy;
      // The first weight that is 1: that sample alone is the interpolation.
      int32_t first = isWholeWeight(w3) ? 3 : -1;
      first = isWholeWeight(w2) ? 2 : first;
      first = isWholeWeight(w1) ? 1 : first;
      first = isWholeWeight(w0) ? 0 : first;
      k[l] = first;
      // fixedWeights, lane by lane.
      const int32_t v0 = fixedWeightOf(w0), v1 = fixedWeightOf(w1), v2 = fixedWeightOf(w2);
      q3[l] = std::min(lastFixedWeight(v0, v1, v2), 32767);
      q0[l] = std::min(v0, 32767);
      q1[l] = std::min(v1, 32767);
      q2[l] = std::min(v2, 32767);
    }
    for (int32_t l = 0; l < G; ++l) {
      const int32_t wm = k[l] >= 0 ? -1 : 0;
      whole[l] = wm;
      off[l] = oy[l] * tStride + ox[l] + (wm & ((k[l] & 1) + (k[l] >> 1) * tStride));
      scale[l] = pick(wm, 1.0f, 0.0078125f);
      scale2[l] = pick(wm, 1.0f, 0.000061035156f);
    }
    alignas(32) int32_t sr[G] = {}, srx[G] = {}, sry[G] = {};
    alignas(32) float sr2[G] = {};
    for (int32_t l = 0; l < G; ++l) {
      if (live[l] == 0) continue;
      const uint8_t* t = g->t + off[l];
      PatchSumsI sums;
      if (whole[l] != 0) {
        PatchView view = lanes[l].view;
        view.t = t;
        patchSumsWhole(view, true, &sums);
      } else {
#if defined(__aarch64__)
        PatchView view = lanes[l].view;
        view.t = t;
        const int16_t qw[4] = {static_cast<int16_t>(q0[l]), static_cast<int16_t>(q1[l]),
                               static_cast<int16_t>(q2[l]), static_cast<int16_t>(q3[l])};
        patchSumsFixed(view, qw, true, &sums);
#else
        const uint16_t qw[4] = {static_cast<uint16_t>(q0[l]), static_cast<uint16_t>(q1[l]),
                                static_cast<uint16_t>(q2[l]), static_cast<uint16_t>(q3[l])};
        patchSumsFixedPairs8(lanes[l].pairs, t, tStride, qw, &sums);
#endif
      }
      // |sum r|, |sum r Ix| and |sum r Iy| stay below 2^31.
      sr[l] = static_cast<int32_t>(sums.sr);
      srx[l] = static_cast<int32_t>(sums.srx);
      sry[l] = static_cast<int32_t>(sums.sry);
      sr2[l] = static_cast<float>(sums.sr2);
    }
    int32_t any = 0;
    const int32_t more = j + 1 < q ? -1 : 0;
    for (int32_t l = 0; l < G; ++l) {
      const float r = static_cast<float>(sr[l]) * scale[l];
      const float rr = r * r, rx = r * sumIx[l], ry = r * sumIy[l];
      const float cost = sr2[l] * scale2[l] - rr * invN;
      const float bx = static_cast<float>(srx[l]) * scale[l] - rx * invN;
      const float by = static_cast<float>(sry[l]) * scale[l] - ry * invN;
      const float nextX = x[l] - (c2[l] * bx - e[l] * by) / det[l];
      const float nextY = y[l] - (a[l] * by - e[l] * bx) / det[l];
      x[l] = pick(live[l], nextX, x[l]);
      y[l] = pick(live[l], nextY, y[l]);
      live[l] &= (cost < prev[l] ? -1 : 0) & more;
      prev[l] = cost;
    }
    for (int32_t l = 0; l < G; ++l) any |= live[l];
    if (any == 0) break;
  }
  for (int32_t l = 0; l < n; ++l) {
    g->x[l] = x[l];
    g->y[l] = y[l];
  }
}

#if defined(__x86_64__)
void descendGroup8(DescentGroup* g) {
  static const bool kAvx2 = cpuHasAvx2();
  if (kAvx2) {
    avx2::descendGroup8(g);
  } else {
    ref::descendGroup8(g);
  }
}
#endif

DIS_CPU_CLONES void PatchInverseSearchBody::descend(int32_t b, int32_t u, int32_t n,
                                                    int32_t q) const {
  // A single descent (the next patch's candidates wait for it) gains nothing from the lanes.
  if (n > 1 && flow->useMeanNormalization && flow->patchSize == 8) {
    DescentGroup g;
    g.n = n;
    g.q = q;
    for (int32_t l = 0; l < n; ++l) {
      const PatchSite st = site(b, u + l);
      if (l == 0) {
        g.t = st.tBase;
        g.tStride = st.view.tStride;
        g.minX = st.minX;
        g.maxX = st.maxX;
        g.minY = st.minY;
        g.maxY = st.maxY;
        g.i0Stride = st.view.i0Stride;
        g.gradStride = st.view.gradStride;
      }
      g.i0[l] = st.view.i0;
      g.ix[l] = st.view.ix;
      g.iy[l] = st.view.iy;
      g.originX[l] = st.originX;
      g.originY[l] = st.originY;
      g.a[l] = static_cast<float>(patchSums[0][st.idx]);
      g.c2[l] = static_cast<float>(patchSums[1][st.idx]);
      g.e[l] = static_cast<float>(patchSums[2][st.idx]);
      const float det = g.a[l] * g.c2[l] - g.e[l] * g.e[l];
      g.det[l] = std::fabs(det) < 0.001f ? 0.001f : det;
      g.sumIx[l] = st.sumIx;
      g.sumIy[l] = st.sumIy;
      g.x[l] = patchFlowX[st.idx];
      g.y[l] = patchFlowY[st.idx];
    }
    descendGroup8(&g);
    acceptDescents(u, b, n, g.x, g.y);
    return;
  }
  Descent d[kDescentGroup];
  for (int32_t l = 0; l < kDescentGroup; ++l) {
    Descent& s = d[l];
    s.live = l < n;
    if (!s.live) continue;
    s.st = site(b, u + l);
    PatchView& v = s.st.view;
    if (v.ps == 8) {
      const Packed8 pk = packed8(v, true, &s.rows);
      v.i0 = pk.i0;
      v.i0Stride = 8;
      v.ix = pk.ix;
      v.iy = pk.iy;
      v.gradStride = 8;
    }
    const int32_t idx = s.st.idx;
    s.a = static_cast<float>(patchSums[0][idx]);
    s.c2 = static_cast<float>(patchSums[1][idx]);
    s.e = static_cast<float>(patchSums[2][idx]);
    s.det = s.a * s.c2 - s.e * s.e;
    if (std::fabs(s.det) < 0.001f) s.det = 0.001f;
    s.sx0 = patchFlowX[idx];
    s.sy0 = patchFlowY[idx];
    s.x = s.sx0;
    s.y = s.sy0;
    s.prev = 1e10f;
  }
  // The descents of the group advance one iteration each in turn: each is a chain of
  // dependent steps, and the chains of neighbours overlap in the processor.
  for (int32_t j = 0;; ++j) {
    bool any = false;
    for (int32_t l = 0; l < kDescentGroup; ++l) {
      Descent& s = d[l];
      if (!s.live) continue;
      const PatchMatch m = match(s.st, s.x, s.y, true);
      s.x -= (s.c2 * m.bx - s.e * m.by) / s.det;
      s.y -= (s.a * m.by - s.e * m.bx) / s.det;
      s.live = m.cost < s.prev && j + 1 < q;
      s.prev = m.cost;
      any = any || s.live;
    }
    if (!any) break;
  }
  float x[kDescentGroup], y[kDescentGroup];
  for (int32_t l = 0; l < n; ++l) {
    x[l] = d[l].x;
    y[l] = d[l].y;
  }
  acceptDescents(u, b, n, x, y);
}

void PatchInverseSearchBody::acceptDescents(int32_t u, int32_t b, int32_t n, const float* x,
                                            const float* y) const {
  const float ps = static_cast<float>(flow->patchSize);
  for (int32_t l = 0; l < n; ++l) {
    const int32_t idx = b * flow->patchesX + u + l;
    const float dx = x[l] - patchFlowX[idx], dy = y[l] - patchFlowY[idx];
    if (dx * dx + dy * dy <= ps * ps) {
      patchFlowX[idx] = x[l];
      patchFlowY[idx] = y[l];
    }
  }
}

namespace {
constexpr float kMaxCandidate = 32768.0f;
}  // namespace

void PatchInverseSearchBody::runStripe(int32_t stripe) const {
  const int32_t rb = std::min(ny, stripe * stripeHeight);
  const int32_t re = std::min(ny, (stripe + 1) * stripeHeight);
  if (rb >= re) return;
  const int32_t nx = flow->patchesX, s = flow->patchStride, half = flow->patchSize / 2;
  const bool spatial = flow->useSpatialPropagation;
  const bool initial = initialUx != nullptr && initialUx->data[0] != nullptr &&
                       initialUy != nullptr && initialUy->data[0] != nullptr;
  const int32_t q = flow->gradientDescentIterations / passes;
  auto at = [](const druImage* img, int32_t x, int32_t y) {
    return reinterpret_cast<const float*>(img->data[0] +
                                          static_cast<intptr_t>(y) * img->stride[0])[x];
  };

  for (int32_t pass = 0; pass < passes; ++pass) {
    const bool forward = (pass & 1) == 0;
    const int32_t d = forward ? 1 : -1;
    for (int32_t bi = 0; bi < re - rb; ++bi) {
      const int32_t b = forward ? rb + bi : re - 1 - bi;
      for (int32_t ui = 0; ui < nx; ++ui) {
        const int32_t u = forward ? ui : nx - 1 - ui;
        const int32_t idx = b * nx + u;
        const int32_t cx = u * s + half, cy = b * s + half;
        if (pass == 0) {
          patchFlowX[idx] = at(ux, cx, cy);
          patchFlowY[idx] = at(uy, cx, cy);
        }
        float cost = 1e10f;
        if (initial || spatial) cost = evaluate(b, u, patchFlowX[idx], patchFlowY[idx], false).cost;
        auto tryCandidate = [&](float cxv, float cyv) {
          const float c = evaluate(b, u, cxv, cyv, false).cost;
          if (c < cost) {
            patchFlowX[idx] = cxv;
            patchFlowY[idx] = cyv;
            cost = c;
          }
        };
        if (initial) {
          // The caller's initial flow is outside input: a displacement that is not finite or
          // lies beyond any level (sides are at most 32760) is no candidate; taken, it would
          // turn the sample positions and the dense sums into NaN.
          const float iu = at(initialUx, cx, cy), iv = at(initialUy, cx, cy);
          if (std::fabs(iu) <= kMaxCandidate && std::fabs(iv) <= kMaxCandidate) {
            tryCandidate(iu, iv);
          }
        }
        if (spatial) {
          if (forward ? u > 0 : u < nx - 1) {
            tryCandidate(patchFlowX[idx - d], patchFlowY[idx - d]);
          }
          if (forward ? b > rb : b < re - 1) {
            tryCandidate(patchFlowX[idx - d * nx], patchFlowY[idx - d * nx]);
          }
          // The next patch's candidates read this one's result.
          if (q > 0) descend(b, u, 1, q);
        }
      }
      // Without propagation a patch reads and writes only its own flow, so the descents of the
      // row can run after its candidates, several at a time.
      if (!spatial && q > 0) {
        for (int32_t u = 0; u < nx; u += kDescentGroup) {
          descend(b, u, std::min(kDescentGroup, nx - u), q);
        }
      }
    }
  }
}

int32_t PatchInverseSearchBody::operator()(int32_t firstStripe, int32_t endStripe) const {
  for (int32_t stripe = firstStripe; stripe < endStripe; ++stripe) runStripe(stripe);
  return 0;
}

}  // namespace dis
