// Area reduction by other factors: per-direction tables of (source, destination, weight)
// entries, a column pass per source row and weighted sums of those rows.
#include "dru_cpu_clones.h"
#include "dru_log.h"
#include "dru_resize.h"
#include "dru_resize_area_regimes.h"

namespace dru_area {

namespace {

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

}  // namespace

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

}  // namespace dru_area
