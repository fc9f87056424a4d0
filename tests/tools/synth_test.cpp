/*
 * Tests the generator of synthetic clips through its frames. A clip is configured once; clean then
 * renders a frame by index, and noisy adds that index's noise to the clean frame it is given, so
 * clean has to run first. The tests check that a seed repeats exactly, that noise variance follows
 * the signal, that pan, scene cut and moving disc change the picture as expected, and that bad
 * parameters are refused with a message.
 */
#include "synth.h"

#include <gtest/gtest.h>

#include <cmath>

#include "metrics.h"

namespace {

using nerktool::PlanarFrame;
using nerktool::SynthClip;
using nerktool::SynthParams;

SynthClip makeClip(const SynthParams& p) {
  SynthClip clip;
  std::string err;
  EXPECT_TRUE(clip.configure(p, err)) << err;
  return clip;
}

TEST(Synth, SameSeedSameClipOtherSeedOtherClip) {
  SynthParams p;
  p.width = 96;
  p.height = 64;
  const SynthClip a = makeClip(p), b = makeClip(p);
  PlanarFrame ca, cb, na, nb, n0;
  a.clean(3, ca);
  b.clean(3, cb);
  a.noisy(3, ca, na);
  b.noisy(3, cb, nb);
  EXPECT_EQ(ca.y, cb.y);
  EXPECT_EQ(ca.u, cb.u);
  EXPECT_EQ(na.y, nb.y);
  EXPECT_EQ(na.v, nb.v);
  EXPECT_NE(na.y, ca.y);
  a.noisy(2, ca, n0);  // another frame's noise on the same picture
  EXPECT_NE(n0.y, na.y);

  p.seed = 2;
  PlanarFrame other;
  makeClip(p).clean(3, other);
  // By the usual definition, 25 dB is an RMS error of about 5.6% of full scale, far more than a
  // slight difference between pictures.
  EXPECT_LT(nerktool::lumaPsnr(ca, other), 25.0);
}

TEST(Synth, NoiseVarianceFollowsTheSignal) {
  SynthParams p;
  p.width = 320;
  p.height = 256;
  p.bitDepth = 16;
  p.lumaNoise = {0.004, 0.0001};
  const SynthClip clip = makeClip(p);
  PlanarFrame clean, noisy;
  clip.clean(0, clean);
  clip.noisy(0, clean, noisy);
  const double maxV = clean.maxValue();
  // Bins of the clean signal; each bin's noise variance must match a * s + b.
  constexpr int kBins = 10;
  double n[kBins] = {}, sum[kBins] = {}, sumSq[kBins] = {}, sig[kBins] = {};
  for (size_t i = 0; i < clean.y.size(); ++i) {
    const double s = clean.y[i] / maxV;
    const double d = (noisy.y[i] - static_cast<double>(clean.y[i])) / maxV;
    // A full-scale sample has s = 1 and would land in bin 10, so it is clamped to the last bin.
    const int bin = std::min(kBins - 1, static_cast<int>(s * kBins));
    n[bin] += 1;
    sum[bin] += d;
    sumSq[bin] += d * d;
    sig[bin] += s;
  }
  int tested = 0;
  for (int bin = 0; bin < kBins; ++bin) {
    // Sparse bins are too uncertain to judge. For Gaussian noise, 3000 samples give the variance a
    // relative standard error of about sqrt(2 / 3000) = 2.6%, so the 8% tolerance below is roughly
    // three of those.
    if (n[bin] < 3000) continue;
    const double mean = sum[bin] / n[bin];
    const double var = sumSq[bin] / n[bin] - mean * mean;
    // The model is linear in the signal, so its value at the bin's mean signal equals the mean of
    // the variances expected across the bin.
    const double expected = p.lumaNoise.variance(sig[bin] / n[bin]);
    EXPECT_NEAR(var / expected, 1.0, 0.08) << "bin " << bin;
    EXPECT_LT(std::abs(mean), 0.1 * std::sqrt(expected)) << "bin " << bin;
    ++tested;
  }
  // Without this the test would pass even if every bin had been skipped.
  EXPECT_GE(tested, 3) << "the scene should cover several signal levels";
}

TEST(Synth, PanMovesTheSceneAndTheCutReplacesIt) {
  SynthParams p;
  p.width = 128;
  p.height = 96;
  p.bitDepth = 10;
  p.panX = 3;
  p.panY = 2;
  // The disc moves independently of the pan and would break the exact comparison of shifted
  // pixels.
  p.movingObject = false;
  p.sceneCut = 2;
  const SynthClip clip = makeClip(p);
  PlanarFrame f0, f1, f2;
  clip.clean(0, f0);
  clip.clean(1, f1);
  clip.clean(2, f2);
  // Frame 1 at (x, y) shows what frame 0 had at (x + 3, y + 2).
  for (int y = 0; y + 2 < p.height; ++y) {
    for (int x = 0; x + 3 < p.width; ++x) {
      ASSERT_EQ(f1.y[y * p.width + x], f0.y[(y + 2) * p.width + x + 3]) << x << "," << y;
    }
  }
  EXPECT_LT(nerktool::lumaPsnr(f1, f2), 25.0);
  EXPECT_GT(nerktool::lumaPsnr(f0, f1), nerktool::lumaPsnr(f1, f2));
  for (auto s : f2.y) ASSERT_LE(s, 1023);
}

TEST(Synth, MovingObjectChangesOnlyItsNeighbourhood) {
  SynthParams p;
  p.width = 200;
  p.height = 120;
  p.bitDepth = 8;
  p.panX = 0;
  p.panY = 0;
  const SynthClip clip = makeClip(p);
  PlanarFrame f0, f5;
  clip.clean(0, f0);
  clip.clean(5, f5);
  int changed = 0, far = 0;
  // 120 / 7 is about 17.1 pixels. The disc goes from (40, 72) in frame 0 to (46, 70.2) in frame 5,
  // and one extra pixel is allowed at its edge.
  const double r = std::min(p.width, p.height) / 7.0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (f0.y[y * p.width + x] == f5.y[y * p.width + x]) continue;
      ++changed;
      // Disc centres of frames 0 and 5; a change must be near one of them.
      const double d0 = std::hypot(x - 0.2 * p.width, y - 0.6 * p.height);
      const double d5 = std::hypot(x - 0.23 * p.width, y - 0.585 * p.height);
      far += std::min(d0, d5) > r + 1;
    }
  }
  // Guards against a disc that never moved, which would leave far at 0 as well.
  EXPECT_GT(changed, 100);
  EXPECT_EQ(far, 0);
}

TEST(Synth, RefusesParametersOutOfRange) {
  // The unary plus turns each lambda into a plain function pointer; without it every lambda has
  // its own type and the list could not be deduced.
  for (auto change :
       {+[](SynthParams& p) { p.width = 101; }, +[](SynthParams& p) { p.height = 8; },
        +[](SynthParams& p) { p.frames = 0; }, +[](SynthParams& p) { p.bitDepth = 17; },
        +[](SynthParams& p) { p.lumaNoise.a = -1; }}) {
    SynthParams p;
    change(p);
    SynthClip clip;
    std::string err;
    EXPECT_FALSE(clip.configure(p, err));
    EXPECT_FALSE(err.empty());
  }
}

}  // namespace
