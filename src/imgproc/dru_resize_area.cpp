// Area resize of 8-bit single-plane images: integer block means, weighted area tables for other
// reductions, and area-weighted bilinear blending for enlargements.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "dru_copy.h"
#include "dru_cpu_clones.h"
#include "dru_log.h"
#include "dru_resize.h"
#include "dru_resize_bilinear_fast.h"

namespace {

// Rounded half away from zero and clamped to 0 .. 255 (NaN gives 0).
inline uint8_t roundToU8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  const int32_t i = static_cast<int32_t>(v);
  return static_cast<uint8_t>(i + (v - static_cast<float>(i) >= 0.5f ? 1 : 0));
}

// The same value as plain arithmetic, for row loops: std::max(0, v) gives 0 for NaN and
// negative values, the clamp to 255 comes next, then the rounding of the clamped value.
// The rounding is made on the whole part as a float (exact up to 255), which GCC vectorises to
// a truncation, one compare and one blend instead of a select chain on the integer.
inline uint8_t roundToU8Flat(float v) {
  const float c = std::min(std::max(0.0f, v), 255.0f);
  const float whole = std::trunc(c);
  return static_cast<uint8_t>(static_cast<int32_t>(c - whole >= 0.5f ? whole + 1.0f : whole));
}

struct Geometry {
  const uint8_t* src;
  int64_t srcStride;
  int32_t srcW, srcH;
  uint8_t* dst;
  int64_t dstStride;
  int32_t dstW, dstH;
  const uint8_t* srcRow(int32_t y) const { return src + y * srcStride; }
  uint8_t* dstRow(int32_t y) const { return dst + y * dstStride; }
};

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

// Integer factors ix x iy: block means, the 2 x 2 case with the rounded mean of the fast row.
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

struct AreaEntry {
  int32_t src;  // source index times the channel count
  int32_t dst;  // destination index times the channel count
  float weight;
};

// Area table of one direction; the entry count, or -1 when it would exceed capacity.
int32_t buildAreaTable(int32_t ssize, int32_t dsize, int32_t cn, double scale, AreaEntry* tab,
                       int32_t capacity) {
  int32_t n = 0;
  auto add = [&](int32_t s, int32_t d, double w) {
    if (n >= capacity) return false;
    tab[n++] = {s * cn, d * cn, static_cast<float>(w)};
    return true;
  };
  for (int32_t dx = 0; dx < dsize; ++dx) {
    const double f1 = dx * scale, f2 = f1 + scale;
    const double cell = std::min(scale, ssize - f1);
    const int32_t s1 = static_cast<int32_t>(f1) + 1;
    const int32_t s2 = std::min(ssize - 1, static_cast<int32_t>(f2));
    const int32_t k = std::min(s2, s1);
    if (k - f1 > 1e-3 && !add(k - 1, dx, (k - f1) / cell)) return -1;
    for (int32_t s = k; s < s2; ++s) {
      if (!add(s, dx, 1.0 / cell)) return -1;
    }
    if (f2 - s2 > 1e-3 && !add(s2, dx, std::min(std::min(f2 - s2, 1.0), cell) / cell)) return -1;
  }
  return n;
}

// Column pass of the weighted reduction, one source row: every destination column sums its taps
// in table order, starting from zero. Padding taps carry weight 0 and add nothing.
// TAPS is taps when it is a compile-time constant: then each column's sum is made in one pass.
template <int32_t TAPS>
DRU_CPU_CLONES void areaColumnPass(const float* __restrict row, const int32_t* __restrict index,
                                   const float* __restrict weight, int32_t taps, int32_t dstW,
                                   float* __restrict out) {
  if constexpr (TAPS > 0) {
    for (int32_t x = 0; x < dstW; ++x) {
      float v = 0.0f + weight[x] * row[index[x]];
      for (int32_t k = 1; k < TAPS; ++k) {
        const int64_t at = static_cast<int64_t>(k) * dstW + x;
        v += weight[at] * row[index[at]];
      }
      out[x] = v;
    }
    return;
  }
  for (int32_t x = 0; x < dstW; ++x) out[x] = 0.0f + weight[x] * row[index[x]];
  for (int32_t k = 1; k < taps; ++k) {
    const int32_t* ik = index + static_cast<int64_t>(k) * dstW;
    const float* wk = weight + static_cast<int64_t>(k) * dstW;
    for (int32_t x = 0; x < dstW; ++x) out[x] += wk[x] * row[ik[x]];
  }
}

