/*
 * Quantises each clean sample twice, once as it is and once with Gaussian noise scaled to the
 * sample's own level, and stores both in frames with interleaved chroma. Each deviate comes from
 * hashing a key made of seed, frame index, sample index and plane, so there is no generator state
 * to share between the bands.
 */
#include "camera_noise.h"

#include <cmath>

#include "synth.h"

namespace tunestudy {
namespace {

constexpr double kPi = 3.14159265358979323846;

using nerktool::mix64;

uint16_t quantise(double s, int bits, bool wide) {
  const int maxValue = (1 << bits) - 1;
  const long q = std::lround(std::clamp(s, 0.0, 1.0) * maxValue);
  // Wide samples hold the content in the top bits: for 10 bits, full scale is 1023 << 6 = 65472,
  // not 65535.
  return static_cast<uint16_t>(wide ? q << (16 - bits) : q);
}

}  // namespace

// Splits the variance so that a * 0.5 + b gives back v. With sigma8 = 2.55 and readShare = 0.25, v
// is 0.0001, b is 0.000025 and a is 0.00015.
CameraNoise CameraNoise::atMidGrey(double sigma8, double readShare) {
  const double v = (sigma8 / 255.0) * (sigma8 / 255.0);
  CameraNoise n;
  n.b = readShare * v;
  n.a = (1.0 - readShare) * v / 0.5;
  return n;
}

double CameraNoise::sigma(double s) const { return std::sqrt(std::max(0.0, a * s + b)); }

int contentBits(int depth) { return depth == 16 ? 10 : 8; }

double normalFromKey(uint64_t key) {
  const uint64_t h = mix64(key);
  // Two 32-bit uniforms, the first kept away from zero for the logarithm.
  const double u1 = (static_cast<double>(h >> 32) + 0.5) * (1.0 / 4294967296.0);
  const double u2 = static_cast<double>(h & 0xFFFFFFFFu) * (1.0 / 4294967296.0);
  // Box-Muller transform; the smallest u1, 2^-33, limits the result to about 6.8 deviations.
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

void makeStreamFrames(const CleanFrame& frame, const CameraNoise& noise, int depth, uint64_t seed,
                      int index, int threads, nerktool::SemiPlanarFrame& clean,
                      nerktool::SemiPlanarFrame& noisy) {
  const bool wide = depth == 16;
  const int bits = contentBits(depth);
  const int w = frame.width, h = frame.height, cw = w / 2;
  clean.allocate(w, h, wide);
  noisy.allocate(w, h, wide);
  const uint64_t base = mix64(mix64(seed) ^ (static_cast<uint64_t>(index) << 32));
  CameraNoise chroma = noise;
  // A quarter of the variance is half the deviation.
  chroma.a *= 0.25;
  chroma.b *= 0.25;
  forEachBand(h, threads, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        const double s = frame.y[i] / 65535.0;
        clean.y[i] = quantise(s, bits, wide);
        // The shift leaves two low bits for the plane: 0 for luma, 1 and 2 for the chroma samples,
        // so equal indices in different planes draw different noise.
        noisy.y[i] = quantise(s + noise.sigma(s) * normalFromKey(base ^ (i << 2)), bits, wide);
      }
      // The even luma row of a pair writes the chroma row, so one band alone writes it even when a
      // band boundary splits the pair.
      if (y % 2 != 0) continue;
      const int cy = y / 2;
      for (int x = 0; x < cw; ++x) {
        const size_t i = static_cast<size_t>(cy) * cw + x;
        const size_t o = static_cast<size_t>(cy) * w + 2 * x;
        const double u = frame.cb[i] / 65535.0, v = frame.cr[i] / 65535.0;
        clean.uv[o] = quantise(u, bits, wide);
        clean.uv[o + 1] = quantise(v, bits, wide);
        noisy.uv[o] =
            quantise(u + chroma.sigma(u) * normalFromKey(base ^ (i << 2 | 1)), bits, wide);
        noisy.uv[o + 1] =
            quantise(v + chroma.sigma(v) * normalFromKey(base ^ (i << 2 | 2)), bits, wide);
      }
    }
  });
}

}  // namespace tunestudy
