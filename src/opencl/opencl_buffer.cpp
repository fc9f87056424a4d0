// OpenCL buffers over share-buffer memory and sub-buffers of them.
#include <algorithm>

#include "dma_memory.h"
#include "dma_tables.h"
#include "dma_types.h"
#include "nerk_log.h"
#include "opencl_context.h"

namespace {

// The device's base-address alignment in bytes; a driver that does not say counts as 1.
int64_t baseAddressAlignment(const DeviceInfo& info) {
  // The floor of 1 also keeps the modulo in the offset checks from dividing by zero.
  return std::max<int64_t>(info.memBaseAddrAlign, 1);
}

// Copies the request's shape into the object; false (logged) for a shape that has no layout.
bool takeShape(DmaObject& object, const DmaShapeInfo& shape, const char* function) {
  nerk::DmaLayout layout;
  // Checked before the first write, so a rejected shape leaves the object untouched. On success
  // size is that of tightly packed rows; the callers set rowPitch and may replace size with a
  // larger one.
  if (!nerk::dmaLayout(shape.width, shape.height, shape.dataType, shape.channels, layout)) {
    TNR_LOGE("[%s][%d][%s] invalid shape: %d x %d, data type %d, %d channels.", NERK_FILE_BASE,
             __LINE__, function, shape.width, shape.height, shape.dataType, shape.channels);
    return false;
  }
  object.dataType = shape.dataType;
  object.width = shape.width;
  object.height = shape.height;
  object.channels = shape.channels;
  object.memFlags = shape.memFlags;
  object.elementSize = layout.elementSize;
  object.pixelSize = layout.pixelSize;
  object.size = layout.size;
  return true;
}

// Whether the child region at offset is wrapped in place instead of as a sub-buffer: on the
// generic family, whose buffers are the caller's memory used as a host pointer, when the driver
// would refuse the offset for a sub-buffer (not a multiple of its base-address alignment).
bool wrapsInPlace(const DmaBuffer& parent, int32_t offset) {
  // Without a context the family is unknown, and without an OpenCL object there is no size to
  // check against; both cases go on to the sub-buffer path.
  if (parent.context == nullptr || parent.mem() == nullptr) return false;
  const DeviceInfo& info = parent.context->deviceInfo;
  if (info.gpuType != GpuType::Other) return false;
  // With an alignment of 128, offset 256 leaves 0 and becomes a sub-buffer, while offset 100 is
  // wrapped.
  return offset % baseAddressAlignment(info) != 0;
}

// A buffer over the parent's memory at offset, used in place; refuses a region that leaves the
// parent's OpenCL object, as the sub-buffer creation does.
cl_mem wrapRegion(const DmaBuffer& parent, const DmaBuffer& child, int32_t offset,
                  int32_t subBufferSize, cl_int* status) {
  size_t parentSize = 0;
  *status = clGetMemObjectInfo(parent.mem(), CL_MEM_SIZE, sizeof parentSize, &parentSize, nullptr);
  if (*status != CL_SUCCESS) return nullptr;
  // Measured against the OpenCL object rather than parent.size, since allocSize can make the
  // object larger. The sum is taken in 64 bits because two int32 values can exceed int32.
  if (int64_t{offset} + subBufferSize > static_cast<int64_t>(parentSize)) {
    *status = CL_INVALID_VALUE;
    return nullptr;
  }
  // child.hostPtr already includes the offset, so the caller must set it first. This buffer is not
  // tied to the parent's OpenCL object as a sub-buffer is; the parent's memory has to outlive it.
  return clCreateBuffer(parent.context->context(), nerk::hostPointerFlags(child.memFlags),
                        static_cast<size_t>(subBufferSize), child.hostPtr, status);
}

}  // namespace

