// Checkerboard storage, derivative operators, warp, one relaxation sweep by hand, the mask rule,
// the stripe division, and the whole solver against a direct full-plane formulation.
#include "dis_refinement_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "dis_checkerboard.h"

namespace {

using dis::CheckerGeometry;
using dis::CheckerPlane;
using dis::kBlack;
using dis::kRed;

// Storage for one checkerboard plane; the step is a little larger than the half width.
struct Halves {
  // The buffers that p points into. Moving a Halves keeps these pointers good because a moved
  // vector hands over its buffer, but a copy gets new buffers while its p still points at those of
  // the source.
  std::vector<float> mem[2];
  CheckerPlane p{};
  // Fills border cells and step padding too, so a test can choose a value that shows up wherever a
  // cell was read or compared without having been written.
  explicit Halves(const CheckerGeometry& g, float fillValue = 0.0f) {
    const int32_t step = g.cols() + 3;
    for (int c = 0; c < 2; ++c) {
      mem[c].assign(static_cast<size_t>(step) * g.rows(), fillValue);
      p.half[c] = {mem[c].data(), step};
    }
  }
  // Maps a pixel to its cell: the parity of x + y picks the half, and one border row and one
  // border column shift the indices. Pixel (3, 0) is in half 1, row 1, column 2; pixel (2, 0) is
  // in half 0 at the same row and column.
  float& at(int x, int y) { return p.half[(x + y) & 1].row(y + 1)[x / 2 + 1]; }
};

// Every working plane of one run.
struct Workspace {
  CheckerGeometry g;
  std::vector<Halves> planes;
  std::vector<uint8_t> maskMem[2];
  std::vector<float> scratch;
  // Views into planes, maskMem and scratch. They own nothing, so they are good only while this
  // Workspace stays in place with its buffers unreallocated.
  dis::RefineViews v{};
  dis::PrepareScratch s{};

  Workspace(int w, int h, bool withMask) : g{w, h} {
    // NaN spreads through arithmetic, so a stage that uses a cell nobody filled spoils the results
    // compared later. Growth of the vector moves the elements, which leaves their buffers where
    // they are.
    for (int i = 0; i < 21; ++i) planes.emplace_back(g, std::nanf(""));
    // This order fixes the plane numbers the tests use: 0 to 7 are the derivative images, 8 and 9
    // the starting flow, 10 and 11 the resulting flow, 12 and 13 the increments, 14 to 18 the
    // coefficients, 19 and 20 the link weights. Inserting a plane shifts every number after it.
    CheckerPlane* dst[] = {&v.ix,  &v.iy,  &v.it,  &v.ixx, &v.ixy, &v.iyy, &v.ixt,
                           &v.iyt, &v.u0,  &v.v0,  &v.u,   &v.v,   &v.du,  &v.dv,
                           &v.a11, &v.a12, &v.a22, &v.b1,  &v.b2,  &v.wh,  &v.wv};
    for (int i = 0; i < 21; ++i) *dst[i] = planes[i].p;
    v.g = g;
    for (int c = 0; c < 2; ++c) {
      if (withMask) {
        // 0xEE is neither the 0 nor the 1 the tests put into their masks. The mask halves have no
        // padding: their step is exactly cols().
        maskMem[c].assign(static_cast<size_t>(g.cols()) * g.rows(), 0xEE);
        v.mask[c] = {maskMem[c].data(), g.cols()};
      } else {
        // A null mask pointer is how a run without a mask is expressed.
        v.mask[c] = {nullptr, 0};
      }
    }
    const int step = w + 1;
    // Four planes of step * h floats followed by one row of w floats. For 6 x 5 the step is 7, a
    // plane takes 35 floats, the row starts at 140 and the total is 146.
    scratch.assign(static_cast<size_t>(step) * h * 4 + w, std::nanf(""));
    float* base = scratch.data();
    const size_t plane = static_cast<size_t>(step) * h;
    s = {base, base + plane, base + 2 * plane, base + 3 * plane, step, base + 4 * plane};
  }
};

// The expected numbers of OneSweepByHand are worked out for the 1.6 given here, so changing it
// means recomputing them.
dis::RefineParams defaultParams() { return {5, 5, 1.6f, 20.0f, 5.0f, 10.0f, 0.1f, 0.001f}; }

// A smooth texture and its copy moved by a small affine motion, 8-bit.
struct Pair {
  int w, h;
  std::vector<uint8_t> i0, i1;
  Pair(int width, int height, double dx, double dy) : w(width), h(height) {
    auto tex = [](double x, double y) {
      // The values stay between 128 - 90 = 38 and 128 + 90 = 218, so rounding to 8 bits neither
      // clips nor wraps.
      return 128.0 + 50.0 * std::sin(0.31 * x + 0.17 * y) + 40.0 * std::cos(0.23 * x - 0.29 * y);
    };
    i0.resize(static_cast<size_t>(w) * h);
    i1.resize(i0.size());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        i0[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(tex(x, y)));
        // The 0.01 terms add a slight rotation to the shift. They remain when dx and dy are 0, so
        // i1 is not a copy of i0 even then.
        i1[static_cast<size_t>(y) * w + x] =
            static_cast<uint8_t>(std::lround(tex(x - dx - 0.01 * y, y - dy + 0.01 * x)));
      }
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Direct formulation on full W x H planes, links between pixels inside the plane only, the
// smoothness links scattered to both ends as the algorithm is usually written down.
struct Direct {
  int w = 0, h = 0;
  // The caller fills everything up to v0; solve() resets and then produces du and dv, the
  // increments to be added to u0 and v0.
  std::vector<float> ix, iy, it, ixx, ixy, iyy, ixt, iyt, u0, v0, du, dv;
  std::vector<uint8_t> mask;

