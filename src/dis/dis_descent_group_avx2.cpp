// AVX2 grouped descent of mean-normalised 8 x 8 patches: the positions, weights and steps of
// eight lanes per vector and the matchings with sixteen 16-bit pixels per vector.
#include <immintrin.h>

#include <cstdint>

#include "dis_patch_search.h"

// Only the functions of this file are built for AVX2 (the target attribute): inline functions
// of shared headers instantiated here stay baseline code, so the linker can never pick an AVX2
// copy for a caller on another processor. No FMA: products and sums round separately, as in the
// reference.
#define DIS_AVX2 __attribute__((target("avx2")))

namespace dis {
namespace avx2 {
namespace {

constexpr int32_t G = kDescentGroup;

// The I0 side of one patch in the order of the target vectors below: vector j holds row j in
// its low 128-bit half and row j + 4 in its high half, 8 pixels each. i0 is I0 * 128.
struct Patch {
  __m256i i0[4];
  __m256i ix[4];
  __m256i iy[4];
};

DIS_AVX2 inline __m256i twoRows8(const uint8_t* p, intptr_t step4) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step4));
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(lo, hi));
}

DIS_AVX2 inline __m256i twoRows16(const int16_t* p, intptr_t step4) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step4)), 1);
}

DIS_AVX2 inline void pack(const DescentGroup& g, int32_t l, Patch* out) {
  const intptr_t s = g.i0Stride, gs = g.gradStride;
  for (int32_t j = 0; j < 4; ++j) {
    out->i0[j] = _mm256_slli_epi16(twoRows8(g.i0[l] + j * s, 4 * s), 7);
    out->ix[j] = twoRows16(g.ix[l] + j * gs, 4 * gs);
    out->iy[j] = twoRows16(g.iy[l] + j * gs, 4 * gs);
  }
}

// Target rows j and j + 4 (16 bytes each) in the two halves of a vector.
DIS_AVX2 inline __m256i targetRows(const uint8_t* t, intptr_t stride, int32_t j) {
  const uint8_t* p = t + j * stride;
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * stride)), 1);
}

// The integer sums of the residuals of one matching, in vectors whose lanes are added only
// later, eight matchings at a time: sum r, sum r Ix, sum r Iy in 32-bit lanes (far inside
// them), sum r^2 in 64-bit lanes. |r| <= 255 * 128, so a multiply-add of r by itself (two
// squares) stays below 2^31 and two of them below 2^32 as unsigned values.
struct Sums {
  __m256i r, x, y, rr;
};

DIS_AVX2 inline void addResiduals(const __m256i r[4], const Patch& p, Sums* s) {
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i sr = _mm256_madd_epi16(r[0], ones);
  __m256i sx = _mm256_madd_epi16(r[0], p.ix[0]);
  __m256i sy = _mm256_madd_epi16(r[0], p.iy[0]);
  for (int32_t j = 1; j < 4; ++j) {
    sr = _mm256_add_epi32(sr, _mm256_madd_epi16(r[j], ones));
    sx = _mm256_add_epi32(sx, _mm256_madd_epi16(r[j], p.ix[j]));
    sy = _mm256_add_epi32(sy, _mm256_madd_epi16(r[j], p.iy[j]));
  }
  const __m256i q01 =
      _mm256_add_epi32(_mm256_madd_epi16(r[0], r[0]), _mm256_madd_epi16(r[1], r[1]));
  const __m256i q23 =
      _mm256_add_epi32(_mm256_madd_epi16(r[2], r[2]), _mm256_madd_epi16(r[3], r[3]));
  const __m256i low = _mm256_set1_epi64x(0xFFFFFFFF);
  s->r = sr;
  s->x = sx;
  s->y = sy;
  s->rr =
      _mm256_add_epi64(_mm256_add_epi64(_mm256_and_si256(q01, low), _mm256_srli_epi64(q01, 32)),
                       _mm256_add_epi64(_mm256_and_si256(q23, low), _mm256_srli_epi64(q23, 32)));
}

// The sums of the matchings of a step, lane l of the group in entry l, reduced eight lanes at
// a time by reduce() into sum r, sum r Ix, sum r Iy as int32 and sum r^2 as the float the
// reference converts its 64-bit sum to.
struct LaneSums {
  Sums m[G];
  alignas(32) int32_t sr[G], srx[G], sry[G];
  alignas(32) float sr2[G];
};

// Lane k of the result: the sum of the eight 32-bit lanes of v[k].
DIS_AVX2 inline __m256i sumLanes8(const __m256i v[8]) {
  const __m256i a = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
  const __m256i b = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
  return _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20),
                          _mm256_permute2x128_si256(a, b, 0x31));
}

