// Test drivers: shared libraries that present themselves as a vendor's OpenCL driver and pass
// every call on to the real driver (the ICD loader, libOpenCL.so.1), opened on first use.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "opencl_loader.h"

#define NERK_TD_EXPORT extern "C" __attribute__((visibility("default")))

namespace nerktd {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct RealDriver {
#define NERK_TD_MEMBER(ret, name, params, args) decltype(&::name) name = nullptr;
  NERK_CL_COMMON_ENTRIES(NERK_TD_MEMBER)
  NERK_CL_OPTIONAL_ENTRIES(NERK_TD_MEMBER)
#undef NERK_TD_MEMBER
  RealDriver() {
    void* lib = ::dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "test driver: no real driver: %s\n", ::dlerror());
      std::abort();
    }
#define NERK_TD_BIND(ret, name, params, args) \
  name = reinterpret_cast<decltype(name)>(::dlsym(lib, #name));
    NERK_CL_COMMON_ENTRIES(NERK_TD_BIND)
    NERK_CL_OPTIONAL_ENTRIES(NERK_TD_BIND)
#undef NERK_TD_BIND
  }
};
#pragma GCC diagnostic pop

inline RealDriver& real() {
  static RealDriver driver;
  return driver;
}

// Whether the driver reports the format missing (formats.cpp; vendor drivers only).
bool imageFormatHidden(const cl_image_format* format);

// CL_DEVICE_NAME of the real device behind a prefix, with the query's size protocol.
cl_int deviceNameWithPrefix(const char* prefix, cl_device_id device, size_t size, void* value,
                            size_t* sizeRet);

}  // namespace nerktd
