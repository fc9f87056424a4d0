// Buffers and images over share-buffer memory on the real driver (a generic device: the
// host-pointer path), their refusals, row pitches, sub-buffers and release order.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dma_types.h"
#include "log_capture.h"
#include "nerk_share_buffer.h"
#include "opencl_fixture.h"

namespace {

// Each test gets a context from the shared manager and a new share-buffer handler. A test may
// change the context's imagePitchAlignment because SetUp saves the old value and TearDown puts it
// back. Every share buffer taken from handle_ must be given back before the test body ends.
class DmaObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nerktest::driverPresent()) GTEST_SKIP() << "no OpenCL driver here";
    GpuMgr* mgr = nerktest::sharedGpuMgr();
    ASSERT_TRUE(mgr->initialized);
    ctx_ = mgr->getContext("");
    savedAlignment_ = ctx_->deviceInfo.imagePitchAlignment;
    handle_ = nerkCreateShareBufAllocHandler();
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed assertion in SetUp, so both members may still be
    // null here.
    if (ctx_ != nullptr) ctx_->deviceInfo.imagePitchAlignment = savedAlignment_;
    if (handle_ != nullptr) {
      // The objects local to the test body are destroyed by now, so a count above 0 means a
      // release was missed. The count has to be read before the handler goes.
      EXPECT_EQ(nerkShareBufLiveCount(handle_), 0) << "a share buffer was not given back";
      EXPECT_EQ(nerkReleaseShareBufAllocHandler(&handle_), 0);
    }
  }
  // Leaves the host fields alone, so a create call with this shape allocates from the handler.
  // Tests that bring their own memory fill in hostPtr, hostFd and hostSize afterwards.
  static DmaShapeInfo shape(int32_t w, int32_t h, int32_t type = U8, int32_t channels = 1) {
    DmaShapeInfo s;
    s.width = w;
    s.height = h;
    s.dataType = type;
    s.channels = channels;
    s.memFlags = dmaMemFlags(GpuType::Other);
    return s;
  }
  // Asks the driver rather than the wrapper, so the wrapper's own size field can be checked
  // against the real object.
  size_t memSize(cl_mem mem) {
    size_t n = 0;
    EXPECT_EQ(clGetMemObjectInfo(mem, CL_MEM_SIZE, sizeof n, &n, nullptr), CL_SUCCESS);
    return n;
  }

  OpenclContext* ctx_ = nullptr;
  void* handle_ = nullptr;
  uint64_t savedAlignment_ = 0;
};

