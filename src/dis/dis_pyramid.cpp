// Sobel gradients and border replication of the pyramid levels.
#include "dis_pyramid.h"

#include <cstring>

#include "dis_cpu_clones.h"

namespace dis {
namespace {

// Computes Sobel gradients of an 8-bit plane row by row and, independently, fills the margin of a
// padded plane from its edge pixels. For the gradients, each row is combined with the rows above
// and below, and an index outside the plane is folded back inside: -1 becomes 1 and n becomes n -
// 2. Only the first and last columns pay for that folding; the columns between them go through a
// plain loop. The folding is meant for indices one step outside.
inline int32_t mirror(int32_t i, int32_t n) {
  // Must come first: with a single row or column, the folded indices 1 and n - 2 would themselves
  // lie outside.
  if (n == 1) return 0;
  if (i < 0) return 1;
  if (i >= n) return n - 2;
  return i;
}

// Interior columns 1 .. w - 2 of one row, without index arithmetic so the compiler vectorises
// them.
DIS_CPU_CLONES void sobelInterior(const uint8_t* __restrict above, const uint8_t* __restrict mid,
                                  const uint8_t* __restrict below, int32_t w,
                                  int16_t* __restrict gx, int16_t* __restrict gy) {
  // Does nothing for w <= 2, where both columns are edges.
  for (int32_t x = 1; x < w - 1; ++x) {
    const int32_t a0 = above[x - 1], a1 = above[x], a2 = above[x + 1];
    const int32_t m0 = mid[x - 1], m2 = mid[x + 1];
    const int32_t b0 = below[x - 1], b1 = below[x], b2 = below[x + 1];
    // The weights on each side add up to 4, so the result stays within 4 * 255 = 1020 and the
    // narrowing loses nothing.
    gx[x] = static_cast<int16_t>((a2 - a0) + 2 * (m2 - m0) + (b2 - b0));
    gy[x] = static_cast<int16_t>((b0 - a0) + 2 * (b1 - a1) + (b2 - a2));
  }
}

// Gradients of one row: above, mid, below are the three source rows.
void sobelRow(const uint8_t* above, const uint8_t* mid, const uint8_t* below, int32_t w,
              int16_t* gx, int16_t* gy) {
  auto at = [&](const uint8_t* row, int32_t x) -> int32_t { return row[mirror(x, w)]; };
  auto edge = [&](int32_t x) {
    const int32_t l = x - 1, r = x + 1;
    // At either edge, l and r fold to the same column, so gx is 0 there; in column 0 both read
    // column 1.
    gx[x] = static_cast<int16_t>((at(above, r) - at(above, l)) + 2 * (at(mid, r) - at(mid, l)) +
                                 (at(below, r) - at(below, l)));
    gy[x] = static_cast<int16_t>((at(below, l) - at(above, l)) + 2 * (at(below, x) - at(above, x)) +
                                 (at(below, r) - at(above, r)));
  };
  edge(0);
  sobelInterior(above, mid, below, w, gx, gy);
  // With w == 1 the only column was already done by edge(0).
  if (w > 1) edge(w - 1);
}

}  // namespace

void sobelGradients(const druImage& src, const druImage& gx, const druImage& gy) {
  const int32_t w = src.width, h = src.height;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* above = src.data[0] + static_cast<intptr_t>(mirror(y - 1, h)) * src.stride[0];
    const uint8_t* mid = src.data[0] + static_cast<intptr_t>(y) * src.stride[0];
    const uint8_t* below = src.data[0] + static_cast<intptr_t>(mirror(y + 1, h)) * src.stride[0];
    // The row offset is applied before the cast because the strides of the gradient planes are in
    // bytes.
    sobelRow(above, mid, below, w,
             reinterpret_cast<int16_t*>(gx.data[0] + static_cast<intptr_t>(y) * gx.stride[0]),
             reinterpret_cast<int16_t*>(gy.data[0] + static_cast<intptr_t>(y) * gy.stride[0]));
  }
}

void fillReplicatedBorder(const druImage& full, int32_t border, int32_t width, int32_t height) {
  const intptr_t stride = full.stride[0];
  uint8_t* base = full.data[0];
  const uint8_t* first = base + border * stride + border;
  const uint8_t* last = base + (border + height - 1) * stride + border;
  for (int32_t r = 0; r < border; ++r) {
    std::memcpy(base + r * stride + border, first, static_cast<size_t>(width));
    std::memcpy(base + (border + height + r) * stride + border, last, static_cast<size_t>(width));
  }
  // Runs after the rows above and below are filled, since it reads their interior end pixels to
  // fill the corners.
  for (int32_t r = 0; r < height + 2 * border; ++r) {
    uint8_t* row = base + r * stride;
    std::memset(row, row[border], static_cast<size_t>(border));
    std::memset(row + border + width, row[border + width - 1], static_cast<size_t>(border));
  }
}

}  // namespace dis
