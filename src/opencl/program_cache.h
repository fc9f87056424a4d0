// Process-wide registries of the kernel sources carried by the library and of the device
// binaries built from them, and the decision between loading the cache file and compiling.
// A process compiles or loads at most once, whatever number of contexts it creates.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cache_file.h"

class OpenclContext;

// Program name -> OpenCL C source text; one entry, "tnr", embedded at build time.
class KernelSourceRegistry {
 public:
  static const std::map<std::string, std::string_view>& sources();
};

// 64 lowercase hexadecimal characters identifying the kernel sources of this build.
std::string_view programBuildKey();

// Names of the kernel functions an OpenCL C source declares ("__kernel void name(" or "kernel",
// attributes between the keyword and "void" allowed), in source order; comments are skipped. A
// function-like macro that declares a kernel named by one of its parameters declares one kernel
// per use, named by that argument of the use.
std::vector<std::string> declaredKernelNames(std::string_view source);
// Kernels the source declares for devices with doubles only (cl_khr_fp64): a program binary
// without them is complete.
bool optionalKernel(std::string_view name);

class ProgramBinaryRegistry {
 public:
  enum class Origin { None, Loaded, Compiled };

  static ProgramBinaryRegistry& instance();

  // Makes sure the binaries of every registered source exist: loaded from cachePath (may be
  // empty), or compiled with the context's device and options and then saved there.
  bool buildPrograms(OpenclContext& context, const std::string& cachePath);
  // Succeeds only when the path is a regular file of at most kMaxCacheFileSize bytes that passes
  // the file's checks and whose binary of every registered program builds on the context's
  // device with every kernel its source declares; those programs are left in context.programs.
  bool loadProgramBinaries(OpenclContext& context, const std::string& cachePath);
  bool buildProgramsFromSource(OpenclContext& context);
  // Replaces the file atomically; a path that exists as anything but a regular file is left as
  // it is (only logged).
  void saveProgramBinaries(OpenclContext& context, const std::string& cachePath);

  // The binary registered under the name, or null. Valid once built() is true.
  const std::vector<uint8_t>* binary(const std::string& programName) const;
  bool built() const { return built_.load(std::memory_order_acquire); }
  // How this process obtained its binaries.
  Origin origin() const { return origin_; }

 private:
  ProgramBinaryRegistry() = default;
  // Builds every registered program from its loaded binary and checks its kernels.
  bool buildLoadedPrograms(OpenclContext& context, const std::string& cachePath);

  std::atomic<bool> built_{false};
  std::mutex mutex_;
  nerk::ProgramBinaries binaries_;
  Origin origin_ = Origin::None;
};
