// Checkerboard split, merge and border replication.
#include "dis_checkerboard.h"

#include <cstring>

namespace dis {

void checkerSplitRow(const float* src, int32_t y, const CheckerGeometry& g,
                     const CheckerPlane& dst) {
  for (int32_t c = kRed; c <= kBlack; ++c) {
    // For width 5 and y = 1, red has p = 1, n = 2 (x = 1, 3) and black p = 0, n = 3 (x = 0, 2, 4).
    const int32_t p = CheckerGeometry::xParity(c, y), n = g.count(c, y);
    float* out = dst.half[c].row(y + 1) + 1;
    const float* in = src + p;
    for (int32_t j = 0; j < n; ++j) out[j] = in[2 * j];
  }
}

void checkerSplit(const float* src, int32_t step, const CheckerGeometry& g,
                  const CheckerPlane& dst) {
  for (int32_t y = 0; y < g.height; ++y) {
    checkerSplitRow(src + static_cast<intptr_t>(y) * step, y, g, dst);
  }
  checkerRefreshBorders(g, dst);
}

void checkerRefreshBorders(const CheckerGeometry& g, const CheckerPlane& p) {
  const int32_t cols = g.cols(), h = g.height;
  // An empty plane has no pixel to repeat.
  if (g.width < 1 || h < 1) return;
  // Pixel (0, y) is in half y & 1 at column 1; pixel (W - 1, y) in half (W - 1 + y) & 1 at
  // column (W - 1) / 2 + 1.
  const int32_t lastCol = (g.width - 1) / 2 + 1;
  for (int32_t y = 0; y < h; ++y) {
    const float first = p.half[y & 1].row(y + 1)[1];
    const float last = p.half[(g.width - 1 + y) & 1].row(y + 1)[lastCol];
    for (int32_t c = kRed; c <= kBlack; ++c) {
      float* row = p.half[c].row(y + 1);
      row[0] = first;
      // For width 5 and y = 0, the last pixel is red at column 3; black has two pixels, so its
      // columns 3 and 4 repeat it, and red repeats it in column 4 only.
      for (int32_t col = g.count(c, y) + 1; col < cols; ++col) row[col] = last;
    }
  }
  // Whole rows are copied, corners included, so the loop above must already have filled the side
  // cells of rows 1 and h.
  const size_t bytes = sizeof(float) * static_cast<size_t>(cols);
  for (int32_t c = kRed; c <= kBlack; ++c) {
    const HalfPlane& own = p.half[c];
    const HalfPlane& other = p.half[1 - c];
    std::memcpy(own.row(0), other.row(1), bytes);
    std::memcpy(own.row(h + 1), other.row(h), bytes);
  }
}

// Reverses checkerSplitRow for each row: the halves fill alternate x, so together they write each
// pixel once, and border cells are not read.
void checkerMerge(const CheckerPlane& src, const CheckerGeometry& g, float* dst, int32_t step) {
  for (int32_t y = 0; y < g.height; ++y) {
    float* out = dst + static_cast<intptr_t>(y) * step;
    for (int32_t c = kRed; c <= kBlack; ++c) {
      const int32_t p = CheckerGeometry::xParity(c, y), n = g.count(c, y);
      const float* in = src.half[c].row(y + 1) + 1;
      for (int32_t j = 0; j < n; ++j) out[2 * j + p] = in[j];
    }
  }
}

void checkerClear(const CheckerGeometry& g, const CheckerPlane& p) {
  const size_t bytes = sizeof(float) * static_cast<size_t>(g.cols());
  for (int32_t c = kRed; c <= kBlack; ++c) {
    // Clears cols() cells per row, leaving floats between cols() and step untouched.
    for (int32_t r = 0; r < g.rows(); ++r) std::memset(p.half[c].row(r), 0, bytes);
  }
}

}  // namespace dis
