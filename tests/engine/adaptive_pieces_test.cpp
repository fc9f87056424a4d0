// CPU pieces of the noise-adaptive mode: the noise estimate, the global motion fit, the
// caller's sigma in the reserved bytes and the thresholds derived from a sigma.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dis_global_motion.h"
#include "frame_rows.h"
#include "halve_noise_rows.h"
#include "noise_estimate.h"
#include "tnr_adaptive.h"

namespace {

// A frame of width x height on the 8-bit scale from scene(x, y) plus Gaussian noise of sigma.
template <typename T>
std::vector<T> noisyFrame(int32_t w, int32_t h, double full, double sigma, uint32_t seed,
                          double (*scene)(int32_t, int32_t)) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<T> f(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const double v = std::min(255.0, std::max(0.0, scene(x, y) + noise(rng)));
      f[static_cast<size_t>(y) * w + x] = static_cast<T>(std::lround(v / 255.0 * full));
    }
  }
  return f;
}

double flat(int32_t, int32_t) { return 120.0; }
double ramp(int32_t x, int32_t y) { return 30.0 + 0.3 * x + 0.2 * y; }
// A ramp whose right half is clipped to white.
double clipped(int32_t x, int32_t y) { return x < 240 ? ramp(x, y) : 255.0; }
// Strong fine texture on three quarters of the frame, a smooth ramp on the rest.
double textured(int32_t x, int32_t y) {
  if (x < 240 && y < 180) return ramp(x, y);
  return 128.0 + 60.0 * (((x ^ y) & 1) != 0 ? 1.0 : -1.0) * std::sin(0.37 * x + 0.11 * y);
}

// The estimate of a w x h frame with row step `step`, halved into a plane of its own.
template <typename T>
float estimateOf(NoiseEstimator& est, const T* f, int32_t step, int32_t w, int32_t h) {
  std::vector<uint8_t> halved(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2) + 1);
  const int32_t hs = (w + 1) / 2;
  if constexpr (sizeof(T) == 2) {
    est.halveU16(f, step, w, h, halved.data(), hs);
  } else {
    est.halveU8(f, step, w, h, halved.data(), hs);
  }
  return est.estimate(w, h, sizeof(T) == 2);
}

