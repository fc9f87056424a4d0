// Per-format facts of the image descriptor: element size, buffer size factor, which planes the
// check requires and how a buffer is laid out.
#pragma once

#include <cstdint>

enum class druCheckClass {
  kDimensionsOnly,
  kSinglePlane,
  kThreePlane420,
  kTwoPlane420,
  kThreeFull
};
enum class druLayout { kNone, kSinglePlane, kThreePlane420, kTwoPlane420, kThreeFull };

struct druFormatInfo {
  int32_t elemSize;  // bytes of one pixel of plane 0 (1 for codes without a layout)
  float factor;      // buffer size relative to one plane-0-sized plane
  druCheckClass check;
  druLayout layout;
  bool sized;  // false for codes without any layout: elemSize and factor are then defaults
};

druFormatInfo druGetFormatInfo(uint32_t format);
