// The Mali and Adreno paths through the test drivers (LD_LIBRARY_PATH points at one of them):
// context properties, the vendor memory paths, and CPU writes seen by the GPU and back.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dma_types.h"
#include "log_capture.h"
#include "nerk_share_buffer.h"
#include "opencl_fixture.h"

namespace {

// Looks a test hook up by name in the already loaded driver library. dlsym gives null when the
// symbol is absent, so callers check the result before calling it. The cast checks nothing: Fn has
// to match the hook's real signature.
template <typename Fn>
Fn driverHook(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(OpenclSymbols::instance().commonLibrary, name));
}

// Lets the hook fill up to 16 values, then cuts the vector to the count it returned. The null
// check is an EXPECT with an explicit return because ASSERT needs a void function; the empty
// result then fails the caller's size check before any element is read.
std::vector<cl_context_properties> recordedProperties() {
  auto fn =
      driverHook<size_t (*)(cl_context_properties*, size_t)>("nerkTestDriverContextProperties");
  EXPECT_NE(fn, nullptr);
  if (fn == nullptr) return {};
  std::vector<cl_context_properties> p(16);
  p.resize(fn(p.data(), p.size()));
  return p;
}

// Each test gets its own allocation handle but borrows the shared GPU manager and its context, so
// counters kept by the driver run on from test to test.
class VendorPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp here, yet TearDown still runs; handle_ is then null, which is why
    // TearDown tests it.
    if (!nerktest::driverPresent()) GTEST_SKIP() << "no OpenCL driver here";
    mgr_ = nerktest::sharedGpuMgr();
    ASSERT_TRUE(mgr_->initialized);
    ctx_ = mgr_->getContext("");
    handle_ = nerkCreateShareBufAllocHandler();
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      // The test body's locals are already destroyed at this point, so a count above zero means a
      // buffer outlived its owner.
      EXPECT_EQ(nerkShareBufLiveCount(handle_), 0);
      nerkReleaseShareBufAllocHandler(&handle_);
    }
  }
  // Runs "dst[i] = src[i] + 1" on the GPU over buffers, or copies image texels plus 1.
  void bumpBuffer(cl_mem mem, size_t n) {
    const char* src = "__kernel void bump(__global uchar* p) { p[get_global_id(0)] += 1; }";
    run(src, "bump", mem, n, 1);
  }
  void bumpImage(cl_mem mem, size_t w, size_t h) {
    // Reading and writing one image in the same kernel needs the read_write qualifier. Each work
    // item touches its own texel alone, so no fence is needed between the read and the write.
    const char* src =
        "__kernel void bump(__read_write image2d_t img) {"
        "  int2 c = (int2)(get_global_id(0), get_global_id(1));"
        "  uint4 v = read_imageui(img, c); write_imageui(img, c, v + (uint4)(1)); }";
    run(src, "bump", mem, w, h);
  }
  // Builds the source afresh, binds mem as argument 0 and waits for the result. Buffers pass h = 1
  // and run in one dimension over w bytes, with global[1] ignored; images taller than one row run
  // in two.
  void run(const char* src, const char* name, cl_mem mem, size_t w, size_t h) {
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(ctx_->context(), 1, &src, nullptr, &status);
    cl_device_id dev = ctx_->device();
    ASSERT_EQ(clBuildProgram(program, 1, &dev, "-cl-std=CL3.0", nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = clCreateKernel(program, name, &status);
    clSetKernelArg(kernel, 0, sizeof mem, &mem);
    size_t global[2] = {w, h};
    ASSERT_EQ(clEnqueueNDRangeKernel(ctx_->queue(), kernel, h > 1 ? 2 : 1, nullptr, global, nullptr,
                                     0, nullptr, nullptr),
              CL_SUCCESS);
    // The enqueue only queues the work. Without this wait the CPU check in roundTrip could read
    // the bytes before the kernel has changed them.
    ASSERT_EQ(clFinish(ctx_->queue()), CL_SUCCESS);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
  }
  // Fills the object's memory on the CPU, runs the GPU over it and checks the result on the CPU.
  void roundTrip(DmaObject& object, bool image) {
    // Each stretch of CPU access sits between a sync start and a sync end, and the first is closed
    // before the GPU runs, so that the kernel sees the writes and the later reads see the
    // kernel's.
    object.cpuSyncStart();
    for (int y = 0; y < object.height; ++y) {
      auto* row = static_cast<uint8_t*>(object.hostPtr) + y * object.rowPitch;
      // Rows are stepped by rowPitch, which may exceed the width. The largest value in the 64 x 8
      // buffer is 63 * 3 + 7 = 196, so adding 1 does not wrap.
      for (int x = 0; x < object.width; ++x) row[x] = uint8_t(x * 3 + y);
    }
    object.cpuSyncEnd();
    if (image) {
      bumpImage(object.mem(), size_t(object.width), size_t(object.height));
    } else {
      // The kernel covers the object's whole size, row padding included, while the check below
      // reads just the width of each row.
      bumpBuffer(object.mem(), size_t(object.size));
    }
    object.cpuSyncStart();
    for (int y = 0; y < object.height; ++y) {
      const auto* row = static_cast<uint8_t*>(object.hostPtr) + y * object.rowPitch;
      for (int x = 0; x < object.width; ++x)
        ASSERT_EQ(row[x], uint8_t(x * 3 + y + 1)) << x << "," << y;
    }
    object.cpuSyncEnd();
  }

  // The vendor families make every region of a 64 x 8 buffer a sub-buffer of it, so an offset
  // off the device's base-address alignment is refused with the driver's status for it, and a
  // message that names the alignment.
  void expectSubBuffersOnly(const DmaBuffer& parent) {
    const int32_t align = static_cast<int32_t>(ctx_->deviceInfo.memBaseAddrAlign);
    // An alignment above 1 makes align / 2 a real misalignment. The upper bound keeps the region
    // inside the parent: 256 + 128 = 384 of the 64 * 8 = 512 bytes.
    ASSERT_GT(align, 1);
    ASSERT_LE(align, 256);
    DmaShapeInfo cs;
    cs.width = 64;
    cs.height = 2;
    cs.memFlags = CL_MEM_READ_WRITE;
    // The first offset must be accepted and the second refused: with an alignment of 256, offset
    // 256 gives status 0 and offset 128 gives the misalignment status.
    for (int32_t offset : {align, align / 2}) {
      nerktest::LogCapture log;
      DmaBuffer sub;
      EXPECT_EQ(createDmaBufferFromParent(sub, parent, offset, 128, &cs),
                offset % align == 0 ? 0 : CL_MISALIGNED_SUB_BUFFER_OFFSET)
          << offset;
      const std::string message = "offset " + std::to_string(offset) +
                                  " is not a multiple of the device's base-address alignment "
                                  "(CL_DEVICE_MEM_BASE_ADDR_ALIGN) of " +
                                  std::to_string(align) + " bytes.";
      EXPECT_EQ(log.contains(message), offset % align != 0) << message;
      EXPECT_EQ(subBufferAlignment(*ctx_), align);
      // Stays null when no sub-buffer was made, which is what the refused offset expects. For an
      // accepted one the driver must name the parent, so a separate buffer over the same memory
      // would fail here.
      cl_mem associated = nullptr;
      if (sub.mem() != nullptr)
        clGetMemObjectInfo(sub.mem(), CL_MEM_ASSOCIATED_MEMOBJECT, sizeof associated, &associated,
                           nullptr);
      EXPECT_EQ(associated, offset % align == 0 ? parent.mem() : nullptr) << offset;
    }
  }

  GpuMgr* mgr_ = nullptr;
  OpenclContext* ctx_ = nullptr;
  void* handle_ = nullptr;
};

#if defined(NERK_VENDOR_MALI)

TEST_F(VendorPath, MaliContextCarriesThePrintfProperties) {
  EXPECT_EQ(ctx_->deviceInfo.gpuType, GpuType::Mali);
  EXPECT_TRUE(OpenclSymbols::instance().maliLoaded);
  std::vector<cl_context_properties> p = recordedProperties();
  // Three key and value pairs plus the closing zero make seven entries.
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p[0], 0x40B0);
  EXPECT_NE(p[1], 0);
  EXPECT_EQ(p[2], 0x40B1);
  EXPECT_EQ(p[3], 0x100000);
  EXPECT_EQ(p[4], 0x1084);
  cl_platform_id platform = nullptr;
  clGetDeviceInfo(ctx_->device(), CL_DEVICE_PLATFORM, sizeof platform, &platform, nullptr);
  EXPECT_EQ(p[5], reinterpret_cast<cl_context_properties>(platform));
  EXPECT_EQ(p[6], 0);
  // The nine kernels exist on this device too.
  EXPECT_NE(mgr_->getKernel("_kernel_tnr_weightBlend_u16"), nullptr);
  EXPECT_EQ(dmaMemFlags(GpuType::Mali), uint64_t{CL_MEM_READ_WRITE});
}

