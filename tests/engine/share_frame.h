// Frames in real share buffers of the platform service, laid out as a camera hands them over:
// the luma plane then the chroma plane in one buffer, or each plane in its own buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "nerk_share_buffer.h"
#include "nerk_tnr.h"

namespace nerktest {

enum class Layout { OneBuffer, TwoBuffers };

class ShareFrame {
 public:
  // width x height samples of 1 or 2 bytes; rowPad extra bytes per row; rowsPad extra rows per
  // plane (scanlines beyond the height); uvRowPad, when not negative, extra bytes per chroma row
  // in place of rowPad (a chroma pitch of its own).
  ShareFrame(int32_t width, int32_t height, bool sixteenBit, Layout layout, int32_t rowPad = 0,
             int32_t rowsPad = 0, int32_t uvRowPad = -1)
      : bytes_(sixteenBit ? 2 : 1) {
    handle_ = nerkCreateShareBufAllocHandler();
    const int32_t pitch = width * bytes_ + rowPad;
    const int32_t chromaPitch = width * bytes_ + (uvRowPad < 0 ? rowPad : uvRowPad);
    img = TnrImage{};
    img.format = sixteenBit ? NERK_TNR_FORMAT_16BIT : 0x11;
    img.width = width;
    img.height = height;
    img.rowsY = height + rowsPad;
    img.rowsUV = height / 2 + rowsPad;
    img.sizeY = pitch * img.rowsY;
    img.sizeUV = chromaPitch * img.rowsUV;
    if (layout == Layout::OneBuffer) {
      alloc(img.sizeY + img.sizeUV, 0);
      img.planeY = addr_[0];
      img.planeUV = static_cast<uint8_t*>(addr_[0]) + img.sizeY;
      img.fdY = fd_[0];
      img.fdUV = 0;
    } else {
      alloc(img.sizeY, 0);
      alloc(img.sizeUV, 1);
      img.planeY = addr_[0];
      img.planeUV = addr_[1];
      img.fdY = fd_[0];
      img.fdUV = fd_[1];
    }
  }
  ~ShareFrame() {
    for (int i = 0; i < 2; ++i) {
      if (addr_[i] != nullptr) {
        EXPECT_EQ(nerkShareBufRelease(&handle_, &fd_[i], &addr_[i]), 0);
      }
    }
    EXPECT_EQ(nerkReleaseShareBufAllocHandler(&handle_), 0);
  }
  ShareFrame(const ShareFrame&) = delete;
  ShareFrame& operator=(const ShareFrame&) = delete;

  int32_t pitch() const { return img.sizeY / img.rowsY; }
  int32_t uvPitch() const { return img.sizeUV / img.rowsUV; }
  int32_t bytes() const { return bytes_; }
  uint8_t* row(int32_t y) { return static_cast<uint8_t*>(img.planeY) + int64_t{y} * pitch(); }
  uint8_t* uvRow(int32_t y) { return static_cast<uint8_t*>(img.planeUV) + int64_t{y} * uvPitch(); }
  // Luma sample (x, y) as a number (16-bit little-endian or 8-bit).
  uint32_t luma(int32_t x, int32_t y) {
    uint8_t* p = row(y) + x * bytes_;
    return bytes_ == 2 ? uint32_t{p[0]} | (uint32_t{p[1]} << 8) : p[0];
  }
  void setLuma(int32_t x, int32_t y, uint32_t v) {
    uint8_t* p = row(y) + x * bytes_;
    p[0] = static_cast<uint8_t>(v);
    if (bytes_ == 2) p[1] = static_cast<uint8_t>(v >> 8);
  }
  // Every byte of both planes, padding included.
  void fillBytes(uint32_t seed) {
    auto* y = static_cast<uint8_t*>(img.planeY);
    auto* uv = static_cast<uint8_t*>(img.planeUV);
    for (int32_t i = 0; i < img.sizeY; ++i) y[i] = static_cast<uint8_t>((i * 131u + seed) >> 3);
    for (int32_t i = 0; i < img.sizeUV; ++i) uv[i] = static_cast<uint8_t>((i * 71u + seed) >> 2);
  }
  void fill(uint8_t byte) {
    std::memset(img.planeY, byte, static_cast<size_t>(img.sizeY));
    std::memset(img.planeUV, byte, static_cast<size_t>(img.sizeUV));
  }
  std::vector<uint8_t> lumaBytes() const {
    auto* p = static_cast<const uint8_t*>(img.planeY);
    return std::vector<uint8_t>(p, p + img.sizeY);
  }
  std::vector<uint8_t> chromaBytes() const {
    auto* p = static_cast<const uint8_t*>(img.planeUV);
    return std::vector<uint8_t>(p, p + img.sizeUV);
  }

  TnrImage img;

 private:
  void alloc(int32_t size, int i) {
    ASSERT_EQ(nerkShareBufAlloc(&handle_, static_cast<uint64_t>(size), &fd_[i], &addr_[i]), 0);
  }
  int32_t bytes_;
  void* handle_ = nullptr;
  int32_t fd_[2] = {-1, -1};
  void* addr_[2] = {nullptr, nullptr};
};

}  // namespace nerktest
