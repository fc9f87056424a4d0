// Preparation and red-black relaxation of the variational refinement.
#include "dis_refinement_solver.h"

#include <algorithm>
#include <cstring>

#include "dis_stripes.h"

namespace dis {
namespace {

// Calls fn(y) for the image rows of stripes [first, end).
template <typename Fn>
void forStripeRows(int32_t h, int32_t first, int32_t end, Fn fn) {
  // Stripes past the last row are empty: with h = 10 the stripe height is 2, so stripes 0 to 4
  // cover the rows and 5 to 7 call nothing.
  for (int32_t i = first; i < end; ++i) {
    const RowRange rows = stripeRows(h, kRefineStripes, i);
    for (int32_t y = rows.begin; y < rows.end; ++y) fn(y);
  }
}

// Pixel j of half row y + 1 of `p` (own colour).
inline float* own(const CheckerPlane& p, int32_t colour, int32_t y) {
  return p.half[colour].row(y + 1) + 1;
}
// The other colour's half row r, shifted so that index j is the neighbour at column j + 1 + dc.
inline float* other(const CheckerPlane& p, int32_t colour, int32_t r, int32_t dc) {
  // Pixel j of a row with parity p is column 2j + p. In the other half its right neighbour has
  // index j + p and its left one j + p - 1, so callers pass dc = p or p - 1; with p = 1 and j = 2,
  // column 5 has neighbours 6 and 4 at indices 3 and 2. Above and below the index is j itself, so
  // dc = 0 with r = y or y + 2.
  return p.half[1 - colour].row(r) + 1 + dc;
}

// Null without a mask, which the row routines take as every pixel taking part.
inline const uint8_t* maskRow(const RefineViews& v, int32_t colour, int32_t y) {
  const MaskHalf& m = v.mask[colour];
  return m.data == nullptr ? nullptr : m.row(y + 1) + 1;
}

// Copies border cells along with the pixels, since it runs over all rows and columns of the half.
void copyHalves(const CheckerGeometry& g, const CheckerPlane& src, const CheckerPlane& dst) {
  const size_t bytes = sizeof(float) * static_cast<size_t>(g.cols());
  for (int32_t c = kRed; c <= kBlack; ++c) {
    for (int32_t r = 0; r < g.rows(); ++r)
      std::memcpy(dst.half[c].row(r), src.half[c].row(r), bytes);
  }
}

}  // namespace

// The halves come from the derivative of the penaliser, d sqrt(q) / dq = 1 / (2 sqrt(q)), so the
// row routines only divide by the root.
RefineConstants refineConstants(const RefineParams& p) {
  return {p.alpha / 2.0f,  p.delta / 2.0f,        p.gamma / 2.0f,
          p.zeta * p.zeta, p.epsilon * p.epsilon, p.omega};
}

// src and dst must not overlap, because dst[x] is written before src[x] is read for dst[x + 1].
// The row 1, 4, 9 gives 3, 8, 5.
void derivativeX(const float* src, int32_t w, float* dst) {
  if (w < 2) {
    if (w == 1) dst[0] = 0.0f;
    return;
  }
  dst[0] = src[1] - src[0];
  for (int32_t x = 1; x < w - 1; ++x) dst[x] = src[x + 1] - src[x - 1];
  dst[w - 1] = src[w - 1] - src[w - 2];
}

void derivativeY(const float* plane, int32_t step, int32_t y, int32_t h, int32_t w, float* dst) {
  if (h < 2) {
    std::fill(dst, dst + w, 0.0f);
    return;
  }
  // Clamping the rows gives the one-sided difference at the edges: y = 0 uses rows 1 and 0, y = h
  // - 1 uses rows h - 1 and h - 2.
  const int32_t below = std::min(y + 1, h - 1), above = std::max(y - 1, 0);
  const float* b = plane + static_cast<intptr_t>(below) * step;
  const float* a = plane + static_cast<intptr_t>(above) * step;
  for (int32_t x = 0; x < w; ++x) dst[x] = b[x] - a[x];
}

void warpAverageDifference(PlaneRef<const uint8_t> i0, PlaneRef<const uint8_t> i1,
                           PlaneRef<const float> ux, PlaneRef<const float> uy, int32_t w, int32_t h,
                           float* avg, float* it, int32_t step) {
  const float maxX = static_cast<float>(w - 1), maxY = static_cast<float>(h - 1);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ref = i0.row(y);
    const float* fu = ux.row(y);
    const float* fv = uy.row(y);
    float* a = avg + static_cast<intptr_t>(y) * step;
    float* t = it + static_cast<intptr_t>(y) * step;
    for (int32_t x = 0; x < w; ++x) {
      // Written so that a NaN position lands on 0.
      float xs = static_cast<float>(x) + fu[x], ys = static_cast<float>(y) + fv[x];
      // The clamp must come before the integer conversion, which is undefined in C++ for NaN and
      // out-of-range values.
      xs = xs > 0.0f ? std::min(xs, maxX) : 0.0f;
      ys = ys > 0.0f ? std::min(ys, maxY) : 0.0f;
      const int32_t x0 = static_cast<int32_t>(xs), y0 = static_cast<int32_t>(ys);
      // At xs = w - 1, x0 + 1 would lie past the row; the min repeats the last pixel, and fx is 0
      // there.
      const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const float fx = xs - static_cast<float>(x0), fy = ys - static_cast<float>(y0);
      const uint8_t* r0 = i1.row(y0);
      const uint8_t* r1 = i1.row(y1);
      // With xs = 12.25, fx is 0.25 and pixels of 100 and 120 blend to 105. If that is also the
      // final warped value and the base is 95, the average is 100 and the difference 10.
      const float top = (1.0f - fx) * r0[x0] + fx * r0[x1];
      const float bottom = (1.0f - fx) * r1[x0] + fx * r1[x1];
      const float warped = (1.0f - fy) * top + fy * bottom;
      const float base = static_cast<float>(ref[x]);
      a[x] = (warped + base) * 0.5f;
      t[x] = warped - base;
    }
  }
}