// Lane k of the result: the sum of the four 64-bit lanes of v[k], k < 4.
DIS_AVX2 inline __m256i sumLanes4x64(const __m256i v[4]) {
  const __m256i a =
      _mm256_add_epi64(_mm256_unpacklo_epi64(v[0], v[1]), _mm256_unpackhi_epi64(v[0], v[1]));
  const __m256i b =
      _mm256_add_epi64(_mm256_unpacklo_epi64(v[2], v[3]), _mm256_unpackhi_epi64(v[2], v[3]));
  return _mm256_add_epi64(_mm256_permute2x128_si256(a, b, 0x20),
                          _mm256_permute2x128_si256(a, b, 0x31));
}

// Non-negative 64-bit integers below 2^52 to float with one rounding: exactly to double by
// the bits of 2^52 + v, then rounded to nearest, as the conversion of the 64-bit integer.
DIS_AVX2 inline __m128 toFloat(__m256i v) {
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000);
  const __m256d d =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, magic)), _mm256_castsi256_pd(magic));
  return _mm256_cvtpd_ps(d);
}

DIS_AVX2 inline void reduce(LaneSums* s, int32_t h) {
  __m256i v[8];
  for (int32_t k = 0; k < 8; ++k) v[k] = s->m[h + k].r;
  _mm256_store_si256(reinterpret_cast<__m256i*>(s->sr + h), sumLanes8(v));
  for (int32_t k = 0; k < 8; ++k) v[k] = s->m[h + k].x;
  _mm256_store_si256(reinterpret_cast<__m256i*>(s->srx + h), sumLanes8(v));
  for (int32_t k = 0; k < 8; ++k) v[k] = s->m[h + k].y;
  _mm256_store_si256(reinterpret_cast<__m256i*>(s->sry + h), sumLanes8(v));
  for (int32_t k = 0; k < 8; ++k) v[k] = s->m[h + k].rr;
  _mm256_store_ps(s->sr2 + h,
                  _mm256_set_m128(toFloat(sumLanes4x64(v + 4)), toFloat(sumLanes4x64(v))));
}

// Fixed-point matching: each sample (pixel << 8) times q, high half, the four summed in 16
// bits, I0 * 128 subtracted. The windows of rows 0-7 and 1-8 at columns 0 and 1 come from the
// five row-pair vectors of rows (j, j + 4), j = 0 .. 4, and their one-byte shifts.
DIS_AVX2 inline void matchFixed(const Patch& p, const uint8_t* t, intptr_t stride,
                                const __m256i q[4], int32_t l, LaneSums* out) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i a[5], b[5];
  for (int32_t j = 0; j < 5; ++j) {
    const __m256i v = targetRows(t, stride, j);
    a[j] = _mm256_unpacklo_epi8(zero, v);
    b[j] = _mm256_unpacklo_epi8(zero, _mm256_srli_si256(v, 1));
  }
  __m256i r[4];
  for (int32_t j = 0; j < 4; ++j) {
    const __m256i v = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mulhi_epu16(a[j], q[0]), _mm256_mulhi_epu16(b[j], q[1])),
        _mm256_add_epi16(_mm256_mulhi_epu16(a[j + 1], q[2]), _mm256_mulhi_epu16(b[j + 1], q[3])));
    r[j] = _mm256_sub_epi16(v, p.i0[j]);
  }
  addResiduals(r, p, &out->m[l]);
}

// Whole-pixel matching: r = T - I0 at the sampled pixel itself.
DIS_AVX2 inline void matchWhole(const Patch& p, const uint8_t* t, intptr_t stride, int32_t l,
                                LaneSums* out) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i r[4];
  for (int32_t j = 0; j < 4; ++j) {
    const __m256i v = _mm256_unpacklo_epi8(targetRows(t, stride, j), zero);
    r[j] = _mm256_sub_epi16(v, _mm256_srli_epi16(p.i0[j], 7));
  }
  addResiduals(r, p, &out->m[l]);
}

// trunc(w * 32768 + 0.5) with the product in float and the sum in double.
DIS_AVX2 inline __m256i fixedWeightOf(__m256 w) {
  const __m256 f = _mm256_mul_ps(w, _mm256_set1_ps(32768.0f));
  const __m256d half = _mm256_set1_pd(0.5);
  const __m128i lo =
      _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(f)), half));
  const __m128i hi =
      _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(f, 1)), half));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// |w - 1| < 1e-6 as a lane mask.
DIS_AVX2 inline __m256i isWhole(__m256 w) {
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 d = _mm256_and_ps(_mm256_sub_ps(w, _mm256_set1_ps(1.0f)), absMask);
  return _mm256_castps_si256(_mm256_cmp_ps(d, _mm256_set1_ps(1e-6f), _CMP_LT_OQ));
}

