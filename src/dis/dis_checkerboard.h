// Checkerboard storage of a float plane for red-black relaxation.
//
// A W x H plane is held as two halves: red (pixels with x + y even) and black (x + y odd). Each
// half has ceil(W/2) + 2 columns and H + 2 rows; pixel (x, y) sits at column x / 2 + 1, row
// y + 1 of its half. Every interior pixel then finds its four neighbours, all of the other
// colour, in the other half:
//   up / down    : same column, rows r - 1 / r + 1;
//   left / right : same row, columns c - 1 + s / c + s, with s = x & 1.
// Border cells hold the nearest pixel of the plane (replication): a cell of half row y + 1 left
// of the row's first pixel of that colour repeats pixel (0, y), a cell right of its last pixel
// repeats pixel (W - 1, y); row 0 and row H + 1 repeat the interior rows 1 and H of the other
// half, which hold the pixels (x, 0) and (x, H - 1) of the same columns x.
#pragma once

#include <cstdint>

namespace dis {

enum : int32_t { kRed = 0, kBlack = 1 };

// Geometry of a plane stored as two halves.
struct CheckerGeometry {
  int32_t width;
  int32_t height;

  int32_t cols() const { return (width + 1) / 2 + 2; }
  int32_t rows() const { return height + 2; }
  // Parity of x of the pixels of `colour` in image row y: the pixel in half column j + 1 is
  // x = 2j + xParity.
  static int32_t xParity(int32_t colour, int32_t y) { return (colour + y) & 1; }
  // Pixels of `colour` in image row y.
  int32_t count(int32_t colour, int32_t y) const { return (width - xParity(colour, y) + 1) / 2; }
};

// One half: rows x cols floats, `step` floats from one row to the next.
struct HalfPlane {
  float* data;
  int32_t step;

  float* row(int32_t r) const { return data + static_cast<intptr_t>(r) * step; }
};

// The two halves of one plane, indexed by colour.
struct CheckerPlane {
  HalfPlane half[2];
};

// Splits a W x H plane (`step` floats per row) into both halves, border cells included.
void checkerSplit(const float* src, int32_t step, const CheckerGeometry& g,
                  const CheckerPlane& dst);

// Splits one image row into its red and black half rows (interior cells only).
void checkerSplitRow(const float* src, int32_t y, const CheckerGeometry& g,
                     const CheckerPlane& dst);

// Rewrites every border cell of both halves from the interior cells.
void checkerRefreshBorders(const CheckerGeometry& g, const CheckerPlane& p);

// Writes the interior cells of both halves back into a W x H plane.
void checkerMerge(const CheckerPlane& src, const CheckerGeometry& g, float* dst, int32_t step);

// Fills every cell (border included) of both halves with zero.
void checkerClear(const CheckerGeometry& g, const CheckerPlane& p);

}  // namespace dis
