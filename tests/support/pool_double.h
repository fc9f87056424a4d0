// Test hooks of the counting pool library that the dis and imgproc tests load in place of the
// platform's pool: looked up by name in the already loaded library, null when it is absent.
#pragma once

#include <dlfcn.h>

namespace nerktest {

template <typename Fn>
Fn poolFunction(const char* name) {
  void* lib = dlopen("libnerk.mempool.so", RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return nullptr;
  void* fn = dlsym(lib, name);
  dlclose(lib);
  return reinterpret_cast<Fn>(fn);
}

}  // namespace nerktest