  // Coordinates are clamped to the plane, so a forward difference across the right or bottom edge
  // comes out as 0.
  float at(const std::vector<float>& p, int x, int y) const {
    x = std::min(std::max(x, 0), w - 1);
    y = std::min(std::max(y, 0), h - 1);
    return p[static_cast<size_t>(y) * w + x];
  }
  // An empty mask means that every pixel takes part.
  bool on(int x, int y) const { return mask.empty() || mask[static_cast<size_t>(y) * w + x] != 0; }

  // Each outer round rebuilds the linear system around the current increments: data term,
  // smoothness weights, then links. The inner rounds relax that fixed system. The increments are
  // zeroed once and carried from one outer round to the next.
  void solve(const dis::RefineParams& p) {
    const size_t n = static_cast<size_t>(w) * h;
    const float z2 = p.zeta * p.zeta, e2 = p.epsilon * p.epsilon;
    std::vector<float> a11(n, 0), a12(n, 0), a22(n, 0), b1(n, 0), b2(n, 0), wt(n, 0);
    du.assign(n, 0.0f);
    dv.assign(n, 0.0f);
    for (int outer = 0; outer < p.outerIterations; ++outer) {
      for (size_t i = 0; i < n; ++i) {
        // Coefficients of a masked pixel are not reset here, and links from its neighbours keep
        // adding to them over the outer rounds. That has no effect, because the relaxation skips
        // the pixel and never reads them.
        if (!on(static_cast<int>(i % w), static_cast<int>(i / w))) continue;
        // The squared gradient normalises the residual; z2 keeps the divisor above zero where the
        // image is flat.
        const double nI = z2 + ix[i] * ix[i] + iy[i] * iy[i];
        const double rI = it[i] + ix[i] * du[i] + iy[i] * dv[i];
        // A robust weight: the larger the residual left by the current increments, the less the
        // pixel counts. e2 bounds the weight when the residual is 0.
        const double wI = (p.delta / 2) / std::sqrt(e2 + rI * rI / nI) / nI;
        const double nx = z2 + ixx[i] * ixx[i] + ixy[i] * ixy[i];
        const double ny = z2 + ixy[i] * ixy[i] + iyy[i] * iyy[i];
        const double rx = ixt[i] + ixx[i] * du[i] + ixy[i] * dv[i];
        const double ry = iyt[i] + ixy[i] * du[i] + iyy[i] * dv[i];
        // One weight serves both gradient equations, since their normalised squared residuals are
        // summed under a single root.
        const double wG = (p.gamma / 2) / std::sqrt(e2 + rx * rx / nx + ry * ry / ny);
        // z2 on the diagonal keeps a11 and a22 positive without any gradient or link, as can
        // happen on a 1 x 1 plane, so the relaxation can divide by them.
        a11[i] = z2 + ix[i] * ix[i] * wI + (ixx[i] * ixx[i] / nx + ixy[i] * ixy[i] / ny) * wG;
        a12[i] = ix[i] * iy[i] * wI + (ixx[i] * ixy[i] / nx + ixy[i] * iyy[i] / ny) * wG;
        a22[i] = z2 + iy[i] * iy[i] * wI + (ixy[i] * ixy[i] / nx + iyy[i] * iyy[i] / ny) * wG;
        // The right-hand side uses only the temporal differences. The increments enter through the
        // weights and as the unknowns, not here.
        b1[i] = -ix[i] * it[i] * wI - (ixx[i] * ixt[i] / nx + ixy[i] * iyt[i] / ny) * wG;
        b2[i] = -iy[i] * it[i] * wI - (ixy[i] * ixt[i] / nx + iyy[i] * iyt[i] / ny) * wG;
      }
      std::vector<float> u(n), v(n);
      for (size_t i = 0; i < n; ++i) {
        // Smoothness applies to the whole flow, not to the increment alone, so the weights are
        // taken from the sum.
        u[i] = u0[i] + du[i];
        v[i] = v0[i] + dv[i];
      }
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (!on(x, y)) continue;
          const float c = at(u, x, y), d = at(v, x, y);
          const double q = e2 + std::pow(at(u, x + 1, y) - c, 2) +
                           std::pow(at(v, x + 1, y) - d, 2) + std::pow(at(u, x, y + 1) - c, 2) +
                           std::pow(at(v, x, y + 1) - d, 2);
          // One weight per pixel, shared by its link to the right and its link downwards. Masked
          // pixels are skipped, so theirs stays at the initial 0.
          wt[static_cast<size_t>(y) * w + x] = static_cast<float>((p.alpha / 2) / std::sqrt(q));
        }
      }
      // Adds one link to the equations of both ends. The known part of the flow difference goes to
      // the right-hand side with opposite signs: with wl = 2, u0[i] = 1 and u0[j] = 3, b1[i] gains
      // 4 and b1[j] loses 4, while both diagonals gain 2. The neighbours' increments are added
      // during the relaxation.
      auto link = [&](int x, int y, int qx, int qy) {
        const size_t i = static_cast<size_t>(y) * w + x, j = static_cast<size_t>(qy) * w + qx;
        const float wl = wt[i];
        a11[i] += wl;
        a22[i] += wl;
        a11[j] += wl;
        a22[j] += wl;
        b1[i] += wl * (u0[j] - u0[i]);
        b2[i] += wl * (v0[j] - v0[i]);
        b1[j] -= wl * (u0[j] - u0[i]);
        b2[j] -= wl * (v0[j] - v0[i]);
      };
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // Only the pixel that owns a link has to be on. A link from an active pixel to a masked
          // one still pulls the active pixel towards the masked one's unchanged flow.
          if (!on(x, y)) continue;
          if (x + 1 < w) link(x, y, x + 1, y);
          if (y + 1 < h) link(x, y, x, y + 1);
        }
      }
      auto weight = [&](int x, int y) { return wt[static_cast<size_t>(y) * w + x]; };
      for (int inner = 0; inner < p.innerIterations; ++inner) {
        // The four neighbours of a pixel have the other colour, so the scan order within a colour
        // does not affect the result. The order of the colours does: the second one sees the new
        // values of the first.
        for (int colour = 0; colour < 2; ++colour) {
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
              if (((x + y) & 1) != colour || !on(x, y)) continue;
              const size_t i = static_cast<size_t>(y) * w + x;
              // su uses the old dv[i], whereas a12 * du[i] is taken from sv only after du[i] has
              // been updated. Swapping the two updates gives different iterates.
              double su = b1[i] - a12[i] * dv[i], sv = b2[i];
              auto add = [&](int qx, int qy, float wl) {
                su += wl * du[static_cast<size_t>(qy) * w + qx];
                sv += wl * dv[static_cast<size_t>(qy) * w + qx];
              };
              // The links to the left and upwards are owned by those neighbours, so their weights
              // are read there; the other two are read at the pixel itself.
              if (x > 0) add(x - 1, y, weight(x - 1, y));
              if (x + 1 < w) add(x + 1, y, weight(x, y));
              if (y > 0) add(x, y - 1, weight(x, y - 1));
              if (y + 1 < h) add(x, y + 1, weight(x, y));
              // Over-relaxation: the step towards the solution of this one equation is multiplied
              // by omega.
              du[i] = static_cast<float>(du[i] + p.omega * (su / a11[i] - du[i]));
              sv -= a12[i] * du[i];
              dv[i] = static_cast<float>(dv[i] + p.omega * (sv / a22[i] - dv[i]));
            }
          }
        }
      }
    }
  }
};

