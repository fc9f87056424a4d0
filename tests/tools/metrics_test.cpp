#include "metrics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using nerktool::PlanarFrame;
using nerktool::SemiPlanarFrame;

PlanarFrame flat(int w, int h, int depth, uint16_t value) {
  PlanarFrame f;
  f.allocate(w, h, depth);
  std::fill(f.y.begin(), f.y.end(), value);
  std::fill(f.u.begin(), f.u.end(), value);
  std::fill(f.v.begin(), f.v.end(), value);
  return f;
}

TEST(Metrics, PsnrMatchesHandComputedValues) {
  // Errors 0, 2, 0, -4: SSE 20, MSE 5; 10 log10(255^2 / 5) = 41.1411 dB.
  const uint16_t a[] = {10, 20, 30, 40};
  const uint16_t b[] = {10, 22, 30, 36};
  EXPECT_NEAR(nerktool::psnr(a, b, 4, 255), 41.1411, 1e-4);
  EXPECT_TRUE(std::isinf(nerktool::psnr(a, a, 4, 255)));
  EXPECT_TRUE(std::isnan(nerktool::psnr(a, b, 0, 255)));

  // 10-bit 2x2 frame: luma one error of 1023 over 4 samples (MSE 1023^2 / 4: 6.0206 dB);
  // chroma U off by 3, V exact, taken together: MSE 4.5, 53.6654 dB.
  PlanarFrame x = flat(2, 2, 10, 500), y = flat(2, 2, 10, 500);
  x.y[0] = 0;
  y.y[0] = 1023;
  y.u[0] = 503;
  EXPECT_NEAR(nerktool::lumaPsnr(x, y), 6.0206, 1e-4);
  EXPECT_NEAR(nerktool::chromaPsnr(x, y), 53.6654, 1e-4);

  // Semi-planar 16-bit frames are measured against 65535: an error of 256 everywhere is
  // 20 log10(65535 / 256) = 48.1647 dB.
  SemiPlanarFrame s, t;
  s.allocate(4, 2, true);
  t.allocate(4, 2, true);
  std::fill(t.y.begin(), t.y.end(), 256);
  EXPECT_NEAR(nerktool::lumaPsnr(s, t), 48.1647, 1e-4);
  EXPECT_TRUE(std::isinf(nerktool::chromaPsnr(s, t)));
}

TEST(Metrics, SsimOfHandComputedCases) {
  // Flat 100 against flat 110 in 8 bits: every window has no variance, so SSIM is
  // (2*100*110 + C1) / (100^2 + 110^2 + C1) with C1 = 6.5025: 0.995476, with and without the
  // sliding window.
  for (int side : {4, 32}) {
    EXPECT_NEAR(nerktool::lumaSsim(flat(side, side, 8, 100), flat(side, side, 8, 110)), 0.995476,
                1e-6)
        << side;
  }
  PlanarFrame a = flat(40, 30, 8, 0);
  for (size_t i = 0; i < a.y.size(); ++i) a.y[i] = static_cast<uint16_t>((i * 73) % 251);
  EXPECT_DOUBLE_EQ(nerktool::lumaSsim(a, a), 1.0);
  // Stronger distortion scores lower.
  PlanarFrame mild = a, strong = a;
  for (size_t i = 0; i < a.y.size(); ++i) {
    const int d = (i % 3 == 0) ? 1 : -1;
    mild.y[i] = static_cast<uint16_t>(std::clamp(a.y[i] + 4 * d, 0, 255));
    strong.y[i] = static_cast<uint16_t>(std::clamp(a.y[i] + 40 * d, 0, 255));
  }
  const double sMild = nerktool::lumaSsim(a, mild), sStrong = nerktool::lumaSsim(a, strong);
  EXPECT_LT(sMild, 1.0);
  EXPECT_LT(sStrong, sMild);
  EXPECT_GT(sStrong, -1.0);
  // An inverted picture is anti-correlated.
  PlanarFrame inv = a;
  for (auto& s : inv.y) s = static_cast<uint16_t>(255 - s);
  EXPECT_LT(nerktool::lumaSsim(a, inv), 0.0);
}

TEST(Metrics, SsimOfKnownVarianceAndCovariance) {
  // a = 10 + 5 s and b = 20 + 10 s with s = +1, -1 in alternate columns: means 10 and 20,
  // variances 25 and 100, covariance 50. With C1 = (0.01 * 255)^2 = 6.5025 and
  // C2 = (0.03 * 255)^2 = 58.5225, SSIM = ((2*10*20 + C1) (2*50 + C2)) /
  // ((10^2 + 20^2 + C1) (25 + 100 + C2)) = 0.693239; C1 from 0.02 gives 0.699564, C2 from 0.02
  // 0.669701. The 11-tap Gaussian's alternating sum is 1.4e-4, so every sliding window sees
  // these moments to within 2e-8: the windowed and the whole-plane measure agree.
  for (int side : {2, 32}) {
    PlanarFrame a = flat(side, side, 8, 0), b = flat(side, side, 8, 0);
    for (size_t i = 0; i < a.y.size(); ++i) {
      const int s = (i % side) % 2 == 0 ? 1 : -1;
      a.y[i] = static_cast<uint16_t>(10 + 5 * s);
      b.y[i] = static_cast<uint16_t>(20 + 10 * s);
    }
    EXPECT_NEAR(nerktool::lumaSsim(a, b), 0.693239, 1e-6) << side;
  }
}

TEST(Metrics, MismatchedFramesGiveNaN) {
  EXPECT_TRUE(std::isnan(nerktool::lumaPsnr(flat(4, 4, 8, 1), flat(4, 2, 8, 1))));
  EXPECT_TRUE(std::isnan(nerktool::chromaPsnr(flat(4, 4, 8, 1), flat(4, 4, 10, 1))));
  EXPECT_TRUE(std::isnan(nerktool::lumaSsim(flat(4, 4, 8, 1), flat(6, 4, 8, 1))));
}

}  // namespace
