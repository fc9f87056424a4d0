#include "dis_global_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dis_cpu_clones.h"
#include "dis_stripes.h"

namespace {

// Solves the symmetric 3 x 3 system m x = b by Cramer's rule; false when it is singular.
bool solve3(const double m[3][3], const double b[3], double x[3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (std::fabs(det) < 1e-9) return false;
  for (int c = 0; c < 3; ++c) {
    double t[3][3];
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) t[r][k] = k == c ? b[r] : m[r][k];
    }
    x[c] = (t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
            t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
            t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0])) /
           det;
  }
  return true;
}

float at(const druImage& p, int32_t x, int32_t y) {
  return reinterpret_cast<const float*>(p.data[0] + static_cast<int64_t>(y) * p.stride[0])[x];
}

// Threads of `pool` that may take part in forBlocks.
int32_t threadsOf(const dis::WorkerPool* pool) { return pool != nullptr ? pool->threads() : 1; }

// Calls f(t, b) for every block b in [0, blocks), t being the index of the thread of `pool`
// that takes it (0: the calling thread).
template <typename F>
void forBlocks(dis::WorkerPool* pool, size_t blocks, F&& f) {
  if (threadsOf(pool) <= 1 || blocks <= 1) {
    for (size_t b = 0; b < blocks; ++b) f(0, b);
    return;
  }
  dis::forEachStripe(pool, static_cast<int32_t>(blocks),
                     [&](int32_t b, int32_t t) { f(t, static_cast<size_t>(b)); });
}

inline uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

}  // namespace

// The grid points of one fit: columns and rows at step, 2 step, ... short of the far margin.
struct GlobalMotionFit::Grid {
  const druImage& flowX;
  const druImage& flowY;
  int32_t columns;
};

void GlobalMotionFit::reserve(int32_t width, int32_t height, int32_t step) {
  step_ = std::max(step, 1);
  const size_t n = static_cast<size_t>(std::max(width / step_, 0) + 1) *
                   static_cast<size_t>(std::max(height / step_, 0) + 1);
  for (auto* v : {&x_, &y_, &u_, &v_, &residual_, &scratch_}) v->assign(n, 0.0f);
  sums_.assign(kSums * ((n + kBlockPoints - 1) / kBlockPoints), 0.0);
  histogram_.assign(static_cast<size_t>(kBins) * dis::WorkerPool::kMaxThreads, 0);
}

void GlobalMotionFit::gather(const Grid& g, size_t block) {
  const size_t end = std::min(n_, (block + 1) * kBlockPoints);
  float* __restrict xs = x_.data();
  float* __restrict ys = y_.data();
  float* __restrict us = u_.data();
  float* __restrict vs = v_.data();
  const auto columns = static_cast<size_t>(g.columns);
  for (size_t i = block * kBlockPoints; i < end; ++i) {
    const int32_t x = step_ * (1 + static_cast<int32_t>(i % columns));
    const int32_t y = step_ * (1 + static_cast<int32_t>(i / columns));
    xs[i] = static_cast<float>(x);
    ys[i] = static_cast<float>(y);
    us[i] = at(g.flowX, x, y);
    vs[i] = at(g.flowY, x, y);
  }
}

namespace {

// Four points at a time, in the compiler's generic vectors (one AVX2 register, two SSE2 or NEON
// ones): point i of a block adds to lane i % 4 of each sum, and the lanes are added pairwise at
// the end, the same operations in the same order on every target.
using Double4 = double __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));
using Mask4 = int64_t __attribute__((vector_size(32)));
constexpr size_t kLanes = 4;

}  // namespace

