/*
 * Backs the GPU tests with one shared manager and allocation handle, and with CPU models of image
 * sampling to compare kernels against. SetUpTestSuite creates the two statics, SetUp then skips or
 * fails a test whose driver or kernels did not come up, and TearDownTestSuite drops them. Tests
 * make planes, fill them from the CPU, launch work, call finish and read back. The read functions
 * go straight to host memory without waiting for the queue, so finish has to come between a launch
 * and a read. Reads and writes share one address calculation based on row pitch and element size.
 */
#include "gpu_fixture.h"

#include <algorithm>

#include "nerk_share_buffer.h"
#include "opencl_context.h"

namespace gputest {

std::shared_ptr<GpuMgr> GpuTest::gpuMgr_;
void* GpuTest::allocHandle_ = nullptr;

namespace {

// Clamping the indices gives clamp-to-edge addressing: x = -1 reads column 0 and x = width reads
// column width - 1.
double texel(const Plane& p, int x, int y) {
  return p.at(std::clamp(x, 0, p.width - 1), std::clamp(y, 0, p.height - 1));
}

// Bilinear read around pixel-space point (x, y) with already resolved neighbour indices.
double bilinear(const Plane& p, int i0, int i1, double a, int j0, int j1, double b) {
  return (1 - a) * (1 - b) * texel(p, i0, j0) + a * (1 - b) * texel(p, i1, j0) +
         (1 - a) * b * texel(p, i0, j1) + a * b * texel(p, i1, j1);
}

// One axis of the mirrored-repeat linear addressing: neighbour indices and the weight.
void mirrorAxis(double s, int n, int& i0, int& i1, double& a) {
  // Subtracting the nearest even integer folds s into [0, 1]. For s = 1.25 and n = 8, m is 2, the
  // distance 0.75 and u = 5.5, so texels 5 and 6 are mixed half and half.
  double m = 2.0 * std::nearbyint(0.5 * s);
  m = std::fabs(s - m);
  const double u = m * n - 0.5;
  i0 = static_cast<int>(std::floor(u));
  i1 = i0 + 1;
  a = u - std::floor(u);
  // The indices are clamped after the weight is taken from the unclamped u. At s = 0, u is -0.5
  // and both neighbours become texel 0, so the edge value comes out whatever the weight.
  i0 = std::max(i0, 0);
  i1 = std::min(i1, n - 1);
}

// Rows are rowPitch bytes apart, which can exceed width * elementSize. The casts to size_t come
// before the multiplications, so these are not done in int.
uint8_t* pixelAddress(const DmaObject& o, int x, int y) {
  return static_cast<uint8_t*>(o.hostPtr) + static_cast<size_t>(y) * o.rowPitch +
         static_cast<size_t>(x) * o.elementSize;
}

// One element of a buffer or image, 1, 2 or 4 bytes wide (writes: 1 or 2).
uint32_t readElement(const DmaObject& o, int x, int y) {
  const uint8_t* p = pixelAddress(o, x, y);
  if (o.elementSize == 2) {
    uint16_t s;
    // memcpy moves the bytes without an aliasing or alignment assumption about p.
    std::memcpy(&s, p, sizeof s);
    return s;
  }
  if (o.elementSize == 4) {
    uint32_t s;
    std::memcpy(&s, p, sizeof s);
    return s;
  }
  return *p;
}

void writeElement(DmaObject& o, int x, int y, uint32_t value) {
  uint8_t* p = pixelAddress(o, x, y);
  if (o.elementSize == 2) {
    const auto s = static_cast<uint16_t>(value);
    std::memcpy(p, &s, sizeof s);
  } else {
    *p = static_cast<uint8_t>(value);
  }
}

// The result is 0 for types other than the two normalised ones. writeImage and readImage handle
// F32 in a branch of its own that does not use the scale.
double maxOf(int32_t type) { return type == UNORM16 ? 65535.0 : type == UNORM8 ? 255.0 : 0.0; }

}  // namespace

double sampleNearest(const Plane& p, int x, int y) { return texel(p, x, y); }

double sampleLinearClamp(const Plane& p, double x, double y) {
  // Pixel centres lie at half-integers: x = 2.5 gives u = 2 with weight 0, which is texel 2 alone,
  // while x = 3 mixes texels 2 and 3 equally.
  const double u = x - 0.5, v = y - 0.5;
  const int i0 = static_cast<int>(std::floor(u)), j0 = static_cast<int>(std::floor(v));
  return bilinear(p, i0, i0 + 1, u - i0, j0, j0 + 1, v - j0);
}

double sampleLinearMirror(const Plane& p, double u, double v) {
  int i0, i1, j0, j1;
  double a, b;
  mirrorAxis(u, p.width, i0, i1, a);
  mirrorAxis(v, p.height, j0, j1, b);
  return bilinear(p, i0, i1, a, j0, j1, b);
}

int mirrorIndex(int i, int n) {
  // Mirrored repeat has period 2n: -1 is 0, n is n - 1, 2n is 0 again.
  const int m = ((i % (2 * n)) + 2 * n) % (2 * n);
  // The remainder above is shifted by 2n because % keeps the sign of a negative i. With n = 5, i =
  // 6 gives m = 6 and the reflected index 3.
  return m < n ? m : 2 * n - 1 - m;
}

void GpuTest::SetUpTestSuite() {
  if (gpuMgr_ == nullptr) gpuMgr_ = std::make_shared<GpuMgr>("");
  if (allocHandle_ == nullptr) allocHandle_ = nerkCreateShareBufAllocHandler();
}

// The manager goes before the process ends: the driver's own teardown at exit would otherwise
// run before the static manager releases its kernels. The program binaries stay registered, so
// the next suite's manager makes its kernels without compiling again.
void GpuTest::TearDownTestSuite() {
  gpuMgr_.reset();
  if (allocHandle_ != nullptr) nerkReleaseShareBufAllocHandler(&allocHandle_);
}

void GpuTest::SetUp() {
  // ASSERT and GTEST_SKIP return from this function only. A derived SetUp carries on after calling
  // it and must test IsSkipped and HasFatalFailure itself.
  ASSERT_NE(allocHandle_, nullptr) << "share-buffer service gave no allocation handle";
  if (!gpuMgr_->initialized) GTEST_SKIP() << "no OpenCL driver: the GPU manager did not start";
  for (const char* k : {"_kernel_tnr_warpBlendDiff_u8", "_kernel_tnr_weightBlend_u16"}) {
    ASSERT_NE(gpuMgr_->getKernel(k), nullptr) << k;
  }
}

void GpuTest::finish() { context().queue.finish(); }

namespace {

DmaShapeInfo planeShape(int width, int height, DmaDataType type, GpuType gpuType) {
  DmaShapeInfo shape;
  shape.width = width;
  shape.height = height;
  shape.dataType = type;
  shape.channels = 1;
  shape.memFlags = dmaMemFlags(gpuType);
  return shape;
}

}  // namespace

// ASSERT macros need a void function, hence the output parameter. On failure only this helper
// returns, and the calling test goes on unless it checks HasFatalFailure.
void GpuTest::makeImage(DmaImage& image, int width, int height, DmaDataType type) {
  const DmaShapeInfo shape = planeShape(width, height, type, context().deviceInfo.gpuType);
  ASSERT_EQ(createDmaImage(image, &context(), allocHandle_, &shape), 0);
  ASSERT_NE(image.mem(), nullptr);
}

void GpuTest::makePlaneBuffer(DmaImage& image, int width, int height, DmaDataType type) {
  const DmaShapeInfo shape = planeShape(width, height, type, context().deviceInfo.gpuType);
  ASSERT_EQ(createDmaImageAsBuffer(image, &context(), allocHandle_, &shape), 0);
  ASSERT_NE(image.mem(), nullptr);
  // Without this check a test of the buffer kernels could run on an ordinary image unnoticed.
  ASSERT_TRUE(image.plainBuffer);
}

void GpuTest::makeBuffer(DmaBuffer& buffer, int width, int height, DmaDataType type) {
  const DmaShapeInfo shape = planeShape(width, height, type, context().deviceInfo.gpuType);
  ASSERT_EQ(createDmaBuffer(buffer, &context(), allocHandle_, &shape), 0);
  ASSERT_NE(buffer.mem(), nullptr);
}

void GpuTest::writeImage(DmaImage& image, const Plane& values) {
  ASSERT_EQ(values.width, image.width);
  ASSERT_EQ(values.height, image.height);
  // The size checks stand before the sync start, so a failed one cannot leave the start without
  // its matching end.
  image.cpuSyncStart();
  const double scale = maxOf(image.dataType);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      uint8_t* p = pixelAddress(image, x, y);
      const double v = values.at(x, y);
      if (image.dataType == F32) {
        const float f = static_cast<float>(v);
        std::memcpy(p, &f, sizeof f);
      } else {
        // Clamping first keeps the cast in range. Ties go to the even level in the default
        // rounding mode: 0.5 in UNORM8 is 127.5 and stores 128, matching quantize.
        const auto q = static_cast<uint32_t>(std::nearbyint(std::clamp(v, 0.0, 1.0) * scale));
        if (image.elementSize == 2) {
          const auto s = static_cast<uint16_t>(q);
          std::memcpy(p, &s, sizeof s);
        } else {
          *p = static_cast<uint8_t>(q);
        }
      }
    }
  }
  image.cpuSyncEnd();
}