// Per lane of a step: where its window lies and how it is weighted.
struct Placement {
  alignas(32) int32_t off[G], whole[G];
  alignas(32) int32_t q[4][G];
  alignas(32) float scale[G], scale2[G];
};

// Eight lanes from lane h: clamped position, weights, the whole-pixel choice and the window
// offset, in the reference's operations and order. std::max(v, lo) is max_ps(lo, v) and
// std::min(v, hi) is min_ps(hi, v), also for a NaN v.
DIS_AVX2 inline void place(const DescentGroup& g, const float* x, const float* y, const float* orgX,
                           const float* orgY, int32_t h, Placement* pl) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 px =
      _mm256_min_ps(_mm256_set1_ps(g.maxX),
                    _mm256_max_ps(_mm256_set1_ps(g.minX),
                                  _mm256_add_ps(_mm256_load_ps(x + h), _mm256_load_ps(orgX + h))));
  const __m256 py =
      _mm256_min_ps(_mm256_set1_ps(g.maxY),
                    _mm256_max_ps(_mm256_set1_ps(g.minY),
                                  _mm256_add_ps(_mm256_load_ps(y + h), _mm256_load_ps(orgY + h))));
  const __m256i ox = _mm256_cvttps_epi32(px), oy = _mm256_cvttps_epi32(py);
  const __m256 fx = _mm256_sub_ps(px, _mm256_cvtepi32_ps(ox));
  const __m256 fy = _mm256_sub_ps(py, _mm256_cvtepi32_ps(oy));
  const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
  const __m256 w0 = _mm256_mul_ps(gx, gy), w1 = _mm256_mul_ps(fx, gy);
  const __m256 w2 = _mm256_mul_ps(gx, fy), w3 = _mm256_mul_ps(fx, fy);
  // The first weight that is 1.
  __m256i k = _mm256_set1_epi32(-1);
  k = _mm256_blendv_epi8(k, _mm256_set1_epi32(3), isWhole(w3));
  k = _mm256_blendv_epi8(k, _mm256_set1_epi32(2), isWhole(w2));
  k = _mm256_blendv_epi8(k, _mm256_set1_epi32(1), isWhole(w1));
  k = _mm256_blendv_epi8(k, _mm256_setzero_si256(), isWhole(w0));
  const __m256i limit = _mm256_set1_epi32(32767);
  const __m256i v0 = fixedWeightOf(w0), v1 = fixedWeightOf(w1), v2 = fixedWeightOf(w2);
  const __m256i v3 = _mm256_max_epi32(
      _mm256_sub_epi32(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_set1_epi32(32768), v0), v1), v2),
      _mm256_setzero_si256());
  _mm256_store_si256(reinterpret_cast<__m256i*>(pl->q[0] + h), _mm256_min_epi32(v0, limit));
  _mm256_store_si256(reinterpret_cast<__m256i*>(pl->q[1] + h), _mm256_min_epi32(v1, limit));
  _mm256_store_si256(reinterpret_cast<__m256i*>(pl->q[2] + h), _mm256_min_epi32(v2, limit));
  _mm256_store_si256(reinterpret_cast<__m256i*>(pl->q[3] + h), _mm256_min_epi32(v3, limit));
  const __m256i wm = _mm256_cmpgt_epi32(k, _mm256_set1_epi32(-1));
  const __m256i stride = _mm256_set1_epi32(g.tStride);
  const __m256i shift = _mm256_add_epi32(_mm256_and_si256(k, _mm256_set1_epi32(1)),
                                         _mm256_mullo_epi32(_mm256_srai_epi32(k, 1), stride));
  const __m256i off = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(oy, stride), ox),
                                       _mm256_and_si256(wm, shift));
  _mm256_store_si256(reinterpret_cast<__m256i*>(pl->off + h), off);
  _mm256_store_si256(reinterpret_cast<__m256i*>(pl->whole + h), wm);
  const __m256 wmf = _mm256_castsi256_ps(wm);
  _mm256_store_ps(pl->scale + h, _mm256_blendv_ps(_mm256_set1_ps(0.0078125f), one, wmf));
  _mm256_store_ps(pl->scale2 + h, _mm256_blendv_ps(_mm256_set1_ps(0.000061035156f), one, wmf));
}

}  // namespace