int32_t createDmaBuffer(DmaBuffer& buffer, OpenclContext* context, void* allocHandle,
                        const DmaShapeInfo* shape) {
  if (context == nullptr || shape == nullptr) return 3;
  // A caller's pointer selects wrapping and needs a descriptor of at least 1 on every family, even
  // where only the pointer is used. Otherwise new memory is allocated, which needs allocHandle.
  if (shape->hostPtr != nullptr) {
    if (shape->hostFd < 1) {
      TNR_LOGE_AT(
          "[%s][%d][%s] create dma opencl buffer failed: host buffer with invalid fd = %d < 1.",
          shape->hostFd);
      return 3;
    }
  } else if (allocHandle == nullptr) {
    TNR_LOGE_AT(
        "[%s][%d][%s] create dma opencl buffer failed: dma buffer allocate handle is invalid.");
    return 3;
  }
  if (!takeShape(buffer, *shape, __func__)) return 3;
  buffer.context = context;
  const DeviceInfo& info = context->deviceInfo;

  int64_t clSize = 0;
  if (shape->hostPtr != nullptr) {
    if (shape->hostSize < buffer.size) {
      TNR_LOGE_AT(
          "[%s][%d][%s] create dma opencl buffer failed: datasize passed [%d] < datasize "
          "calculated[%d].",
          shape->hostSize, buffer.size);
      return 3;
    }
    // The pitch is derived from the caller's total size, with rows counting lines stored beyond
    // height. For 1000 x 8 U8 with rows 12 and hostSize 12288 it is 12288 / 12 = 1024. takeShape
    // guarantees a height of at least 1, so the divisor is not zero.
    buffer.rowPitch = shape->hostSize / std::max(shape->height, shape->rows);
    buffer.size = shape->hostSize;
    nerk::useCallerMemory(buffer, shape->hostPtr, shape->hostFd);
    // allocSize can widen the OpenCL object beyond the described bytes; 0 has no effect. For new
    // memory it is ignored.
    clSize = std::max(buffer.size, shape->allocSize);
  } else {
    int64_t pitch = int64_t{buffer.width} * buffer.pixelSize;
    if (shape->alignRowPitch) pitch = nerk::alignUp(pitch, info.imagePitchAlignment);
    // Catches the -1 from alignUp as well as a plane that fits int32 when tightly packed but not
    // once its rows are padded. A 4000-byte row with alignment 64 takes 4032.
    if (pitch < 0 || pitch * buffer.height > INT32_MAX) {
      TNR_LOGE_AT(
          "[%s][%d][%s] create dma opencl buffer failed: aligned plane of %d rows is too large.",
          buffer.height);
      return 3;
    }
    buffer.rowPitch = static_cast<int32_t>(pitch);
    buffer.size = static_cast<int32_t>(pitch * buffer.height);
    int32_t status = nerk::allocateShareMemory(buffer, allocHandle, buffer.size, shape->zeroFill);
    if (status != 0) {
      TNR_LOGE_AT(
          "[%s][%d][%s] create dma opencl buffer failed: allocate dma buffer failed, err = %d.",
          status);
      return status;
    }
    clSize = buffer.size;
  }

  cl_int status = CL_SUCCESS;
  cl_mem mem = nullptr;
  switch (info.gpuType) {
    case GpuType::Mali:
      mem = nerk::importDmaBuf(context->context(), buffer, static_cast<size_t>(clSize), &status);
      break;
    case GpuType::Adreno: {
      // The driver receives the address of this record in place of a pixel pointer. memFlags is
      // passed unchanged, so the caller must include the Qualcomm flag that makes the driver read
      // it that way.
      cl_mem_ion_host_ptr ion = nerk::ionHostPointer(buffer);
      mem = clCreateBuffer(context->context(), buffer.memFlags, static_cast<size_t>(clSize), &ion,
                           &status);
      break;
    }
    case GpuType::Other:
      // No vendor import: the memory is handed to the driver as a host pointer used in place
      // (zero copy on CPU devices and integrated GPUs).
      mem = clCreateBuffer(context->context(), nerk::hostPointerFlags(buffer.memFlags),
                           static_cast<size_t>(clSize), buffer.hostPtr, &status);
      break;
  }
  // Stored before the status check, so a failed creation still leaves an engaged owner holding
  // null. Memory set up above stays with the buffer until release() or destruction.
  buffer.clMemory = nerk::ownMemObject(mem);
  if (status != CL_SUCCESS) {
    TNR_LOGE_AT("[%s][%d][%s] clCreateBuffer failed, status = %d, %s.", status,
                OpenclContext::errorName(status));
    return status;
  }
  return 0;
}