TEST_F(DmaObjects, RequestsAreRefusedWithTheirMessages) {
  nerktest::LogCapture log;
  int dummy = 0;
  struct Case {
    const char* name;
    DmaShapeInfo s;
    bool withHandle;
    const char* bufferMessage;
    const char* imageMessage;
  };
  // hostSize 256 is exactly 16 x 16 x 1 byte, which leaves the descriptor as the one thing to
  // refuse.
  DmaShapeInfo badFd = shape(16, 16);
  badFd.hostPtr = &dummy;
  badFd.hostFd = 0;
  badFd.hostSize = 256;
  // Descriptor 5 passes the "below 1" test, and 255 is one byte short of the 256 the shape needs.
  DmaShapeInfo small = shape(16, 16);
  small.hostPtr = &dummy;
  small.hostFd = 5;
  small.hostSize = 255;
  DmaShapeInfo badType = shape(16, 16, 12);
  DmaShapeInfo badChannels = shape(16, 16, U8, 5);
  DmaShapeInfo noChannels = shape(16, 16, U8, 0);
  DmaShapeInfo negType = shape(16, 16, -1);
  DmaShapeInfo zeroWidth = shape(0, 16);
  // 65536 x 65536 texels x 4 channels x 4 bytes is 2^36 bytes, far more than a 32-bit size can
  // hold.
  DmaShapeInfo huge = shape(65536, 65536, F32, 4);
  const Case cases[] = {
      {"fd below 1", badFd, true, "host buffer with invalid fd = 0 < 1.",
       "host buffer with invalid fd = 0 < 1."},
      {"no handle", shape(16, 16), false, "dma buffer allocate handle is invalid.",
       "dma image allocate handle is invalid."},
      {"caller memory too small", small, true, "datasize passed [255] < datasize calculated[256].",
       "host buffer size doesn't match shape info."},
      {"type 12", badType, true, "invalid shape", "invalid shape"},
      {"type -1", negType, true, "invalid shape", "invalid shape"},
      {"5 channels", badChannels, true, "invalid shape", "invalid shape"},
      {"0 channels", noChannels, true, "invalid shape", "invalid shape"},
      {"width 0", zeroWidth, true, "invalid shape", "invalid shape"},
      {"plane of 64 GiB", huge, true, "invalid shape", "invalid shape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* h = c.withHandle ? handle_ : nullptr;
    // Cleared before each create call, since the shape cases expect the same text from buffer and
    // image and an old line would satisfy the second check.
    log.clear();
    DmaBuffer buffer;
    EXPECT_EQ(createDmaBuffer(buffer, ctx_, h, &c.s), 3);
    EXPECT_TRUE(log.contains(c.bufferMessage)) << c.bufferMessage;
    EXPECT_TRUE(log.contains("create") || log.contains("invalid shape"));
    EXPECT_EQ(buffer.mem(), nullptr);
    log.clear();
    DmaImage image;
    EXPECT_EQ(createDmaImage(image, ctx_, h, &c.s), 3);
    EXPECT_TRUE(log.contains(c.imageMessage)) << c.imageMessage;
    EXPECT_EQ(image.mem(), nullptr);
  }
  // The shape is valid here, so the null context or the null shape alone must cause status 3.
  DmaShapeInfo s = shape(16, 16);
  DmaBuffer buffer;
  DmaImage image;
  EXPECT_EQ(createDmaBuffer(buffer, nullptr, handle_, &s), 3);
  EXPECT_EQ(createDmaBuffer(buffer, ctx_, handle_, nullptr), 3);
  EXPECT_EQ(createDmaImage(image, nullptr, handle_, &s), 3);
  EXPECT_EQ(createDmaImage(image, ctx_, handle_, nullptr), 3);
  // Caller memory for an image needs a host-pointer flag.
  s.hostPtr = &dummy;
  s.hostFd = 5;
  s.hostSize = 256;
  // The descriptor and size fit the 16 x 16 shape, so the missing CL_MEM_USE_HOST_PTR is what gets
  // the request refused.
  s.memFlags = CL_MEM_READ_WRITE;
  log.clear();
  EXPECT_EQ(createDmaImage(image, ctx_, nullptr, &s), 3);
  EXPECT_TRUE(log.contains("create dma opencl image failed: non-null host ptr with wrong flags."));
  EXPECT_TRUE(log.contains("[opencl_image.cpp]["));
}

TEST_F(DmaObjects, RowPitchFollowsTheDeviceAlignment) {
  // One row is 1001 bytes. With alignment 64 it rounds up to 16 x 64 = 1024. Turning alignRowPitch
  // off keeps the buffer tight at 1001, but the image is still padded. Alignments 0 and 1 both
  // mean no padding.
  struct Case {
    uint64_t alignment;
    bool alignRowPitch;
    int32_t bufferPitch;
    int32_t imagePitch;
  };
  const Case cases[] = {{64, true, 1024, 1024},
                        {64, false, 1001, 1024},
                        {0, true, 1001, 1001},
                        {1, true, 1001, 1001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    ctx_->deviceInfo.imagePitchAlignment = c.alignment;
    DmaShapeInfo s = shape(1001, 3, UNORM8);
    s.alignRowPitch = c.alignRowPitch;
    DmaBuffer buffer;
    ASSERT_EQ(createDmaBuffer(buffer, ctx_, handle_, &s), 0);
    EXPECT_EQ(buffer.rowPitch, c.bufferPitch);
    // Padding counts for every row, so three rows take 3072 bytes at pitch 1024 and 3003 at pitch
    // 1001.
    EXPECT_EQ(buffer.size, c.bufferPitch * 3);
    EXPECT_EQ(memSize(buffer.mem()), static_cast<size_t>(buffer.size));
    EXPECT_TRUE(buffer.ownsMemory);
    DmaImage image;
    ASSERT_EQ(createDmaImage(image, ctx_, handle_, &s), 0);
    EXPECT_EQ(image.rowPitch, c.imagePitch);
    size_t pitch = 0;
    // The driver has to report the same pitch as the wrapper, or CPU code walking rows by rowPitch
    // would read the wrong texels.
    clGetImageInfo(image.mem(), CL_IMAGE_ROW_PITCH, sizeof pitch, &pitch, nullptr);
    EXPECT_EQ(pitch, static_cast<size_t>(c.imagePitch));
  }
  // Caller memory whose stride is not a multiple of the alignment is refused for images.
  ctx_->deviceInfo.imagePitchAlignment = 64;
  // The stride of caller memory is fixed by its layout, so it can't be padded the way new memory
  // is: 1001 leaves a remainder of 41 when divided by 64.
  std::vector<uint8_t> memory(1001 * 4);
  DmaShapeInfo s = shape(1001, 4);
  s.hostPtr = memory.data();
  s.hostFd = 5;
  s.hostSize = static_cast<int32_t>(memory.size());
  nerktest::LogCapture log;
  DmaImage image;
  EXPECT_EQ(createDmaImage(image, ctx_, nullptr, &s), 3);
  EXPECT_TRUE(
      log.contains("create dma opencl image failed: host buffer stride is not 64 aligned."));
}

TEST_F(DmaObjects, CallerMemoryIsWrappedWithItsLayout) {
  // The service calls take the handler by address, so they get a local copy and handle_ stays as
  // it is for TearDown.
  void* h = handle_;
  int32_t fd = -1;
  void* cpu = nullptr;
  // The shape shows 1080 rows but the memory holds 1088, and the allocation is another 4096 bytes
  // longer. The test keeps the three extents apart.
  const int32_t hostSize = 1920 * 1088;
  ASSERT_EQ(nerkShareBufAlloc(&h, hostSize + 4096, &fd, &cpu), 0);
  {
    DmaShapeInfo s = shape(1920, 1080);
    s.hostPtr = cpu;
    s.hostFd = fd;
    s.hostSize = hostSize;
    s.rows = 1088;
    s.allocSize = hostSize + 4096;
    DmaBuffer buffer;
    ASSERT_EQ(createDmaBuffer(buffer, ctx_, nullptr, &s), 0);
    EXPECT_EQ(buffer.rowPitch, 1920);
    // The wrapper's size is the caller's hostSize, 1920 x 1088 = 2088960, while the OpenCL object
    // below spans the whole allocSize, 4096 bytes more.
    EXPECT_EQ(buffer.size, hostSize);
    EXPECT_EQ(buffer.hostPtr, cpu);
    EXPECT_EQ(buffer.fd, fd);
    EXPECT_FALSE(buffer.ownsMemory);
    EXPECT_EQ(memSize(buffer.mem()), static_cast<size_t>(hostSize + 4096));
    void* hostOfMem = nullptr;
    // OpenCL returns the pointer given at creation for a CL_MEM_USE_HOST_PTR buffer, so equality
    // shows that the caller's memory itself was wrapped.
    clGetMemObjectInfo(buffer.mem(), CL_MEM_HOST_PTR, sizeof hostOfMem, &hostOfMem, nullptr);
    EXPECT_EQ(hostOfMem, cpu);
    // The OpenCL object must be gone before the caller frees the memory under it, which happens
    // after this block.
    buffer.release();
    EXPECT_EQ(nerkShareBufLiveCount(handle_), 1) << "the caller's memory must stay";
  }
  ASSERT_EQ(nerkShareBufRelease(&h, &fd, &cpu), 0);
}

TEST_F(DmaObjects, ServiceFailureIsReturnedAndLogged) {
  nerktest::LogCapture log;
  DmaShapeInfo s = shape(64, 64);
  // Makes the next allocation fail. It is armed again before the image call so that each create
  // function meets its own failure.
  nerkShareBufFailAfter(0);
  DmaBuffer buffer;
  // The allocator's status comes back unchanged, -12 for -ENOMEM, and is not turned into the 3
  // used for bad requests.
  EXPECT_EQ(createDmaBuffer(buffer, ctx_, handle_, &s), -ENOMEM);
  EXPECT_TRUE(
      log.contains("create dma opencl buffer failed: allocate dma buffer failed, err = -12."));
  nerkShareBufFailAfter(0);
  DmaImage image;
  EXPECT_EQ(createDmaImage(image, ctx_, handle_, &s), -ENOMEM);
  EXPECT_TRUE(
      log.contains("create dma opencl image failed: allocate dma buffer failed, err = -12."));
  EXPECT_EQ(buffer.hostPtr, nullptr);
  EXPECT_EQ(image.mem(), nullptr);
}

// Adds 1 to every byte of a buffer and writes x + y into every texel of an image.
cl::Kernel writerKernel(OpenclContext* ctx, const char* name) {
  const char* source =
      "__kernel void bump(__global uchar* p) { p[get_global_id(0)] += 1; }"
      "__kernel void fill(__write_only image2d_t img) {"
      "  int2 c = (int2)(get_global_id(0), get_global_id(1));"
      "  write_imageui(img, c, (uint4)(c.x + c.y, 0, 0, 0)); }";
  cl_int status = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(ctx->context(), 1, &source, nullptr, &status);
  cl_device_id dev = ctx->device();
  EXPECT_EQ(clBuildProgram(program, 1, &dev, "", nullptr, nullptr), CL_SUCCESS);
  cl_kernel kernel = clCreateKernel(program, name, &status);
  // The kernel holds its own reference to the program, so the program can be released here. The
  // returned cl::Kernel takes over the kernel reference.
  clReleaseProgram(program);
  return cl::Kernel(kernel);
}

TEST_F(DmaObjects, NewMemoryIsZeroAndSharedBetweenCpuAndGpu) {
  // 100 x 7 gives 700 bytes, so the byte pattern below wraps past 255 and the kernel's increment
  // is also checked at the step from 255 to 0.
  DmaShapeInfo s = shape(100, 7);
  DmaBuffer buffer;
  ASSERT_EQ(createDmaBuffer(buffer, ctx_, handle_, &s), 0);
  ASSERT_EQ(nerkShareBufLiveCount(handle_), 1);
  const auto* bytes = static_cast<uint8_t*>(buffer.hostPtr);
  for (int i = 0; i < buffer.size; ++i) ASSERT_EQ(bytes[i], 0) << i;

  // CPU writes sit between the sync calls and must be closed with cpuSyncEnd before the kernel is
  // enqueued, so that the GPU sees them.
  buffer.cpuSyncStart();
  for (int i = 0; i < buffer.size; ++i) static_cast<uint8_t*>(buffer.hostPtr)[i] = uint8_t(i);
  buffer.cpuSyncEnd();
  cl::Kernel bump = writerKernel(ctx_, "bump");
  cl_mem mem = buffer.mem();
  clSetKernelArg(bump(), 0, sizeof mem, &mem);
  size_t global = static_cast<size_t>(buffer.size);
  ASSERT_EQ(clEnqueueNDRangeKernel(ctx_->queue(), bump(), 1, nullptr, &global, nullptr, 0, nullptr,
                                   nullptr),
            CL_SUCCESS);
  // The enqueue returns before the kernel has run. Without this wait the CPU could read bytes that
  // are not bumped yet.
  ASSERT_EQ(clFinish(ctx_->queue()), CL_SUCCESS);
  buffer.cpuSyncStart();
  for (int i = 0; i < buffer.size; ++i) EXPECT_EQ(bytes[i], uint8_t(i + 1)) << i;
  buffer.cpuSyncEnd();

  // A row of 40 16-bit texels is 80 bytes, which alignment 32 rounds up to 96.
  ctx_->deviceInfo.imagePitchAlignment = 32;
  DmaImage image;
  DmaShapeInfo is = shape(40, 5, U16);
  ASSERT_EQ(createDmaImage(image, ctx_, handle_, &is), 0);
  EXPECT_EQ(image.rowPitch, 96);
  cl::Kernel fill = writerKernel(ctx_, "fill");
  mem = image.mem();
  clSetKernelArg(fill(), 0, sizeof mem, &mem);
  size_t global2[2] = {40, 5};
  ASSERT_EQ(clEnqueueNDRangeKernel(ctx_->queue(), fill(), 2, nullptr, global2, nullptr, 0, nullptr,
                                   nullptr),
            CL_SUCCESS);
  ASSERT_EQ(clFinish(ctx_->queue()), CL_SUCCESS);
  image.cpuSyncStart();
  for (int y = 0; y < 5; ++y) {
    // Rows are found by rowPitch and not by width: row 2 starts at byte 192, where tight rows
    // would put it at 160.
    const auto* row = reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(image.hostPtr) +
                                                        y * image.rowPitch);
    for (int x = 0; x < 40; ++x) ASSERT_EQ(row[x], x + y) << x << "," << y;
  }
  image.cpuSyncEnd();
}

TEST_F(DmaObjects, SubBuffersShareTheParentMemory) {
  nerktest::LogCapture log;
  // The parent is 256 x 4 = 1024 bytes, and the child below takes its second half, bytes 512 to
  // 1023.
  DmaShapeInfo ps = shape(256, 4);
  DmaBuffer parent;
  ASSERT_EQ(createDmaBuffer(parent, ctx_, handle_, &ps), 0);

  DmaShapeInfo cs = shape(256, 2);
  // OpenCL does not accept host-pointer flags for a sub-buffer, so the flags set by shape() are
  // replaced.
  cs.memFlags = CL_MEM_READ_WRITE;
  DmaBuffer child;
  ASSERT_EQ(createDmaBufferFromParent(child, parent, 512, 512, &cs), 0);
  // The child borrows the parent's pointer and descriptor and owns nothing. It is declared after
  // the parent, so it is also destroyed first.
  EXPECT_EQ(child.hostPtr, static_cast<uint8_t*>(parent.hostPtr) + 512);
  EXPECT_EQ(child.fd, parent.fd);
  EXPECT_EQ(child.size, 512);
  EXPECT_EQ(child.rowPitch, 256);
  EXPECT_EQ(child.context, nullptr);
  EXPECT_FALSE(child.ownsMemory);
  size_t offset = 0;
  clGetMemObjectInfo(child.mem(), CL_MEM_OFFSET, sizeof offset, &offset, nullptr);
  EXPECT_EQ(offset, 512u);
  EXPECT_EQ(memSize(child.mem()), 512u);

  // hostSize 0 takes the size from the shape; 1 is refused.
  DmaBuffer sized;
  cs.hostSize = 0;
  EXPECT_EQ(createDmaBufferFromParent(sized, parent, 0, 512, &cs), 0);
  EXPECT_EQ(sized.size, 512);
  cs.hostSize = 1;
  DmaBuffer refused;
  EXPECT_EQ(createDmaBufferFromParent(refused, parent, 0, 512, &cs), 3);
  EXPECT_TRUE(
      log.contains("create dma opencl buffer failed: host buffer size doesn't match shape info."));
  cs.hostSize = 0;

  // Offset and size are each compared with the parent's 1024 bytes on their own, and 1024 itself
  // still passes. Offset 1024 with size 128 therefore gets as far as the driver, although it would
  // end at 1152.
  struct Case {
    int32_t offset, size;
    int32_t status;
    const char* message;
  };
  const Case cases[] = {
      {-1, 16, 3, "offset = -1, subBufferSize = 16, which is invalid, please check."},
      {0, -1, 3, "offset = 0, subBufferSize = -1, which is invalid, please check."},
      {1025, 16, 3, "offset = 1025, subBufferSize = 16, which is invalid, please check."},
      {0, 1025, 3, "offset = 0, subBufferSize = 1025, which is invalid, please check."},
      // Passes the range test; the driver refuses a region that leaves the parent.
      {1024, 128, CL_INVALID_VALUE, "clCreateBuffer failed, status = -30, CL_INVALID_VALUE."},
  };
  for (const Case& c : cases) {
    log.clear();
    DmaBuffer b;
    EXPECT_EQ(createDmaBufferFromParent(b, parent, c.offset, c.size, &cs), c.status) << c.message;
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
  // The shape needs 256 x 8 = 2048 bytes, more than the parent's 1024, so it is refused even
  // though the 512 bytes asked for would fit.
  DmaShapeInfo big = shape(256, 8);
  DmaBuffer tooBig;
  log.clear();
  EXPECT_EQ(createDmaBufferFromParent(tooBig, parent, 0, 512, &big), 3);
  EXPECT_TRUE(log.contains("buffer size of parent is less than sub buffer size."));
  // Never created, so it has no OpenCL object to take a region from.
  DmaBuffer empty;
  DmaBuffer orphan;
  EXPECT_EQ(createDmaBufferFromParent(orphan, empty, 0, 16, &cs), 3);
  EXPECT_TRUE(log.contains("parent opencl buffer is invalid, please check."));
  EXPECT_EQ(createDmaBufferFromParent(orphan, parent, 0, 16, nullptr), 3);
}

// A one-buffer frame: the chroma region starts right after the luma plane, 3416 bytes in for
// 854 x 4 8-bit luma, which is no multiple of the device's base-address alignment. The region is
// then wrapped in place; at an aligned offset it stays a sub-buffer. Either way the GPU works on
// the parent's memory at the offset and nowhere else.
TEST_F(DmaObjects, RegionsAtAnyOffsetWorkOnTheParentMemory) {
  nerktest::LogCapture log;
  const int32_t align = static_cast<int32_t>(ctx_->deviceInfo.memBaseAddrAlign);
  // The luma plane is 3416 bytes and the chroma region 1708, which makes 5124 in total.
  const int32_t w = 854, sizeY = w * 4, sizeUV = w * 2, total = sizeY + sizeUV;
  ASSERT_GT(align, 1);
  // If the alignment divided sizeY, both offsets in the loop would be the same and the in-place
  // path would go untested.
  ASSERT_NE(sizeY % align, 0);
  // So a one-buffer frame may have any sizeY here.
  EXPECT_EQ(subBufferAlignment(*ctx_), 1);
  void* h = handle_;
  int32_t fd = -1;
  void* cpu = nullptr;
  ASSERT_EQ(nerkShareBufAlloc(&h, total, &fd, &cpu), 0);
  auto* bytes = static_cast<uint8_t*>(cpu);
  {
    // The shape covers just the luma plane, but allocSize makes the OpenCL object span all 5124
    // bytes, so the chroma region lies inside the parent.
    DmaShapeInfo ys = shape(w, 4);
    ys.hostPtr = cpu;
    ys.hostSize = sizeY;
    ys.hostFd = fd;
    ys.rows = 4;
    ys.allocSize = total;
    DmaBuffer parent;
    ASSERT_EQ(createDmaBuffer(parent, ctx_, nullptr, &ys), 0);
    DmaShapeInfo cs = shape(w, 2);
    cs.memFlags = CL_MEM_READ_WRITE;
    cs.hostSize = sizeUV;
    cs.hostFd = fd;
    cs.rows = 2;
    cl::Kernel bump = writerKernel(ctx_, "bump");
    // The second offset is sizeY rounded down to the alignment. With an alignment of 128, 3416
    // becomes 26 x 128 = 3328.
    for (int32_t offset : {sizeY, sizeY / align * align}) {
      SCOPED_TRACE("offset " + std::to_string(offset));
      // Refilled on each pass because the kernel of the pass before has changed part of the
      // memory.
      for (int32_t i = 0; i < total; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
      DmaBuffer child;
      ASSERT_EQ(createDmaBufferFromParent(child, parent, offset, sizeUV, &cs), 0);
      EXPECT_EQ(child.hostPtr, bytes + offset);
      EXPECT_EQ(child.rowPitch, w);
      EXPECT_EQ(memSize(child.mem()), static_cast<size_t>(sizeUV));
      void* clHost = nullptr;
      clGetMemObjectInfo(child.mem(), CL_MEM_HOST_PTR, sizeof clHost, &clHost, nullptr);
      EXPECT_EQ(clHost, bytes + offset);
      cl_mem associated = nullptr;
      clGetMemObjectInfo(child.mem(), CL_MEM_ASSOCIATED_MEMOBJECT, sizeof associated, &associated,
                         nullptr);
      // This tells the two paths apart: a true sub-buffer names its parent, while a region wrapped
      // in place is a separate buffer with no associated object.
      EXPECT_EQ(associated, offset % align == 0 ? parent.mem() : nullptr);

      cl_mem mem = child.mem();
      clSetKernelArg(bump(), 0, sizeof mem, &mem);
      size_t global = static_cast<size_t>(sizeUV);
      ASSERT_EQ(clEnqueueNDRangeKernel(ctx_->queue(), bump(), 1, nullptr, &global, nullptr, 0,
                                       nullptr, nullptr),
                CL_SUCCESS);
      ASSERT_EQ(clFinish(ctx_->queue()), CL_SUCCESS);
      // Checks the whole allocation, so a write before or after the region fails too. At offset
      // 3328 the region ends at 5036 and the last 88 bytes must keep their pattern.
      for (int32_t i = 0; i < total; ++i) {
        const bool inside = i >= offset && i < offset + sizeUV;
        ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 7 + (inside ? 1 : 0))) << i;
      }
    }
    // A region that leaves the parent is refused, whichever way it would be wrapped.
    for (int32_t offset : {sizeY, sizeY / align * align}) {
      log.clear();
      DmaBuffer outside;
      // The size is one byte more than what is left: from offset 3416 there are 1708 bytes, and
      // 1709 are asked for.
      EXPECT_EQ(createDmaBufferFromParent(outside, parent, offset, total - offset + 1, &cs),
                CL_INVALID_VALUE)
          << offset;
      EXPECT_TRUE(log.contains("clCreateBuffer failed, status = -30, CL_INVALID_VALUE.")) << offset;
      EXPECT_EQ(outside.mem(), nullptr);
    }
  }
  // The parent wraps this memory, so it is freed after the block above has destroyed the parent.
  ASSERT_EQ(nerkShareBufRelease(&h, &fd, &cpu), 0);
}

// OpenCL calls this while it destroys the memory object, so the stored count shows whether the
// share buffer was still alive then. The pair behind user must outlive that call.
void CL_CALLBACK recordLiveCount(cl_mem, void* user) {
  auto* probe = static_cast<std::pair<void*, int>*>(user);
  probe->second = nerkShareBufLiveCount(probe->first);
}

TEST_F(DmaObjects, ReleaseDropsTheOpenclObjectBeforeTheMemory) {
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "buffer" : "image");
    DmaShapeInfo s = shape(64, 64);
    DmaBuffer buffer;
    DmaImage image;
    // The cast gives both arms of the conditional the same base type, so one reference can stand
    // for either kind.
    DmaObject& object = kind == 0 ? static_cast<DmaObject&>(buffer) : image;
    ASSERT_EQ(kind == 0 ? createDmaBuffer(buffer, ctx_, handle_, &s)
                        : createDmaImage(image, ctx_, handle_, &s),
              0);
    // -2 is not a count the test expects, so finding 1 later also proves that the callback ran.
    std::pair<void*, int> probe{handle_, -2};
    ASSERT_EQ(clSetMemObjectDestructorCallback(object.mem(), recordLiveCount, &probe), CL_SUCCESS);
    EXPECT_EQ(nerkShareBufLiveCount(handle_), 1);
    object.release();
    clFinish(ctx_->queue());
    EXPECT_EQ(probe.second, 1) << "the memory was gone before the OpenCL object";
    EXPECT_EQ(nerkShareBufLiveCount(handle_), 0);
    EXPECT_EQ(object.hostPtr, nullptr);
    EXPECT_EQ(object.mem(), nullptr);
    object.release();  // a second release is harmless
  }
  // The destructor gives memory back too.
  {
    DmaShapeInfo s = shape(8, 8);
    // No release call here: leaving the block has to bring the live count back to 0.
    DmaImage image;
    ASSERT_EQ(createDmaImage(image, ctx_, handle_, &s), 0);
    EXPECT_EQ(nerkShareBufLiveCount(handle_), 1);
  }
  EXPECT_EQ(nerkShareBufLiveCount(handle_), 0);
}

}  // namespace