DIS_CPU_CLONES void GlobalMotionFit::blockSums(size_t block, double scale, double cx, double cy) {
  const size_t begin = block * kBlockPoints, end = std::min(n_, begin + kBlockPoints);
  // Past the last point the lanes read zero distances and coordinates of no weight.
  // Past the last point the lanes read zeros and weigh nothing. Vectors are kept to locals:
  // the helpers that would pass them have no stable ABI across the built targets.
  Float4 f[5];
  const float* src[] = {x_.data(), y_.data(), u_.data(), v_.data(), residual_.data()};
  const double reach = 4.685 * scale;
  const Double4 one = {1, 1, 1, 1};
  Double4 s[kSums] = {};
  const Mask4 all = {-1, -1, -1, -1};
  Mask4 live = all;
  for (size_t i = begin; i < end; i += kLanes) {
    if (i + kLanes <= end) {
      for (int32_t k = 0; k < 5; ++k) std::memcpy(&f[k], src[k] + i, sizeof f[k]);
    } else {
      const size_t n = end - i;
      for (int32_t k = 0; k < 5; ++k) {
        float lanes[kLanes] = {};
        std::memcpy(lanes, src[k] + i, n * sizeof(float));
        std::memcpy(&f[k], lanes, sizeof lanes);
      }
      for (size_t l = n; l < kLanes; ++l) live[l] = 0;
    }
    // Tukey's biweight on the distance from the current fit, 4.685 robust scales wide; with no
    // scale yet every point weighs 1.
    Double4 w = one;
    if (scale > 0) {
      const Double4 r = __builtin_convertvector(f[4], Double4) / reach;
      const Double4 q = (one - r * r) * (one - r * r);
      w = reinterpret_cast<Double4>(reinterpret_cast<Mask4>(q) & (r < one));
    }
    w = reinterpret_cast<Double4>(reinterpret_cast<Mask4>(w) & live);
    const Double4 dx = __builtin_convertvector(f[0], Double4) - cx;
    const Double4 dy = __builtin_convertvector(f[1], Double4) - cy;
    const Double4 pu = __builtin_convertvector(f[2], Double4);
    const Double4 pv = __builtin_convertvector(f[3], Double4);
    const Double4 wx = w * dx, wy = w * dy;
    s[kM00] += w;
    s[kM01] += wx;
    s[kM02] += wy;
    s[kM11] += wx * dx;
    s[kM12] += wx * dy;
    s[kM22] += wy * dy;
    s[kU0] += w * pu;
    s[kU1] += wx * pu;
    s[kU2] += wy * pu;
    s[kV0] += w * pv;
    s[kV1] += wx * pv;
    s[kV2] += wy * pv;
  }
  double* out = sums_.data() + block * kSums;
  for (int32_t k = 0; k < kSums; ++k) out[k] = (s[k][0] + s[k][1]) + (s[k][2] + s[k][3]);
}

DIS_CPU_CLONES void GlobalMotionFit::blockResiduals(size_t block, const double pu[3],
                                                    const double pv[3], double cx, double cy,
                                                    uint32_t* histogram) {
  const size_t begin = block * kBlockPoints, end = std::min(n_, begin + kBlockPoints);
  const float* __restrict xs = x_.data();
  const float* __restrict ys = y_.data();
  const float* __restrict us = u_.data();
  const float* __restrict vs = v_.data();
  float* __restrict rs = residual_.data();
  const double u0 = pu[0], u1 = pu[1], u2 = pu[2], v0 = pv[0], v1 = pv[1], v2 = pv[2];
  for (size_t i = begin; i < end; ++i) {
    const double dx = xs[i] - cx, dy = ys[i] - cy;
    const double ru = us[i] - (u0 + u1 * dx + u2 * dy);
    const double rv = vs[i] - (v0 + v1 * dx + v2 * dy);
    rs[i] = static_cast<float>(std::sqrt(ru * ru + rv * rv));
  }
  // The distances are not negative (a NaN counts by its magnitude bits): their bits order as
  // they do.
  for (size_t i = begin; i < end; ++i) ++histogram[(bitsOf(rs[i]) & 0x7FFFFFFFu) >> kBinShift];
}

