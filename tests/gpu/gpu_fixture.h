// Shared set-up of the kernel and launch-layer tests: one GPU manager on the real OpenCL driver
// for the whole program, share-buffer backed images and buffers made by the real creators, CPU
// access to their samples, and double-precision models of the three samplers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dma_types.h"
#include "gpu_mgr.h"
#include "tnr_task_mgr.h"

namespace gputest {

// A one-channel plane of values in [0, 1] (or any float for flow planes), row-major.
struct Plane {
  Plane() = default;
  Plane(int w, int h, double fillValue = 0.0)
      : width(w), height(h), v(static_cast<size_t>(w) * h, fillValue) {}
  double& at(int x, int y) { return v[static_cast<size_t>(y) * width + x]; }
  double at(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
  int width = 0, height = 0;
  std::vector<double> v;
};

// Fills the flow planes fx and fy (of one size) with vectors drawn from `flow`, x before y at
// each point, each value rounded to float as the planes store it.
template <typename Rng, typename Dist>
void fillRandomFlow(Plane& fx, Plane& fy, Rng& rng, Dist& flow) {
  for (size_t i = 0; i < fx.v.size(); ++i) {
    fx.v[i] = static_cast<float>(flow(rng));
    fy.v[i] = static_cast<float>(flow(rng));
  }
}

// What a normalised image stores for a value: saturated, scaled, rounded to nearest even.
inline double quantize(double value, DmaDataType type) {
  const double scale = type == UNORM16 ? 65535.0 : type == UNORM8 ? 255.0 : 0.0;
  if (scale == 0.0) return static_cast<float>(value);
  return std::nearbyint(std::fmin(std::fmax(value, 0.0), 1.0) * scale) / scale;
}

// Sampler models, following the addressing and filtering rules of the OpenCL C image reads.
// Nearest, pixel coordinates, clamp to edge.
double sampleNearest(const Plane& p, int x, int y);
// Linear, pixel coordinates, clamp to edge.
double sampleLinearClamp(const Plane& p, double x, double y);
// Linear, normalised coordinates, mirrored repeat.
double sampleLinearMirror(const Plane& p, double u, double v);

// Index reflection at the plane's edges as mirrored repeat gives it for pixel centres
// (pixel -1 reads 0, -2 reads 1, w reads w - 1).
int mirrorIndex(int i, int n);

class GpuTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;

  static GpuMgr& gpu() { return *gpuMgr_; }
  static std::shared_ptr<GpuMgr> gpuShared() { return gpuMgr_; }
  static OpenclContext& context() { return *gpuMgr_->getContext(""); }
  static void* allocHandle() { return allocHandle_; }
  static void finish();

  // New zeroed share-buffer image / buffer of a width x height one-channel plane.
  static void makeImage(DmaImage& image, int width, int height, DmaDataType type);
  // The same plane with a plain buffer as its OpenCL object (the buffer kernels' planes).
  static void makePlaneBuffer(DmaImage& image, int width, int height, DmaDataType type);
  static void makeBuffer(DmaBuffer& buffer, int width, int height, DmaDataType type);

  // CPU access: stored values as doubles (normalised types divided by their maximum) and raw
  // samples of 8/16-bit buffers. Every write is quantised like the image would store it.
  static void writeImage(DmaImage& image, const Plane& values);
  static Plane readImage(const DmaImage& image);
  static uint32_t rawImage(const DmaImage& image, int x, int y);
  static void setRawImage(DmaImage& image, int x, int y, uint32_t value);
  static void writeSamples(DmaBuffer& buffer, const std::vector<uint32_t>& samples);
  static uint32_t sample(const DmaBuffer& buffer, int x, int y);
  static void setSample(DmaBuffer& buffer, int x, int y, uint32_t value);

  static std::shared_ptr<GpuMgr> gpuMgr_;
  static void* allocHandle_;
};

// Samples of a width x height frame luma from a generator f(x, y).
template <typename F>
std::vector<uint32_t> samplesOf(int width, int height, F f) {
  std::vector<uint32_t> s(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) s[static_cast<size_t>(y) * width + x] = f(x, y);
  return s;
}

}  // namespace gputest
