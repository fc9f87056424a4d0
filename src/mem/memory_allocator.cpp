/*
 * Holds one share-buffer allocation handle from construction until clear(), which first drops the
 * held buffer records, so that their destructors release the buffers, and which the destructor
 * also runs.
 */
#include "memory_allocator.h"

#include <string>

#include "hux_error.h"
#include "nerk_log.h"
#include "share_buffer.h"

SimpleDMAMemoryAllocator::InternalPointer::InternalPointer(void* allocHandle, void* cpuAddr,
                                                           int32_t bufferFd, uint64_t bytes)
    : handle(allocHandle), address(cpuAddr), fd(bufferFd), size(bytes) {}

SimpleDMAMemoryAllocator::InternalPointer::~InternalPointer() {
  if (address == nullptr) return;
  int ret = nerkShareBufRelease(&handle, &fd, &address);
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] nerkShareBufRelease failed, ret = %d.\n", ret);
  }
}

SimpleDMAMemoryAllocator::SimpleDMAMemoryAllocator() : handle(nerkCreateShareBufAllocHandler()) {}

SimpleDMAMemoryAllocator::~SimpleDMAMemoryAllocator() {
  // An exception leaving a destructor would terminate the process, so it stops here.
  try {
    clear();
  } catch (const std::exception& e) {
    TNR_LOGE_AT("[%s][%d][%s] %s", e.what());
  }
}

void SimpleDMAMemoryAllocator::clear() {
  externals.clear();
  pointers.clear();
  count = 0;
  if (handleReleased_) return;
  int ret = nerkReleaseShareBufAllocHandler(&handle);
  if (ret != 0) {
    HUX_RAISE("SimpleDMAMemoryAllocator: nerkReleaseShareBufAllocHandler failed, status " +
              std::to_string(ret));
  }
  // Set only after a successful release: when clear() raises, a later call, including the
  // destructor's, tries again.
  handleReleased_ = true;
  TNR_LOGI_AT("[%s][%d][%s] call SimpleDMAMemoryAllocator.clear() successfully! \n");
}
