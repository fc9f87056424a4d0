// Element sizes and OpenCL image formats of the DmaDataType values and channel counts.
#pragma once

#include <cstdint>

#include "opencl_headers.h"

namespace nerk {

struct DmaTypeInfo {
  cl_channel_type channelType;
  int32_t elementSize;
};

// False for a dataType outside U8..F32.
bool dmaTypeInfo(int32_t dataType, DmaTypeInfo& info);
// 1 CL_R, 2 CL_RG, 3 CL_RGBA, 4 CL_BGRA; false outside 1..4.
bool dmaChannelOrder(int32_t channels, cl_channel_order& order);

// The shape's byte figures with the overflow checks the 32-bit sizes need.
struct DmaLayout {
  int32_t elementSize = 0;
  int32_t pixelSize = 0;
  int32_t size = 0;  // width * height * pixelSize
};
// False for an unknown type or channel count, a non-positive width or height, or a plane of
// 2 GiB or more.
bool dmaLayout(int32_t width, int32_t height, int32_t dataType, int32_t channels,
               DmaLayout& layout);

// value rounded up to a multiple of alignment (0 counts as 1); -1 when it exceeds int32.
int64_t alignUp(int64_t value, uint64_t alignment);

}  // namespace nerk
