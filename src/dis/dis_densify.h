// Densification: every pixel of a level takes the mean of the displacements of the patches
// that cover it, each weighted by how well it explains the pixel.
#pragma once

#include <cstdint>

#include "dru_image.h"
#include "dru_mem.h"
#include "dru_scratch.h"

namespace dis {

// What one level's densification reads.
struct DensifyLevel {
  int32_t width;
  int32_t height;
  int32_t ps;
  int32_t s;
  int32_t nx;
  const float* sx;  // patch flow, row pitch nx
  const float* sy;
  const uint8_t* i0;
  int32_t i0Stride;  // bytes
  const uint8_t* i1;
  int32_t i1Stride;
};

// Reciprocal estimate with 8 significant bits, bit for bit the hardware estimate of AArch64
// (FRECPE) for |d| in [2^-125, 2^125].
float reciprocalEstimate(float d);
// The estimate refined by two Newton-Raphson steps x <- x * (2 - d * x), the inner term
// rounded once (as FRECPS does); same domain.
float refinedReciprocal(float d);

// Pixels of a row handled together by the row routines.
constexpr int32_t kDensifyBlock = 64;

// The patch columns of the pixels of a row, the same for every row of a level, in blocks of
// kDensifyBlock lanes. Pixel x uses columns [first[x], first[x] + count[x]): its slot j < pairs
// is the pair first + 2j, first + 2j + 1 (when 2j + 1 < count), the slot `pairs` the last
// column of an odd count. Lanes past the width have count 0.
struct DensifyColumns {
  int32_t width;
  int32_t blocks;  // ceil(width / kDensifyBlock)
  int32_t pairs;   // the largest count / 2 of the row
  int32_t single;  // 1 when some count is odd, else 0
  int32_t* first;  // blocks * kDensifyBlock values
  int32_t* count;
  // blocks * (pairs + single) lane ranges [lo, hi) of the slots, multiples of 8: the lanes of
  // the block that have the slot lie in it; lo = hi = 0 when none has it.
  uint8_t* lanes;

