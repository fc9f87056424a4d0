// Working blocks that a caller reuses call after call. A caller that runs the same sequence of
// operations on the same sizes again and again (the flow estimator, once per frame) hands one
// druScratch to them and rewinds it before each round: the n-th block taken in a round is the
// n-th block of the previous round, so after the first round of a size nothing is allocated.
// Blocks come from druMemAlloc (with the tag and line of the first caller that needed them) and
// go back through druMemFree when the scratch is released. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dru_mem.h"

class druScratch {
 public:
  druScratch() = default;
  ~druScratch() { release(); }
  druScratch(const druScratch&) = delete;
  druScratch& operator=(const druScratch&) = delete;

  // Starts a round: the next take() returns the round's first block again.
  void rewind() { next_ = 0; }
  // The next block of the round, at least size bytes. The block at this position is kept when
  // it is large enough and came from the same handle; otherwise it is replaced by a new
  // druMemAlloc(handle, size, 0, 0, tag, line) block. Null when that fails (the position is
  // taken either way, so the later blocks of the round keep theirs).
  void* take(druMemHandle handle, uint32_t size, const char* tag, uint32_t line);
  // The same for a block of the guarded heap (druGuardedAlloc), for the callers that use it
  // directly; a position keeps the kind of block it was first given.
  void* takeGuarded(int32_t size);
  // Gives every block back with druMemFree.
  void release();
  // druMemAlloc calls made since construction (new positions and replacements).
  uint64_t made() const { return made_; }

 private:
  struct Block {
    void* data;
    uint32_t size;
    druMemHandle handle;
    bool guarded;
  };
  Block& nextBlock();
  static void freeBlock(const Block& b);
  std::vector<Block> blocks_;
  size_t next_ = 0;
  uint64_t made_ = 0;
};

// A block for one call: taken from scratch when there is one, else a new druMemAlloc block.
void* druScratchAlloc(druScratch* scratch, druMemHandle handle, uint32_t size, const char* tag,
                      uint32_t line);
// Ends the call's use of a block from druScratchAlloc: nothing with a scratch (the block stays
// for the next round), druMemFree without one.
void druScratchFree(druScratch* scratch, druMemHandle handle, void* block);
// The same pair over the guarded heap (druGuardedAlloc, druGuardedFree).
void* druScratchGuardedAlloc(druScratch* scratch, int32_t size);
void druScratchGuardedFree(druScratch* scratch, void* block);
