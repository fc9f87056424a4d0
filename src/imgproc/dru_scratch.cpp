/*
 * Hands out memory blocks by position, so that a repeated sequence of requests finds its earlier
 * blocks again. Both take methods advance one shared cursor through nextBlock(), then reuse what
 * sits there or free and replace it. The free functions at the end use a scratch when one is given
 * and go straight to the allocators when it is null.
 */
#include "dru_scratch.h"

druScratch::Block& druScratch::nextBlock() {
  if (next_ == blocks_.size()) blocks_.push_back(Block{nullptr, 0, nullptr, false});
  return blocks_[next_++];
}

void druScratch::freeBlock(const Block& b) {
  if (b.data == nullptr) return;
  if (b.guarded) {
    druGuardedFree(b.data);
  } else {
    druMemFree(b.handle, b.data);
  }
}

void* druScratch::take(druMemHandle handle, uint32_t size, const char* tag, uint32_t line) {
  Block& b = nextBlock();
  // Reuse needs the same kind, the same handle and enough room: a block recorded as 100 bytes
  // serves a request for 60 and still counts as 100, while a request for 120 replaces it.
  if (b.data != nullptr && !b.guarded && b.size >= size && b.handle == handle) return b.data;
  freeBlock(b);
  b.data = druMemAlloc(handle, size, 0, 0, tag, line);
  // After a failure data is null, so the next round tries this position again.
  b.size = b.data != nullptr ? size : 0;
  b.handle = handle;
  b.guarded = false;
  ++made_;
  return b.data;
}

void* druScratch::takeGuarded(int32_t size) {
  Block& b = nextBlock();
  if (b.data != nullptr && b.guarded && size >= 0 && b.size >= static_cast<uint32_t>(size)) {
    return b.data;
  }
  freeBlock(b);
  b.data = druGuardedAlloc(size);
  b.size = b.data != nullptr ? static_cast<uint32_t>(size) : 0;
  b.handle = nullptr;
  b.guarded = true;
  ++made_;
  return b.data;
}

void druScratch::release() {
  for (const Block& b : blocks_) freeBlock(b);
  blocks_.clear();
  next_ = 0;
}

void* druScratchAlloc(druScratch* scratch, druMemHandle handle, uint32_t size, const char* tag,
                      uint32_t line) {
  if (scratch != nullptr) return scratch->take(handle, size, tag, line);
  return druMemAlloc(handle, size, 0, 0, tag, line);
}

void druScratchFree(druScratch* scratch, druMemHandle handle, void* block) {
  if (scratch == nullptr) druMemFree(handle, block);
}

void* druScratchGuardedAlloc(druScratch* scratch, int32_t size) {
  if (scratch != nullptr) return scratch->takeGuarded(size);
  return druGuardedAlloc(size);
}

void druScratchGuardedFree(druScratch* scratch, void* block) {
  if (scratch == nullptr) druGuardedFree(block);
}