// The fused pass halves exactly as the frame row routine does and sums each whole block as a
// direct loop over the frame does, on sizes with partial blocks, odd widths and row counts.
template <typename T>
void checkHalveNoise(int32_t w, int32_t h, uint32_t seed) {
  SCOPED_TRACE(testing::Message() << w << "x" << h << " " << 8 * sizeof(T) << "-bit");
  std::mt19937 rng(seed);
  const int32_t step = w + 3;
  std::vector<T> src(static_cast<size_t>(step) * h);
  for (T& v : src) v = static_cast<T>(rng());
  const int32_t hw = (w + 1) / 2, hh = (h + 1) / 2, bx = w / 16, by = h / 16;
  std::vector<uint8_t> want(static_cast<size_t>(hw) * hh), got(want.size() + 1, 0xa5);
  std::vector<uint64_t> energy(static_cast<size_t>(bx) * by + 1, 7);
  std::vector<uint32_t> level(energy.size(), 7);
  std::vector<int32_t> scratch(static_cast<size_t>(2 * (w / 2)));
  const halve_noise::NoiseBlocks blocks{energy.data(), level.data(), scratch.data()};
  if constexpr (sizeof(T) == 2) {
    frame_rows::ref::halveRowsU16(src.data(), step, want.data(), hw, w, h);
    halve_noise::halveNoiseRowsU16(src.data(), step, got.data(), hw, w, h, blocks);
  } else {
    frame_rows::ref::halveRowsU8(src.data(), step, want.data(), hw, w, h);
    halve_noise::halveNoiseRowsU8(src.data(), step, got.data(), hw, w, h, blocks);
  }
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
  EXPECT_EQ(got.back(), 0xa5);   // nothing written past the plane
  EXPECT_EQ(energy.back(), 7u);  // nor past the blocks
  // Ranges cut at multiples of 8 halved rows, run last first with scratch rows of their own,
  // write the same plane and sums.
  std::vector<int32_t> cuts = {0};
  while (cuts.back() < hh) cuts.push_back(cuts.back() + 8 * static_cast<int32_t>(1 + rng() % 3));
  std::vector<uint8_t> striped(got.size(), 0x5a);
  std::vector<uint64_t> stripedEnergy(energy.size(), 7);
  std::vector<uint32_t> stripedLevel(energy.size(), 7);
  for (size_t i = cuts.size() - 1; i-- > 0;) {
    std::vector<int32_t> own(scratch.size(), -1);
    const halve_noise::NoiseBlocks part{stripedEnergy.data(), stripedLevel.data(), own.data()};
    if constexpr (sizeof(T) == 2) {
      halve_noise::halveNoiseRowsU16(src.data(), step, striped.data(), hw, w, h, part, cuts[i],
                                     cuts[i + 1]);
    } else {
      halve_noise::halveNoiseRowsU8(src.data(), step, striped.data(), hw, w, h, part, cuts[i],
                                    cuts[i + 1]);
    }
  }
  EXPECT_TRUE(std::equal(want.begin(), want.end(), striped.begin())) << "stripes";
  EXPECT_EQ(striped.back(), 0x5a);
  EXPECT_EQ(stripedEnergy, energy);
  EXPECT_EQ(stripedLevel, level);
  const int shift = sizeof(T) == 2 ? 4 : 0;
  for (int32_t j = 0; j < by; ++j) {
    for (int32_t i = 0; i < bx; ++i) {
      uint64_t e = 0;
      uint32_t l = 0;
      for (int32_t y = 16 * j; y < 16 * j + 16; y += 2) {
        for (int32_t x = 16 * i; x < 16 * i + 16; x += 2) {
          auto at = [&](int32_t xx, int32_t yy) {
            return int64_t{src[static_cast<size_t>(yy) * step + xx] >> shift};
          };
          const int64_t d = at(x, y) - at(x + 1, y) - at(x, y + 1) + at(x + 1, y + 1);
          e += static_cast<uint64_t>(d * d);
          l += static_cast<uint32_t>(at(x, y) + at(x + 1, y) + at(x, y + 1) + at(x + 1, y + 1));
        }
      }
      ASSERT_EQ(energy[static_cast<size_t>(j) * bx + i], e) << "block " << i << " " << j;
      ASSERT_EQ(level[static_cast<size_t>(j) * bx + i], l) << "block " << i << " " << j;
    }
  }
}

TEST(HalveNoiseRows, HalvesAsTheRowRoutineAndSumsEveryWholeBlock) {
  const int32_t sizes[][2] = {{64, 48}, {1, 1},    {15, 17},  {33, 31},
                              {97, 50}, {160, 33}, {50, 131}, {32, 16}};
  for (const auto& s : sizes) {
    checkHalveNoise<uint8_t>(s[0], s[1], 5);
    checkHalveNoise<uint16_t>(s[0], s[1], 6);
  }
}

TEST(HalveNoiseRows, NullBlocksOnlyHalve) {
  std::vector<uint8_t> src(32 * 32, 9), out(16 * 16, 0);
  halve_noise::halveNoiseRowsU8(src.data(), 32, out.data(), 16, 32, 32, {});
  EXPECT_EQ(out, std::vector<uint8_t>(16 * 16, 9));
}