// Returns the pixels as a tightly packed plane, without border cells, ready to compare with
// ordinary arrays.
std::vector<float> merged(const Halves& h, const CheckerGeometry& g) {
  std::vector<float> out(static_cast<size_t>(g.width) * g.height);
  dis::checkerMerge(h.p, g, out.data(), g.width);
  return out;
}

// ---------------------------------------------------------------------------------------------

TEST(RefineCheckerboard, PixelsAndBordersOfBothHalves) {
  // The sizes include planes one pixel wide or high, where a half may have rows without any pixel,
  // and both parities of the width.
  const int sizes[][2] = {{1, 1}, {2, 1}, {1, 3}, {2, 2}, {5, 4}, {6, 3}, {7, 7}, {8, 1}};
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    const CheckerGeometry g{w, h};
    EXPECT_EQ(g.cols(), (w + 1) / 2 + 2);
    EXPECT_EQ(g.rows(), h + 2);
    std::vector<float> src(static_cast<size_t>(w + 2) * h);
    for (int y = 0; y < h; ++y) {
      // The value encodes its position, so 203 is pixel (3, 2) and a failure shows which pixel was
      // copied. The two spare columns catch a mix-up of width and step.
      for (int x = 0; x < w; ++x) src[static_cast<size_t>(y) * (w + 2) + x] = 100.0f * y + x;
    }
    Halves hv(g, -1.0f);
    dis::checkerSplit(src.data(), w + 2, g, hv.p);
    for (int c = 0; c < 2; ++c) {
      for (int r = 0; r < g.rows(); ++r) {
        for (int col = 0; col < g.cols(); ++col) {
          // The cell stands for pixel (x, y); outside the plane it holds the nearest pixel.
          const int y = r - 1, x = 2 * (col - 1) + CheckerGeometry::xParity(c, y);
          // For a width of 5, column 0 stands for x = -2 or -1 and takes pixel 0; the last column
          // stands for 6 or 7 and takes pixel 4. A border cell can therefore hold a pixel of the
          // other colour.
          const int cx = std::min(std::max(x, 0), w - 1), cy = std::min(std::max(y, 0), h - 1);
          EXPECT_EQ(hv.p.half[c].row(r)[col], 100.0f * cy + cx)
              << w << "x" << h << " half " << c << " row " << r << " col " << col;
        }
      }
    }
    int pixels = 0;
    for (int y = 0; y < h; ++y) pixels += g.count(kRed, y) + g.count(kBlack, y);
    EXPECT_EQ(pixels, w * h);

    // The two columns beyond the width must still hold -7 after the merge.
    std::vector<float> back(static_cast<size_t>(w + 2) * h, -7.0f);
    dis::checkerMerge(hv.p, g, back.data(), w + 2);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w + 2; ++x) {
        const float expected = x < w ? 100.0f * y + x : -7.0f;
        EXPECT_EQ(back[static_cast<size_t>(y) * (w + 2) + x], expected) << x << "," << y;
      }
    }
  }
}

