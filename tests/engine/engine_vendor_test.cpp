// The engine on the Mali and Adreno families, through the test drivers over the real driver
// (LD_LIBRARY_PATH points at one of them): image planes over the vendor's memory paths, one-buffer
// frames whose chroma is a sub-buffer, and a device that lacks an image format the engine needs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "nerk_share_buffer.h"
#include "opencl_context.h"
#include "opencl_loader.h"
#include "pipeline_fixture.h"
#include "share_frame.h"
#include "tnr_engine.h"

namespace nerktest {
namespace {

template <typename Fn>
Fn driverHook(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(OpenclSymbols::instance().commonLibrary, name));
}

class VendorEngine : public Pipeline {
 protected:
  void SetUp() override {
    hideImageType_ = driverHook<void (*)(cl_channel_type)>("nerkTestDriverHideImageType");
    ASSERT_NE(hideImageType_, nullptr) << "not the Mali or Adreno test driver";
  }
  void TearDown() override { hideImageType_(0); }

  // The engine after earlyInit, with or without the adaptive keys; its init's code.
  int32_t initEngine(int32_t w, int32_t h, bool adaptive) {
    engine_ = std::make_unique<TnrEngine>();
    std::string config = dir_.tuning("", "", !adaptive);
    TnrCreateParam p{config.c_str(), dir_.path.c_str()};
    EXPECT_EQ(engine_->earlyInit(&p), 0);
    TnrInitParam size{w, h};
    return engine_->init(&size);
  }
  OpenclContext& context() { return *engine_->_m_gpu_mgr->getContext(""); }

