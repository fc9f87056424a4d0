// Binding of the pool library's legacy memory manager, with the guarded heap as fallback.
#include "dru_mem.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dru_log.h"
#include "nerk_log_platform.h"

namespace {

constexpr const char* kPoolLibrary = "libnerk.mempool.so";

using LegacyAllocFn = void* (*)(druMemHandle, uint32_t, uint64_t, uint64_t, const char*, uint32_t);
using LegacyFreeFn = void (*)(druMemHandle, void*);

// Looked up in this order; the binding is usable only when every one of them is present.
constexpr const char* kLegacySymbols[] = {
    "druLegacyMemMgrCreate",       "druLegacyMemMgrCreateV1", "druLegacyMemMgrCreateV2",
    "druLegacyMemAlloc",           "druLegacyMemFree",        "druLegacyMemMgrDestroy",
    "druLegacyGetMaxAllocMemSize", "druLegacyMemGetUsedSize", "druLegacyMemDumpMemMgrStack",
};
constexpr int kLegacyCount = sizeof(kLegacySymbols) / sizeof(kLegacySymbols[0]);
constexpr int kAllocIndex = 3;
constexpr int kFreeIndex = 4;

struct druMemBinding {
  void* functions[kLegacyCount];
  void* library;
  bool usable;
  // Set by the exit action once the library is closed: blocks freed by static destructors that
  // run later are left to the process teardown instead of calling into an unloaded library.
  bool closed;
};

// The binding messages are debug lines, unlike the rest of the library's error lines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
void bindingMessage(const char* format, const char* name) {
  nerkLogPrint(NERK_LOG_DEBUG, "LOG_DBG", format, name);
  std::printf(format, name);
  std::fflush(stdout);
}
#pragma GCC diagnostic pop

druMemBinding* g_binding_for_exit = nullptr;

void closeAtExit() {
  druMemBinding* b = g_binding_for_exit;
  if (b != nullptr && b->library != nullptr) {
    b->closed = b->usable;
    dlclose(b->library);
    b->library = nullptr;
  }
}

druMemBinding makeBinding() {
  druMemBinding b;
  std::memset(&b, 0, sizeof b);
  b.library = dlopen(kPoolLibrary, RTLD_NOW);
  if (b.library == nullptr) {
    bindingMessage("Failed to dlopen % s", kPoolLibrary);
    return b;
  }
  for (int i = 0; i < kLegacyCount; ++i) {
    b.functions[i] = dlsym(b.library, kLegacySymbols[i]);
    if (b.functions[i] == nullptr) {
      bindingMessage("Failed to load symbol  %s", kLegacySymbols[i]);
      dlclose(b.library);
      std::memset(&b, 0, sizeof b);
      return b;
    }
  }
  b.usable = true;
  return b;
}

// Made once per process under the static-initialisation guard; read-only afterwards.
const druMemBinding& binding() {
  static druMemBinding b = makeBinding();
  static const bool registered = (g_binding_for_exit = &b, std::atexit(&closeAtExit) == 0);
  (void)registered;
  return b;
}

// Guarded block: [size:4][-:4][1:4][-:4][head guard:16][block:n][tail guard:16].
constexpr size_t kHeader = 32;
constexpr size_t kGuard = 16;
constexpr size_t kHeadGuardOffset = 16;

void writeGuard(uint8_t* p) {
  for (size_t i = 0; i < kGuard; ++i) p[i] = static_cast<uint8_t>(2 * (i + 1));
}

}  // namespace

void* druMemAlloc(druMemHandle handle, uint32_t size, uint64_t a, uint64_t b, const char* tag,
                  uint32_t line) {
  const druMemBinding& mem = binding();
  if (mem.closed) return nullptr;
  if (mem.usable) {
    auto fn = reinterpret_cast<LegacyAllocFn>(mem.functions[kAllocIndex]);
    return fn(handle, size, a, b, tag, line);
  }
  // Sizes beyond the signed 32-bit range turn negative here and are refused.
  return druGuardedAlloc(static_cast<int32_t>(size));
}

void druMemFree(druMemHandle handle, void* block) {
  const druMemBinding& mem = binding();
  if (mem.closed) return;
  if (mem.usable) {
    reinterpret_cast<LegacyFreeFn>(mem.functions[kFreeIndex])(handle, block);
    return;
  }
  druGuardedFree(block);
}

void* druGuardedAlloc(int32_t size) {
  if (size < 1) return nullptr;
  auto* base = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + kHeader + kGuard));
  if (base == nullptr) return nullptr;
  const int32_t one = 1;
  std::memcpy(base, &size, sizeof size);
  std::memcpy(base + 8, &one, sizeof one);
  writeGuard(base + kHeadGuardOffset);
  writeGuard(base + kHeader + static_cast<size_t>(size));
  return base + kHeader;
}

void druGuardedFree(void* block) {
  if (block == nullptr) return;
  uint8_t* p = static_cast<uint8_t*>(block);
  uint8_t* base = p - kHeader;
  int32_t n = 0;
  std::memcpy(&n, base, sizeof n);
  const uint8_t* head = p - kGuard;
  const uint8_t* tail = p + n;
  for (size_t i = 0; i < kGuard; ++i) {
    const unsigned expected = static_cast<unsigned>(2 * (i + 1));
    if (head[i] != expected) {
      druLogPrint("error, memory out of head bounds  %d to %d\n", static_cast<int>(expected),
                  static_cast<int>(head[i]));
    }
    if (tail[i] != expected) {
      druLogPrint("error, memory out of tail bounds  %d to %d\n", static_cast<int>(expected),
                  static_cast<int>(tail[i]));
    }
  }
  std::free(base);
}
