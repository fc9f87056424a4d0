#include "program_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "nerk_log.h"
#include "opencl_context.h"

// Generated at build time from the kernel program file.
extern const unsigned char nerkTnrKernelSource[];
extern const size_t nerkTnrKernelSourceSize;
extern const char nerkProgramBuildKey[];

const std::map<std::string, std::string_view>& KernelSourceRegistry::sources() {
  static const std::map<std::string, std::string_view> registry = {
      {"tnr", std::string_view(reinterpret_cast<const char*>(nerkTnrKernelSource),
                               nerkTnrKernelSourceSize)},
  };
  return registry;
}

std::string_view programBuildKey() { return std::string_view(nerkProgramBuildKey, 64); }

ProgramBinaryRegistry& ProgramBinaryRegistry::instance() {
  static ProgramBinaryRegistry registry;
  return registry;
}

const std::vector<uint8_t>* ProgramBinaryRegistry::binary(const std::string& programName) const {
  auto it = binaries_.find(programName);
  return it == binaries_.end() ? nullptr : &it->second;
}

bool ProgramBinaryRegistry::buildPrograms(OpenclContext& context, const std::string& cachePath) {
  if (built()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (built()) return true;
  if (!cachePath.empty() && loadProgramBinaries(context, cachePath)) return true;
  if (buildProgramsFromSource(context) && !cachePath.empty()) {
    saveProgramBinaries(context, cachePath);
  }
  return built();
}

bool ProgramBinaryRegistry::loadProgramBinaries(OpenclContext& context,
                                                const std::string& cachePath) {
  binaries_.clear();
  std::ifstream file(cachePath, std::ios::binary);
  if (!file) {
    TNR_LOGW("Failed to open %s. Trying to compile from sources.", cachePath.c_str());
    return false;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  std::string duplicate;
  switch (nerk::parseCacheImage(image.data(), image.size(), programBuildKey(),
                                context.deviceInfo.deviceHash, binaries_, &duplicate)) {
    case nerk::CacheImageStatus::Ok:
      break;
    case nerk::CacheImageStatus::BadSize:
      TNR_LOGW("Try to read file with illeagal size %s. Need to recompile.", cachePath.c_str());
      return false;
    case nerk::CacheImageStatus::BadDigest:
      TNR_LOGW("Try to read file with illeagal hash %s. Need to recompile.", cachePath.c_str());
      return false;
    case nerk::CacheImageStatus::OldSources:
      TNR_LOGW("Try to read file with old sources %s. Need to recompile.", cachePath.c_str());
      return false;
    case nerk::CacheImageStatus::OtherDevice:
      TNR_LOGW("Binary key does not match, Need to recompile.");
      return false;
    case nerk::CacheImageStatus::DuplicateName:
      TNR_LOGW("XYZ ---- Failed to insert program binariy %s", duplicate.c_str());
      return false;
  }
  origin_ = Origin::Loaded;
  built_.store(true, std::memory_order_release);
  return true;
}

bool ProgramBinaryRegistry::buildProgramsFromSource(OpenclContext& context) {
  binaries_.clear();
  cl_device_id device = context.device();
  for (const auto& [name, source] : KernelSourceRegistry::sources()) {
    const char* text = source.data();
    size_t length = source.size();
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context.context(), 1, &text, &length, &status);
    if (status != CL_SUCCESS || program == nullptr) {
      TNR_LOGE("Failed to create program from source: %s", name.c_str());
      return false;
    }
    cl::Program owner(program);  // released when this iteration ends
    status = clBuildProgram(program, 1, &device, context.buildOptions.c_str(), nullptr, nullptr);
    if (status != CL_SUCCESS) {
      std::string log = programBuildLog(program, device);
      TNR_LOGE("Failed to build program %s , build log: %s", name.c_str(), log.c_str());
      return false;
    }
    // Every kernel must be creatable; they are released again at once.
    cl_uint kernelCount = 0;
    status = clCreateKernelsInProgram(program, 0, nullptr, &kernelCount);
    std::vector<cl_kernel> kernels(kernelCount);
    if (status == CL_SUCCESS && kernelCount > 0) {
      status = clCreateKernelsInProgram(program, kernelCount, kernels.data(), nullptr);
    }
    if (status != CL_SUCCESS) {
      TNR_LOGE("Failed to create kernel %s", name.c_str());
      return false;
    }
    for (cl_kernel kernel : kernels) clReleaseKernel(kernel);

    size_t binarySize = 0;
    status =
        clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof binarySize, &binarySize, nullptr);
    std::vector<uint8_t> binary(binarySize);
    unsigned char* binaryPtr = binary.data();
    if (status == CL_SUCCESS && binarySize > 0) {
      status =
          clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof binaryPtr, &binaryPtr, nullptr);
    }
    if (status != CL_SUCCESS || binarySize == 0) {
      TNR_LOGE("Failed to get program binaries %s", name.c_str());
      return false;
    }
    if (!binaries_.emplace(name, std::move(binary)).second) {
      TNR_LOGE("Failed to save program binaries %s", name.c_str());
      return false;
    }
  }
  origin_ = Origin::Compiled;
  built_.store(true, std::memory_order_release);
  return true;
}

void ProgramBinaryRegistry::saveProgramBinaries(OpenclContext& context,
                                                const std::string& cachePath) {
  std::vector<uint8_t> image =
      nerk::serializeCacheImage(binaries_, programBuildKey(), context.deviceInfo.deviceHash);
  // Written beside the target and renamed into place, so a reader never sees half a file.
  std::string temp = cachePath + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    TNR_LOGW("Failed to open %s . Cannot write program files.", cachePath.c_str());
    return;
  }
  bool ok = true;
  size_t done = 0;
  while (ok && done < image.size()) {
    ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = (::fchmod(fd, 0644) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), cachePath.c_str()) != 0) {
    ::unlink(temp.c_str());
    TNR_LOGW("Failed to write %s . Cannot write program files.", cachePath.c_str());
  }
}