TEST_F(VendorPath, MaliImportsTheDescriptorForBuffersAndImages) {
  auto imports = driverHook<int (*)(int*)>("nerkTestDriverImports");
  auto images = driverHook<int (*)()>("nerkTestDriverImagesOverBuffers");
  ASSERT_NE(imports, nullptr);
  ASSERT_NE(images, nullptr);
  DmaShapeInfo s;
  s.width = 64;
  s.height = 8;
  s.memFlags = dmaMemFlags(GpuType::Mali);
  // The hook returns a running count and, given a pointer, also the descriptor. Comparing with
  // this baseline keeps earlier tests' imports out of the result.
  int before = imports(nullptr);
  {
    DmaBuffer buffer;
    ASSERT_EQ(createDmaBuffer(buffer, ctx_, handle_, &s), 0);
    int fd = -1;
    EXPECT_EQ(imports(&fd), before + 1);
    EXPECT_EQ(fd, buffer.fd);
    roundTrip(buffer, false);

    // Declared after buffer, so it is destroyed before the parent it was cut from.
    DmaBuffer sub;
    DmaShapeInfo cs = s;
    cs.height = 4;
    // The last four rows of 64 bytes: offset 4 * 64 = 256, size 256.
    EXPECT_EQ(createDmaBufferFromParent(sub, buffer, 256, 256, &cs), 0);
    EXPECT_NE(sub.mem(), nullptr);
    expectSubBuffersOnly(buffer);
  }
  {
    int imagesBefore = images();
    DmaImage image;
    s.width = 48;
    ASSERT_EQ(createDmaImage(image, ctx_, handle_, &s), 0);
    int fd = -1;
    // One import for the buffer and one for the image. The sub-buffers made in between must have
    // added none.
    EXPECT_EQ(imports(&fd), before + 2);
    EXPECT_EQ(fd, image.fd);
    EXPECT_EQ(images(), imagesBefore + 1) << "the image was not made over the imported buffer";
    roundTrip(image, true);
  }
}