TEST(RefineDerivatives, CentralInsideOneSidedAtTheEnds) {
  struct Case {
    std::vector<float> in, out;
  };
  // The inner differences are not halved: in 3, 7, 4 the middle value is 4 - 3 = 1. The ends use
  // their single neighbour, and a lone sample gives 0.
  const Case cases[] = {
      {{5}, {0}},
      {{3, 7}, {4, 4}},
      {{3, 7, 4}, {4, 1, -3}},
      {{3, 7, 4, 10}, {4, 1, 3, 6}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.in.size());
    std::vector<float> dx(n + 1, 99.0f), dy(n, 99.0f);
    dis::derivativeX(c.in.data(), n, dx.data());
    EXPECT_EQ(dx[n], 99.0f) << "wrote past the row";
    dx.resize(n);
    EXPECT_EQ(dx, c.out);
    // The same values down a column of n rows, two columns wide.
    std::vector<float> column(2 * n);
    // Both columns get the same values, so the two results of a row must agree.
    for (int y = 0; y < n; ++y) column[2 * y] = column[2 * y + 1] = c.in[y];
    for (int y = 0; y < n; ++y) {
      float row[2];
      dis::derivativeY(column.data(), 2, y, n, 2, row);
      EXPECT_EQ(row[0], c.out[y]) << "row " << y << " of " << n;
      EXPECT_EQ(row[1], c.out[y]);
    }
  }
}

