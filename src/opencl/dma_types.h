// OpenCL buffers and 2-D images laid over share-buffer memory (the caller's, or new memory
// from the share-buffer service), shared by CPU and GPU without copies.
#pragma once

#include <cstdint>
#include <memory>

#include "opencl_headers.h"

class OpenclContext;

enum DmaDataType : int32_t {
  U8 = 0,
  UNORM8 = 1,
  S8 = 2,
  SNORM8 = 3,
  U16 = 4,
  UNORM16 = 5,
  S16 = 6,
  SNORM16 = 7,
  U32 = 8,
  S32 = 9,
  F16 = 10,
  F32 = 11,
};

struct DmaShapeInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t dataType = U8;
  int32_t channels = 1;
  uint64_t memFlags = 0;
  bool alignRowPitch = false;
  void* hostPtr = nullptr;  // the caller's memory; null asks for a new share buffer
  int32_t hostSize = 0;
  int32_t hostFd = 0;
  int32_t rows = 0;
  int32_t allocSize = 0;
  // New memory only: zero-filled (the default), or left as the share-buffer service hands it
  // out, for an object whose every byte its user writes before anything reads it.
  bool zeroFill = true;
};

// Owner of one OpenCL memory object: releases it on reset and on destruction. Move-only; it
// allocates nothing, so wrapping a frame's planes costs no heap block.
class ClMemOwner {
 public:
  ClMemOwner() = default;
  // Takes over the result of a creation call; null after a failed one.
  explicit ClMemOwner(cl_mem mem) : mem_(mem), engaged_(true) {}
  ~ClMemOwner() { reset(); }
  ClMemOwner(ClMemOwner&& other) noexcept : mem_(other.mem_), engaged_(other.engaged_) {
    other.mem_ = nullptr;
    other.engaged_ = false;
  }
  ClMemOwner& operator=(ClMemOwner&& other) noexcept {
    if (this != &other) {
      reset();
      mem_ = other.mem_;
      engaged_ = other.engaged_;
      other.mem_ = nullptr;
      other.engaged_ = false;
    }
    return *this;
  }
  ClMemOwner(const ClMemOwner&) = delete;
  ClMemOwner& operator=(const ClMemOwner&) = delete;

  cl_mem get() const { return mem_; }
  // Whether it holds the result of a creation call (which may be null) since the last reset.
  bool engaged() const { return engaged_; }
  // Releases the memory object (when there is one) and holds nothing.
  void reset();

 private:
  cl_mem mem_ = nullptr;
  bool engaged_ = false;
};

// Members shared by DmaBuffer and DmaImage. Created in place by their owner, never copied or
// moved: the release of owned memory reads allocHandle and fd from this object.
struct DmaObject {
  DmaObject() = default;
  DmaObject(const DmaObject&) = delete;
  DmaObject& operator=(const DmaObject&) = delete;
  ~DmaObject() { release(); }

  // Drops the OpenCL object, then the memory (given back when this object allocated it).
  void release();
  void cpuSyncStart();
  void cpuSyncEnd();

  int32_t dataType = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowPitch = 0;
  int32_t channels = 0;
  int32_t elementSize = 0;
  int32_t pixelSize = 0;
  int32_t size = 0;
  void* hostPtr = nullptr;
  std::shared_ptr<void> hostMemory;
  int32_t fd = -1;
  uint64_t memFlags = 0;
  ClMemOwner clMemory;
  bool ownsMemory = false;
  OpenclContext* context = nullptr;
  void* allocHandle = nullptr;

  cl_mem mem() const { return clMemory.get(); }
};

struct DmaBuffer : DmaObject {};
struct DmaImage : DmaObject {
  // The OpenCL object is a plain buffer of the image's storage (row after row rowPitch bytes
  // apart) instead of an image: the planes of the buffer kernels.
  bool plainBuffer = false;
};

// Status: 0; 3 for a rejected request; the service's status for a failed allocation; the
// OpenCL status when the OpenCL object cannot be made.
int32_t createDmaBuffer(DmaBuffer& buffer, OpenclContext* context, void* allocHandle,
                        const DmaShapeInfo* shape);
// A region of `parent` from `offset`: an OpenCL sub-buffer, or on the generic family, where
// the driver would refuse the offset, a buffer over the parent's memory at the offset. On the
// other families an offset off subBufferAlignment gives CL_MISALIGNED_SUB_BUFFER_OFFSET (logged
// with the alignment).
int32_t createDmaBufferFromParent(DmaBuffer& child, const DmaBuffer& parent, int32_t offset,
                                  int32_t subBufferSize, const DmaShapeInfo* shape);
// Bytes that the offset of a region of a buffer on this context must be a multiple of: the
// device's base-address alignment, or 1 on the generic family (any offset is wrapped in place).
int64_t subBufferAlignment(const OpenclContext& context);
int32_t createDmaImage(DmaImage& image, OpenclContext* context, void* allocHandle,
                       const DmaShapeInfo* shape);
// The same plane (layout, memory, checks and codes as createDmaImage) with a plain buffer as its
// OpenCL object, for the buffer kernels. Only on the generic family (GpuType::Other), whose
// buffers use the memory in place; elsewhere the creation fails with CL_INVALID_OPERATION.
int32_t createDmaImageAsBuffer(DmaImage& image, OpenclContext* context, void* allocHandle,
                               const DmaShapeInfo* shape);
// Whether the device makes 2-D images of the data type and channel count for the access flags of
// memFlags (read-write when they name none): false only when the driver's list of supported
// formats was read and lacks it (a failed query leaves the answer to the image creation).
bool dmaImageFormatSupported(OpenclContext& context, int32_t dataType, int32_t channels,
                             uint64_t memFlags);
