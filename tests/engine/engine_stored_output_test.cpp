// The filter as a tuning file of the seven blend keys selects it, against stored digests of
// its output: short deterministic clips (camera pan, scene cut, strong noise; 8- and 16-bit;
// odd sizes) run through the engine, and every destination frame must hash to the value the
// reference code gave, with the same blend branch per frame. Any change of the arithmetic of
// this mode, however small, fails here.
//
// NERK_STORED_OUTPUT_PRINT=1 prints the table of the code under test instead of comparing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine_test_env.h"
#include "nerk_log.h"
#include "share_frame.h"
#include "tnr_engine.h"

namespace {

using nerktest::Layout;
using nerktest::ShareFrame;
using nerktest::WorkDir;

// Today's seven keys with the values of the shipped file at the time the digests were taken.
constexpr const char kSevenKeys[] =
    "<TNR_CONFIG>\n"
    "  <Reg_diff_global_thresh_value>12.0</Reg_diff_global_thresh_value>\n"
    "  <Reg_diff_pixel_thresh_value>12.0</Reg_diff_pixel_thresh_value>\n"
    "  <Reg_blend_global_ratio_sdr>0.85</Reg_blend_global_ratio_sdr>\n"
    "  <Reg_blend_global_ratio_hdr>0.85</Reg_blend_global_ratio_hdr>\n"
    "  <Reg_blend_min_cut_off_value>0.0</Reg_blend_min_cut_off_value>\n"
    "  <Reg_blend_max_cut_off_value>24.0</Reg_blend_max_cut_off_value>\n"
    "  <Reg_blend_skip_cut_off_value>20.0</Reg_blend_skip_cut_off_value>\n"
    "  <Reg_ocl_kernel_path>tnr_kernels.bin</Reg_ocl_kernel_path>\n"
    "</TNR_CONFIG>\n";

// Integer hash of a lattice point, 0 .. 255.
uint32_t lattice(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  h ^= seed * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return h & 0xFFu;
}

// A textured scene on the 8-bit scale, sampled at (x, y) in pixels: value noise on an
// 8-pixel lattice interpolated bilinearly, plus a sharp-edged pattern of 16-pixel tiles.
// Only integer and plain double arithmetic, so the frames are the same on every machine.
double scene(double x, double y, uint32_t seed) {
  const double gx = x / 8.0 + 64.0, gy = y / 8.0 + 64.0;
  const int32_t ix = static_cast<int32_t>(gx), iy = static_cast<int32_t>(gy);
  const double fx = gx - ix, fy = gy - iy;
  const double top = lattice(ix, iy, seed) * (1 - fx) + lattice(ix + 1, iy, seed) * fx;
  const double bot = lattice(ix, iy + 1, seed) * (1 - fx) + lattice(ix + 1, iy + 1, seed) * fx;
  const double smooth = top * (1 - fy) + bot * fy;
  const int32_t tx = static_cast<int32_t>(x / 16.0 + 64.0),
                ty = static_cast<int32_t>(y / 16.0 + 64.0);
  const double tile = ((tx + ty + static_cast<int32_t>(seed)) & 1) != 0 ? 40.0 : 0.0;
  return 40.0 + 0.6 * smooth + tile;
}

// Deterministic noise: the sum of four uniform draws of a 32-bit generator, scaled to sigma.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed | 1u) {}
  double next(double sigma) {
    double s = 0;
    for (int i = 0; i < 4; ++i) {
      state_ = state_ * 1664525u + 1013904223u;
      s += (state_ >> 8) / 16777216.0 - 0.5;
    }
    // Four uniforms of variance 1/12 each: unit variance after scaling by sqrt(3).
    return s * 1.7320508075688772 * sigma;
  }

 private:
  uint32_t state_;
};

struct Clip {
  const char* name;
  int32_t width, height;
  bool sixteenBit;
  int32_t frames;
  double panX, panY;  // camera motion per frame, pixels
  int32_t cutAt;      // first frame of the second scene (-1: none)
  double sigma;       // noise on the 8-bit scale
};

constexpr Clip kClips[] = {
    {"pan16", 201, 120, true, 6, 0.7, 0.3, -1, 3.0},
    {"pan8", 201, 121, false, 6, 0.7, 0.3, -1, 3.0},
    {"cut16", 160, 96, true, 6, 0.4, 0.0, 3, 2.0},
    {"noisy8", 161, 96, false, 5, 1.5, -0.5, -1, 14.0},
};

// FNV-1a over the frame's samples (luma rows, then chroma rows), padding left out.
uint64_t digest(ShareFrame& f) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  const size_t rowBytes = static_cast<size_t>(f.img.width) * f.bytes();
  for (int32_t y = 0; y < f.img.height; ++y) add(f.row(y), rowBytes);
  for (int32_t y = 0; y < f.img.height / 2; ++y) add(f.uvRow(y), rowBytes);
  return h;
}