TEST(NoiseEstimate, ReadsTheNoiseSigmaOfFlatRampAndMostlyTexturedFrames) {
  struct Case {
    double (*scene)(int32_t, int32_t);
    double sigma;
    bool sixteenBit;
  };
  const Case cases[] = {{flat, 2.0, true},  {flat, 0.6, true},   {flat, 0.3, true},
                        {ramp, 3.5, true},  {ramp, 0.6, true},   {textured, 2.0, true},
                        {flat, 2.0, false}, {flat, 0.6, false},  {ramp, 5.0, false},
                        {ramp, 0.6, false}, {clipped, 2.0, true}};
  constexpr int32_t kW = 480, kH = 320;
  NoiseEstimator est;
  est.reserve(kW, kH);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << (c.sixteenBit ? " 16" : " 8"));
    float got = 0;
    if (c.sixteenBit) {
      auto f = noisyFrame<uint16_t>(kW, kH, 65535.0, c.sigma, 3, c.scene);
      got = estimateOf(est, f.data(), kW, kW, kH);
    } else {
      auto f = noisyFrame<uint8_t>(kW, kH, 255.0, c.sigma, 3, c.scene);
      got = estimateOf(est, f.data(), kW, kW, kH);
    }
    // 8-bit samples add their rounding (1/12 of a level squared) to the noise.
    const double want = c.sixteenBit ? c.sigma : std::sqrt(c.sigma * c.sigma + 1.0 / 12.0);
    EXPECT_NEAR(got, want, 0.1 * want);
  }
}

// Noise that grows with the level: dark on the left half (sigma 0.5), bright on the right
// (sigma 2.5), so the frame's rms is about 1.8. One quantile over the frame reads the dark half;
// the banded estimate reads the rms. A frame of one level gives the same reading either way.
TEST(NoiseEstimate, BandsReadSignalDependentNoiseAsTheFrameRms) {
  constexpr int32_t kW = 480, kH = 320;
  std::mt19937 rng(11);
  std::normal_distribution<double> unit(0.0, 1.0);
  std::vector<uint16_t> f(static_cast<size_t>(kW) * kH);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const bool bright = x >= kW / 2;
      const double v = (bright ? 200.0 : 40.0) + (bright ? 2.5 : 0.5) * unit(rng);
      f[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>(std::lround(v / 255.0 * 65535.0));
    }
  }
  NoiseEstimator est;
  est.reserve(kW, kH);
  std::vector<uint8_t> halved(static_cast<size_t>(kW / 2) * (kH / 2));
  ASSERT_TRUE(est.halveU16(f.data(), kW, kW, kH, halved.data(), kW / 2));
  const double rms = std::sqrt((0.5 * 0.5 + 2.5 * 2.5) / 2);
  EXPECT_NEAR(est.estimate(kW, kH, true, 1), 0.5, 0.1);
  EXPECT_NEAR(est.estimate(kW, kH, true, 8), rms, 0.1 * rms);
  // Reading the tables again gives the same value (the estimate keeps the block sums intact).
  EXPECT_NEAR(est.estimate(kW, kH, true, 8), rms, 0.1 * rms);
  for (int32_t bands : {2, 8, 16, 40}) {
    SCOPED_TRACE(bands);
    auto flatFrame = noisyFrame<uint16_t>(kW, kH, 65535.0, 2.0, 3, flat);
    ASSERT_TRUE(est.halveU16(flatFrame.data(), kW, kW, kH, halved.data(), kW / 2));
    EXPECT_FLOAT_EQ(est.estimate(kW, kH, true, bands), est.estimate(kW, kH, true, 1));
  }
}

