// Patch inverse search of one pyramid level: a starting displacement per patch from a few
// candidates, improved by inverse-compositional Gauss-Newton descent.
#pragma once

#include <cstdint>

#include "dru_image.h"

class druDisOpticalFlow;

namespace dis {

// One patch of I0 (origin, with its gradients) against the padded target T at the integer
// sample position (ox, oy) of the interpolation. The matching routines read ps rows of ps
// pixels of i0, ix, iy and ps + 1 rows of ps + 1 pixels of t; they write only *out.
struct PatchView {
  const uint8_t* i0;
  int32_t i0Stride;  // bytes
  const int16_t* ix;
  const int16_t* iy;
  int32_t gradStride;  // elements
  const uint8_t* t;
  int32_t tStride;  // bytes
  int32_t ps;
};

// Sums of the residual r: sum r, sum r^2, sum r*Ix, sum r*Iy (the gradient sums only when
// asked for; otherwise 0).
struct PatchSumsF {
  float sr, sr2, srx, sry;
};
struct PatchSumsI {
  int64_t sr, sr2, srx, sry;
};

// The matchings. The unqualified names are the copies selected for this build (NEON on
// AArch64, the reference elsewhere); ref:: always names the plain C++ reference. The NEON
// copies serve ps = 8 and hand other sizes to the reference; their results equal the
// reference's.
// - patchSumsFloat: r = ((w00 a + w01 b) + w10 c) + w11 d - I0 per pixel in single precision;
//   pixel column i accumulates in lane i mod 8 and the lanes reduce as
//   ((l0 + l4) + (l1 + l5)) + ((l2 + l6) + (l3 + l7)), which is the order of the 8-lane vector
//   path. w = {w00, w01, w10, w11}.
// - patchSumsFixed: each of the four terms is (pixel * 128 * q) >> 15 (the saturating doubling
//   high multiply), summed in 16 bits, minus I0 * 128: r in 1/128 pixel. q = {q00, q01, q10,
//   q11}, each in [0, 32767].
// - patchSumsWhole: r = T - I0 with t at the sampled pixel itself.
#define NERK_DIS_MATCH_DECLARE                                                                  \
  void patchSumsFloat(const PatchView& p, const float w[4], bool gradients, PatchSumsF* out);   \
  void patchSumsFixed(const PatchView& p, const int16_t q[4], bool gradients, PatchSumsI* out); \
  void patchSumsWhole(const PatchView& p, bool gradients, PatchSumsI* out);
namespace ref {
NERK_DIS_MATCH_DECLARE
}  // namespace ref
#if defined(__aarch64__)
namespace neon {
NERK_DIS_MATCH_DECLARE
}  // namespace neon
using neon::patchSumsFixed;
using neon::patchSumsFloat;
using neon::patchSumsWhole;
#else
using ref::patchSumsFixed;
using ref::patchSumsFloat;
using ref::patchSumsWhole;
#endif
#undef NERK_DIS_MATCH_DECLARE

// The I0 side of an 8 x 8 patch in the order of pixel pairs: lane j < 32 holds the pixel of row
// j / 4 at column 2 (j % 4), lane 32 + j its right neighbour; i0 is I0 * 128.
struct PatchPairs8 {
  alignas(32) int16_t i0[64];
  alignas(32) int16_t ix[64];
  alignas(32) int16_t iy[64];
};
// Lays out the patch of p (ps = 8; p.t is not read).
void packPatchPairs8(const PatchView& p, PatchPairs8* out);
// patchSumsFixed with gradients of the patch s against the target t with row stride tStride
// (9 rows of 9 pixels read), the same sums for the same q.
void patchSumsFixedPairs8(const PatchPairs8& s, const uint8_t* t, int32_t tStride,
                          const uint16_t q[4], PatchSumsI* out);

// Mean-normalised descents of up to kDescentGroup 8 x 8 patches of one level, all advanced by
// one step per iteration; each lane computes exactly what the one-patch descent computes
// (match at the clamped position, Gauss-Newton step, stop when the cost does not fall or after
// q iterations; the step of the stopping iteration is applied). Filled by the search.
constexpr int32_t kDescentGroup = 16;
struct DescentGroup {
  int32_t n;                         // lanes in use, 1 .. kDescentGroup
  int32_t q;                         // iterations at most, >= 1
  const uint8_t* t;                  // padded target from its border corner
  int32_t tStride;                   // bytes
  float minX, maxX, minY, maxY;      // clamping bounds of the position in the target
  int32_t i0Stride;                  // bytes
  int32_t gradStride;                // elements
  const uint8_t* i0[kDescentGroup];  // patch origins in I0 and its gradients
  const int16_t* ix[kDescentGroup];
  const int16_t* iy[kDescentGroup];
  float originX[kDescentGroup], originY[kDescentGroup];  // patch origins in the target
  float a[kDescentGroup], c2[kDescentGroup], e[kDescentGroup], det[kDescentGroup];
  float sumIx[kDescentGroup], sumIy[kDescentGroup];
  float x[kDescentGroup], y[kDescentGroup];  // start position in, end position out
};

// The unqualified descendGroup8 is the copy chosen for this CPU (AVX2 where the processor has
// it); ref:: always names the plain C++ one, which gives identical results. Sample windows are
// read as 16 bytes from each of the 9 target rows of a position (the padded target's border
// and slack rows hold them).
#define NERK_DIS_DESCENT_DECLARE void descendGroup8(DescentGroup* g);
namespace ref {
NERK_DIS_DESCENT_DECLARE
}  // namespace ref
#if defined(__x86_64__)
namespace avx2 {
NERK_DIS_DESCENT_DECLARE
}  // namespace avx2
NERK_DIS_DESCENT_DECLARE
#else
using ref::descendGroup8;
#endif
#undef NERK_DIS_DESCENT_DECLARE

// Fixed-point weights of the bilinear weights w: q = trunc(w * 32768 + 0.5) for the first
// three (product in float, rounding in double), q11 = max(32768 - q00 - q01 - q10, 0), each
// limited to 32767.
void fixedWeights(const float w[4], int16_t q[4]);

// Cost and Gauss-Newton right-hand side of one patch at one position.
struct PatchMatch {
  float cost;
  float bx;
  float by;
};

// What matching one patch needs at any position, set up once per patch: the I0 side of the
// view, where the patch sits in the padded target, the clamping bounds of the position and the
// mean-normalisation terms.
struct PatchSite {
  PatchView view;  // view.t is set per position
  const uint8_t* tBase;
  float originX, originY;  // patch origin in the padded target
  float minX, maxX, minY, maxY;
  float sumIx, sumIy;  // sum Ix, sum Iy of the patch
  float n;             // ps^2
  float invN;          // 1 / n when that is exact (n a power of two), else 0
  int32_t idx;         // b * nx + u
};

// Search of one level, stripe by stripe. Filled by the driver for the level.
struct PatchInverseSearchBody {
  const druDisOpticalFlow* flow;
  int32_t stripes;       // 8
  int32_t stripeHeight;  // ceil(ny / stripes), patch rows
  int32_t ny;
  float* patchFlowX;  // nx x ny, row pitch nx
  float* patchFlowY;
  const druImage* ux;  // dense flow of the level
  const druImage* uy;
  const druImage* initialUx;  // null or planes without data: no initial-flow candidates
  const druImage* initialUy;
  const druImage* i0;
  const druImage* tFull;  // padded I1 seen from its border corner
  const druImage* i0x;
  const druImage* i0y;
  const int32_t* patchSums[5];  // sum Ix^2, Iy^2, Ix*Iy, Ix, Iy; row pitch nx
  int32_t passes;
  int32_t level;

  // Processes stripes [firstStripe, endStripe) in increasing order; returns 0.
  int32_t operator()(int32_t firstStripe, int32_t endStripe) const;

  // Cost (and, with gradients, the right-hand side) of patch (b, u) displaced by (x, y).
  PatchMatch evaluate(int32_t b, int32_t u, float x, float y, bool gradients) const;

 private:
  PatchSite site(int32_t b, int32_t u) const;
  PatchMatch match(const PatchSite& site, float x, float y, bool gradients) const;
  void runStripe(int32_t stripe) const;
  // Descents of patches (b, u) .. (b, u + n - 1), 1 <= n <= kDescentGroup, q iterations at most.
  void descend(int32_t b, int32_t u, int32_t n, int32_t q) const;
  // Takes the end positions (x, y)[0 .. n) of the descents of patches (b, u) .. (b, u + n - 1)
  // where they moved by at most the patch size.
  void acceptDescents(int32_t u, int32_t b, int32_t n, const float* x, const float* y) const;
};

}  // namespace dis
