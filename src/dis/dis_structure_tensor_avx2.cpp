// AVX2 row sums of the structure tensor for 8-pixel windows at stride 4, 6 or 8: products of
// pixel pairs by multiply-adds, 4-pixel block sums by horizontal additions, eight windows per
// vector (at stride 6 eight windows from stored pair sums).
#include <immintrin.h>

#include "dis_structure_tensor.h"

// Only the functions of this file are built for AVX2 (the target attribute).
#define DIS_AVX2 __attribute__((target("avx2")))

namespace dis {
namespace avx2 {
namespace {

// 16 gradients of each plane.
struct Pixels16 {
  __m256i x, y;
};

DIS_AVX2 inline Pixels16 load16(const int16_t* ix, const int16_t* iy) {
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ix)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(iy))};
}

// The five sums over each pixel pair of 16 pixels, in the order of the sums.
struct PairSums {
  __m256i v[kTensorSums];
};

DIS_AVX2 inline PairSums pairSums(const Pixels16& p) {
  const __m256i ones = _mm256_set1_epi16(1);
  return {{_mm256_madd_epi16(p.x, p.x), _mm256_madd_epi16(p.y, p.y), _mm256_madd_epi16(p.x, p.y),
           _mm256_madd_epi16(p.x, ones), _mm256_madd_epi16(p.y, ones)}};
}

// The sums of the eight 4-pixel blocks of the 32 pixels from ix, iy, in block order.
DIS_AVX2 inline PairSums blocks8(const int16_t* ix, const int16_t* iy) {
  const PairSums a = pairSums(load16(ix, iy)), b = pairSums(load16(ix + 16, iy + 16));
  PairSums out;
  // hadd gives blocks 0 1 4 5 | 2 3 6 7; the 64-bit permutation puts them in order.
  for (int32_t q = 0; q < kTensorSums; ++q) {
    out.v[q] = _mm256_permute4x64_epi64(_mm256_hadd_epi32(a.v[q], b.v[q]), 0xD8);
  }
  return out;
}

DIS_AVX2 inline void store8(int32_t* const out[kTensorSums], int32_t u, const PairSums& s) {
  for (int32_t q = 0; q < kTensorSums; ++q) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[q] + u), s.v[q]);
  }
}

}  // namespace

DIS_AVX2 void tensorRowSums(const int16_t* ix, const int16_t* iy, int32_t ps, int32_t s, int32_t nx,
                            int32_t* const out[kTensorSums]) {
  if (ps != 8 || (s != 4 && s != 6 && s != 8)) {
    ref::tensorRowSums(ix, iy, ps, s, nx, out);
    return;
  }
  const int32_t end = (nx - 1) * s + 8;  // pixels the row may read
  int32_t u = 0;
  if (s == 4) {
    // Windows u .. u + 7 are blocks u .. u + 7 plus blocks u + 1 .. u + 8: the first block of
    // the next eight completes the shifted vector.
    const __m256i rotate = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0);
    if (32 <= end) {
      PairSums cur = blocks8(ix, iy);
      for (; u + 8 <= nx && 4 * u + 64 <= end; u += 8) {
        const PairSums next = blocks8(ix + 4 * (u + 8), iy + 4 * (u + 8));
        PairSums win;
        for (int32_t q = 0; q < kTensorSums; ++q) {
          const __m256i shifted =
              _mm256_blend_epi32(_mm256_permutevar8x32_epi32(cur.v[q], rotate),
                                 _mm256_permutevar8x32_epi32(next.v[q], rotate), 0x80);
          win.v[q] = _mm256_add_epi32(cur.v[q], shifted);
        }
        store8(out, u, win);
        cur = next;
      }
    }
  } else if (s == 6) {
    // Window u is the pixel pairs 3u .. 3u + 3: the pair sums of the 50 pixels of eight windows
    // by multiply-adds (pairs 0 .. 23, then 17 .. 24 so as to read no further), then four of them
    // added per window. Eight windows at a time, the last eight moved back to end at nx (the
    // windows computed twice get the same sums).
    alignas(32) int32_t pairs[kTensorSums][32];
    auto eight = [&](int32_t v) DIS_AVX2 {
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t first = k < 3 ? 8 * k : 17;  // pair index of the vector's first lane
        const PairSums p = pairSums(load16(ix + 6 * v + 2 * first, iy + 6 * v + 2 * first));
        for (int32_t q = 0; q < kTensorSums; ++q) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs[q] + first), p.v[q]);
        }
      }
      for (int32_t q = 0; q < kTensorSums; ++q) {
        const int32_t* pq = pairs[q];
        for (int32_t w = 0; w < 8; ++w) {
          out[q][v + w] = pq[3 * w] + pq[3 * w + 1] + pq[3 * w + 2] + pq[3 * w + 3];
        }
      }
    };
    if (nx >= 8) {
      for (; u + 8 <= nx; u += 8) eight(u);
      if (u < nx) eight(nx - 8);
      u = nx;
    }
  } else {
    // Window u is the 8 pixels from 8u: four vectors of 16 pixels give eight windows.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; u + 8 <= nx && 8 * u + 64 <= end; u += 8) {
      const int16_t* px = ix + 8 * u;
      const int16_t* py = iy + 8 * u;
      const PairSums a = pairSums(load16(px, py)), b = pairSums(load16(px + 16, py + 16));
      const PairSums c = pairSums(load16(px + 32, py + 32)), d = pairSums(load16(px + 48, py + 48));
      PairSums win;
      // Blocks 0 1 4 5 | 2 3 6 7 and 8 9 12 13 | 10 11 14 15, then windows 0 2 4 6 | 1 3 5 7.
      for (int32_t q = 0; q < kTensorSums; ++q) {
        const __m256i w =
            _mm256_hadd_epi32(_mm256_hadd_epi32(a.v[q], b.v[q]), _mm256_hadd_epi32(c.v[q], d.v[q]));
        win.v[q] = _mm256_permutevar8x32_epi32(w, order);
      }
      store8(out, u, win);
    }
  }
  if (u < nx) {
    int32_t* const rest[kTensorSums] = {out[0] + u, out[1] + u, out[2] + u, out[3] + u, out[4] + u};
    ref::tensorRowSums(ix + u * s, iy + u * s, ps, s, nx - u, rest);
  }
}

}  // namespace avx2
}  // namespace dis
