// Numerical core of the variational refinement of a level's dense flow: preparation of the
// derivative images and the linearised red-black relaxation, on caller-provided planes.
//
// Energy: intensity constancy (weight delta), gradient constancy (weight gamma) and smoothness
// (weight alpha), each under the robust penaliser sqrt(epsilon^2 + s^2), the data terms
// normalised by zeta^2 + |gradient|^2. The increments du, dv around the flow U0, V0 of the
// start of the run are found by `outer` linearisations, each solved by `inner` red-black SOR
// sweeps; I1 is warped once, at the start.
//
// Derivatives (all unscaled): D_x p = p(x+1) - p(x-1) inside a row, p(1) - p(0) and
// p(W-1) - p(W-2) at its ends, 0 for a width of 1; D_y likewise along columns. With the
// averaged image A = (I1w + I0) / 2 and It = I1w - I0 (I1w = I1 warped by the flow):
//   Ix = D_x A, Iy = D_y A, Ixx = D_x Ix, Ixy = D_y Ix, Iyy = D_y Iy, Ixt = D_x It, Iyt = D_y It.
// The warp samples I1 bilinearly at (x + Ux, y + Uy) with the position clamped to
// [0, W - 1] x [0, H - 1], so samples outside the plane take the nearest edge pixel.
//
// Links that would leave the plane have weight 0: the smoothness weight halves keep zero
// border cells and the weight of a pixel in the last column (last row) is cleared for its
// right (lower) link.
#pragma once

#include <cstdint>

#include "dis_checkerboard.h"
#include "dis_refinement_rows.h"

namespace dis {

// Stripes of every refinement step, per colour.
constexpr int32_t kRefineStripes = 8;

// Parameters of one run.
struct RefineParams {
  int32_t outerIterations;
  int32_t innerIterations;
  float omega;
  float alpha;
  float delta;
  float gamma;
  float zeta;
  float epsilon;
};

RefineConstants refineConstants(const RefineParams& p);

// One 8-bit half of the checkerboard-stored mask (same geometry as a float half).
struct MaskHalf {
  uint8_t* data;
  int32_t step;  // bytes

  uint8_t* row(int32_t r) const { return data + static_cast<intptr_t>(r) * step; }
};

// Views of the working planes of one run, all of geometry g.
struct RefineViews {
  CheckerGeometry g;
  CheckerPlane ix, iy, it, ixx, ixy, iyy, ixt, iyt;
  CheckerPlane u0, v0, u, v, du, dv;
  CheckerPlane a11, a12, a22, b1, b2;
  CheckerPlane wh, wv;  // weights of the right and lower links
  MaskHalf mask[2];     // data null when every pixel takes part
};

// Full-size scratch planes of the preparation: W x H floats each, `step` floats per row, and
// one row of W floats.
struct PrepareScratch {
  float* avg;
  float* it;
  float* ix;
  float* iy;
  int32_t step;
  float* row;
};

// An 8-bit or float plane given by its first element and its row step in elements.
template <typename T>
struct PlaneRef {
  T* data;
  int32_t step;

  T* row(int32_t y) const { return data + static_cast<intptr_t>(y) * step; }
};

// D_x of one row of w values.
void derivativeX(const float* src, int32_t w, float* dst);
// D_y of row y of a plane of h rows (`step` floats per row).
void derivativeY(const float* plane, int32_t step, int32_t y, int32_t h, int32_t w, float* dst);

// Warps I1 by the flow and writes the averaged image and the temporal difference (W x H).
void warpAverageDifference(PlaneRef<const uint8_t> i0, PlaneRef<const uint8_t> i1,
                           PlaneRef<const float> ux, PlaneRef<const float> uy, int32_t w, int32_t h,
                           float* avg, float* it, int32_t step);

// Preparation: the eight derivative images into their halves, U0/V0 and U/V from the flow,
// du = dv = 0 and every coefficient and weight cleared; with a mask, its halves.
void refinePrepare(const RefineViews& v, const PrepareScratch& s, PlaneRef<const uint8_t> i0,
                   PlaneRef<const uint8_t> i1, PlaneRef<const float> ux, PlaneRef<const float> uy,
                   PlaneRef<const uint8_t> mask);

// Stage bodies over the rows of one colour: stripe i covers image rows
// [min(H, i*R), min(H, (i+1)*R)), R = ceil(H / kRefineStripes); stripes [first, end) are run in
// increasing order. Each writes only rows of its colour and reads the other colour's planes
// only where no body of the same stage writes them. Return 0.
struct DataTermBody {
  const RefineViews* v;
  int32_t colour;
  RefineConstants k;
  int32_t operator()(int32_t firstStripe, int32_t endStripe) const;
};
struct SmoothWeightBody {
  const RefineViews* v;
  int32_t colour;
  RefineConstants k;
  int32_t operator()(int32_t firstStripe, int32_t endStripe) const;
};
struct SmoothTermBody {
  const RefineViews* v;
  int32_t colour;
  int32_t operator()(int32_t firstStripe, int32_t endStripe) const;
};
struct SorBody {
  const RefineViews* v;
  int32_t colour;
  RefineConstants k;
  int32_t operator()(int32_t firstStripe, int32_t endStripe) const;
};

// The outer iterations on prepared views: data term, smoothness weights and links, `inner`
// red-then-black sweeps, then U = U0 + du, V = V0 + dv with refreshed borders.
void refineSolve(const RefineViews& v, const RefineParams& p);

}  // namespace dis