DIS_AVX2 void descendGroup8(DescentGroup* g) {
  const int32_t n = g->n, q = g->q;
  const intptr_t stride = g->tStride;
  Patch patches[G];
  for (int32_t l = 0; l < n; ++l) pack(*g, l, &patches[l]);
  alignas(32) float x[G], y[G], orgX[G], orgY[G], a[G], c2[G], e[G], det[G], sumIx[G], sumIy[G];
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
    sumIx[l] = g->sumIx[v];
    sumIy[l] = g->sumIy[v];
  }
  __m256 prev[2] = {_mm256_set1_ps(1e10f), _mm256_set1_ps(1e10f)};
  const __m256 invN = _mm256_set1_ps(1.0f / 64.0f);
  // Lanes that have stopped keep the sums of their last matching, which only enter steps that
  // are not taken.
  LaneSums sums;
  for (int32_t l = 0; l < G; ++l) {
    const __m256i zero = _mm256_setzero_si256();
    sums.m[l] = {zero, zero, zero, zero};
  }
  for (int32_t j = 0;; ++j) {
    Placement pl;
    place(*g, x, y, orgX, orgY, 0, &pl);
    place(*g, x, y, orgX, orgY, 8, &pl);
    for (int32_t l = 0; l < G; ++l) {
      if (live[l] == 0) continue;
      const uint8_t* t = g->t + pl.off[l];
      if (pl.whole[l] != 0) {
        matchWhole(patches[l], t, stride, l, &sums);
      } else {
        const __m256i qv[4] = {_mm256_set1_epi16(static_cast<int16_t>(pl.q[0][l])),
                               _mm256_set1_epi16(static_cast<int16_t>(pl.q[1][l])),
                               _mm256_set1_epi16(static_cast<int16_t>(pl.q[2][l])),
                               _mm256_set1_epi16(static_cast<int16_t>(pl.q[3][l]))};
        matchFixed(patches[l], t, stride, qv, l, &sums);
      }
    }
    const __m256i more = _mm256_set1_epi32(j + 1 < q ? -1 : 0);
    int32_t any = 0;
    for (int32_t h = 0; h < G; h += 8) {
      reduce(&sums, h);
      const __m256 scale = _mm256_load_ps(pl.scale + h), scale2 = _mm256_load_ps(pl.scale2 + h);
      const __m256 r = _mm256_mul_ps(
          _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(sums.sr + h))),
          scale);
      const __m256 rr = _mm256_mul_ps(r, r);
      const __m256 rx = _mm256_mul_ps(r, _mm256_load_ps(sumIx + h));
      const __m256 ry = _mm256_mul_ps(r, _mm256_load_ps(sumIy + h));
      const __m256 cost = _mm256_sub_ps(_mm256_mul_ps(_mm256_load_ps(sums.sr2 + h), scale2),
                                        _mm256_mul_ps(rr, invN));
      const __m256 bx = _mm256_sub_ps(
          _mm256_mul_ps(
              _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(sums.srx + h))),
              scale),
          _mm256_mul_ps(rx, invN));
      const __m256 by = _mm256_sub_ps(
          _mm256_mul_ps(
              _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(sums.sry + h))),
              scale),
          _mm256_mul_ps(ry, invN));
      const __m256 vx = _mm256_load_ps(x + h), vy = _mm256_load_ps(y + h);
      const __m256 va = _mm256_load_ps(a + h), vc = _mm256_load_ps(c2 + h);
      const __m256 ve = _mm256_load_ps(e + h), vd = _mm256_load_ps(det + h);
      const __m256 nextX = _mm256_sub_ps(
          vx, _mm256_div_ps(_mm256_sub_ps(_mm256_mul_ps(vc, bx), _mm256_mul_ps(ve, by)), vd));
      const __m256 nextY = _mm256_sub_ps(
          vy, _mm256_div_ps(_mm256_sub_ps(_mm256_mul_ps(va, by), _mm256_mul_ps(ve, bx)), vd));
      const __m256i lv = _mm256_load_si256(reinterpret_cast<const __m256i*>(live + h));
      const __m256 lvf = _mm256_castsi256_ps(lv);
      _mm256_store_ps(x + h, _mm256_blendv_ps(vx, nextX, lvf));
      _mm256_store_ps(y + h, _mm256_blendv_ps(vy, nextY, lvf));
      const __m256i falls = _mm256_castps_si256(_mm256_cmp_ps(cost, prev[h / 8], _CMP_LT_OQ));
      const __m256i next = _mm256_and_si256(_mm256_and_si256(lv, falls), more);
      _mm256_store_si256(reinterpret_cast<__m256i*>(live + h), next);
      any |= _mm256_movemask_ps(_mm256_castsi256_ps(next));
      prev[h / 8] = cost;
    }
    if (any == 0) break;
  }
  for (int32_t l = 0; l < n; ++l) {
    g->x[l] = x[l];
    g->y[l] = y[l];
  }
}

}  // namespace avx2
}  // namespace dis