struct Stored {
  const char* clip;
  // One letter per frame: F first frame, M threshold-map blend, C cut-off blend.
  const char* branches;
  std::vector<uint64_t> digests;
};

// Generated once from the reference code with NERK_STORED_OUTPUT_PRINT=1.
const Stored kStored[] = {
    {"pan16",
     "FMMMMM",
     {0x0c8a36047ad9a25aull, 0x6ded4524677107d1ull, 0x4360ea231162b9e7ull, 0xe165b949faec0aadull,
      0x4001a5a33ae99be3ull, 0x469ffd2e1f0fbd88ull}},
    {"pan8",
     "FMMMMM",
     {0xc87878b3fad5a989ull, 0x435d4e759e5b19a8ull, 0xfc2966f6eb5ac7d2ull, 0xadd01254e6d640b2ull,
      0x42a71ce388a7fdf3ull, 0x8d0b96ee9e53a6f8ull}},
    {"cut16",
     "FMMCMM",
     {0xe6f211c2c87df168ull, 0xfc0b69e47eeddb17ull, 0x00fc99da1c521a07ull, 0x7783aef5a5de4cd2ull,
      0x68c6059ffdd794b7ull, 0xd3899a10e2ca263aull}},
    {"noisy8",
     "FCCCC",
     {0xcff9d703ccb34558ull, 0xc34c78cc792702beull, 0x4c790b2593df4265ull, 0x2885258ae59d2f49ull,
      0x45d88fa9114c3c1eull}},
};

class StoredOutput : public ::testing::TestWithParam<size_t> {};

TEST_P(StoredOutput, EveryFrameMatchesTheReference) {
  const Clip& clip = kClips[GetParam()];
  const Stored& stored = kStored[GetParam()];
  ASSERT_STREQ(stored.clip, clip.name);

  WorkDir dir;
  const std::string config = dir.path + "/seven_keys.xml";
  std::ofstream(config) << kSevenKeys;
  TnrEngine engine;
  TnrCreateParam cp{config.c_str(), dir.path.c_str()};
  ASSERT_EQ(engine.earlyInit(&cp), 0);
  NERK_REQUIRE_ENGINE_GPU(&engine);
  TnrInitParam size{clip.width, clip.height};
  ASSERT_EQ(engine.init(&size), 0);
  const int saved = tnrLogLevel;
  tnrLogLevel = 1;

  ShareFrame src(clip.width, clip.height, clip.sixteenBit, Layout::TwoBuffers, 6);
  ShareFrame dst(clip.width, clip.height, clip.sixteenBit, Layout::TwoBuffers, 6);
  dst.fill(0);
  Noise noise(static_cast<uint32_t>(GetParam()) + 17u);
  const double full = clip.sixteenBit ? 65535.0 : 255.0;
  std::string branches;
  std::vector<uint64_t> digests;
  for (int32_t i = 0; i < clip.frames; ++i) {
    const bool second = clip.cutAt >= 0 && i >= clip.cutAt;
    const uint32_t seed = second ? 99u : 5u;
    for (int32_t y = 0; y < clip.height; ++y) {
      for (int32_t x = 0; x < clip.width; ++x) {
        double v = scene(x + clip.panX * i, y + clip.panY * i, seed) + noise.next(clip.sigma);
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        src.setLuma(x, y, static_cast<uint32_t>(v / 255.0 * full + 0.5));
      }
    }
    for (int32_t y = 0; y < clip.height / 2; ++y) {
      for (int32_t x = 0; x < clip.width * src.bytes(); ++x) {
        src.uvRow(y)[x] = static_cast<uint8_t>(lattice(x, y + i, 3u));
      }
    }
    TnrProcessParam pp{0, {}, i};
    ASSERT_EQ(engine.process(&src.img, &pp, &dst.img), 0) << "frame " << i;
    const TnrFrameReport& t = engine._m_report;
    branches += !t.temporal() ? 'F' : (t.branch == TnrFrameBranch::CutOff ? 'C' : 'M');
    digests.push_back(digest(dst));
  }
  tnrLogLevel = saved;

  if (std::getenv("NERK_STORED_OUTPUT_PRINT") != nullptr) {
    std::printf("    {\"%s\", \"%s\", {", clip.name, branches.c_str());
    for (size_t i = 0; i < digests.size(); ++i) {
      std::printf("%s0x%016llxull", i == 0 ? "" : ", ",
                  static_cast<unsigned long long>(digests[i]));
    }
    std::printf("}},\n");
    return;
  }
  EXPECT_EQ(branches, stored.branches);
  ASSERT_EQ(digests.size(), stored.digests.size());
  for (size_t i = 0; i < digests.size(); ++i) {
    EXPECT_EQ(digests[i], stored.digests[i]) << clip.name << " frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, StoredOutput, ::testing::Range<size_t>(0, std::size(kClips)),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                           return std::string(kClips[param.param].name);
                         });

}  // namespace