TEST(RefineWarp, BilinearSamplesWithTheEdgeRepeated) {
  // I1 is a horizontal ramp 10x, I0 constant 50: the difference shows the sample position.
  const int w = 5, h = 2;
  std::vector<uint8_t> i0(w * h, 50), i1(w * h);
  for (int y = 0; y < h; ++y) {
    // Row 1 lies 100 above row 0, which makes vertical displacement visible as well: v = 0.5 adds
    // 50, and v = 7 stops at row 1 and adds 100.
    for (int x = 0; x < w; ++x) i1[y * w + x] = static_cast<uint8_t>(10 * x + 100 * y);
  }
  struct Case {
    float u, v;
    // With u = -3 only x = 4 lands inside the plane, at x = 1 with value 10; the others repeat the
    // left edge. A NaN flow must read the sample at (0, 0), hence the zeros.
    float expected[5];  // warped I1 along row 0
  };
  const Case cases[] = {
      {0.0f, 0.0f, {0, 10, 20, 30, 40}},
      {1.0f, 0.0f, {10, 20, 30, 40, 40}},
      {0.25f, 0.0f, {2.5f, 12.5f, 22.5f, 32.5f, 40}},
      {-3.0f, 0.0f, {0, 0, 0, 0, 10}},
      {0.0f, 0.5f, {50, 60, 70, 80, 90}},
      {0.0f, 7.0f, {100, 110, 120, 130, 140}},
      {std::nanf(""), std::nanf(""), {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<float> ux(w * h, c.u), uy(w * h, c.v), avg(w * h), it(w * h);
    dis::warpAverageDifference({i0.data(), w}, {i1.data(), w}, {ux.data(), w}, {uy.data(), w}, w, h,
                               avg.data(), it.data(), w);
    for (int x = 0; x < w; ++x) {
      EXPECT_FLOAT_EQ(it[x], c.expected[x] - 50.0f) << "u=" << c.u << " v=" << c.v << " x=" << x;
      EXPECT_FLOAT_EQ(avg[x], (c.expected[x] + 50.0f) / 2) << "u=" << c.u << " x=" << x;
    }
  }
}

// A 2 x 2 plane: red (0,0), (1,1); black (1,0), (0,1). Link weights, coefficients and the
// expected increments worked out by hand for omega 1.6.
TEST(RefineSor, OneSweepByHand) {
  Workspace ws(2, 2, false);
  dis::RefineViews& v = ws.v;
  // Increments and link weights are cleared with their borders, so links leaving the plane
  // contribute 0. The planes not set in this test stay NaN, and using one in the sweep would spoil
  // the results.
  for (Halves* p : {&ws.planes[12], &ws.planes[13], &ws.planes[19], &ws.planes[20]}) {
    std::fill(p->mem[0].begin(), p->mem[0].end(), 0.0f);
    std::fill(p->mem[1].begin(), p->mem[1].end(), 0.0f);
  }
  Halves& wh = ws.planes[19];
  Halves& wv = ws.planes[20];
  wh.at(0, 0) = 1;  // (0,0)-(1,0)
  wh.at(0, 1) = 2;  // (0,1)-(1,1)
  wv.at(0, 0) = 3;  // (0,0)-(0,1)
  wv.at(1, 0) = 4;  // (1,0)-(1,1)
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      // These are the complete diagonals. The link weights set above are not added to them, which
      // is why the expectations divide by 10 alone.
      ws.planes[14].at(x, y) = 10;  // A11
      ws.planes[15].at(x, y) = 1;   // A12
      ws.planes[16].at(x, y) = 10;  // A22
      ws.planes[17].at(x, y) = 0;   // b1
      ws.planes[18].at(x, y) = 0;   // b2
    }
  }
  ws.planes[17].at(0, 0) = 10;
  ws.planes[17].at(1, 1) = 20;
  ws.planes[18].at(0, 0) = 5;
  const dis::RefineConstants k = dis::refineConstants(defaultParams());
  // One call covers all stripes of a colour. Red has to come first, because the expected black
  // values are built from the new red ones.
  for (int c : {kRed, kBlack}) dis::SorBody{&v, c, k}(0, dis::kRefineStripes);

  Halves& du = ws.planes[12];
  Halves& dv = ws.planes[13];
  // Red: du = 1.6 * b1 / 10; dv = 1.6 * (b2 - du) / 10.
  EXPECT_NEAR(du.at(0, 0), 1.6, 1e-6);
  // 1.6 * (5 - 1.6) / 10, using the du just computed.
  EXPECT_NEAR(dv.at(0, 0), 0.544, 1e-6);
  EXPECT_NEAR(du.at(1, 1), 3.2, 1e-6);
  EXPECT_NEAR(dv.at(1, 1), -0.512, 1e-6);
  // Black (1,0): left (0,0) weight 1, down (1,1) weight 4.
  EXPECT_NEAR(du.at(1, 0), 1.6 * (1 * 1.6 + 4 * 3.2) / 10, 1e-6);
  // 2.304 is the new du of this pixel, 1.6 * 14.4 / 10, coupled in through A12 = 1.
  EXPECT_NEAR(dv.at(1, 0), 1.6 * (1 * 0.544 + 4 * -0.512 - 2.304) / 10, 1e-6);
  // Black (0,1): right (1,1) weight 2, up (0,0) weight 3.
  EXPECT_NEAR(du.at(0, 1), 1.6 * (2 * 3.2 + 3 * 1.6) / 10, 1e-6);
  // Likewise 1.792 is the new du here, 1.6 * 11.2 / 10.
  EXPECT_NEAR(dv.at(0, 1), 1.6 * (2 * -0.512 + 3 * 0.544 - 1.792) / 10, 1e-6);
}

