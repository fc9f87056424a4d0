// OpenclContext and GpuMgr on the real driver: device facts, the nine kernels of the embedded
// program, checked two-dimensional launches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "city_hash.h"
#include "hux_error.h"
#include "log_capture.h"
#include "opencl_fixture.h"
#include "opencl_loader.h"
#include "program_cache.h"

namespace {

// These must equal the function names in the program source, as the driver's own answer is
// compared with them.
const char* const kKernels[] = {
    "_kernel_tnr_warpBlendDiff_u8", "_kernel_tnr_warpBlendDiff_u16",
    "_kernel_tnr_diffSum",          "_kernel_tnr_resizeSelect",
    "_kernel_tnr_box9x9",           "_kernel_tnr_threshBlend_u8",
    "_kernel_tnr_threshBlend_u16",  "_kernel_tnr_weightBlend_u8",
    "_kernel_tnr_weightBlend_u16",
};

// Asks for the length first, then for the text. The length counts the terminator, so trailing
// zeros are removed to allow comparison with a plain string. If the first query fails, n stays 0
// and the result is empty.
std::string deviceString(cl_device_id device, cl_device_info param) {
  size_t n = 0;
  clGetDeviceInfo(device, param, 0, nullptr, &n);
  std::string s(n, '\0');
  clGetDeviceInfo(device, param, n, s.data(), nullptr);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

TEST(OpenclContext, DeviceFactsMatchTheDriver) {
  NERK_REQUIRE_GPU(mgr);
  OpenclContext* ctx = mgr->getContext("");
  const DeviceInfo& info = ctx->deviceInfo;
  cl_device_id id = ctx->device();
  EXPECT_EQ(info.deviceName, deviceString(id, CL_DEVICE_NAME));
  EXPECT_EQ(info.deviceVendor, deviceString(id, CL_DEVICE_VENDOR));
  EXPECT_EQ(info.deviceVersion, deviceString(id, CL_DEVICE_VERSION));
  // The hash runs over name, vendor and version in this order with nothing between them. The cache
  // file stores the same hash, so a change to the order or the joining would make existing files
  // count as made for another device.
  std::string joined = info.deviceName + info.deviceVendor + info.deviceVersion;
  EXPECT_EQ(info.deviceHash, nerk::cityHash64(joined.data(), joined.size()));

  cl_uint units = 0;
  clGetDeviceInfo(id, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
  EXPECT_EQ(info.maxComputeUnits, units);
  EXPECT_GT(info.maxComputeUnits, 0u);
  size_t groupSize = 0;
  clGetDeviceInfo(id, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof groupSize, &groupSize, nullptr);
  EXPECT_EQ(info.maxWorkGroupSize, groupSize);
  cl_uint dims = 0;
  clGetDeviceInfo(id, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, sizeof dims, &dims, nullptr);
  EXPECT_EQ(info.maxWorkItemSizes.size(), dims);
  EXPECT_GT(info.image2dMaxWidth, 0u);
  EXPECT_GT(info.image2dMaxHeight, 0u);
  EXPECT_GT(info.localMemSize, 0u);

  // PoCL is a CPU device: neither vendor family, no context properties, the generic flags.
  if (info.deviceName.find("Mali") == std::string::npos &&
      info.deviceName.find("Adreno") == std::string::npos) {
    EXPECT_EQ(info.gpuType, GpuType::Other);
    size_t propBytes = 0;
    ASSERT_EQ(clGetContextInfo(ctx->context(), CL_CONTEXT_PROPERTIES, 0, nullptr, &propBytes),
              CL_SUCCESS);
    EXPECT_EQ(propBytes, 0u);
  }
  // The options follow the device's OpenCL C version: 2.0 unless the device is below it.
  std::string cVersion = deviceString(id, CL_DEVICE_OPENCL_C_VERSION);
  // "OpenCL C " has 9 characters, so for "OpenCL C 1.2" the three from there are "1.2" and the
  // option becomes -cl-std=CL1.2.
  if (cVersion.rfind("OpenCL C 1.", 0) == 0) {
    EXPECT_EQ(ctx->buildOptions, "-cl-std=CL" + cVersion.substr(9, 3) + " -cl-mad-enable");
  } else {
    EXPECT_EQ(ctx->buildOptions, "-cl-std=CL2.0 -cl-mad-enable");
  }
  EXPECT_NE(ctx->queue(), nullptr);
  cl_command_queue_properties props = 0;
  clGetCommandQueueInfo(ctx->queue(), CL_QUEUE_PROPERTIES, sizeof props, &props, nullptr);
  EXPECT_TRUE(props & CL_QUEUE_PROFILING_ENABLE);
}

TEST(GpuMgr, CreatesTheNineKernelsOfTheEmbeddedProgram) {
  NERK_REQUIRE_GPU(mgr);
  for (const char* name : kKernels) {
    cl::Kernel* kernel = mgr->getKernel(name);
    ASSERT_NE(kernel, nullptr) << name;
    size_t n = 0;
    // The first call only yields the length, terminator included; the comparison below goes
    // through c_str(), so that extra zero does not count.
    ASSERT_EQ(clGetKernelInfo((*kernel)(), CL_KERNEL_FUNCTION_NAME, 0, nullptr, &n), CL_SUCCESS);
    std::string fn(n, '\0');
    clGetKernelInfo((*kernel)(), CL_KERNEL_FUNCTION_NAME, n, fn.data(), nullptr);
    EXPECT_STREQ(fn.c_str(), name);
  }
  EXPECT_TRUE(ProgramBinaryRegistry::instance().built());
  ASSERT_NE(ProgramBinaryRegistry::instance().binary("tnr"), nullptr);
  EXPECT_EQ(mgr->getContext("")->programs.count("tnr"), 1u);
}

TEST(GpuMgr, KnownKernelIsKeptAndUnknownIsReported) {
  NERK_REQUIRE_GPU(mgr);
  nerktest::LogCapture log;
  cl::Kernel* before = mgr->getKernel("_kernel_tnr_diffSum");
  // Creating a known kernel again counts as success and must keep the existing object, because
  // pointers from getKernel may still be in use.
  EXPECT_EQ(mgr->createKernel("tnr", "_kernel_tnr_diffSum"), 0);
  EXPECT_TRUE(log.contains("kernel exist: _kernel_tnr_diffSum"));
  EXPECT_EQ(mgr->getKernel("_kernel_tnr_diffSum"), before);

  EXPECT_EQ(mgr->getKernel("_kernel_tnr_nothing"), nullptr);
  EXPECT_TRUE(log.contains("can not find kernel name[_kernel_tnr_nothing]"));
}

TEST(OpenclContext, KernelCreationReusesTheProgramAndNamesBothOnFailure) {
  NERK_REQUIRE_GPU(mgr);
  OpenclContext* ctx = mgr->getContext("");
  // The raw handle is kept to show that createKernel uses the program already in the map and does
  // not build another.
  cl_program program = ctx->programs.at("tnr")();
  cl::Kernel kernel;
  ctx->createKernel("tnr", "_kernel_tnr_box9x9", kernel);
  EXPECT_NE(kernel(), nullptr);
  EXPECT_EQ(ctx->programs.at("tnr")(), program);

  try {
    // The program exists here and only the kernel is absent, so the message has to name both.
    ctx->createKernel("tnr", "_kernel_tnr_absent", kernel);
    FAIL() << "no error raised";
  } catch (const hux::Error& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to create kernel _kernel_tnr_absent, program tnr"),
              std::string::npos)
        << e.what();
  }
  try {
    // The context already holds a program of this name, and a second one is refused instead of
    // replacing it.
    ctx->createProgram("tnr");
    FAIL() << "no error raised";
  } catch (const hux::Error& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to save cl::Program tnr"), std::string::npos);
  }
  try {
    // No binary is registered under this name, so the error is about the program although the
    // kernel name is a real one.
    ctx->createKernel("other", "_kernel_tnr_box9x9", kernel);
    FAIL() << "no error raised";
  } catch (const hux::Error& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to find program binary other"), std::string::npos);
  }
}

// A kernel that records the launch geometry it sees.
cl::Kernel geometryKernel(OpenclContext* ctx, cl_mem out) {
  // Only the work item at (0, 0) writes, so the four stores do not race with other items.
  const char* source =
      "__kernel void geometry(__global uint* out) {"
      "  if (get_global_id(0) == 0 && get_global_id(1) == 0) {"
      "    out[0] = get_global_size(0); out[1] = get_global_size(1);"
      "    out[2] = get_local_size(0); out[3] = get_local_size(1); }"
      "}";
  cl_int status = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(ctx->context(), 1, &source, nullptr, &status);
  cl_device_id dev = ctx->device();
  EXPECT_EQ(clBuildProgram(program, 1, &dev, "", nullptr, nullptr), CL_SUCCESS);
  cl_kernel kernel = clCreateKernel(program, "geometry", &status);
  EXPECT_EQ(status, CL_SUCCESS);
  // The kernel holds its own reference to the program, so the one from clCreateProgramWithSource
  // can be dropped already.
  clReleaseProgram(program);
  // The argument is the buffer handle, so the size passed is that of the handle and not of the 16
  // bytes behind it.
  clSetKernelArg(kernel, 0, sizeof out, &out);
  return cl::Kernel(kernel);
}

TEST(OpenclContext, LaunchRoundsGlobalSizesUpToWholeGroups) {
  NERK_REQUIRE_GPU(mgr);
  OpenclContext* ctx = mgr->getContext("");
  cl_int status = CL_SUCCESS;
  // Room for the four 32-bit values the kernel stores.
  cl_mem out = clCreateBuffer(ctx->context(), CL_MEM_READ_WRITE, 16, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl::Kernel kernel = geometryKernel(ctx, out);

  struct Case {
    std::vector<int32_t> global, local;
    uint32_t expect[4];
  };
  // With groups of 16, a width of 1000 needs 63 groups, which makes 1008, and a height of 17 needs
  // 2, which makes 32. Exact multiples stay as they are, and a 1 x 1 launch grows to one full 8 x
  // 4 group.
  const Case cases[] = {
      {{1000, 17}, {16, 16}, {1008, 32, 16, 16}},
      {{16, 16}, {16, 16}, {16, 16, 16, 16}},
      {{1, 1}, {8, 4}, {8, 4, 8, 4}},
  };
  for (const Case& c : cases) {
    cl::Event event;
    ctx->enqueueKernel2D(kernel, c.global, c.local, &event);
    EXPECT_NE(event(), nullptr);
    // Cleared for each case, so values from the launch before cannot pass for new ones.
    uint32_t seen[4] = {};
    ASSERT_EQ(
        clEnqueueReadBuffer(ctx->queue(), out, CL_TRUE, 0, sizeof seen, seen, 0, nullptr, nullptr),
        CL_SUCCESS);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[i], c.expect[i]) << c.global[0] << " " << i;
  }
  clReleaseMemObject(out);
}

TEST(OpenclContext, LaunchChecksSizesInOrder) {
  NERK_REQUIRE_GPU(mgr);
  OpenclContext* ctx = mgr->getContext("");
  cl::Kernel* kernel = mgr->getKernel("_kernel_tnr_diffSum");
  ASSERT_NE(kernel, nullptr);
  struct Case {
    std::vector<int32_t> global, local;
    const char* message;
  };
  // Several cases break two rules at once to fix which is reported: with {0, 16} for both sizes,
  // and with -1 against 0 in the second dimension, the global size is named before the local one.
  // The dimension counts are tested with positive sizes, so nothing else can be the cause.
  const Case cases[] = {
      {{16, 16, 16}, {16, 16}, "Expected N == globalSize.size() to be True, but got False."},
      {{16}, {16, 16}, "Expected N == globalSize.size() to be True, but got False."},
      {{16, 16}, {16, 16, 1}, "Expected N == localSize.size() to be True, but got False."},
      {{0, 16}, {0, 16}, "Expected globalSize[i] > 0 to be True, but got False."},
      {{16, 16}, {0, 16}, "Expected localSize[i] > 0 to be True, but got False."},
      {{16, -1}, {16, 0}, "Expected globalSize[i] > 0 to be True, but got False."},
      {{16, 16}, {16, 0}, "Expected localSize[i] > 0 to be True, but got False."},
  };
  for (const Case& c : cases) {
    try {
      ctx->enqueueKernel2D(*kernel, c.global, c.local, nullptr);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const hux::Error& e) {
      // The message only has to begin with the expected text; what follows it is not checked.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  // Arguments unset: the driver refuses and its status is in the message.
  try {
    // The sizes are valid, so the launch gets past the checks above and reaches the driver. The
    // -52 matched below is CL_INVALID_KERNEL_ARGS.
    ctx->enqueueKernel2D(*kernel, {16, 16}, {16, 16}, nullptr);
    ADD_FAILURE() << "launch without arguments succeeded";
  } catch (const hux::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("enqueueNDRangeKernel failed, err -52", 0), 0u)
        << e.what();
  }
}

TEST(OpenclSymbols, CommonSetBoundFromTheFirstCandidateWithIt) {
  // The flags and the library handles are checked together: a set that was not loaded must also
  // leave its library pointer null.
  const OpenclSymbols& s = OpenclSymbols::instance();
  if (!s.commonLoaded) GTEST_SKIP() << "no OpenCL driver here";
  EXPECT_NE(s.commonLibrary, nullptr);
  EXPECT_NE(s.clEnqueueFillImage, nullptr);
  EXPECT_NE(s.clGetSupportedImageFormats, nullptr);
  // PoCL through the ICD loader has neither vendor extension.
  EXPECT_FALSE(s.maliLoaded);
  EXPECT_FALSE(s.adrenoLoaded);
  EXPECT_EQ(s.maliLibrary, nullptr);
  EXPECT_EQ(s.adrenoLibrary, nullptr);
}

}  // namespace