TEST(NoiseEstimate, RefusesFramesItHasNoRoomOrNoBlockFor) {
  NoiseEstimator est;
  std::vector<uint8_t> f(64 * 64, 7);
  std::vector<uint8_t> halved(32 * 64);
  EXPECT_FALSE(est.halveU8(f.data(), 64, 64, 64, halved.data(), 32));  // nothing reserved
  EXPECT_EQ(halved[0], 7);                                             // but halved
  EXPECT_LT(est.estimate(64, 64, false), 0.0f);
  est.reserve(64, 64);
  EXPECT_EQ(estimateOf(est, f.data(), 64, 64, 64), 0.0f);  // a noiseless frame
  std::vector<uint8_t> white(64 * 64, 255);
  EXPECT_LT(estimateOf(est, white.data(), 64, 64, 64), 0.0f);  // clipped throughout
  EXPECT_LT(estimateOf(est, f.data(), 64, 15, 64), 0.0f);      // narrower than a block
  std::vector<uint8_t> tall(64 * 128, 7);
  EXPECT_LT(estimateOf(est, tall.data(), 64, 64, 128), 0.0f);  // larger than reserved
  EXPECT_FALSE(est.halveU8(nullptr, 64, 64, 64, halved.data(), 32));
}

struct FlowPlanes {
  FlowPlanes(int32_t width, int32_t height)
      : w(width), h(height), u(static_cast<size_t>(width) * height), v(u.size()) {}
  druImage view(std::vector<float>& p) {
    druImage d = {};
    d.format = kDruFormatF32;
    d.width = w;
    d.height = h;
    d.data[0] = reinterpret_cast<uint8_t*>(p.data());
    d.stride[0] = w * 4;
    return d;
  }
  int32_t w, h;
  std::vector<float> u, v;
};

TEST(GlobalMotion, RecoversAnAffineMotionDespiteAMovingObjectAndFailedMatches) {
  const float a[6] = {1.25f, 0.004f, -0.002f, -0.5f, 0.001f, 0.003f};
  FlowPlanes f(240, 136);
  std::mt19937 rng(5);
  std::normal_distribution<float> jitter(0.0f, 0.05f);
  std::uniform_real_distribution<float> wild(-6.0f, 6.0f);
  for (int32_t y = 0; y < f.h; ++y) {
    for (int32_t x = 0; x < f.w; ++x) {
      const size_t i = static_cast<size_t>(y) * f.w + x;
      f.u[i] = a[0] + a[1] * x + a[2] * y + jitter(rng);
      f.v[i] = a[3] + a[4] * x + a[5] * y + jitter(rng);
      const bool object = x > 40 && x < 110 && y > 30 && y < 90;  // a quarter of the frame
      if (object) {
        f.u[i] = 4.0f;
        f.v[i] = 2.0f;
      } else if ((rng() & 7) == 0) {
        f.u[i] = wild(rng);
        f.v[i] = wild(rng);
      }
    }
  }
  GlobalMotionFit fit;
  fit.reserve(f.w, f.h, 8);
  const GlobalMotion g = fit.fit(f.view(f.u), f.view(f.v), f.w, f.h);
  ASSERT_TRUE(g.valid);
  // Compared where it matters: the motion at the corners and the centre of the frame.
  for (int32_t y : {0, f.h / 2, f.h - 1}) {
    for (int32_t x : {0, f.w / 2, f.w - 1}) {
      EXPECT_NEAR(g.a[0] + g.a[1] * x + g.a[2] * y, a[0] + a[1] * x + a[2] * y, 0.03);
      EXPECT_NEAR(g.a[3] + g.a[4] * x + g.a[5] * y, a[3] + a[4] * x + a[5] * y, 0.03);
    }
  }
}