  void (*hideImageType_)(cl_channel_type) = nullptr;
};

// A one-buffer frame's chroma is a sub-buffer sizeY bytes in, which the device allows only at a
// multiple of its base-address alignment: any other sizeY is refused with a message that names
// both, before anything is written; padded to the alignment, the frame is denoised exactly as in
// two buffers.
TEST_F(VendorEngine, OneBufferFramesNeedTheChromaOnTheBaseAddressAlignment) {
  const int32_t w = 322, h = 240;
  start(w, h);
  ASSERT_NE(context().deviceInfo.gpuType, GpuType::Other);
  ASSERT_FALSE(engine_->_m_plane_buffers);
  const int32_t align = static_cast<int32_t>(context().deviceInfo.memBaseAddrAlign);
  ASSERT_GT(align, 1);
  {
    ShareFrame src(w, h, false, Layout::OneBuffer), dst(w, h, false, Layout::OneBuffer);
    ASSERT_NE(src.img.sizeY % align, 0);
    drawNoisyScene(src, 0);
    dst.fill(0xA5);
    for (int32_t i = 0; i < 2; ++i) {
      LogCapture cap;
      TnrProcessParam pp{0, {}, i};
      EXPECT_EQ(engine_->process(&src.img, &pp, &dst.img), CL_MISALIGNED_SUB_BUFFER_OFFSET);
      const std::string message =
          "one-buffer frame: its chroma starts sizeY = " + std::to_string(src.img.sizeY) +
          " bytes in, not a multiple of the device's base-address "
          "alignment (CL_DEVICE_MEM_BASE_ADDR_ALIGN) of " +
          std::to_string(align) + " bytes";
      EXPECT_TRUE(cap.contains(message)) << message;
      EXPECT_EQ(dst.lumaBytes(), std::vector<uint8_t>(dst.img.sizeY, 0xA5));
      EXPECT_EQ(dst.chromaBytes(), std::vector<uint8_t>(dst.img.sizeUV, 0xA5));
    }
  }
  // Rows padded to a pitch of a whole number of alignments.
  const int32_t rowPad = (w + align - 1) / align * align - w;
  std::vector<std::vector<uint8_t>> out[2];
  for (int l = 0; l < 2; ++l) {
    const Layout layout = l == 0 ? Layout::OneBuffer : Layout::TwoBuffers;
    ShareFrame src(w, h, false, layout, rowPad), dst(w, h, false, layout, rowPad);
    ASSERT_EQ(src.img.sizeY % align, 0);
    ASSERT_NO_FATAL_FAILURE(runNoisyClip(src, dst, 4, out[l]));
    EXPECT_NE(out[l].back(), src.lumaBytes()) << "the temporal frames were not filtered";
  }
  EXPECT_EQ(out[0], out[1]);
}

// Every image format the engine makes its planes in must be one the device supports; one that
// is missing fails init with a message naming it and what needs it, before any plane is made.
TEST_F(VendorEngine, InitNeedsTheImageFormatsOfItsPlanes) {
  struct Case {
    const char* what;
    cl_channel_type hidden;
    bool adaptive;
    const char* message;  // empty: init succeeds
  };
  const Case cases[] = {
      {"adaptive mode without signed 16-bit images", CL_SNORM_INT16, true,
       "the noise-adaptive mode needs CL_R CL_SNORM_INT16 images (its signed differences and "
       "brightness changes), which the device does not support"},
      {"specified mode without signed 16-bit images", CL_SNORM_INT16, false, ""},
      {"no float images", CL_FLOAT, false,
       "the engine needs CL_R CL_FLOAT images (the flow), which the device does not support"},
      {"no 16-bit images", CL_UNORM_INT16, true,
       "the engine needs CL_R CL_UNORM_INT16 images (the 16-bit planes), which the device does not "
       "support"},
      {"every format there", 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hideImageType_(c.hidden);
    LogCapture cap;
    const int32_t ret = initEngine(64, 48, c.adaptive);
    ASSERT_NE(context().deviceInfo.gpuType, GpuType::Other);
    ShareFrame src(64, 48, true, Layout::TwoBuffers), dst(64, 48, true, Layout::TwoBuffers);
    src.fillBytes(3);
    TnrProcessParam pp{0, {}, 0};
    if (c.message[0] != '\0') {
      EXPECT_EQ(ret, CL_IMAGE_FORMAT_NOT_SUPPORTED);
      EXPECT_TRUE(cap.contains(c.message)) << c.message;
      EXPECT_EQ(nerkShareBufLiveCount(engine_->_m_allocator.handle), 0);
      EXPECT_EQ(engine_->process(&src.img, &pp, &dst.img), 2);
      continue;
    }
    ASSERT_EQ(ret, 0);
    for (int32_t i = 0; i < 3; ++i) {
      Path path;
      ASSERT_EQ(run(src, dst, i, &path), 0) << "frame " << i;
      EXPECT_EQ(path, i == 0 ? Path::First : Path::Temporal);
    }
    EXPECT_EQ(engine_->_m_report.adaptive, c.adaptive);
    expectFrameCopied(src, dst);  // a static frame stays itself
  }
}

// The 8-bit planes are made when the first 8-bit frame comes: without their format that frame
// is refused with a message, nothing written, and the 16-bit planes stay for the next frames.
TEST_F(VendorEngine, EightBitFramesNeedEightBitImages) {
  hideImageType_(CL_UNORM_INT8);
  ASSERT_EQ(initEngine(64, 48, false), 0);
  ShareFrame s16(64, 48, true, Layout::TwoBuffers), d16(64, 48, true, Layout::TwoBuffers);
  ShareFrame s8(64, 48, false, Layout::TwoBuffers), d8(64, 48, false, Layout::TwoBuffers);
  s16.fillBytes(4);
  s8.fillBytes(8);
  d8.fill(0x3C);
  ASSERT_EQ(run(s16, d16, 0), 0);
  LogCapture cap;
  EXPECT_EQ(run(s8, d8, 1), CL_IMAGE_FORMAT_NOT_SUPPORTED);
  EXPECT_TRUE(
      cap.contains("the engine needs CL_R CL_UNORM_INT8 images (the 8-bit planes), which "
                   "the device does not support"));
  EXPECT_EQ(d8.lumaBytes(), std::vector<uint8_t>(d8.img.sizeY, 0x3C));
  EXPECT_EQ(d8.chromaBytes(), std::vector<uint8_t>(d8.img.sizeUV, 0x3C));
  EXPECT_EQ(engine_->_m_blend_y[0].dataType, UNORM16);
  for (int32_t i = 2; i < 4; ++i) {
    Path path;
    ASSERT_EQ(run(s16, d16, i, &path), 0) << "frame " << i;
    EXPECT_EQ(path, i == 2 ? Path::First : Path::Temporal);
    expectFrameCopied(s16, d16);
  }
}

}  // namespace
}  // namespace nerktest