Plane GpuTest::readImage(const DmaImage& image) {
  Plane out(image.width, image.height);
  const double scale = maxOf(image.dataType);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = pixelAddress(image, x, y);
      if (image.dataType == F32) {
        float f;
        std::memcpy(&f, p, sizeof f);
        out.at(x, y) = f;
      } else {
        out.at(x, y) = rawImage(image, x, y) / scale;
      }
    }
  }
  return out;
}

uint32_t GpuTest::rawImage(const DmaImage& image, int x, int y) { return readElement(image, x, y); }

void GpuTest::setRawImage(DmaImage& image, int x, int y, uint32_t value) {
  writeElement(image, x, y, value);
}

void GpuTest::writeSamples(DmaBuffer& buffer, const std::vector<uint32_t>& samples) {
  // The samples are packed without row padding, so their count is width * height even where the
  // buffer's row pitch is larger.
  ASSERT_EQ(samples.size(), static_cast<size_t>(buffer.width) * buffer.height);
  for (int y = 0; y < buffer.height; ++y)
    for (int x = 0; x < buffer.width; ++x)
      setSample(buffer, x, y, samples[static_cast<size_t>(y) * buffer.width + x]);
}

uint32_t GpuTest::sample(const DmaBuffer& buffer, int x, int y) {
  return readElement(buffer, x, y);
}

void GpuTest::setSample(DmaBuffer& buffer, int x, int y, uint32_t value) {
  writeElement(buffer, x, y, value);
}

}  // namespace gputest
