// Structure tensor of the patches: row sums by a sliding window, patch sums by running column
// sums.
#include "dis_structure_tensor.h"

#include <cstring>

#include "dru_log.h"

namespace dis {

void tensorRowSums_ref(const int16_t* ix, const int16_t* iy, int32_t ps, int32_t s, int32_t nx,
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
  for (int32_t x = ps; x < end; ++x) {
    add(x, 1);
    add(x - ps, -1);
    const int32_t start = x - ps + 1;
    if (start % s == 0) store(start / s);
  }
}

bool computeStructureTensor(const druImage& ix, const druImage& iy, const TensorGeometry& g,
                            int32_t* const rowSums[kTensorSums],
                            int32_t* const patchSums[kTensorSums], druMemHandle handle) {
  const int32_t nx = g.nx;
  int32_t* col[kTensorSums] = {};
  for (int32_t q = 0; q < kTensorSums; ++q) {
    col[q] = static_cast<int32_t*>(druMemAlloc(handle, static_cast<uint32_t>(4 * nx), 0, 0,
                                               "precomputeStructureTensor", __LINE__));
    if (col[q] == nullptr) {
      DRU_LOG_PTR(col[q]);
      for (int32_t k = 0; k < q; ++k) druMemFree(handle, col[k]);
      return false;
    }
    std::memset(col[q], 0, sizeof(int32_t) * static_cast<size_t>(nx));
  }
  const int32_t rowsUsed = (g.ny - 1) * g.s + g.ps;
  for (int32_t y = 0; y < rowsUsed; ++y) {
    int32_t* rows[kTensorSums];
    for (int32_t q = 0; q < kTensorSums; ++q) rows[q] = rowSums[q] + static_cast<intptr_t>(y) * nx;
    tensorRowSums(
        reinterpret_cast<const int16_t*>(ix.data[0] + static_cast<intptr_t>(y) * ix.stride[0]),
        reinterpret_cast<const int16_t*>(iy.data[0] + static_cast<intptr_t>(y) * iy.stride[0]),
        g.ps, g.s, nx, rows);
    const int32_t start = y - g.ps + 1;  // first row of the window that ends at y
    for (int32_t q = 0; q < kTensorSums; ++q) {
      int32_t* c = col[q];
      const int32_t* add = rows[q];
      if (y >= g.ps) {
        const int32_t* sub = rowSums[q] + static_cast<intptr_t>(y - g.ps) * nx;
        for (int32_t u = 0; u < nx; ++u) c[u] += add[u] - sub[u];
      } else {
        for (int32_t u = 0; u < nx; ++u) c[u] += add[u];
      }
      if (start >= 0 && start % g.s == 0) {
        std::memcpy(patchSums[q] + static_cast<intptr_t>(start / g.s) * nx, c,
                    sizeof(int32_t) * static_cast<size_t>(nx));
      }
    }
  }
  for (int32_t q = 0; q < kTensorSums; ++q) druMemFree(handle, col[q]);
  return true;
}

}  // namespace dis
