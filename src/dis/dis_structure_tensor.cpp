// Structure tensor of the patches: row sums from sums of 4- or 2-pixel blocks (or by a sliding
// window for other shapes), patch sums by adding the row sums of each patch's rows.
#include "dis_structure_tensor.h"

#include <algorithm>
#include <cstring>

#include "dis_cpu_clones.h"
#include "dis_cpu_features.h"
#include "dis_optical_flow.h"

namespace dis {
namespace {

// Windows per chunk of the block path; with s <= ps <= kDisMaxPatchSize a chunk covers at most
// blocksPerChunk(B) blocks of B pixels.
constexpr int32_t kChunk = 32;
constexpr int32_t blocksPerChunk(int32_t b) {
  return ((kChunk - 1) * kDisMaxPatchSize + kDisMaxPatchSize) / b;
}

// o[u] = the sum of blocks u * r .. u * r + M - 1 for u < n; a constant block count lets the
// compiler unroll the sum of each window.
template <int32_t M>
inline void windowSums(const int32_t* bq, int32_t r, int32_t n, int32_t* o) {
  for (int32_t u = 0; u < n; ++u) {
    int32_t v = bq[u * r];
    for (int32_t i = 1; i < M; ++i) v += bq[u * r + i];
    o[u] = v;
  }
}

// Windows of ps and s both multiples of the block width B, s <= ps: every window is ps / B whole
// blocks of B pixels, and neighbouring windows share blocks. The block sums of a chunk of
// windows are computed once, then each window adds its blocks. The sums are exact integers, so
// any block width gives the sliding window's values.
template <int32_t B>
inline void blockRowSums(const int16_t* ix, const int16_t* iy, int32_t ps, int32_t s, int32_t nx,
                         int32_t* const out[kTensorSums]) {
  const int32_t m = ps / B, r = s / B;
  alignas(32) int32_t blocks[kTensorSums][blocksPerChunk(B)];
  for (int32_t u0 = 0; u0 < nx; u0 += kChunk) {
    const int32_t n = std::min(kChunk, nx - u0);
    const int32_t nb = ((n - 1) * s + ps) / B;
    const int16_t* gx = ix + static_cast<intptr_t>(u0) * s;
    const int16_t* gy = iy + static_cast<intptr_t>(u0) * s;
    for (int32_t j = 0; j < nb; ++j) {
      int32_t xx = 0, yy = 0, xy = 0, x1 = 0, y1 = 0;
      for (int32_t k = 0; k < B; ++k) {
        const int32_t a = gx[B * j + k], b = gy[B * j + k];
        xx += a * a;
        yy += b * b;
        xy += a * b;
        x1 += a;
        y1 += b;
      }
      blocks[0][j] = xx;
      blocks[1][j] = yy;
      blocks[2][j] = xy;
      blocks[3][j] = x1;
      blocks[4][j] = y1;
    }
    for (int32_t q = 0; q < kTensorSums; ++q) {
      int32_t* o = out[q] + u0;
      const int32_t* bq = blocks[q];
      if (r == 1 && m >= 2) {
        for (int32_t u = 0; u < n; ++u) o[u] = bq[u] + bq[u + 1];
        for (int32_t i = 2; i < m; ++i) {
          for (int32_t u = 0; u < n; ++u) o[u] += bq[u + i];
        }
      } else if (m == 4) {
        windowSums<4>(bq, r, n, o);
      } else if (m == 2) {
        windowSums<2>(bq, r, n, o);
      } else {
        for (int32_t u = 0; u < n; ++u) {
          int32_t v = 0;
          for (int32_t i = 0; i < m; ++i) v += bq[u * r + i];
          o[u] = v;
        }
      }
    }
  }
}

// Any shape: one window slides along the row and is stored at every patch origin.
inline void slidingRowSums(const int16_t* ix, const int16_t* iy, int32_t ps, int32_t s, int32_t nx,
                           int32_t* const out[kTensorSums]) {
  int32_t xx = 0, yy = 0, xy = 0, x1 = 0, y1 = 0;
  auto add = [&](int32_t x, int32_t sign) {
    const int32_t gx = ix[x], gy = iy[x];
    xx += sign * gx * gx;
    yy += sign * gy * gy;
    xy += sign * gx * gy;
    x1 += sign * gx;
    y1 += sign * gy;
  };
  auto store = [&](int32_t u) {
    out[0][u] = xx;
    out[1][u] = yy;
    out[2][u] = xy;
    out[3][u] = x1;
    out[4][u] = y1;
  };
  for (int32_t x = 0; x < ps; ++x) add(x, 1);
  store(0);
  const int32_t end = (nx - 1) * s + ps;
  int32_t next = s;  // origin of the next window to store
  int32_t u = 1;
  for (int32_t x = ps; x < end; ++x) {
    add(x, 1);
    add(x - ps, -1);
    if (x - ps + 1 == next) {
      store(u++);
      next += s;
    }
  }
}

}  // namespace

DIS_CPU_CLONES void ref::tensorRowSums(const int16_t* ix, const int16_t* iy, int32_t ps, int32_t s,
                                       int32_t nx, int32_t* const out[kTensorSums]) {
  if (ps % 4 == 0 && s % 4 == 0 && s <= ps) {
    blockRowSums<4>(ix, iy, ps, s, nx, out);
  } else if (ps % 2 == 0 && s % 2 == 0 && s <= ps) {
    blockRowSums<2>(ix, iy, ps, s, nx, out);
  } else {
    slidingRowSums(ix, iy, ps, s, nx, out);
  }
}

#if defined(__x86_64__)
void tensorRowSums(const int16_t* ix, const int16_t* iy, int32_t ps, int32_t s, int32_t nx,
                   int32_t* const out[kTensorSums]) {
  static const bool kAvx2 = cpuHasAvx2();
  if (kAvx2) {
    avx2::tensorRowSums(ix, iy, ps, s, nx, out);
  } else {
    ref::tensorRowSums(ix, iy, ps, s, nx, out);
  }
}
#endif

void structureTensorRows(const druImage& ix, const druImage& iy, const TensorGeometry& g,
                         int32_t y0, int32_t y1, int32_t* const rowSums[kTensorSums]) {
  for (int32_t y = y0; y < y1; ++y) {
    int32_t* rows[kTensorSums];
    for (int32_t q = 0; q < kTensorSums; ++q) {
      rows[q] = rowSums[q] + static_cast<intptr_t>(y) * g.nx;
    }
    tensorRowSums(
        reinterpret_cast<const int16_t*>(ix.data[0] + static_cast<intptr_t>(y) * ix.stride[0]),
        reinterpret_cast<const int16_t*>(iy.data[0] + static_cast<intptr_t>(y) * iy.stride[0]),
        g.ps, g.s, g.nx, rows);
  }
}

DIS_CPU_CLONES void structureTensorPatches(const TensorGeometry& g,
                                           const int32_t* const rowSums[kTensorSums], int32_t b0,
                                           int32_t b1, int32_t* const patchSums[kTensorSums]) {
  const int32_t nx = g.nx;
  for (int32_t q = 0; q < kTensorSums; ++q) {
    for (int32_t b = b0; b < b1; ++b) {
      int32_t* __restrict out = patchSums[q] + static_cast<intptr_t>(b) * nx;
      const int32_t* first = rowSums[q] + static_cast<intptr_t>(b) * g.s * nx;
      for (int32_t u = 0; u < nx; ++u) out[u] = first[u];
      for (int32_t r = 1; r < g.ps; ++r) {
        const int32_t* row = first + static_cast<intptr_t>(r) * nx;
        for (int32_t u = 0; u < nx; ++u) out[u] += row[u];
      }
    }
  }
}

void computeStructureTensor(const druImage& ix, const druImage& iy, const TensorGeometry& g,
                            int32_t* const rowSums[kTensorSums],
                            int32_t* const patchSums[kTensorSums]) {
  structureTensorRows(ix, iy, g, 0, (g.ny - 1) * g.s + g.ps, rowSums);
  structureTensorPatches(g, rowSums, 0, g.ny, patchSums);
}

}  // namespace dis