// Works on full-size planes first, because a derivative along x needs adjacent columns and the
// split puts those in different halves.
void refinePrepare(const RefineViews& v, const PrepareScratch& s, PlaneRef<const uint8_t> i0,
                   PlaneRef<const uint8_t> i1, PlaneRef<const float> ux, PlaneRef<const float> uy,
                   PlaneRef<const uint8_t> mask) {
  const CheckerGeometry& g = v.g;
  const int32_t w = g.width, h = g.height, step = s.step;
  auto plane = [step](float* p, int32_t y) { return p + static_cast<intptr_t>(y) * step; };

  warpAverageDifference(i0, i1, ux, uy, w, h, s.avg, s.it, step);
  for (int32_t y = 0; y < h; ++y) {
    derivativeX(plane(s.avg, y), w, plane(s.ix, y));
    derivativeY(s.avg, step, y, h, w, plane(s.iy, y));
  }
  // This has to be a second pass: derivativeY reads rows y - 1 and y + 1 of ix and iy, so both
  // planes must be complete. s.row holds one result at a time, so each split must come before the
  // next derivative.
  for (int32_t y = 0; y < h; ++y) {
    checkerSplitRow(plane(s.ix, y), y, g, v.ix);
    checkerSplitRow(plane(s.iy, y), y, g, v.iy);
    checkerSplitRow(plane(s.it, y), y, g, v.it);
    derivativeX(plane(s.ix, y), w, s.row);
    checkerSplitRow(s.row, y, g, v.ixx);
    derivativeY(s.ix, step, y, h, w, s.row);
    checkerSplitRow(s.row, y, g, v.ixy);
    derivativeY(s.iy, step, y, h, w, s.row);
    checkerSplitRow(s.row, y, g, v.iyy);
    derivativeX(plane(s.it, y), w, s.row);
    checkerSplitRow(s.row, y, g, v.ixt);
    derivativeY(s.it, step, y, h, w, s.row);
    checkerSplitRow(s.row, y, g, v.iyt);
  }

  checkerSplit(ux.data, ux.step, g, v.u0);
  checkerSplit(uy.data, uy.step, g, v.v0);
  copyHalves(g, v.u0, v.u);
  copyHalves(g, v.v0, v.v);
  // The row routines leave masked pixels unwritten, so their increments, coefficients and link
  // weights stay at these zeros. The zero border cells of wh and wv cancel the links that enter
  // from outside the plane.
  for (const CheckerPlane* p : {&v.du, &v.dv, &v.a11, &v.a12, &v.a22, &v.b1, &v.b2, &v.wh, &v.wv}) {
    checkerClear(g, *p);
  }

  if (mask.data != nullptr && v.mask[kRed].data != nullptr && v.mask[kBlack].data != nullptr) {
    for (int32_t c = kRed; c <= kBlack; ++c) {
      for (int32_t r = 0; r < g.rows(); ++r) std::memset(v.mask[c].row(r), 0, g.cols());
    }
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* in = mask.row(y);
      for (int32_t c = kRed; c <= kBlack; ++c) {
        // Colour c holds every second column starting at p: with p = 1, out[0] and out[1] take
        // columns 1 and 3.
        const int32_t p = CheckerGeometry::xParity(c, y), n = g.count(c, y);
        uint8_t* out = v.mask[c].row(y + 1) + 1;
        for (int32_t j = 0; j < n; ++j) out[j] = in[2 * j + p];
      }
    }
  }
}

