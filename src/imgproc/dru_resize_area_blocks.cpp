// Area reduction by integer factors: rounded means of whole blocks, in 16-bit sums for small
// blocks (with an exact integer divisor where one exists), in 32 bits for larger ones.
#include <atomic>
#include <cstring>
#include <type_traits>

#include "dru_cpu_clones.h"
#include "dru_resize.h"
#include "dru_resize_area_regimes.h"
#include "dru_resize_bilinear_fast.h"

namespace dru_area {

namespace {

// Column sums of `rows` source rows (stride apart) over n columns.
DRU_CPU_CLONES void sumColumns(const uint8_t* __restrict base, int64_t stride, int32_t rows,
                               int32_t n, int32_t* __restrict out) {
  for (int32_t c = 0; c < n; ++c) out[c] = base[c];
  for (int32_t r = 1; r < rows; ++r) {
    const uint8_t* __restrict row = base + r * stride;
    for (int32_t c = 0; c < n; ++c) out[c] += row[c];
  }
}

// Means of `count` blocks of ix consecutive column sums, scaled by `scale` and rounded. IX is
// ix when it is a compile-time constant (the common small factors), else 0.
template <int32_t IX>
DRU_CPU_CLONES void blockMeansRow(const int32_t* __restrict colSum, int32_t ix, int32_t count,
                                  float scale, int32_t* __restrict acc, uint8_t* __restrict out) {
  if constexpr (IX > 0) {
    for (int32_t x = 0; x < count; ++x) {
      int32_t v = 0;
      for (int32_t k = 0; k < IX; ++k) v += colSum[x * IX + k];
      out[x] = roundToU8Flat(static_cast<float>(v) * scale);
    }
  } else {
    for (int32_t x = 0; x < count; ++x) acc[x] = colSum[x * ix];
    for (int32_t k = 1; k < ix; ++k) {
      for (int32_t x = 0; x < count; ++x) acc[x] += colSum[x * ix + k];
    }
    for (int32_t x = 0; x < count; ++x) {
      out[x] = roundToU8Flat(static_cast<float>(acc[x]) * scale);
    }
  }
}

// Calls fn(std::integral_constant<int32_t, IX>()) with IX = ix for the block widths 1 .. MAX
// that have their own compiled copy, else with IX = 0.
template <int32_t MAX, int32_t IX = 1, typename Fn>
void withBlockWidth(int32_t ix, Fn&& fn) {
  if constexpr (IX > MAX) {
    fn(std::integral_constant<int32_t, 0>());
  } else if (ix == IX) {
    fn(std::integral_constant<int32_t, IX>());
  } else {
    withBlockWidth<MAX, IX + 1>(ix, fn);
  }
}

void blockMeans(const int32_t* colSum, int32_t ix, int32_t count, float scale, int32_t* acc,
                uint8_t* out) {
  withBlockWidth<4>(ix, [&](auto width) {
    blockMeansRow<decltype(width)::value>(colSum, ix, count, scale, acc, out);
  });
}

// Blocks of at most kNarrowBlockMax pixels have sums below 2^16 even with half the block size
// added for the rounding, so their column and block sums are kept in 16 bits.
constexpr int32_t kNarrowBlockMax = 256;

// out (+)= the sum of ROWS source rows stride apart, over n columns (ROWS is 1 to 3; ADD keeps
// what out holds).
template <int32_t ROWS, bool ADD>
DRU_CPU_CLONES void addRowsU16(const uint8_t* __restrict base, int64_t stride, int32_t n,
                               uint16_t* __restrict out) {
  const uint8_t* __restrict r0 = base;
  const uint8_t* __restrict r1 = base + stride;
  const uint8_t* __restrict r2 = base + 2 * stride;
  for (int32_t c = 0; c < n; ++c) {
    uint32_t v = ADD ? out[c] : 0u;
    v += r0[c];
    if constexpr (ROWS > 1) v += r1[c];
    if constexpr (ROWS > 2) v += r2[c];
    out[c] = static_cast<uint16_t>(v);
  }
}

// Column sums of `rows` source rows in 16 bits, three rows per pass over the row.
void sumColumnsU16(const uint8_t* base, int64_t stride, int32_t rows, int32_t n, uint16_t* out) {
  if (rows == 1) {
    addRowsU16<1, false>(base, stride, n, out);
  } else if (rows == 2) {
    addRowsU16<2, false>(base, stride, n, out);
  } else {
    addRowsU16<3, false>(base, stride, n, out);
  }
  for (int32_t r = 3; r < rows; r += 3) {
    const uint8_t* row = base + r * stride;
    if (rows - r == 1) {
      addRowsU16<1, true>(row, stride, n, out);
    } else if (rows - r == 2) {
      addRowsU16<2, true>(row, stride, n, out);
    } else {
      addRowsU16<3, true>(row, stride, n, out);
    }
  }
}

// Rounded division of a block sum v by the block size n in 16-bit integers: (v + n / 2) / n,
// made as ((v + add) * mul >> 16) >> shift when n is known only at run time. `exact` is set when
// both forms give, for every sum 0 .. 255 n, the byte the float path rounds from v * (1 / n);
// only then are they used.
struct BlockDivisor {
  uint16_t add = 0, mul = 0;
  int32_t shift = 0;
  bool exact = false;
};

inline uint16_t divideSum(uint16_t v, uint16_t add, uint16_t mul, int32_t shift) {
  const uint16_t x = static_cast<uint16_t>(v + add);
  return static_cast<uint16_t>(static_cast<uint16_t>((static_cast<uint32_t>(x) * mul) >> 16) >>
                               shift);
}

BlockDivisor findBlockDivisor(int32_t n, float scale) {
  BlockDivisor d;
  d.add = static_cast<uint16_t>(n / 2);
  for (int32_t v = 0; v <= 255 * n; ++v) {
    if ((v + n / 2) / n != roundToU8Flat(static_cast<float>(v) * scale)) return d;
  }
  for (int32_t shift = 0; shift <= 15; ++shift) {
    // The smallest multiplier not below 2^(16 + shift) / n.
    const int64_t mul = ((int64_t{1} << (16 + shift)) + n - 1) / n;
    if (mul > UINT16_MAX) break;
    bool ok = true;
    for (int32_t v = 0; v <= 255 * n && ok; ++v) {
      ok = divideSum(static_cast<uint16_t>(v), d.add, static_cast<uint16_t>(mul), shift) ==
           (v + n / 2) / n;
    }
    if (ok) {
      d.mul = static_cast<uint16_t>(mul);
      d.shift = shift;
      d.exact = true;
      return d;
    }
  }
  return d;
}

// The divisor of block size n (2 .. kNarrowBlockMax), searched once per size and kept:
// bit 31 marks an entry as found, bit 30 as exact, bits 16 .. 19 hold the shift.
BlockDivisor blockDivisor(int32_t n, float scale) {
  static std::atomic<uint32_t> known[kNarrowBlockMax + 1];
  const uint32_t held = known[n].load(std::memory_order_relaxed);
  BlockDivisor d;
  if (held & (1u << 31)) {
    d.add = static_cast<uint16_t>(n / 2);
    d.mul = static_cast<uint16_t>(held & 0xffffu);
    d.shift = static_cast<int32_t>((held >> 16) & 15u);
    d.exact = (held & (1u << 30)) != 0;
    return d;
  }
  d = findBlockDivisor(n, scale);
  known[n].store(
      (1u << 31) | (d.exact ? 1u << 30 : 0u) | (static_cast<uint32_t>(d.shift) << 16) | d.mul,
      std::memory_order_relaxed);
  return d;
}

// Sum of the IX column sums of block x, IX being ix when it is a compile-time constant (the
// stride of the loads is then known and the loop vectorises), else 0.
template <int32_t IX>
inline uint32_t blockSum(const uint16_t* __restrict colSum, int32_t ix, int32_t x) {
  uint32_t v = 0;
  if constexpr (IX > 0) {
    for (int32_t k = 0; k < IX; ++k) v += colSum[x * IX + k];
  } else {
    const uint16_t* __restrict block = colSum + static_cast<int64_t>(x) * ix;
    for (int32_t k = 0; k < ix; ++k) v += block[k];
  }
  return v;
}

// Sums of IX consecutive column sums starting at every column (n - IX + 1 of them). Block x sums
// the window at x IX; summing every window keeps the loads contiguous, and only the window sums
// are then taken IX apart.
template <int32_t IX>
DRU_CPU_CLONES void windowSumsU16(const uint16_t* __restrict colSum, int32_t n,
                                  uint16_t* __restrict out) {
  for (int32_t i = 0; i + IX <= n; ++i) {
    uint32_t v = 0;
    for (int32_t k = 0; k < IX; ++k) v += colSum[i + k];
    out[i] = static_cast<uint16_t>(v);
  }
}

// Rounded means of `count` block sums taken IX apart (sums[x IX] is block x), by an exact
// divisor. N is the block size when it is a compile-time constant (the compiler then divides by
// multiplication itself), else 0 and the divisor's multiplier is used.
template <int32_t IX, int32_t N>
DRU_CPU_CLONES void blockMeansU16(const uint16_t* __restrict sums, int32_t count, BlockDivisor d,
                                  uint8_t* __restrict out) {
  for (int32_t x = 0; x < count; ++x) {
    const uint16_t v = sums[x * IX];
    if constexpr (N > 0) {
      out[x] = static_cast<uint8_t>(static_cast<uint16_t>(v + N / 2) / N);
    } else {
      out[x] = static_cast<uint8_t>(divideSum(v, d.add, d.mul, d.shift));
    }
  }
}

// The same blocks rounded from v * scale in single precision, for sizes without an exact
// divisor.
template <int32_t IX>
DRU_CPU_CLONES void blockMeansScaled(const uint16_t* __restrict colSum, int32_t ix, int32_t count,
                                     float scale, uint8_t* __restrict out) {
  for (int32_t x = 0; x < count; ++x) {
    out[x] = roundToU8Flat(static_cast<float>(blockSum<IX>(colSum, ix, x)) * scale);
  }
}

// IX is ix when it is a compile-time constant, else 0. `window` holds n column sums' worth.
template <int32_t IX>
void blockMeansOf(const uint16_t* colSum, int32_t ix, int32_t iy, int32_t count, BlockDivisor d,
                  float scale, uint16_t* window, uint8_t* out) {
  if (!d.exact) return blockMeansScaled<IX>(colSum, ix, count, scale, out);
  if constexpr (IX > 1) {
    windowSumsU16<IX>(colSum, count * IX, window);
    // Square blocks have their size as a constant.
    if constexpr (IX >= 3) {
      if (iy == IX) return blockMeansU16<IX, IX * IX>(window, count, d, out);
    }
    return blockMeansU16<IX, 0>(window, count, d, out);
  } else if constexpr (IX == 1) {
    return blockMeansU16<1, 0>(colSum, count, d, out);
  } else {
    for (int32_t x = 0; x < count; ++x) {
      window[x] = static_cast<uint16_t>(blockSum<0>(colSum, ix, x));
    }
    return blockMeansU16<1, 0>(window, count, d, out);
  }
}

void blockMeansNarrow(const uint16_t* colSum, int32_t ix, int32_t iy, int32_t count, BlockDivisor d,
                      float scale, uint16_t* window, uint8_t* out) {
  withBlockWidth<8>(ix, [&](auto width) {
    blockMeansOf<decltype(width)::value>(colSum, ix, iy, count, d, scale, window, out);
  });
}

}  // namespace

int32_t integerReduction(const Geometry& g, int32_t ix, int32_t iy, int32_t first, int32_t end,
                         druScratch* scratch) {
  const int64_t blockLen = static_cast<int64_t>(ix) * iy;
  // Whole blocks are summed in two steps, column sums of the block rows, then block sums of ix
  // column sums: in 16 bits for blocks of up to kNarrowBlockMax pixels, else in 32 bits. The
  // buffers follow the table.
  const bool narrow = blockLen <= kNarrowBlockMax;
  const bool flat = !narrow && blockLen <= (1 << 20);
  const int64_t flatLen = flat ? static_cast<int64_t>(g.srcW) + g.dstW : 0;
  // 16-bit column sums and window sums, counted in 32-bit units.
  const int64_t narrowLen = narrow ? g.srcW : 0;
  const int64_t bytes =
      (blockLen + g.dstW + flatLen + narrowLen) * static_cast<int64_t>(sizeof(int32_t));
  if (bytes > INT32_MAX) return kDruNoMemory;
  auto* table = static_cast<int32_t*>(druScratchGuardedAlloc(scratch, static_cast<int32_t>(bytes)));
  if (table == nullptr) return kDruNoMemory;
  int32_t* offsets = table;
  int32_t* firstColumn = table + blockLen;
  int32_t* colSum = firstColumn + g.dstW;
  int32_t* blockSum = colSum + (flat ? g.srcW : 0);
  auto* colSum16 = reinterpret_cast<uint16_t*>(blockSum + (flat ? g.dstW : 0));
  uint16_t* window16 = colSum16 + (narrow ? g.srcW : 0);
  for (int32_t r = 0, k = 0; r < iy; ++r) {
    for (int32_t c = 0; c < ix; ++c) offsets[k++] = static_cast<int32_t>(r * g.srcStride + c);
  }
  for (int32_t x = 0; x < g.dstW; ++x) firstColumn[x] = x * ix;
  const float scale = 1.0f / static_cast<float>(blockLen);
  const BlockDivisor divisor =
      narrow && blockLen > 1 ? blockDivisor(static_cast<int32_t>(blockLen), scale) : BlockDivisor{};
  for (int32_t y = first; y < end; ++y) {
    uint8_t* out = g.dstRow(y);
    const int64_t r0 = static_cast<int64_t>(y) * iy;
    if (r0 >= g.srcH) {
      std::memset(out, 0, static_cast<size_t>(g.dstW));
      continue;
    }
    const uint8_t* base = g.srcRow(static_cast<int32_t>(r0));
    const int32_t full = r0 + iy <= g.srcH ? std::min(g.dstW, g.srcW / ix) : 0;
    if (ix == 2 && iy == 2) {
      dru_bilinear_fast::druHalveRowU8(base, base + g.srcStride, out, full);
    } else if (narrow && full > 0) {
      sumColumnsU16(base, g.srcStride, iy, full * ix, colSum16);
      blockMeansNarrow(colSum16, ix, iy, full, divisor, scale, window16, out);
    } else if (flat && full > 0) {
      sumColumns(base, g.srcStride, iy, full * ix, colSum);
      blockMeans(colSum, ix, full, scale, blockSum, out);
    } else {
      for (int32_t x = 0; x < full; ++x) {
        const uint8_t* block = base + firstColumn[x];
        uint64_t sum = 0;
        for (int64_t k = 0; k < blockLen; ++k) sum += block[offsets[k]];
        out[x] = roundToU8(static_cast<float>(sum) * scale);
      }
    }
    // Blocks cut by the right or bottom edge: the mean of the pixels inside the source.
    const int32_t rowEnd = static_cast<int32_t>(std::min<int64_t>(r0 + iy, g.srcH));
    for (int32_t x = full; x < g.dstW; ++x) {
      const int64_t c0 = static_cast<int64_t>(x) * ix;
      const int32_t colEnd = static_cast<int32_t>(std::min<int64_t>(c0 + ix, g.srcW));
      uint64_t sum = 0, count = 0;
      for (int32_t r = static_cast<int32_t>(r0); r < rowEnd; ++r) {
        for (int32_t c = static_cast<int32_t>(c0); c < colEnd; ++c) {
          sum += g.srcRow(r)[c];
          ++count;
        }
      }
      out[x] = count ? roundToU8(static_cast<float>(sum) / static_cast<float>(count)) : 0;
    }
  }
  druScratchGuardedFree(scratch, table);
  return kDruOk;
}

}  // namespace dru_area
