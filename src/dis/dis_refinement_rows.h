// Row routines of the variational refinement. Each works on n consecutive pixels of one half row
// of checkerboard storage (see dis_checkerboard.h): index j of every pointer is the j-th pixel of
// the row in its half, or the neighbour of that pixel named by the pointer. The caller offsets
// the pointers (the other colour's left and right neighbours sit at columns c - 1 + s and c + s).
//
// Contract shared by every routine:
// - reads and writes exactly n elements per pointer, nothing past them (the vector paths finish
//   the last n % 4 pixels with the scalar formula);
// - `mask`, when not null, holds one byte per pixel: pixels whose byte is 0 keep every output
//   as it was;
// - the formulas are evaluated in the order written here, one rounding per operation (no fused
//   multiply-add), so the vector paths give the reference's results bit for bit.
#pragma once

#include <cstdint>

namespace dis {

// Constants of one run, derived from the refinement parameters.
struct RefineConstants {
  float halfAlpha;  // alpha / 2
  float halfDelta;  // delta / 2
  float halfGamma;  // gamma / 2
  float zeta2;      // zeta^2
  float eps2;       // epsilon^2
  float omega;
};

// Data term of one half row:
//   n  = zeta2 + Ix*Ix + Iy*Iy,  r = It + Ix*du + Iy*dv,  wI = halfDelta / sqrt(eps2 + r*r/n) / n
//   nx = zeta2 + Ixx*Ixx + Ixy*Ixy,  ny = zeta2 + Ixy*Ixy + Iyy*Iyy
//   rx = Ixt + Ixx*du + Ixy*dv,  ry = Iyt + Ixy*du + Iyy*dv
//   wG = halfGamma / sqrt(eps2 + rx*rx/nx + ry*ry/ny)
//   A11 = zeta2 + Ix*Ix*wI + (Ixx*Ixx/nx + Ixy*Ixy/ny)*wG
//   A12 = Ix*Iy*wI + (Ixx*Ixy/nx + Ixy*Iyy/ny)*wG
//   A22 = zeta2 + Iy*Iy*wI + (Ixy*Ixy/nx + Iyy*Iyy/ny)*wG
//   b1  = -(Ix*It*wI) - (Ixx*Ixt/nx + Ixy*Iyt/ny)*wG
//   b2  = -(Iy*It*wI) - (Ixy*Ixt/nx + Iyy*Iyt/ny)*wG
struct DataTermRow {
  const float* ix;
  const float* iy;
  const float* it;
  const float* ixx;
  const float* ixy;
  const float* iyy;
  const float* ixt;
  const float* iyt;
  const float* du;
  const float* dv;
  float* a11;
  float* a12;
  float* a22;
  float* b1;
  float* b2;
  const uint8_t* mask;
};

// Smoothness weight of one half row from the current flow: with dU = U(right) - U,
// dV = V(right) - V, eU = U(down) - U, eV = V(down) - V,
//   w = halfAlpha / sqrt(eps2 + dU*dU + dV*dV + eU*eU + eV*eV),
// written to both wh and wv (the caller clears the links that leave the plane).
struct SmoothWeightRow {
  const float* u;
  const float* v;
  const float* uRight;
  const float* vRight;
  const float* uDown;
  const float* vDown;
  float* wh;
  float* wv;
  const uint8_t* mask;
};

// Smoothness links of one half row, gathered from the four neighbours with link weights
// wl = wh(left), wr = wh(own), wu = wv(up), wd = wv(own):
//   A11 += wl + wr + wu + wd (in that order), A22 likewise,
//   b1  += wl*(U0l - U0) + wr*(U0r - U0) + wu*(U0u - U0) + wd*(U0d - U0), b2 likewise with V0.
struct SmoothTermRow {
  const float* whLeft;
  const float* whOwn;
  const float* wvUp;
  const float* wvOwn;
  const float* u0;
  const float* u0Left;
  const float* u0Right;
  const float* u0Up;
  const float* u0Down;
  const float* v0;
  const float* v0Left;
  const float* v0Right;
  const float* v0Up;
  const float* v0Down;
  float* a11;
  float* a22;
  float* b1;
  float* b2;
  const uint8_t* mask;
};

// One relaxation step of one half row, with the link weights of SmoothTermRow:
//   s   = wl*du(l) + wr*du(r) + wu*du(u) + wd*du(d) + b1 - A12*dv
//   du += omega * (s / A11 - du)
//   t   = wl*dv(l) + wr*dv(r) + wu*dv(u) + wd*dv(d) + b2 - A12*du   (du just computed)
//   dv += omega * (t / A22 - dv)
struct SorRow {
  float* du;
  float* dv;
  const float* duLeft;
  const float* duRight;
  const float* duUp;
  const float* duDown;
  const float* dvLeft;
  const float* dvRight;
  const float* dvUp;
  const float* dvDown;
  const float* whLeft;
  const float* whOwn;
  const float* wvUp;
  const float* wvOwn;
  const float* a11;
  const float* a12;
  const float* a22;
  const float* b1;
  const float* b2;
  const uint8_t* mask;
};

// The unqualified names are the copies selected for this build (NEON on AArch64, the plain C++
// reference elsewhere); ref:: always names the reference, which gives identical results.
#define NERK_DIS_REFINE_ROWS_DECLARE                                                         \
  void refineDataTermRow(const DataTermRow& r, int32_t n, const RefineConstants& k);         \
  void refineSmoothWeightRow(const SmoothWeightRow& r, int32_t n, const RefineConstants& k); \
  void refineSmoothTermRow(const SmoothTermRow& r, int32_t n);                               \
  void refineSorRow(const SorRow& r, int32_t n, const RefineConstants& k);
namespace ref {
NERK_DIS_REFINE_ROWS_DECLARE
}  // namespace ref
#if defined(__aarch64__)
namespace neon {
NERK_DIS_REFINE_ROWS_DECLARE
}  // namespace neon
using neon::refineDataTermRow;
using neon::refineSmoothTermRow;
using neon::refineSmoothWeightRow;
using neon::refineSorRow;
#else
using ref::refineDataTermRow;
using ref::refineSmoothTermRow;
using ref::refineSmoothWeightRow;
using ref::refineSorRow;
#endif
#undef NERK_DIS_REFINE_ROWS_DECLARE

}  // namespace dis