// Touches planes of its own colour only, so red and black can run in either order.
int32_t DataTermBody::operator()(int32_t firstStripe, int32_t endStripe) const {
  const RefineViews& w = *v;
  const int32_t c = colour;
  forStripeRows(w.g.height, firstStripe, endStripe, [&](int32_t y) {
    const DataTermRow r{own(w.ix, c, y),  own(w.iy, c, y),  own(w.it, c, y),  own(w.ixx, c, y),
                        own(w.ixy, c, y), own(w.iyy, c, y), own(w.ixt, c, y), own(w.iyt, c, y),
                        own(w.du, c, y),  own(w.dv, c, y),  own(w.a11, c, y), own(w.a12, c, y),
                        own(w.a22, c, y), own(w.b1, c, y),  own(w.b2, c, y),  maskRow(w, c, y)};
    refineDataTermRow(r, w.g.count(c, y), k);
  });
  return 0;
}

// Reads u and v of both colours but writes only wh and wv of its own, so u and v must be up to
// date before the stage starts.
int32_t SmoothWeightBody::operator()(int32_t firstStripe, int32_t endStripe) const {
  const RefineViews& w = *v;
  const int32_t c = colour, width = w.g.width, h = w.g.height;
  forStripeRows(h, firstStripe, endStripe, [&](int32_t y) {
    const int32_t s = CheckerGeometry::xParity(c, y), n = w.g.count(c, y);
    float* wh = own(w.wh, c, y);
    float* wv = own(w.wv, c, y);
    const SmoothWeightRow r{own(w.u, c, y),
                            own(w.v, c, y),
                            other(w.u, c, y + 1, s),
                            other(w.v, c, y + 1, s),
                            other(w.u, c, y + 2, 0),
                            other(w.v, c, y + 2, 0),
                            wh,
                            wv,
                            maskRow(w, c, y)};
    // Must come before the clearing below, as it writes weights for edge pixels too. With width 6
    // and y = 1 the last column is 5, (5 + 1) & 1 = 0 is its colour, and its index is 5 / 2 = 2.
    refineSmoothWeightRow(r, n, k);
    // The last pixel of the row has no right link, the last row no lower links.
    if (((width - 1 + y) & 1) == c) wh[(width - 1) / 2] = 0.0f;
    if (y == h - 1) std::fill(wv, wv + n, 0.0f);
  });
  return 0;
}

// A link's weight is stored once, at its left or upper pixel, so the left and upper weights come
// from the other colour. SmoothWeightBody must therefore have run for both colours first. For j =
// 0 and s = 0 the left index falls on a border cell, whose weight is 0.
int32_t SmoothTermBody::operator()(int32_t firstStripe, int32_t endStripe) const {
  const RefineViews& w = *v;
  const int32_t c = colour;
  forStripeRows(w.g.height, firstStripe, endStripe, [&](int32_t y) {
    const int32_t s = CheckerGeometry::xParity(c, y);
    const SmoothTermRow r{other(w.wh, c, y + 1, s - 1),
                          own(w.wh, c, y),
                          other(w.wv, c, y, 0),
                          own(w.wv, c, y),
                          own(w.u0, c, y),
                          other(w.u0, c, y + 1, s - 1),
                          other(w.u0, c, y + 1, s),
                          other(w.u0, c, y, 0),
                          other(w.u0, c, y + 2, 0),
                          own(w.v0, c, y),
                          other(w.v0, c, y + 1, s - 1),
                          other(w.v0, c, y + 1, s),
                          other(w.v0, c, y, 0),
                          other(w.v0, c, y + 2, 0),
                          own(w.a11, c, y),
                          own(w.a22, c, y),
                          own(w.b1, c, y),
                          own(w.b2, c, y),
                          maskRow(w, c, y)};
    refineSmoothTermRow(r, w.g.count(c, y));
  });
  return 0;
}

