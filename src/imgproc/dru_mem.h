// The one allocation pair of the image library and the flow estimator. At first use it binds
// the legacy memory-manager functions of libnerk.mempool.so; when they are missing every block
// comes from the guarded heap, which reports damaged guard bytes when the block is freed.
#pragma once

#include <cstdint>

// Opaque memory-manager handle of the pool library; callers in this system pass null.
typedef void* druMemHandle;

void* druMemAlloc(druMemHandle handle, uint32_t size, uint64_t a, uint64_t b, const char* tag,
                  uint32_t line);
void druMemFree(druMemHandle handle, void* block);

// A block of size bytes between two 16-byte guards; null when size < 1 or malloc fails.
void* druGuardedAlloc(int32_t size);
// Checks both guards (one "LOG_DBG" line per damaged byte) and frees the block; null ignored.
void druGuardedFree(void* block);
