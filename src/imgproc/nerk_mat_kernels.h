// Element-wise row kernels of the matrix container. A row is one flat run of n values (cols x
// channels); a and b point at the first value of a source row, d at the destination row.
//
// Element rules (no saturation; integer results keep the low bits of the destination width):
//   add        d = a + b                  (float: single precision, double: double precision)
//   subtract   d = a - b
//   weighted   v = alpha*a + beta*b in single precision, then + gamma in double; integer
//              destinations store trunc(v + 0.5) for v > 0 and trunc(v - 0.5) otherwise, float
//              ones v; double destinations compute alpha*a + beta*b + gamma in double
//   addScalar  d = a + trunc(s) (integer), a + float(s) (float), a + s (double)
//   subScalar  d = trunc(s) - a, float(s) - a, s - a
//   scale      v = a * alpha in single precision, rounded like the weighted sum (double: in
//              double precision)
//   scaleAdd   v = a * alpha in single precision + gamma in double, rounded like the weighted
//              sum; double: a * alpha + gamma
// The scalar s travels in gamma.
//
// Two variants of each routine: the vector one assumes that d overlaps neither a nor b (it may
// process values in any order), the scalar one processes values strictly in order and is safe
// for any overlap. Neither reads or writes past value n - 1.
#pragma once

#include <cstdint>

enum class nerkMatKernel { kAdd, kSubtract, kWeighted, kAddScalar, kSubScalar, kScale, kScaleAdd };

struct nerkMatCoeffs {
  float alpha;
  float beta;
  double gamma;
};

using nerkMatRowFn = void (*)(const void* a, const void* b, void* d, int32_t n,
                              const nerkMatCoeffs& k);

// The routine for kernel k over sources of depths depthA and depthB (the scalar kernels use
// depthA only); the destination depth is max(depthA, depthB). Null for depth 7 or a depth
// outside 0..7. scalarOnly picks the in-order variant. The coefficients are the ones the
// routine will be called with: they let integer destinations take a 32-bit conversion when
// every value fits it.
nerkMatRowFn nerkMatSelectRow(nerkMatKernel k, uint32_t depthA, uint32_t depthB, bool scalarOnly,
                              const nerkMatCoeffs& coeffs);