// Reads the other colour's du and dv and writes only its own, so the order of rows within one
// colour doesn't affect the result.
int32_t SorBody::operator()(int32_t firstStripe, int32_t endStripe) const {
  const RefineViews& w = *v;
  const int32_t c = colour;
  forStripeRows(w.g.height, firstStripe, endStripe, [&](int32_t y) {
    const int32_t s = CheckerGeometry::xParity(c, y);
    const SorRow r{own(w.du, c, y),
                   own(w.dv, c, y),
                   other(w.du, c, y + 1, s - 1),
                   other(w.du, c, y + 1, s),
                   other(w.du, c, y, 0),
                   other(w.du, c, y + 2, 0),
                   other(w.dv, c, y + 1, s - 1),
                   other(w.dv, c, y + 1, s),
                   other(w.dv, c, y, 0),
                   other(w.dv, c, y + 2, 0),
                   other(w.wh, c, y + 1, s - 1),
                   own(w.wh, c, y),
                   other(w.wv, c, y, 0),
                   own(w.wv, c, y),
                   own(w.a11, c, y),
                   own(w.a12, c, y),
                   own(w.a22, c, y),
                   own(w.b1, c, y),
                   own(w.b2, c, y),
                   maskRow(w, c, y)};
    refineSorRow(r, w.g.count(c, y), k);
  });
  return 0;
}

void refineSolve(const RefineViews& v, const RefineParams& p) {
  const RefineConstants k = refineConstants(p);
  const CheckerGeometry& g = v.g;
  // du and dv carry over between outer iterations, so each one linearises again at the latest
  // increment. With no iterations u and v keep the starting flow.
  for (int32_t outer = 0; outer < p.outerIterations; ++outer) {
    // Replaces the coefficients, which also drops the links added in the previous outer iteration.
    for (int32_t c = kRed; c <= kBlack; ++c) {
      DataTermBody body{&v, c, k};
      runStripes(body, kRefineStripes);
    }
    for (int32_t c = kRed; c <= kBlack; ++c) {
      SmoothWeightBody body{&v, c, k};
      runStripes(body, kRefineStripes);
    }
    for (int32_t c = kRed; c <= kBlack; ++c) {
      SmoothTermBody body{&v, c};
      runStripes(body, kRefineStripes);
    }
    // Red goes first and black then reads the new red values within the same sweep; swapping the
    // colours would change the result.
    for (int32_t inner = 0; inner < p.innerIterations; ++inner) {
      for (int32_t c = kRed; c <= kBlack; ++c) {
        SorBody body{&v, c, k};
        runStripes(body, kRefineStripes);
      }
    }
    for (int32_t c = kRed; c <= kBlack; ++c) {
      for (int32_t r = 0; r < g.rows(); ++r) {
        const float* u0 = v.u0.half[c].row(r);
        const float* v0 = v.v0.half[c].row(r);
        const float* du = v.du.half[c].row(r);
        const float* dv = v.dv.half[c].row(r);
        float* u = v.u.half[c].row(r);
        float* vv = v.v.half[c].row(r);
        for (int32_t col = 0; col < g.cols(); ++col) {
          // Adds to the fixed starting flow, not to the last u, because du is the whole increment
          // since the start.
          u[col] = u0[col] + du[col];
          vv[col] = v0[col] + dv[col];
        }
      }
    }
    // The next smoothness weights read these borders. A pixel in the last column uses the cell on
    // its right even for its lower link's weight, so stale borders would change the result inside
    // the plane.
    checkerRefreshBorders(g, v.u);
    checkerRefreshBorders(g, v.v);
  }
}

}  // namespace dis