DRU_CPU_CLONES void widenRow(const uint8_t* __restrict s, int32_t n, float* __restrict out) {
  for (int32_t x = 0; x < n; ++x) out[x] = static_cast<float>(s[x]);
}

DRU_CPU_CLONES void scaleRow(const float* __restrict xrow, float beta, int32_t n,
                             float* __restrict sum) {
  for (int32_t x = 0; x < n; ++x) sum[x] = beta * xrow[x];
}

DRU_CPU_CLONES void addScaledRow(const float* __restrict xrow, float beta, int32_t n,
                                 float* __restrict sum) {
  for (int32_t x = 0; x < n; ++x) sum[x] += beta * xrow[x];
}

DRU_CPU_CLONES void roundRow(const float* __restrict sum, int32_t n, uint8_t* __restrict out) {
  for (int32_t x = 0; x < n; ++x) out[x] = roundToU8Flat(sum[x]);
}

int32_t generalReduction(const Geometry& g, druMemHandle handle, double sx, double sy,
                         int32_t first, int32_t end, druScratch* scratch) {
  // At most two entries per source index: whole cells plus one split cell per destination.
  const uint32_t tableBytes = static_cast<uint32_t>(g.srcW + g.srcH) * 2u * sizeof(AreaEntry);
  auto* tables = static_cast<AreaEntry*>(
      druScratchAlloc(scratch, handle, tableBytes, "druResizeAreaRowsV1", __LINE__));
  auto* rowStart = static_cast<int32_t*>(druScratchAlloc(
      scratch, handle, static_cast<uint32_t>(g.dstH + 1) * 4u, "druResizeAreaRowsV1", __LINE__));
  if (tables == nullptr || rowStart == nullptr) {
    druScratchFree(scratch, handle, tables);
    druScratchFree(scratch, handle, rowStart);
    return kDruNoMemory;
  }
  AreaEntry* colTab = tables;
  AreaEntry* rowTab = tables + 2 * g.srcW;
  const int32_t colCount = buildAreaTable(g.srcW, g.dstW, 1, sx, colTab, 2 * g.srcW);
  const int32_t rowCount = buildAreaTable(g.srcH, g.dstH, 1, sy, rowTab, 2 * g.srcH);
  if (colCount < 0 || rowCount < 0) {
    druScratchFree(scratch, handle, tables);
    druScratchFree(scratch, handle, rowStart);
    return kDruInvalid;
  }
  for (int32_t y = 0; y <= g.dstH; ++y) rowStart[y] = -1;
  for (int32_t j = 0; j < rowCount; ++j) {
    if (j == 0 || rowTab[j].dst != rowTab[j - 1].dst) rowStart[rowTab[j].dst] = j;
  }
  rowStart[g.dstH] = rowCount;
  // A destination row without entries (not produced by reductions) starts where the next does.
  for (int32_t y = g.dstH - 1; y >= 0; --y) {
    if (rowStart[y] < 0) rowStart[y] = rowStart[y + 1];
  }

  // The column entries regrouped as `taps` planes of dstW (index, weight) pairs: tap k of column
  // x is the column's k-th entry in table order, or a zero-weight entry of column 0.
  int32_t taps = 1;
  for (int32_t k = 0, run = 0; k < colCount; ++k) {
    run = k > 0 && colTab[k].dst == colTab[k - 1].dst ? run + 1 : 1;
    taps = std::max(taps, run);
  }
  const int64_t tapCount = static_cast<int64_t>(taps) * g.dstW;
  // xrow, sum, the widened source row, then the tap weights and indices.
  const int64_t floats = 2 * static_cast<int64_t>(g.dstW) + g.srcW + 2 * tapCount;
  if (floats * 4 > INT32_MAX) {
    druScratchFree(scratch, handle, tables);
    druScratchFree(scratch, handle, rowStart);
    return kDruNoMemory;
  }
  auto* rows = static_cast<float*>(druScratchAlloc(
      scratch, handle, static_cast<uint32_t>(floats * 4), "ResizeArea_Invoker", __LINE__));
  if (rows == nullptr) {
    DRU_LOG_PTR(nullptr);
    druScratchFree(scratch, handle, tables);
    druScratchFree(scratch, handle, rowStart);
    return kDruNoMemory;
  }
  float* xrow = rows;
  float* sum = rows + g.dstW;
  float* wide = sum + g.dstW;
  float* tapWeight = wide + g.srcW;
  auto* tapIndex = reinterpret_cast<int32_t*>(tapWeight + tapCount);
  std::fill(tapWeight, tapWeight + tapCount, 0.0f);
  std::fill(tapIndex, tapIndex + tapCount, 0);
  for (int32_t k = 0, run = 0; k < colCount; ++k) {
    run = k > 0 && colTab[k].dst == colTab[k - 1].dst ? run + 1 : 0;
    const int64_t at = static_cast<int64_t>(run) * g.dstW + colTab[k].dst;
    tapWeight[at] = colTab[k].weight;
    tapIndex[at] = colTab[k].src;
  }

  auto* columnPass = taps == 2   ? &areaColumnPass<2>
                     : taps == 3 ? &areaColumnPass<3>
                     : taps == 4 ? &areaColumnPass<4>
                                 : &areaColumnPass<0>;
  int32_t prevDy = -1;
  int32_t heldSrc = -1;  // the source row xrow holds
  for (int32_t j = rowStart[first]; j < rowStart[end]; ++j) {
    const int32_t srcY = rowTab[j].src;
    const int32_t dy = rowTab[j].dst;
    const float beta = rowTab[j].weight;
    if (srcY != heldSrc) {
      widenRow(g.srcRow(srcY), g.srcW, wide);
      columnPass(wide, tapIndex, tapWeight, taps, g.dstW, xrow);
      heldSrc = srcY;
    }
    if (dy == prevDy) {
      addScaledRow(xrow, beta, g.dstW, sum);
    } else {
      if (prevDy >= 0) roundRow(sum, g.dstW, g.dstRow(prevDy));
      scaleRow(xrow, beta, g.dstW, sum);
      prevDy = dy;
    }
  }
  if (prevDy >= 0) roundRow(sum, g.dstW, g.dstRow(prevDy));
  druScratchFree(scratch, handle, rows);
  druScratchFree(scratch, handle, tables);
  druScratchFree(scratch, handle, rowStart);
  return kDruOk;
}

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

}  // namespace

