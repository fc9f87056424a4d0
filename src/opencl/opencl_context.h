// The device, OpenCL context and command queue of a GPU manager, the device's facts, program
// and kernel creation from the cached binaries, and checked two-dimensional launches.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "opencl_headers.h"

enum class GpuType : int32_t { Adreno = 0, Mali = 1, Other = 2 };

struct DeviceInfo {
  GpuType gpuType = GpuType::Other;
  bool fp16Supported = false;
  uint32_t maxComputeUnits = 0;
  std::vector<uint32_t> maxWorkItemSizes;
  size_t maxWorkGroupSize = 0;
  size_t image2dMaxWidth = 0;
  size_t image2dMaxHeight = 0;
  uint64_t imagePitchAlignment = 0;
  // Bytes that the offset of a sub-buffer must be a multiple of (0 when the driver does not say).
  uint32_t memBaseAddrAlign = 0;
  uint64_t localMemSize = 0;
  std::string deviceName;
  std::string deviceVendor;
  std::string deviceVersion;
  uint64_t deviceHash = 0;  // CityHash64 of name + vendor + version
};

class OpenclContext {
 public:
  // Raises hux::Error "Failed to load OPENCL symbols" when the common entry points are missing.
  OpenclContext();
  ~OpenclContext();
  OpenclContext(const OpenclContext&) = delete;
  OpenclContext& operator=(const OpenclContext&) = delete;

  // Platform, device, context, queue and program binaries; raises hux::Error on failure.
  // cachePath is the program-binary cache file and may be empty.
  void init(const std::string& cachePath);
  // The first step of init: chooses the platform and device and fills deviceInfo; raises when
  // there is none. Creates no context, so tools can tell what init would use. Like init, it
  // runs one thread at a time in the process (safe to call from any thread).
  void selectDevice();
  void queryDeviceInfos();
  // A new kernel of the named program (created from its binary on first use); raises.
  void createKernel(const std::string& programName, const std::string& kernelName,
                    cl::Kernel& kernel);
  cl::Program createProgram(const std::string& programName);
  // Rounds each global size up to a multiple of the local size; raises on bad sizes or a
  // failed enqueue. event, when given, receives the launch's event.
  void enqueueKernel2D(const cl::Kernel& kernel, const std::vector<int32_t>& globalSize,
                       const std::vector<int32_t>& localSize, cl::Event* event);
  static const char* errorName(int32_t code);

  cl_platform_id platformId = nullptr;  // platform of the device
  cl::Device device;
  cl::Context context;
  cl::CommandQueue queue;
  DeviceInfo deviceInfo;
  std::string buildOptions;
  std::map<std::string, cl::Program> programs;

 private:
  // selectDevice without the process-wide start-up lock (the caller holds it).
  void chooseDevice();
  // Device, context and queue of init, under the start-up lock; raises on failure.
  void startUp();
};

// Memory flags for buffers and images over share-buffer memory on a device of that family.
uint64_t dmaMemFlags(GpuType gpuType);

// Options of every program build for the device: "-cl-std=CL2.0 -cl-mad-enable", or, on a device
// whose OpenCL C version is below 2.0, that version in place of 2.0.
std::string programBuildOptions(cl_device_id device);

// The build log of the program for the device (empty when it cannot be read).
std::string programBuildLog(cl_program program, cl_device_id device);
