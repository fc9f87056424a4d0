// Helper process for the candidate-search tests: reports which sets the loader bound and from
// which library file, and, with "mgr", what a GPU manager makes of it.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "gpu_mgr.h"
#include "opencl_loader.h"

namespace {

const char* fileOf(const void* symbol) {
  Dl_info info{};
  if (symbol == nullptr || ::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "-";
  const char* slash = std::strrchr(info.dli_fname, '/');
  return slash != nullptr ? slash + 1 : info.dli_fname;
}

}  // namespace

int main(int argc, char** argv) {
  const OpenclSymbols& s = OpenclSymbols::instance();
  std::printf("RESULT common=%d mali=%d adreno=%d\n", s.commonLoaded, s.maliLoaded, s.adrenoLoaded);
  std::printf("RESULT handles common=%d mali=%d adreno=%d\n", s.commonLibrary != nullptr,
              s.maliLibrary != nullptr, s.adrenoLibrary != nullptr);
  std::printf("RESULT from common=%s import=%s\n",
              s.commonLoaded ? fileOf(reinterpret_cast<const void*>(s.clGetPlatformIDs)) : "-",
              s.maliLoaded ? fileOf(reinterpret_cast<const void*>(s.clImportMemoryARM)) : "-");
  if (argc > 1 && std::strcmp(argv[1], "mgr") == 0) {
    GpuMgr mgr("");
    std::printf("RESULT mgr initialized=%d kernel=%d\n", mgr.initialized ? 1 : 0,
                mgr.getKernel("_kernel_tnr_diffSum") != nullptr ? 1 : 0);
  }
  std::fflush(stdout);
  return 0;
}
