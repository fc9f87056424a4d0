// AVX2 copy of the 2x reduction row: 32 destination pixels per step from 64 bytes of each source
// row, pair sums by byte multiply-adds; the reference finishes the tail.
#include <immintrin.h>

#include "dru_resize_bilinear_fast.h"

// Only the functions of this file are built for AVX2 (the target attribute).
#define DRU_AVX2 __attribute__((target("avx2")))

namespace {

// (a[2i] + a[2i+1] + b[2i] + b[2i+1] + 2) >> 2 for the 16 pixel pairs of a and b, in 16-bit
// lanes (at most 4 * 255 + 2, so no lane saturates).
DRU_AVX2 inline __m256i halve16(__m256i a, __m256i b) {
  const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
  const __m256i sum =
      _mm256_add_epi16(_mm256_maddubs_epi16(a, ones), _mm256_maddubs_epi16(b, ones));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, two), 2);
}

DRU_AVX2 inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

DRU_AVX2 void dru_bilinear_fast::avx2::druHalveRowU8(const uint8_t* r0, const uint8_t* r1,
                                                     uint8_t* dst, int32_t dstW) {
  int32_t x = 0;
  for (; x + 32 <= dstW; x += 32) {
    const __m256i lo = halve16(load32(r0 + 2 * x), load32(r1 + 2 * x));
    const __m256i hi = halve16(load32(r0 + 2 * x + 32), load32(r1 + 2 * x + 32));
    // packus interleaves the 128-bit halves (lo0 hi0 lo1 hi1); the permutation restores order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), packed);
  }
  if (x < dstW) dru_bilinear_fast::ref::druHalveRowU8(r0 + 2 * x, r1 + 2 * x, dst + x, dstW - x);
}
