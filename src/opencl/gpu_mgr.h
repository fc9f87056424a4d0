// The engine's single entry to the GPU: one OpenclContext and the kernels of "tnr" (the nine of the
// specified filter and those of the noise-adaptive mode; on the generic family also their buffer
// formulation).
// Construction and destruction never raise; failures are logged and show as a false
// `initialized` or a missing kernel.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "opencl_context.h"

class GpuMgr {
 public:
  explicit GpuMgr(const std::string& cachePath);
  ~GpuMgr();
  GpuMgr(const GpuMgr&) = delete;
  GpuMgr& operator=(const GpuMgr&) = delete;

  // Creates the context on the first call (later calls ignore the path); raises what the
  // context's construction or init raises. Valid while the manager holds it.
  OpenclContext* getContext(const std::string& cachePath);
  // The kernel kept under that name, or null (logged). The overload for a C string looks the
  // name up without building a string, so that a launch allocates nothing.
  cl::Kernel* getKernel(const std::string& kernelName);
  cl::Kernel* getKernel(const char* kernelName);
  // Whether the kernel was built, without logging.
  bool hasKernel(const char* kernelName) const;
  // 0 or 2; raises what the context raises.
  int32_t createKernel(const std::string& programName, const std::string& kernelName);

  bool initialized = false;

 private:
  int32_t nerkGPUContextInit(const std::string& cachePath);
  int32_t nerkGPUKernelsCreate();
  int32_t nerkGPUKernelsDestroy();
  int32_t nerkGPUContextUninit();
  void releaseContext();

  std::mutex mutex_;
  std::shared_ptr<OpenclContext> context_;
  std::map<std::string, cl::Kernel, std::less<>> kernels_;
};