// The whole run against the direct formulation, on planes with odd and even sides.
TEST(RefineSolve, MatchesTheDirectFormulation) {
  const int sizes[][2] = {{1, 1}, {1, 6}, {6, 1}, {2, 3}, {7, 5}, {8, 6}, {13, 11}};
  for (const auto& s : sizes) {
    for (bool withMask : {false, true}) {
      const int w = s[0], h = s[1];
      Pair pair(w, h, 0.6, -0.4);
      // Seeded by the size, so the runs with and without a mask start from the same flow.
      std::mt19937 rng(w * 31 + h);
      std::uniform_real_distribution<float> d(-0.5f, 0.5f);
      std::vector<float> ux(static_cast<size_t>(w) * h), uy(ux.size());
      for (auto& f : ux) f = 0.3f + d(rng);
      for (auto& f : uy) f = -0.2f + d(rng);
      std::vector<uint8_t> mask(ux.size(), 1);
      if (withMask) {
        // Switches off about one pixel in four.
        for (auto& m : mask) m = (rng() % 4) != 0;
      }

      Workspace ws(w, h, withMask);
      dis::refinePrepare(ws.v, ws.s, {pair.i0.data(), w}, {pair.i1.data(), w}, {ux.data(), w},
                         {uy.data(), w}, {withMask ? mask.data() : nullptr, w});
      const dis::RefineParams params = defaultParams();
      dis::refineSolve(ws.v, params);

      Direct direct;
      direct.w = w;
      direct.h = h;
      // The derivative images are taken from the preparation itself, so a mismatch below points to
      // the solving stage and not to warp or derivatives.
      direct.ix = merged(ws.planes[0], ws.g);
      direct.iy = merged(ws.planes[1], ws.g);
      direct.it = merged(ws.planes[2], ws.g);
      direct.ixx = merged(ws.planes[3], ws.g);
      direct.ixy = merged(ws.planes[4], ws.g);
      direct.iyy = merged(ws.planes[5], ws.g);
      direct.ixt = merged(ws.planes[6], ws.g);
      direct.iyt = merged(ws.planes[7], ws.g);
      direct.u0 = ux;
      direct.v0 = uy;
      if (withMask) direct.mask = mask;
      direct.solve(params);

      const std::vector<float> u = merged(ws.planes[10], ws.g), v = merged(ws.planes[11], ws.g);
      for (size_t i = 0; i < u.size(); ++i) {
        // Sums are taken in another order and partly in double: a few float ulps per step.
        EXPECT_NEAR(u[i], ux[i] + direct.du[i], 2e-4)
            << w << "x" << h << " mask " << withMask << " pixel " << i;
        EXPECT_NEAR(v[i], uy[i] + direct.dv[i], 2e-4) << w << "x" << h << " pixel " << i;
        // Masked pixels are compared exactly: their increment has to stay 0, so not even a
        // rounding difference is allowed.
        if (withMask && mask[i] == 0) {
          EXPECT_EQ(u[i], ux[i]) << "masked pixel moved";
          EXPECT_EQ(v[i], uy[i]) << "masked pixel moved";
        }
      }
    }
  }
}

