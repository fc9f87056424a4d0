// Helper process for the cache tests: builds a GPU manager over the cache file named on the
// command line (once, or twice with "twice", removing the file in between) and reports how the
// program binaries were obtained. The registry lives once per process, hence a process per case.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "gpu_mgr.h"
#include "program_cache.h"

namespace {

const char* originName(ProgramBinaryRegistry::Origin origin) {
  switch (origin) {
    case ProgramBinaryRegistry::Origin::Loaded:
      return "loaded";
    case ProgramBinaryRegistry::Origin::Compiled:
      return "compiled";
    case ProgramBinaryRegistry::Origin::None:
      break;
  }
  return "none";
}

int kernelCount(GpuMgr& mgr) {
  int n = 0;
  for (const char* name : {"_kernel_tnr_warpBlendDiff_u8", "_kernel_tnr_weightBlend_u16"}) {
    n += mgr.getKernel(name) != nullptr;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cache_probe <cache path> [twice]\n");
    return 2;
  }
  const std::string path = argv[1];
  auto mgr = std::make_unique<GpuMgr>(path);
  OpenclContext* ctx = mgr->initialized ? mgr->getContext("") : nullptr;
  std::printf("RESULT initialized=%d origin=%s kernels=%d device=%016" PRIx64 "\n",
              mgr->initialized ? 1 : 0, originName(ProgramBinaryRegistry::instance().origin()),
              kernelCount(*mgr), ctx != nullptr ? ctx->deviceInfo.deviceHash : 0);
  if (argc > 2 && std::strcmp(argv[2], "twice") == 0) {
    std::remove(path.c_str());
    mgr = std::make_unique<GpuMgr>(path);
    FILE* f = std::fopen(path.c_str(), "rb");
    std::printf("RESULT second initialized=%d kernels=%d file=%d\n", mgr->initialized ? 1 : 0,
                kernelCount(*mgr), f != nullptr ? 1 : 0);
    if (f != nullptr) std::fclose(f);
  }
  std::fflush(stdout);
  return 0;
}