#elif defined(NERK_VENDOR_ADRENO)

TEST_F(VendorPath, AdrenoContextNamesThePlatform) {
  EXPECT_EQ(ctx_->deviceInfo.gpuType, GpuType::Adreno);
  EXPECT_TRUE(OpenclSymbols::instance().adrenoLoaded);
  std::vector<cl_context_properties> p = recordedProperties();
  // One key and value pair plus the closing zero.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], 0x1084);
  cl_platform_id platform = nullptr;
  clGetDeviceInfo(ctx_->device(), CL_DEVICE_PLATFORM, sizeof platform, &platform, nullptr);
  EXPECT_EQ(p[1], reinterpret_cast<cl_context_properties>(platform));
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(dmaMemFlags(GpuType::Adreno), uint64_t{0x20000009});
}

TEST_F(VendorPath, AdrenoWrapsTheMemoryInAnIonRecord) {
  auto records = driverHook<size_t (*)(cl_mem_ion_host_ptr*, size_t)>("nerkTestDriverIonRecords");
  ASSERT_NE(records, nullptr);
  DmaShapeInfo s;
  s.width = 64;
  s.height = 8;
  s.memFlags = dmaMemFlags(GpuType::Adreno);
  // Both objects are declared anew in each round, but only the one chosen by kind is created; the
  // other stays empty.
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "buffer" : "image");
    DmaBuffer buffer;
    DmaImage image;
    // The cast gives both arms the common base type, so the reference binds to the chosen object
    // itself and not to a copy.
    DmaObject& object = kind == 0 ? static_cast<DmaObject&>(buffer) : image;
    size_t before = records(nullptr, 0);
    ASSERT_EQ(kind == 0 ? createDmaBuffer(buffer, ctx_, handle_, &s)
                        : createDmaImage(image, ctx_, handle_, &s),
              0);
    // With the count from before the creation, a vector of before + 1 entries ends in the record
    // of the object just made, which r.back() then reads.
    std::vector<cl_mem_ion_host_ptr> r(before + 1);
    ASSERT_EQ(records(r.data(), r.size()), before + 1);
    const cl_mem_ion_host_ptr& ion = r.back();
    EXPECT_EQ(ion.ext_host_ptr.allocation_type, cl_uint{CL_MEM_ION_HOST_PTR_QCOM});
    EXPECT_EQ(ion.ext_host_ptr.host_cache_policy, cl_uint{CL_MEM_HOST_IOCOHERENT_QCOM});
    EXPECT_EQ(ion.ion_filedesc, object.fd);
    EXPECT_EQ(ion.ion_hostptr, object.hostPtr);
    roundTrip(object, kind == 1);
    if (kind == 0) expectSubBuffersOnly(buffer);
  }
}

#endif

}  // namespace