// The fit written plainly: one running sum over the points, the median by std::nth_element.
GlobalMotion plainFit(const std::vector<float>& u, const std::vector<float>& v, int32_t w,
                      int32_t h, int32_t step) {
  std::vector<double> px, py, pu, pv;
  for (int32_t y = step; y < h - step; y += step) {
    for (int32_t x = step; x < w - step; x += step) {
      px.push_back(x - w * 0.5);
      py.push_back(y - h * 0.5);
      pu.push_back(u[static_cast<size_t>(y) * w + x]);
      pv.push_back(v[static_cast<size_t>(y) * w + x]);
    }
  }
  const size_t n = px.size();
  std::vector<float> res(n, 0.0f), sorted(n);
  double scale = 0, cu[3] = {}, cv[3] = {};
  for (int32_t round = 0; round < GlobalMotionFit::kRounds; ++round) {
    double m[3][3] = {}, bu[3] = {}, bv[3] = {};
    for (size_t i = 0; i < n; ++i) {
      const double r = scale > 0 ? res[i] / (4.685 * scale) : 0.0;
      const double wt = r < 1.0 ? (1 - r * r) * (1 - r * r) : 0.0;
      const double f[3] = {1.0, px[i], py[i]};
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) m[a][b] += wt * f[a] * f[b];
        bu[a] += wt * f[a] * pu[i];
        bv[a] += wt * f[a] * pv[i];
      }
    }
    // Cramer's rule, as the fit solves.
    auto det = [](const double t[3][3]) {
      return t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
             t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
             t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0]);
    };
    for (int c = 0; c < 3; ++c) {
      double tu[3][3], tv[3][3];
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
          tu[a][b] = b == c ? bu[a] : m[a][b];
          tv[a][b] = b == c ? bv[a] : m[a][b];
        }
      }
      cu[c] = det(tu) / det(m);
      cv[c] = det(tv) / det(m);
    }
    for (size_t i = 0; i < n; ++i) {
      const double ru = pu[i] - (cu[0] + cu[1] * px[i] + cu[2] * py[i]);
      const double rv = pv[i] - (cv[0] + cv[1] * px[i] + cv[2] * py[i]);
      sorted[i] = res[i] = static_cast<float>(std::sqrt(ru * ru + rv * rv));
    }
    std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
    scale = std::max(1.4826 * sorted[n / 2], 0.05);
  }
  GlobalMotion g;
  g.a[0] = static_cast<float>(cu[0] - cu[1] * w * 0.5 - cu[2] * h * 0.5);
  g.a[1] = static_cast<float>(cu[1]);
  g.a[2] = static_cast<float>(cu[2]);
  g.a[3] = static_cast<float>(cv[0] - cv[1] * w * 0.5 - cv[2] * h * 0.5);
  g.a[4] = static_cast<float>(cv[1]);
  g.a[5] = static_cast<float>(cv[2]);
  g.valid = true;
  return g;
}

TEST(GlobalMotion, IsThePlainFitUpToTheOrderOfItsSums) {
  // Fields whose distances from the fit tie often (flows in steps of 1/8), spread over a wide
  // range (a third of the points wild), or are all near zero (an exact motion: the scale floor).
  struct Case {
    const char* name;
    float quantum;
    int32_t wildOneIn;
    float jitter;
  };
  const Case cases[] = {
      {"ties", 0.125f, 5, 0.2f}, {"wild", 0.0f, 3, 0.05f}, {"exact", 0.0f, 0, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowPlanes f(517, 301);
    std::mt19937 rng(3);
    std::normal_distribution<float> jitter(0.0f, std::max(c.jitter, 1e-9f));
    std::uniform_real_distribution<float> wild(-8.0f, 8.0f);
    for (int32_t y = 0; y < f.h; ++y) {
      for (int32_t x = 0; x < f.w; ++x) {
        const size_t i = static_cast<size_t>(y) * f.w + x;
        float u = -0.3f + 0.002f * x + 0.001f * y + (c.jitter > 0 ? jitter(rng) : 0.0f);
        float v = 0.9f - 0.001f * x + 0.003f * y + (c.jitter > 0 ? jitter(rng) : 0.0f);
        if (c.wildOneIn > 0 && rng() % static_cast<uint32_t>(c.wildOneIn) == 0) {
          u = wild(rng);
          v = wild(rng);
        }
        if (c.quantum > 0) {
          u = std::round(u / c.quantum) * c.quantum;
          v = std::round(v / c.quantum) * c.quantum;
        }
        f.u[i] = u;
        f.v[i] = v;
      }
    }
    GlobalMotionFit fit;
    fit.reserve(f.w, f.h, 4);
    const GlobalMotion g = fit.fit(f.view(f.u), f.view(f.v), f.w, f.h);
    const GlobalMotion want = plainFit(f.u, f.v, f.w, f.h, 4);
    ASSERT_TRUE(g.valid);
    // The sums differ in the order of their additions only: within two units in the last place
    // of the floats (a median one rank off moves them by ten).
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(g.a[k], want.a[k], 2.5e-7 * std::fabs(want.a[k])) << "parameter " << k;
    }
  }
}