// The derivative images of the preparation follow the chain of the header, checked through the
// merged halves on a plane with a known warp (zero flow).
TEST(RefinePrepare, DerivativeChainAndStartingFlow) {
  const int w = 6, h = 5;
  Pair pair(w, h, 1.0, 0.5);
  std::vector<float> ux(w * h, 0.0f), uy(w * h, 0.0f);
  // The horizontal flow rises by 0.1 per pixel in row order, from 0 to 2.9, so most samples fall
  // between pixels and some beyond the right edge.
  for (int i = 0; i < w * h; ++i) ux[i] = 0.1f * i;
  Workspace ws(w, h, false);
  dis::refinePrepare(ws.v, ws.s, {pair.i0.data(), w}, {pair.i1.data(), w}, {ux.data(), w},
                     {uy.data(), w}, {nullptr, w});
  // Recompute the chain from the warped image on full planes.
  std::vector<float> avg(w * h), it(w * h);
  dis::warpAverageDifference({pair.i0.data(), w}, {pair.i1.data(), w}, {ux.data(), w},
                             {uy.data(), w}, w, h, avg.data(), it.data(), w);
  auto dx = [&](const std::vector<float>& p) {
    std::vector<float> o(w * h);
    for (int y = 0; y < h; ++y) dis::derivativeX(&p[y * w], w, &o[y * w]);
    return o;
  };
  auto dy = [&](const std::vector<float>& p) {
    std::vector<float> o(w * h);
    for (int y = 0; y < h; ++y) dis::derivativeY(p.data(), w, y, h, w, &o[y * w]);
    return o;
  };
  const std::vector<float> ix = dx(avg), iy = dy(avg);
  // Same order as planes 0 to 7; the mixed derivative is the vertical derivative of ix. Exact
  // equality is possible because both sides go through the same derivative and warp routines.
  const std::vector<float> expected[] = {ix, iy, it, dx(ix), dy(ix), dy(iy), dx(it), dy(it)};
  for (int q = 0; q < 8; ++q) EXPECT_EQ(merged(ws.planes[q], ws.g), expected[q]) << "image " << q;
  EXPECT_EQ(merged(ws.planes[8], ws.g), ux);   // U0
  EXPECT_EQ(merged(ws.planes[10], ws.g), ux);  // U
  // Increments, coefficients and link weights must start at 0 with their border cells included;
  // the NaN fill of the Workspace exposes any cell left out.
  for (int q = 12; q < 21; ++q) {
    for (int c = 0; c < 2; ++c) {
      for (int r = 0; r < ws.g.rows(); ++r) {
        for (int col = 0; col < ws.g.cols(); ++col) {
          ASSERT_EQ(ws.planes[q].p.half[c].row(r)[col], 0.0f) << "plane " << q << " not cleared";
        }
      }
    }
  }
}

TEST(RefineSolve, IdenticalFramesKeepAZeroFlowZero) {
  for (int w : {1, 9, 16}) {
    const int h = 7;
    Pair pair(w, h, 0.0, 0.0);
    std::vector<float> ux(w * h, 0.0f), uy(w * h, 0.0f);
    Workspace ws(w, h, false);
    // i0 is passed twice because the i1 of this Pair is still slightly rotated. Equal frames give
    // a zero temporal difference, so all right-hand sides are 0 and the flow can be compared
    // exactly.
    dis::refinePrepare(ws.v, ws.s, {pair.i0.data(), w}, {pair.i0.data(), w}, {ux.data(), w},
                       {uy.data(), w}, {nullptr, w});
    dis::refineSolve(ws.v, defaultParams());
    for (float f : merged(ws.planes[10], ws.g)) EXPECT_EQ(f, 0.0f) << w;
    for (float f : merged(ws.planes[11], ws.g)) EXPECT_EQ(f, 0.0f) << w;
  }
}