int32_t druResizeAreaRowsV1(druMemHandle handle, const druImage* src, druImage* dst,
                            int64_t firstRow, int32_t endRow, druScratch* scratch) {
  if (src == nullptr || dst == nullptr || src->data[0] == nullptr || dst->data[0] == nullptr ||
      src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0) {
    return kDruInvalid;
  }
  const int32_t first =
      static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(firstRow, dst->height)));
  const int32_t end = std::min(endRow, dst->height);
  if (first >= end) return kDruOk;
  if (src->width == dst->width && src->height == dst->height) {
    return druImageCopyRows(dst, src, first, end);
  }
  const Geometry g{src->data[0], src->stride[0], src->width, src->height,
                   dst->data[0], dst->stride[0], dst->width, dst->height};
  const double sx = static_cast<double>(g.srcW) / g.dstW;
  const double sy = static_cast<double>(g.srcH) / g.dstH;
  const int32_t ix = static_cast<int32_t>(sx + 0.5), iy = static_cast<int32_t>(sy + 0.5);
  if (sx >= 1 && sy >= 1) {
    if (std::fabs(sx - ix) < DBL_EPSILON && std::fabs(sy - iy) < DBL_EPSILON) {
      return integerReduction(g, ix, iy, first, end, scratch);
    }
    return generalReduction(g, handle, sx, sy, first, end, scratch);
  }
  return enlargement(g, handle, first, end, scratch);
}