TEST(GlobalMotion, GivesNoFitForTooSmallOrMissingFields) {
  FlowPlanes f(24, 24);
  GlobalMotionFit fit;
  fit.reserve(f.w, f.h, 8);
  EXPECT_FALSE(fit.fit(f.view(f.u), f.view(f.v), f.w, f.h).valid);
  druImage none = {};
  FlowPlanes big(200, 120);
  fit.reserve(big.w, big.h, 8);
  EXPECT_FALSE(fit.fit(none, big.view(big.v), big.w, big.h).valid);
  EXPECT_TRUE(fit.fit(big.view(big.u), big.view(big.v), big.w, big.h).valid);
}

TEST(CallerSigma, TwoLittleEndianBytesOf256thsOfALevel) {
  struct Case {
    uint8_t b0, b1, b2;
    float want;
  };
  const Case cases[] = {{0, 0, 0, -1.0f},  {0, 0, 9, -1.0f},  {0, 2, 0, 2.0f},
                        {128, 0, 0, 0.5f}, {64, 3, 0, 3.25f}, {255, 255, 0, 65535.0f / 256}};
  for (const Case& c : cases) {
    TnrProcessParam p{0, {c.b0, c.b1, c.b2}, 5};
    EXPECT_EQ(tnrCallerSigma(p), c.want) << int{c.b0} << " " << int{c.b1};
  }
}

TEST(SigmaThresholds, AreTheTuningMultiplesOrTheFixedValues) {
  TnrTuning t = tnrDefaultTuning();
  t.Reg_adapt_high_noise_sigma = 2.0f;
  const TnrThresholds s = tnrSigmaThresholds(t, 2.5f);
  EXPECT_FLOAT_EQ(s.global, t.Reg_adapt_global_thresh_sigma * 2.5f);
  EXPECT_FLOAT_EQ(s.pixel, t.Reg_adapt_pixel_thresh_sigma * 2.5f);
  EXPECT_FLOAT_EQ(s.minCutOff, t.Reg_adapt_min_cut_off_sigma * 2.5f);
  EXPECT_FLOAT_EQ(s.maxCutOff, t.Reg_adapt_max_cut_off_sigma * 2.5f);
  EXPECT_FLOAT_EQ(s.skipCutOff, t.Reg_adapt_skip_cut_off_sigma * 2.5f);
  const TnrThresholds f = tnrFixedThresholds(t);
  EXPECT_EQ(f.global, t.Reg_diff_global_thresh_value);
  EXPECT_EQ(f.pixel, t.Reg_diff_pixel_thresh_value);
  EXPECT_EQ(f.minCutOff, t.Reg_blend_min_cut_off_value);
  EXPECT_EQ(f.maxCutOff, t.Reg_blend_max_cut_off_value);
  EXPECT_EQ(f.skipCutOff, t.Reg_blend_skip_cut_off_value);
  EXPECT_EQ(f.frameCountMax, t.Reg_adapt_frame_count_max);
}

