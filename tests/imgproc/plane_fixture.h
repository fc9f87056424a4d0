// Test images over plain vectors with a fill byte in the row slack, so that writes outside the
// visible rectangle show up.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dru_image.h"

namespace nerktest {

constexpr uint8_t kSlack = 0xC3;

// One plane of rows x strideBytes, with one spare row of slack after the last.
struct Plane {
  Plane(int32_t widthBytes, int32_t rows, int32_t strideBytes)
      : width(widthBytes),
        height(rows),
        stride(strideBytes),
        bytes(static_cast<size_t>(strideBytes) * (rows + 1), kSlack) {}
  uint8_t* row(int32_t r) { return bytes.data() + static_cast<size_t>(r) * stride; }
  const uint8_t* row(int32_t r) const { return bytes.data() + static_cast<size_t>(r) * stride; }
  void randomize(std::mt19937& rng) {
    for (int32_t r = 0; r < height; ++r) {
      for (int32_t x = 0; x < width; ++x) row(r)[x] = static_cast<uint8_t>(rng());
    }
  }
  bool rowUntouched(int32_t r) const {
    for (int32_t x = 0; x < stride; ++x) {
      if (row(r)[x] != kSlack) return false;
    }
    return true;
  }
  bool slackUntouched() const {
    for (int32_t r = 0; r < height; ++r) {
      for (int32_t x = width; x < stride; ++x) {
        if (row(r)[x] != kSlack) return false;
      }
    }
    for (int32_t x = 0; x < stride; ++x) {
      if (row(height)[x] != kSlack) return false;
    }
    return true;
  }
  int32_t width, height, stride;
  std::vector<uint8_t> bytes;
};

inline druImage describe(uint32_t format, int32_t w, int32_t h, Plane* p0, Plane* p1 = nullptr,
                         Plane* p2 = nullptr) {
  druImage d;
  std::memset(&d, 0, sizeof d);
  d.format = format;
  d.width = w;
  d.height = h;
  Plane* planes[3] = {p0, p1, p2};
  for (int i = 0; i < 3; ++i) {
    if (planes[i] != nullptr) {
      d.data[i] = planes[i]->bytes.data();
      d.stride[i] = planes[i]->stride;
    }
  }
  return d;
}

}  // namespace nerktest
