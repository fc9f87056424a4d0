// Model images placed in slack-guarded planes, and read back, for the resize tests.
#pragma once

#include <cstring>
#include <random>

#include "plane_fixture.h"
#include "resize_model.h"

namespace nerktest {

// Moves model images, which are packed, into planes whose rows are followed by slack, and back
// again, so a test can compare pixels and detect writes outside a row. A test loads the source,
// passes descriptors from image() to the resize, then compares read() with a model. The object
// must outlive its descriptors, and a loaded image must have the same size and channels, which is
// not checked.
template <typename T>
struct TypedPlane {
  // extra: slack elements after each row (rows stay element-aligned).
  TypedPlane(int width, int height, int channels, int extra = 5)
      : w(width),
        h(height),
        ch(channels),
        plane(width * channels * static_cast<int>(sizeof(T)), height,
              (width * channels + extra) * static_cast<int>(sizeof(T))) {}
  druImage image(uint32_t format) { return describe(format, w, h, &plane); }
  void load(const model::Img<T>& img) {
    for (int y = 0; y < h; ++y) {
      std::memcpy(plane.row(y), &img.px[static_cast<size_t>(y) * w * ch], sizeof(T) * w * ch);
    }
  }
  model::Img<T> read() const {
    model::Img<T> img(w, h, ch);
    for (int y = 0; y < h; ++y) {
      std::memcpy(&img.px[static_cast<size_t>(y) * w * ch], plane.row(y), sizeof(T) * w * ch);
    }
    return img;
  }
  int w, h, ch;
  Plane plane;
};

template <typename T>
model::Img<T> randomImage(int w, int h, int ch, std::mt19937& rng) {
  model::Img<T> img(w, h, ch);
  // The range is held in int64_t because the standard distribution does not support 8-bit types,
  // and it fits the limits of both int32_t and uint32_t.
  std::uniform_int_distribution<int64_t> d(std::numeric_limits<T>::min(),
                                           std::numeric_limits<T>::max());
  for (auto& v : img.px) v = static_cast<T>(d(rng));
  return img;
}

// Index of the first differing element, or -1.
template <typename T>
long firstDifference(const model::Img<T>& a, const model::Img<T>& b) {
  // Unequal sizes give 0, so only -1 means equal.
  if (a.px.size() != b.px.size()) return 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    if (a.px[i] != b.px[i]) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace nerktest