  int32_t slots() const { return pairs + single; }
  // Floats of one block of an expanded patch row: per pair slot, for its two columns, the
  // planes xi, fx, u, v; per single slot those of its one column; kDensifyBlock values each.
  int32_t blockFloats() const { return (8 * pairs + 4 * single) * kDensifyBlock; }
};

// Sizes of DensifyColumns for a level: pairs and single of its width.
void densifyColumnShape(const DensifyLevel& lv, int32_t* pairs, int32_t* single);
// Fills first, count and lanes (pairs and single already set, the arrays sized for them).
void densifyFillColumns(const DensifyLevel& lv, DensifyColumns& cols);
// Lays out patch row k's flows per pixel: for every slot column of every lane, the horizontal
// sample position px = clamp(x + u, 0, width - 1.001) as xi = trunc(px) (an int32 stored in the
// plane) and fx = px - xi, and the displacement (u, v). A lane without the slot takes the
// pixel's first column. Of the blocks * blockFloats() floats it writes each slot's lane range.
void densifyExpandPatchRow(const DensifyLevel& lv, const DensifyColumns& cols, int32_t k,
                           float* out);

// The row routines. The unqualified names are the copies chosen for this CPU: NEON on AArch64;
// on x86-64 the AVX2 copy of densifyAccumulateRow where the processor has AVX2 with FMA (chosen
// at run time), else the reference; ref:: always names the plain C++ reference. All copies give
// the reference's results.
// - densifyAccumulateRow adds the weighted displacements of image row y into xSum, ySum, wSum
//   (width values each, zero on entry) for the expanded patch rows patchRows[0 .. rowCount)
//   (rows e .. f, in order). Slot by slot, a pair enters the sums as one term weighted by the
//   refined reciprocal, a single column with a true division. The vertical sample positions are
//   clamped to height - 1.001; the two neighbours of a row are read as one 32-bit word, so I1
//   must have two readable bytes after its last pixel (the driver's planes have 8 slack rows).
//   The AVX2 copy (with FMA, for the Newton steps) reads 16 bytes of I1 from each sample's row,
//   so I1 must have 16 readable bytes after its last pixel.
// - densifyFinishRow: ux = xSum / wSum, uy = ySum / wSum: blocks of four pixels with the refined
//   reciprocal of wSum, the last width % 4 pixels by true division. Writes width values of ux
//   and uy.
// - densifyRow: densifyAccumulateRow from zero sums followed by densifyFinishRow, writing width
//   values of ux and uy; xSum, ySum and wSum are width values of working space (the AVX2 copy
//   keeps a block's sums in its own rows and finishes them there, leaving them untouched).
#define NERK_DIS_ACCUMULATE_DECLARE                                                     \
  void densifyAccumulateRow(const DensifyLevel& lv, const DensifyColumns& cols,         \
                            const float* const* patchRows, int32_t rowCount, int32_t y, \
                            float* xSum, float* ySum, float* wSum);
#define NERK_DIS_FINISH_DECLARE                                                                 \
  void densifyFinishRow(const float* xSum, const float* ySum, const float* wSum, int32_t width, \
                        float* ux, float* uy);
#define NERK_DIS_ROW_DECLARE                                                               \
  void densifyRow(const DensifyLevel& lv, const DensifyColumns& cols,                      \
                  const float* const* patchRows, int32_t rowCount, int32_t y, float* xSum, \
                  float* ySum, float* wSum, float* ux, float* uy);
namespace ref {
NERK_DIS_ACCUMULATE_DECLARE
NERK_DIS_FINISH_DECLARE
NERK_DIS_ROW_DECLARE
}  // namespace ref
#if defined(__aarch64__)
namespace neon {
NERK_DIS_ACCUMULATE_DECLARE
NERK_DIS_FINISH_DECLARE
}  // namespace neon
using neon::densifyAccumulateRow;
using neon::densifyFinishRow;
#elif defined(__x86_64__)
namespace avx2 {
NERK_DIS_ACCUMULATE_DECLARE
NERK_DIS_ROW_DECLARE
// True when the copy's division-free rounding of the estimate's quotients gives the
// reference's integers for all 256 divisors on this processor (the dispatcher asks once).
bool divisorsRoundExactly();
}  // namespace avx2
NERK_DIS_ACCUMULATE_DECLARE
using ref::densifyFinishRow;
#else
using ref::densifyAccumulateRow;
using ref::densifyFinishRow;
#endif
// The build's choice: on x86-64 the AVX2 copy where densifyAccumulateRow takes its AVX2 copy,
// else the reference; elsewhere the selected accumulation and finish one after the other.
NERK_DIS_ROW_DECLARE
#undef NERK_DIS_ACCUMULATE_DECLARE
#undef NERK_DIS_FINISH_DECLARE
#undef NERK_DIS_ROW_DECLARE

// Patch by patch, for levels whose patches are 8 pixels wide with a stride of 4 to 8 (every
// pixel then lies in one or two patch columns and one or two patch rows): row y of ux and uy
// from patch rows firstRow .. firstRow + rowCount - 1 (rowCount 1 or 2), with the results of
// densifyRow. Each patch of a patch row samples the eight pixels of the image row it covers
// once (the pixels past the last patch column take the last one); a pixel in two patch
// columns adds their two terms as one, as the pair slot does, and a pixel in one column
// weights its term by a true division, as the single slot does. The sums are added patch row
// by patch row from zero and finished as densifyFinishRow does. `work` is 6 rows of
// width + 8 floats (the terms of each patch row); the AVX2 copy reads 16 bytes of I1 from
// each sample's row, so I1 must have 16 readable bytes after its last pixel.
bool densifyByPatchesFits(const DensifyLevel& lv);
#define NERK_DIS_BY_PATCHES_DECLARE                                                               \
  void densifyRowByPatches(const DensifyLevel& lv, int32_t firstRow, int32_t rowCount, int32_t y, \
                           float* const* work, float* ux, float* uy);
namespace ref {
NERK_DIS_BY_PATCHES_DECLARE
}  // namespace ref
#if defined(__x86_64__)
namespace avx2 {
NERK_DIS_BY_PATCHES_DECLARE
}  // namespace avx2
#endif
#undef NERK_DIS_BY_PATCHES_DECLARE
// True when this build and processor have a vector copy of densifyRowByPatches that the
// densification then uses for the levels it fits (AVX2 with FMA on x86-64).
bool densifyByPatchesFast();

// Patches covering a line of pixels: [first, last] of the patch rows (or columns) that contain
// position p, kept incrementally from position 0. Call advance(p) for p = 0, 1, 2, ...
struct CoverRange {
  int32_t first = 0;
  int32_t last = -1;
  // A patch starts at every multiple of s that leaves room for it and ends ps later; the
  // next such positions are tracked instead of tested with divisions.
  int32_t nextStart = 0;
  int32_t nextEnd = -1;
  void advance(int32_t p, int32_t ps, int32_t s, int32_t length) {
    if (p == 0) nextEnd = ps;
    if (p == nextStart && p + ps <= length) {
      ++last;
      nextStart += s;
    }
    if (p == nextEnd) {
      if (first < last) ++first;
      nextEnd += s;
    }
  }
};

// Densification of one level, stripe by stripe. Filled by the driver for the level.
struct DensificationBody {
  DensifyLevel level;
  int32_t stripes;       // 8
  int32_t stripeHeight;  // ceil(height / stripes), image rows
  const druImage* ux;
  const druImage* uy;
  druMemHandle memHandle;
  druScratch* scratch;  // where the working blocks come from; null: druMemAlloc per run

  // Densifies image rows [min(H, firstStripe * R), min(H, endStripe * R)). The three scratch
  // rows and one block for the patch columns and the expanded patch rows come from `scratch`
  // or druMemAlloc (tag "operator()"); when one is missing the failure is logged and the rows
  // of this run stay as they were. Returns 0.
  int32_t operator()(int32_t firstStripe, int32_t endStripe) const;

 private:
  // Rows [y0, y1) by densifyRowByPatches, its six rows from one block of `scratch` (tag
  // "operator()"; when it is missing the failure is logged and the rows stay as they were).
  int32_t byPatches(int32_t y0, int32_t y1) const;
};

}  // namespace dis
