// A pool library with the legacy memory-manager functions, counting the calls it receives.
// Built as libnerk.mempool.so in its own directory; one build leaves out the stack dump.
#include <cstdint>
#include <cstdlib>
#include <cstring>

// C linkage keeps the names unmangled so they can be looked up as plain strings, and default
// visibility exports them even in a build that hides symbols.
#define DOUBLE_API extern "C" __attribute__((visibility("default")))

namespace {
// Counts run for the whole process and are never reset, so tests compare them with values taken
// earlier.
int g_allocs = 0;
int g_frees = 0;
void* g_lastHandle = nullptr;
uint32_t g_lastLine = 0;
char g_lastTag[64];
int g_failAfter = -1;  // allocations left before they start failing; -1: never
int g_live = 0;
}  // namespace

DOUBLE_API void* druLegacyMemMgrCreate(void) { return nullptr; }
DOUBLE_API void* druLegacyMemMgrCreateV1(void) { return nullptr; }
DOUBLE_API void* druLegacyMemMgrCreateV2(void) { return nullptr; }
DOUBLE_API void druLegacyMemMgrDestroy(void*) {}
DOUBLE_API uint32_t druLegacyGetMaxAllocMemSize(void*) { return 0; }
DOUBLE_API uint32_t druLegacyMemGetUsedSize(void*) { return 0; }
#ifndef POOL_DOUBLE_WITHOUT_DUMP
// Leaving this one out gives a library with eight of the nine functions, which counts as
// incomplete.
DOUBLE_API void druLegacyMemDumpMemMgrStack(void*) {}
#endif

DOUBLE_API void* druLegacyMemAlloc(void* handle, uint32_t size, uint64_t, uint64_t, const char* tag,
                                   uint32_t line) {
  // Counted before the refusal check, so a refused call raises g_allocs but not g_live, and the
  // last handle, line and tag stay those of the previous block. With g_failAfter at 2, two calls
  // succeed and the third returns null.
  ++g_allocs;
  if (g_failAfter == 0) return nullptr;
  if (g_failAfter > 0) --g_failAfter;
  ++g_live;
  g_lastHandle = handle;
  g_lastLine = line;
  // Copies at most 63 characters; the last byte of the zero-initialized array is never written, so
  // the tag stays terminated.
  std::strncpy(g_lastTag, tag ? tag : "", sizeof g_lastTag - 1);
  return size ? std::malloc(size) : nullptr;
}

DOUBLE_API void druLegacyMemFree(void* handle, void* block) {
  ++g_frees;
  // Freeing null counts as a call but returns no block.
  if (block != nullptr) --g_live;
  g_lastHandle = handle;
  std::free(block);
}

DOUBLE_API void poolDoubleFailAfter(int n) { g_failAfter = n; }
DOUBLE_API int poolDoubleLiveBlocks(void) { return g_live; }
DOUBLE_API int poolDoubleAllocCount(void) { return g_allocs; }
DOUBLE_API int poolDoubleFreeCount(void) { return g_frees; }
DOUBLE_API const char* poolDoubleLastTag(void) { return g_lastTag; }
DOUBLE_API uint32_t poolDoubleLastLine(void) { return g_lastLine; }
DOUBLE_API void* poolDoubleLastHandle(void) { return g_lastHandle; }
