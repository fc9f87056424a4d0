/*
 * Turns a data type number and a channel count into element sizes, OpenCL formats and checked byte
 * sizes. The two lookups index constant tables after a range check, and dmaLayout builds on both.
 * Results are written once the checks have passed, so a false leaves the caller's output as it
 * was.
 */
#include "dma_tables.h"

#include <algorithm>
#include <array>
#include <limits>

namespace nerk {
namespace {

// Indexed by the DmaDataType value, so the rows must keep the enum's order: F16 is 10 and finds
// {CL_HALF_FLOAT, 2}.
constexpr std::array<DmaTypeInfo, 12> kTypes = {{
    {CL_UNSIGNED_INT8, 1},
    {CL_UNORM_INT8, 1},
    {CL_SIGNED_INT8, 1},
    {CL_SNORM_INT8, 1},
    {CL_UNSIGNED_INT16, 2},
    {CL_UNORM_INT16, 2},
    {CL_SIGNED_INT16, 2},
    {CL_SNORM_INT16, 2},
    {CL_UNSIGNED_INT32, 4},
    {CL_SIGNED_INT32, 4},
    {CL_HALF_FLOAT, 2},
    {CL_FLOAT, 4},
}};

constexpr std::array<cl_channel_order, 4> kOrders = {CL_R, CL_RG, CL_RGBA, CL_BGRA};

}  // namespace

bool dmaTypeInfo(int32_t dataType, DmaTypeInfo& info) {
  if (dataType < 0 || dataType >= static_cast<int32_t>(kTypes.size())) return false;
  info = kTypes[static_cast<size_t>(dataType)];
  return true;
}

bool dmaChannelOrder(int32_t channels, cl_channel_order& order) {
  if (channels < 1 || channels > static_cast<int32_t>(kOrders.size())) return false;
  order = kOrders[static_cast<size_t>(channels - 1)];
  return true;
}

bool dmaLayout(int32_t width, int32_t height, int32_t dataType, int32_t channels,
               DmaLayout& layout) {
  DmaTypeInfo type{};
  cl_channel_order order{};
  if (!dmaTypeInfo(dataType, type) || !dmaChannelOrder(channels, order)) return false;
  if (width <= 0 || height <= 0) return false;
  int64_t pixel = int64_t{type.elementSize} * channels;
  int64_t size = int64_t{width} * height * pixel;
  if (size > std::numeric_limits<int32_t>::max()) return false;
  layout.elementSize = type.elementSize;
  layout.pixelSize = static_cast<int32_t>(pixel);
  layout.size = static_cast<int32_t>(size);
  return true;
}

int64_t alignUp(int64_t value, uint64_t alignment) {
  int64_t a = alignment == 0 ? 1
                             : static_cast<int64_t>(std::min<uint64_t>(
                                   alignment, std::numeric_limits<int32_t>::max()));
  // Adding a - 1 first makes the division round up: 100 with alignment 64 gives 163 / 64 = 2, so
  // 128, while 128 stays 128.
  int64_t rounded = (value + a - 1) / a * a;
  return rounded > std::numeric_limits<int32_t>::max() ? -1 : rounded;
}

}  // namespace nerk