// Each stripe of a stage writes only its own rows of its own colour; together the stripes of
// one colour write every row of that colour once.
TEST(RefineStripes, EachRowOfAColourBelongsToOneStripe) {
  // Heights below, at and above the 8 parts used in the owner formula at the end, with and without
  // a remainder.
  for (int h : {1, 5, 8, 9, 17, 30}) {
    const int w = 9;
    Pair pair(w, h, 0.7, 0.2);
    std::vector<float> ux(w * h, 0.25f), uy(w * h, -0.5f);
    Workspace ws(w, h, false);
    dis::refinePrepare(ws.v, ws.s, {pair.i0.data(), w}, {pair.i1.data(), w}, {ux.data(), w},
                       {uy.data(), w}, {nullptr, w});
    const dis::RefineConstants k = dis::refineConstants(defaultParams());
    for (int colour : {kRed, kBlack}) {
      // The data term supplies non-zero right-hand sides. Without them the sweep would leave the
      // zero increments as they are and no written row could be detected.
      dis::DataTermBody{&ws.v, colour, k}(0, dis::kRefineStripes);
    }
    const std::vector<Halves> before = ws.planes;
    for (int colour : {kRed, kBlack}) {
      std::vector<int> owner(h, -1);
      for (int stripe = 0; stripe < dis::kRefineStripes; ++stripe) {
        // Every stripe starts from the same state, so any difference from the snapshot was made by
        // that stripe alone.
        ws.planes = before;
        for (int i = 0; i < 21; ++i) {
          CheckerPlane* dst[] = {&ws.v.ix,  &ws.v.iy,  &ws.v.it,  &ws.v.ixx, &ws.v.ixy, &ws.v.iyy,
                                 &ws.v.ixt, &ws.v.iyt, &ws.v.u0,  &ws.v.v0,  &ws.v.u,   &ws.v.v,
                                 &ws.v.du,  &ws.v.dv,  &ws.v.a11, &ws.v.a12, &ws.v.a22, &ws.v.b1,
                                 &ws.v.b2,  &ws.v.wh,  &ws.v.wv};
          // The copy also brought over the pointers stored in the snapshot. They are set to the
          // buffers of ws.planes again before the views are refreshed, so the sweep works on the
          // memory compared below.
          ws.planes[i].p.half[0].data = ws.planes[i].mem[0].data();
          ws.planes[i].p.half[1].data = ws.planes[i].mem[1].data();
          *dst[i] = ws.planes[i].p;
        }
        dis::SorBody{&ws.v, colour, k}(stripe, stripe + 1);
        for (int c = 0; c < 2; ++c) {
          const int32_t step = ws.planes[12].p.half[c].step;
          for (int r = 0; r < ws.g.rows(); ++r) {
            // Only the du plane is compared, border columns included and step padding left out.
            // Bytes are compared, so even the smallest change counts.
            const bool changed =
                std::memcmp(ws.planes[12].mem[c].data() + r * step,
                            before[12].mem[c].data() + r * step, sizeof(float) * ws.g.cols()) != 0;
            if (!changed) continue;
            ASSERT_EQ(c, colour) << "stripe " << stripe << " wrote the other colour";
            // Rows 0 and h + 1 are border rows, which a sweep must not touch.
            ASSERT_GE(r, 1);
            ASSERT_LE(r, h);
            EXPECT_EQ(owner[r - 1], -1) << "row " << r - 1 << " written by two stripes";
            owner[r - 1] = stripe;
          }
        }
      }
      for (int y = 0; y < h; ++y) {
        if (ws.g.count(colour, y) == 0) continue;
        // Stripes take ceil(h / 8) consecutive rows. For h = 17 that is 3, so row 16 belongs to
        // stripe 5 and the stripes after it are empty.
        EXPECT_EQ(owner[y], y / ((h + 7) / 8)) << "h=" << h << " row " << y;
      }
    }
  }
}

}  // namespace
