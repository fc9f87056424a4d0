/*
 * Renders a repeatable synthetic video clip as planar frames with chroma at half resolution, then
 * adds signal-dependent noise. configure() checks and stores the parameters and must succeed
 * first; clean() draws a frame from its index, and noisy() takes that result and produces the
 * disturbed copy. Scene and Disc compute brightness and colour as functions of position, built on
 * hashed lattice values, so no state passes from frame to frame and frames can be made in whatever
 * order. quantise() turns the 0 to 1 signal into integer samples for both steps.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>

namespace nerktool {

// The splitmix64 step. Each operation is reversible modulo 2^64, so different inputs never share
// an output. All patterns and noise here derive from it, so changing it changes every clip.
uint64_t mix64(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// Uniform in [0, 1) from a lattice point of a seeded field.
double lattice(uint64_t seed, int64_t ix, int64_t iy) {
  // y is hashed before it is combined with x, so (1, 2) and (2, 1) get unrelated values. Negative
  // coordinates wrap to unsigned, which is well defined.
  const uint64_t h = mix64(
      seed ^ mix64(static_cast<uint64_t>(ix) * 0x1000193ull ^ mix64(static_cast<uint64_t>(iy))));
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
  // stays below 1.
  return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

// Smooth random field in [0, 1) with features of about `scale` pixels.
double valueNoise(uint64_t seed, double x, double y, double scale) {
  const double fx = x / scale, fy = y / scale;
  // floor instead of a cast, so that -0.5 falls in cell -1 and the pattern runs on unbroken across
  // zero.
  const double x0 = std::floor(fx), y0 = std::floor(fy);
  double tx = fx - x0, ty = fy - y0;
  // Smoothstep: the slope is 0 at cell borders, which avoids visible creases between cells. At x =
  // 50 with scale 40, tx is 0.25 and becomes 0.0625 * 2.5 = 0.15625.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const auto ix = static_cast<int64_t>(x0), iy = static_cast<int64_t>(y0);
  const double a = lattice(seed, ix, iy), b = lattice(seed, ix + 1, iy);
  const double c = lattice(seed, ix, iy + 1), d = lattice(seed, ix + 1, iy + 1);
  return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

// A scene on an unbounded canvas: value noise at two scales, three gratings and a field of
// tiles with sharp edges, so that the pan has structure at every scale to follow.
class Scene {
 public:
  explicit Scene(uint64_t seed) : seed_(seed) {
    for (int i = 0; i < 3; ++i) {
      const double angle = lattice(seed, 100 + i, 0) * kPi;
      // Periods run from 6 to just under 40 pixels; a lattice value of 0.5 gives 23. The offsets
      // 100, 200 and 300 keep the draws for angle, period and phase apart.
      const double period = 6 + lattice(seed, 200 + i, 0) * 34;
      kx_[i] = std::cos(angle) * 2 * kPi / period;
      ky_[i] = std::sin(angle) * 2 * kPi / period;
      phase_[i] = lattice(seed, 300 + i, 0) * 2 * kPi;
    }
  }

  double luma(double x, double y) const {
    double g = 0;
    for (int i = 0; i < 3; ++i) g += std::sin(kx_[i] * x + ky_[i] * y + phase_[i]);
    const int64_t tx = static_cast<int64_t>(std::floor(x / 48)),
                  ty = static_cast<int64_t>(std::floor(y / 48));
    const double tile = lattice(seed_ ^ 0x7111, tx, ty) - 0.5;
    // The terms swing by at most 0.15, 0.08, 0.105 and 0.11 around 0.5, so the sum stays within
    // 0.055 to 0.945 and the clamp acts only if these weights are raised.
    const double v = 0.5 + 0.3 * (valueNoise(seed_, x, y, 40) - 0.5) +
                     0.16 * (valueNoise(seed_ ^ 0x51, x, y, 7) - 0.5) + 0.035 * g + 0.22 * tile;
    return std::clamp(v, 0.03, 0.97);
  }
  double u(double x, double y) const {
    return 0.5 + 0.2 * (valueNoise(seed_ ^ 0xC1, x, y, 70) - 0.5);
  }
  double v(double x, double y) const {
    return 0.5 + 0.2 * (valueNoise(seed_ ^ 0xC2, x, y, 70) - 0.5);
  }

 private:
  uint64_t seed_;
  double kx_[3], ky_[3], phase_[3];
};

// A disc crossing the frame on its own path, with stripes and its own colour.
struct Disc {
  double cx, cy, radius;
  uint64_t seed;

  // Coverage in [0, 1] with a one-pixel soft edge.
  double cover(double x, double y) const {
    const double d = std::hypot(x - cx, y - cy);
    // At a distance equal to the radius the cover is 0.5; it reaches 1 half a pixel inside and 0
    // half a pixel outside.
    return std::clamp(radius - d + 0.5, 0.0, 1.0);
  }
  double luma(double x, double y) const {
    // Measured from the centre, so stripes and texture travel with the disc instead of sliding
    // across it.
    const double stripes = std::sin((x - cx) * 0.55 + (y - cy) * 0.2);
    return std::clamp(0.62 + 0.18 * stripes + 0.2 * (valueNoise(seed, x - cx, y - cy, 9) - 0.5),
                      0.03, 0.97);
  }
};

int quantise(double s, int maxValue) {
  // Noise can push the signal outside 0 to 1, so the result is clamped: at 8 bits 0.5 rounds from
  // 127.5 to 128, and 1.02 gives 260 and is stored as 255.
  return static_cast<int>(std::clamp(std::lround(s * maxValue), 0L, static_cast<long>(maxValue)));
}

// Standard normal pairs from a seeded stream (Box-Muller on 53-bit uniforms).
class Gauss {
 public:
  explicit Gauss(uint64_t seed) : state_(seed) {}
  double next() {
    // Box-Muller yields two independent values per pair of uniforms; the second is kept for the
    // next call, so uniforms are drawn on every other call.
    if (haveSpare_) {
      haveSpare_ = false;
      return spare_;
    }
    double u1;
    // A zero would make the logarithm infinite, so it is drawn again. The smallest value left is
    // 2^-53, which bounds r at about 8.6.
    do u1 = uniform();
    while (u1 <= 0);
    const double u2 = uniform();
    const double r = std::sqrt(-2 * std::log(u1));
    spare_ = r * std::sin(2 * kPi * u2);
    haveSpare_ = true;
    return r * std::cos(2 * kPi * u2);
  }

 private:
  double uniform() {
    state_ += 0x9E3779B97F4A7C15ull;
    return static_cast<double>(mix64(state_) >> 11) * (1.0 / 9007199254740992.0);
  }
  uint64_t state_;
  double spare_ = 0;
  bool haveSpare_ = false;
};

void addNoise(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, const NoiseModel& m,
              int maxValue, uint64_t seed) {
  Gauss gauss(seed);
  out.resize(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // The noise model works on the 0 to 1 signal, so the same parameters mean the same relative
    // noise at each bit depth. Sigma follows the clean sample, not the noisy one.
    const double s = static_cast<double>(in[i]) / maxValue;
    const double sigma = std::sqrt(std::max(0.0, m.variance(s)));
    out[i] = static_cast<uint16_t>(quantise(s + sigma * gauss.next(), maxValue));
  }
}

}  // namespace

// Parameters are stored only when all checks pass, so a refused call keeps the previous ones. Even
// sizes give each chroma sample a full 2x2 block of luma, and 16 bits is the most a sample's
// uint16_t can hold.
bool SynthClip::configure(const SynthParams& p, std::string& err) {
  if (p.width < 16 || p.height < 16 || p.width > 8192 || p.height > 8192 || p.width % 2 != 0 ||
      p.height % 2 != 0) {
    err = "synthetic clip size must be even, between 16 and 8192";
    return false;
  }
  if (p.frames < 1 || p.bitDepth < 8 || p.bitDepth > 16) {
    err = "synthetic clip needs at least one frame and a depth of 8 to 16 bits";
    return false;
  }
  if (p.lumaNoise.a < 0 || p.lumaNoise.b < 0 || p.chromaNoise.a < 0 || p.chromaNoise.b < 0) {
    err = "noise variance terms must not be negative";
    return false;
  }
  params_ = p;
  return true;
}

void SynthClip::clean(int index, PlanarFrame& frame) const {
  const SynthParams& p = params_;
  // A negative sceneCut disables the cut. From the cut on, only the canvas seed changes; the pan
  // offset and the disc carry on as before.
  const bool cut = p.sceneCut >= 0 && index >= p.sceneCut;
  const Scene scene(cut ? mix64(p.seed ^ 0xC0FFEEull) : p.seed);
  // The canvas is sampled at x + ox, so a positive panX moves the picture to the left: with panX
  // 3, column 0 of frame 2 shows canvas column 6. The disc lives in frame coordinates and ignores
  // the pan.
  const double ox = p.panX * index, oy = p.panY * index;
  // The disc starts at the left, a little below the middle, and crosses towards the upper
  // right, about 0.6% of the width per frame.
  Disc disc{p.width * (0.2 + 0.006 * index), p.height * (0.6 - 0.003 * index),
            std::min(p.width, p.height) / 7.0, mix64(p.seed + 77)};
  const int maxValue = (1 << p.bitDepth) - 1;
  frame.allocate(p.width, p.height, p.bitDepth);

  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      double s = scene.luma(x + ox, y + oy);
      if (p.movingObject) {
        const double c = disc.cover(x, y);
        if (c > 0) s = s * (1 - c) + disc.luma(x, y) * c;
      }
      frame.y[static_cast<size_t>(y) * p.width + x] = static_cast<uint16_t>(quantise(s, maxValue));
    }
  }
  const int cw = frame.chromaWidth();
  for (int y = 0; y < frame.chromaHeight(); ++y) {
    for (int x = 0; x < cw; ++x) {
      // Chroma sample centres sit between the two luma samples of their pair.
      const double lx = 2 * x + 0.5, ly = 2 * y + 0.5;
      double u = scene.u(lx + ox, ly + oy), v = scene.v(lx + ox, ly + oy);
      if (p.movingObject) {
        const double c = disc.cover(lx, ly);
        // The disc has one flat colour, mixed in with the same cover formula as its luma so both
        // edges coincide.
        u = u * (1 - c) + 0.35 * c;
        v = v * (1 - c) + 0.68 * c;
      }
      frame.u[static_cast<size_t>(y) * cw + x] = static_cast<uint16_t>(quantise(u, maxValue));
      frame.v[static_cast<size_t>(y) * cw + x] = static_cast<uint16_t>(quantise(v, maxValue));
    }
  }
}

void SynthClip::noisy(int index, const PlanarFrame& clean, PlanarFrame& frame) const {
  const int maxValue = clean.maxValue();
  frame.width = clean.width;
  frame.height = clean.height;
  frame.bitDepth = clean.bitDepth;
  // The seed and the index give each frame its own noise, and the same index repeats it exactly.
  // The constants 1, 2 and 3 separate the planes, so u and v share a noise model but not a
  // pattern.
  const uint64_t base = mix64(params_.seed * 0x100000001B3ull + static_cast<uint64_t>(index));
  addNoise(clean.y, frame.y, params_.lumaNoise, maxValue, mix64(base ^ 1));
  addNoise(clean.u, frame.u, params_.chromaNoise, maxValue, mix64(base ^ 2));
  addNoise(clean.v, frame.v, params_.chromaNoise, maxValue, mix64(base ^ 3));
}

}  // namespace nerktool