int32_t createDmaBufferFromParent(DmaBuffer& child, const DmaBuffer& parent, int32_t offset,
                                  int32_t subBufferSize, const DmaShapeInfo* shape) {
  if (shape == nullptr) return 3;
  // engaged() rejects a parent that was never created, but not one whose creation returned null;
  // that null goes on to clCreateSubBuffer.
  if (parent.fd < 1 || parent.size < 0 || !parent.clMemory.engaged()) {
    TNR_LOGE_AT("[%s][%d][%s] parent opencl buffer is invalid, please check.");
    return 3;
  }
  // Offset and size are each checked alone. With a parent of 1000 bytes, 600 and 600 pass here,
  // and their sum is left to wrapRegion or clCreateSubBuffer to judge.
  if (offset < 0 || subBufferSize < 0 || offset > parent.size || subBufferSize > parent.size) {
    TNR_LOGE_AT("[%s][%d][%s] offset = %d, subBufferSize = %d, which is invalid, please check.",
                offset, subBufferSize);
    return 3;
  }
  if (!takeShape(child, *shape, __func__)) return 3;
  // A child later used as a parent therefore takes the sub-buffer path, with its alignment counted
  // as 1.
  child.context = nullptr;
  int32_t rows = std::max(shape->height, shape->rows);
  int64_t needed = int64_t{child.width} * child.pixelSize * rows;
  if (parent.size < needed) {
    TNR_LOGE_AT(
        "[%s][%d][%s] create dma sub opencl buffer failed: buffer size of parent is less than sub "
        "buffer size.");
    return 3;
  }
  // A hostSize below 1 means that none was given, and needed then sets the child's size.
  if (shape->hostSize >= 1 && shape->hostSize < needed) {
    TNR_LOGE_AT(
        "[%s][%d][%s] create dma opencl buffer failed: host buffer size doesn't match shape info.");
    return 3;
  }
  // The cast fits: needed was checked against parent.size, and hostSize is an int32 itself. For
  // 640 x 480 U8, a hostSize of 368640 gives a pitch of 768; without one it is 640.
  child.size = static_cast<int32_t>(std::max<int64_t>(shape->hostSize, needed));
  child.rowPitch = child.size / rows;
  child.hostPtr = static_cast<uint8_t*>(parent.hostPtr) + offset;
  child.fd = parent.fd;
  // The child borrows: clearing the owner and ownsMemory means its release() frees no shared
  // memory, so the parent must outlive any use of hostPtr.
  child.hostMemory.reset();
  child.allocHandle = nullptr;
  child.ownsMemory = false;

  cl_int status = CL_SUCCESS;
  cl_mem mem = nullptr;
  if (wrapsInPlace(parent, offset)) {
    mem = wrapRegion(parent, child, offset, subBufferSize, &status);
  } else {
    // Said here with the alignment rather than as the driver's bare status.
    const int64_t align =
        parent.context != nullptr ? baseAddressAlignment(parent.context->deviceInfo) : 1;
    // With no parent context align is 1, so the remainder is 0 and the driver decides.
    if (offset % align != 0) {
      TNR_LOGE_AT(
          "[%s][%d][%s] create dma sub opencl buffer failed: offset %d is not a multiple of the "
          "device's base-address alignment (CL_DEVICE_MEM_BASE_ADDR_ALIGN) of %lld bytes.",
          offset, static_cast<long long>(align));
      // Drops an OpenCL object the child held before and leaves it engaged with null, the same
      // state as after a failed creation call.
      child.clMemory = nerk::ownMemObject(nullptr);
      return CL_MISALIGNED_SUB_BUFFER_OFFSET;
    }
    cl_buffer_region region{static_cast<size_t>(offset), static_cast<size_t>(subBufferSize)};
    mem = clCreateSubBuffer(parent.mem(), child.memFlags, CL_BUFFER_CREATE_TYPE_REGION, &region,
                            &status);
  }
  child.clMemory = nerk::ownMemObject(mem);
  if (status != CL_SUCCESS) {
    TNR_LOGE_AT("[%s][%d][%s] clCreateBuffer failed, status = %d, %s.", status,
                OpenclContext::errorName(status));
    return status;
  }
  return 0;
}

int64_t subBufferAlignment(const OpenclContext& context) {
  // The 1 relies on wrapsInPlace taking the offsets that the base-address alignment would rule
  // out; change the two together.
  return context.deviceInfo.gpuType == GpuType::Other ? 1
                                                      : baseAddressAlignment(context.deviceInfo);
}
