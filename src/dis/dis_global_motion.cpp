#include "dis_global_motion.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

void GlobalMotionFit::reserve(int32_t width, int32_t height, int32_t step) {
  step_ = std::max(step, 1);
  const size_t n = static_cast<size_t>(std::max(width / step_, 0) + 1) *
                   static_cast<size_t>(std::max(height / step_, 0) + 1);
  for (auto* v : {&x_, &y_, &u_, &v_, &residual_, &scratch_}) v->assign(n, 0.0f);
}

GlobalMotion GlobalMotionFit::fit(const druImage& flowX, const druImage& flowY, int32_t width,
                                  int32_t height) {
  GlobalMotion g;
  if (flowX.data[0] == nullptr || flowY.data[0] == nullptr) return g;
  width = std::min({width, flowX.width, flowY.width});
  height = std::min({height, flowX.height, flowY.height});
  size_t n = 0;
  for (int32_t y = step_; y < height - step_ && n < x_.size(); y += step_) {
    for (int32_t x = step_; x < width - step_ && n < x_.size(); x += step_) {
      x_[n] = static_cast<float>(x);
      y_[n] = static_cast<float>(y);
      u_[n] = at(flowX, x, y);
      v_[n] = at(flowY, x, y);
      ++n;
    }
  }
  if (n < 12) return g;
  // Coordinates about the centre keep the normal equations well conditioned.
  const double cx = width * 0.5, cy = height * 0.5;
  std::fill(residual_.begin(), residual_.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
  double scale = 0;  // 0: plain least squares in the first round
  double pu[3] = {0, 0, 0}, pv[3] = {0, 0, 0};
  for (int32_t round = 0; round < kRounds; ++round) {
    double m[3][3] = {}, bu[3] = {}, bv[3] = {};
    double weightSum = 0;
    for (size_t i = 0; i < n; ++i) {
      // Tukey's biweight on the distance from the current fit, 4.685 robust scales wide.
      double w = 1.0;
      if (scale > 0) {
        const double r = residual_[i] / (4.685 * scale);
        w = r < 1.0 ? (1 - r * r) * (1 - r * r) : 0.0;
      }
      if (w <= 0) continue;
      const double f[3] = {1.0, x_[i] - cx, y_[i] - cy};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[r][c] += w * f[r] * f[c];
        bu[r] += w * f[r] * u_[i];
        bv[r] += w * f[r] * v_[i];
      }
      weightSum += w;
    }
    if (weightSum < 12 || !solve3(m, bu, pu) || !solve3(m, bv, pv)) return g;
    for (size_t i = 0; i < n; ++i) {
      const double dx = x_[i] - cx, dy = y_[i] - cy;
      const double ru = u_[i] - (pu[0] + pu[1] * dx + pu[2] * dy);
      const double rv = v_[i] - (pv[0] + pv[1] * dx + pv[2] * dy);
      residual_[i] = static_cast<float>(std::sqrt(ru * ru + rv * rv));
      scratch_[i] = residual_[i];
    }
    // Robust scale: the median distance, kept from collapsing on a perfect fit.
    const auto mid = scratch_.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(scratch_.begin(), mid, scratch_.begin() + static_cast<std::ptrdiff_t>(n));
    scale = std::max(1.4826 * *mid, 0.05);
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