float GlobalMotionFit::medianResidual(int32_t threads) {
  // Rank n / 2 of the distances, as std::nth_element would place it.
  const size_t rank = n_ / 2;
  size_t below = 0;
  uint32_t bin = 0;
  for (; bin < static_cast<uint32_t>(kBins); ++bin) {
    size_t count = 0;
    for (int32_t t = 0; t < threads; ++t) count += histogram_[static_cast<size_t>(t) * kBins + bin];
    if (below + count > rank) break;
    below += count;
  }
  size_t m = 0;
  for (size_t i = 0; i < n_; ++i) {
    scratch_[m] = residual_[i];
    m += ((bitsOf(residual_[i]) & 0x7FFFFFFFu) >> kBinShift) == bin ? 1 : 0;
  }
  const auto mid = scratch_.begin() + static_cast<std::ptrdiff_t>(rank - below);
  std::nth_element(scratch_.begin(), mid, scratch_.begin() + static_cast<std::ptrdiff_t>(m));
  return *mid;
}

GlobalMotion GlobalMotionFit::fit(const druImage& flowX, const druImage& flowY, int32_t width,
                                  int32_t height, dis::WorkerPool* pool) {
  GlobalMotion g;
  if (flowX.data[0] == nullptr || flowY.data[0] == nullptr) return g;
  width = std::min({width, flowX.width, flowY.width});
  height = std::min({height, flowX.height, flowY.height});
  // Grid points x = step, 2 step, ... < width - step, likewise y; row by row, as many as the
  // tables hold.
  const int32_t columns = std::max((width - step_ - 1) / step_, 0);
  const int32_t rows = std::max((height - step_ - 1) / step_, 0);
  n_ = std::min(x_.size(), static_cast<size_t>(columns) * static_cast<size_t>(rows));
  if (n_ < 12) return g;
  const size_t blocks = (n_ + kBlockPoints - 1) / kBlockPoints;
  const Grid grid{flowX, flowY, columns};
  // Coordinates about the centre keep the normal equations well conditioned.
  const double cx = width * 0.5, cy = height * 0.5;
  double scale = 0;  // 0: plain least squares in the first round
  double pu[3] = {0, 0, 0}, pv[3] = {0, 0, 0};
  for (int32_t round = 0; round < kRounds; ++round) {
    forBlocks(pool, blocks, [&](int32_t, size_t b) {
      if (round == 0) gather(grid, b);
      blockSums(b, scale, cx, cy);
    });
    double s[kSums] = {};
    for (size_t b = 0; b < blocks; ++b) {
      for (int32_t k = 0; k < kSums; ++k) s[k] += sums_[b * kSums + static_cast<size_t>(k)];
    }
    const double m[3][3] = {
        {s[kM00], s[kM01], s[kM02]}, {s[kM01], s[kM11], s[kM12]}, {s[kM02], s[kM12], s[kM22]}};
    const double bu[3] = {s[kU0], s[kU1], s[kU2]}, bv[3] = {s[kV0], s[kV1], s[kV2]};
    if (s[kM00] < 12 || !solve3(m, bu, pu) || !solve3(m, bv, pv)) return g;
    if (round + 1 == kRounds) break;  // the last round's fit is the result
    const int32_t threads = blocks > 1 ? threadsOf(pool) : 1;
    std::fill(histogram_.begin(), histogram_.begin() + static_cast<std::ptrdiff_t>(threads) * kBins,
              0u);
    forBlocks(pool, blocks, [&](int32_t t, size_t b) {
      blockResiduals(b, pu, pv, cx, cy, histogram_.data() + static_cast<size_t>(t) * kBins);
    });
    // Robust scale: the median distance, kept from collapsing on a perfect fit.
    scale = std::max(1.4826 * medianResidual(threads), 0.05);
  }
  g.a[0] = static_cast<float>(pu[0] - pu[1] * cx - pu[2] * cy);
  g.a[1] = static_cast<float>(pu[1]);
  g.a[2] = static_cast<float>(pu[2]);
  g.a[3] = static_cast<float>(pv[0] - pv[1] * cx - pv[2] * cy);
  g.a[4] = static_cast<float>(pv[1]);
  g.a[5] = static_cast<float>(pv[2]);
  g.valid = true;
  return g;
}
