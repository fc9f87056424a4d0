// Test hooks of the counting pool library that the dis and imgproc tests load in place of the
// platform's pool: looked up by name in the already loaded library, null when it is absent.
#pragma once

#include <dlfcn.h>

#include <cstdint>

namespace nerktest {

template <typename Fn>
Fn poolFunction(const char* name) {
  void* lib = dlopen("libnerk.mempool.so", RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return nullptr;
  void* fn = dlsym(lib, name);
  dlclose(lib);
  return reinterpret_cast<Fn>(fn);
}

// All hooks of the counting pool library. Construct it after the first allocation of the
// process: the binding made there loads the library.
struct PoolHooks {
  int (*live)() = poolFunction<int (*)()>("poolDoubleLiveBlocks");
  int (*allocs)() = poolFunction<int (*)()>("poolDoubleAllocCount");
  int (*frees)() = poolFunction<int (*)()>("poolDoubleFreeCount");
  void (*failAfter)(int) = poolFunction<void (*)(int)>("poolDoubleFailAfter");
  const char* (*lastTag)() = poolFunction<const char* (*)()>("poolDoubleLastTag");
  uint32_t (*lastLine)() = poolFunction<uint32_t (*)()>("poolDoubleLastLine");
  void* (*lastHandle)() = poolFunction<void* (*)()>("poolDoubleLastHandle");
  bool loaded() const {
    return live && allocs && frees && failAfter && lastTag && lastLine && lastHandle;
  }
};

}  // namespace nerktest