// Below the low-noise sigma the low values hold, above the high-noise one the main values, in
// between the straight line; a negative low value, or a range of no width, is handled.
TEST(SigmaThresholds, LowNoiseValuesRampIntoTheMainOnesOverTheSigmaRange) {
  TnrTuning t = tnrDefaultTuning();
  t.Reg_adapt_pixel_thresh_sigma = 2.0f;
  t.Reg_adapt_pixel_thresh_sigma_low = 1.0f;
  t.Reg_adapt_max_cut_off_sigma = 6.0f;
  t.Reg_adapt_max_cut_off_sigma_low = 3.0f;
  t.Reg_adapt_skip_cut_off_sigma = 4.0f;
  t.Reg_adapt_skip_cut_off_sigma_low = -1.0f;
  t.Reg_adapt_frame_count_max = 8.0f;
  t.Reg_adapt_frame_count_max_low = 4.0f;
  t.Reg_adapt_low_noise_sigma = 1.0f;
  t.Reg_adapt_high_noise_sigma = 2.0f;
  struct Case {
    float sigma, pixel, maxCutOff, count;
  };
  const Case cases[] = {
      {0.5f, 1.0f * 0.5f, 3.0f * 0.5f, 4.0f}, {1.0f, 1.0f, 3.0f, 4.0f},
      {1.5f, 1.5f * 1.5f, 4.5f * 1.5f, 6.0f}, {2.0f, 2.0f * 2.0f, 6.0f * 2.0f, 8.0f},
      {3.0f, 2.0f * 3.0f, 6.0f * 3.0f, 8.0f},
  };
  for (const Case& c : cases) {
    const TnrThresholds s = tnrSigmaThresholds(t, c.sigma);
    EXPECT_FLOAT_EQ(s.pixel, c.pixel) << c.sigma;
    EXPECT_FLOAT_EQ(s.maxCutOff, c.maxCutOff) << c.sigma;
    EXPECT_FLOAT_EQ(s.skipCutOff, 4.0f * c.sigma) << c.sigma;
    EXPECT_FLOAT_EQ(s.frameCountMax, c.count) << c.sigma;
    EXPECT_FLOAT_EQ(s.global, t.Reg_adapt_global_thresh_sigma * c.sigma) << c.sigma;
  }
  // A range of no width (or reversed) steps at the low-noise sigma.
  t.Reg_adapt_high_noise_sigma = 0.5f;
  EXPECT_EQ(tnrNoiseRamp(t, 3.0f, 6.0f, 1.0f), 3.0f);
  EXPECT_EQ(tnrNoiseRamp(t, 3.0f, 6.0f, 1.01f), 6.0f);
  EXPECT_EQ(tnrNoiseRamp(t, -1.0f, 6.0f, 0.2f), 6.0f);
}

TEST(AdaptiveSigma, CallerValueWinsTheFloorHoldsAndEstimatesAreSmoothed) {
  TnrTuning t = tnrDefaultTuning();
  t.Reg_adapt_sigma_smoothing = 0.5f;
  t.Reg_adapt_sigma_floor = 0.25f;
  TnrAdaptive a;
  a.reserve(256, 128, 128, 64);
  auto f2 = noisyFrame<uint16_t>(256, 128, 65535.0, 2.0, 1, flat);
  auto f4 = noisyFrame<uint16_t>(256, 128, 65535.0, 4.0, 2, flat);
  std::vector<uint16_t> clean(256 * 128, 30000);
  std::vector<uint8_t> halved(128 * 64);
  auto update = [&](const std::vector<uint16_t>& f, float caller, bool restart) {
    a.halve(f.data(), 256, 256, 128, true, halved.data(), 128);
    return a.updateSigma(t, caller, restart);
  };
  const float s2 = update(f2, -1.0f, true);
  EXPECT_NEAR(s2, 2.0, 0.25);
  const float s3 = update(f4, -1.0f, false);
  EXPECT_NEAR(s3, 0.5 * (s2 + a.estimate()), 1e-4);  // half way to the new estimate
  EXPECT_NEAR(update(f4, -1.0f, true), a.estimate(), 1e-6);
  EXPECT_EQ(update(f2, 1.5f, false), 1.5f);
  EXPECT_EQ(update(clean, -1.0f, true), 0.25f);
}

}  // namespace
