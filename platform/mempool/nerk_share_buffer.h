/* Platform share-buffer service (libnerk.mempool.so): DMA share buffers with a CPU mapping and
 * a dma-buf file descriptor that the GPU driver can import. */
#ifndef NERK_SHARE_BUFFER_H_
#define NERK_SHARE_BUFFER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns a new allocation handle, or null. */
void* nerkCreateShareBufAllocHandler(void);

/* Allocates size bytes: fills *fd (>= 1) and *cpuAddr (a shared mapping of the buffer).
 * Returns 0, or a negative errno (the outputs are then untouched). */
int nerkShareBufAlloc(void** handle, uint64_t size, int32_t* fd, void** cpuAddr);

/* Opens (Start) and closes (End) a CPU access window on the buffer fd. flags 3 = read+write. */
int nerkShareBufCPUSyncStart(void* handle, int32_t fd, int32_t flags, uint64_t offset,
                             uint64_t length);
int nerkShareBufCPUSyncEnd(void* handle, int32_t fd, int32_t flags, uint64_t offset,
                           uint64_t length);

/* Frees a buffer of this handle; sets *fd to -1 and *cpuAddr to null. Returns 0, or a negative
 * errno for an unknown buffer or handle (a double release among them). */
int nerkShareBufRelease(void** handle, int32_t* fd, void** cpuAddr);

/* Frees the handle and sets *handle to null. Returns 0, -EINVAL for an unknown handle, -EBUSY
 * while buffers of the handle are still live (the handle then stays valid). */
int nerkReleaseShareBufAllocHandler(void** handle);

/* Stand-in only, for tests: live buffers of a handle (-1 for an unknown handle), and a fault
 * injector that makes the allocation after the next n succeed ones fail (n < 0 disables). */
int nerkShareBufLiveCount(void* handle);
void nerkShareBufFailAfter(int n);

#ifdef __cplusplus
}
#endif

#endif /* NERK_SHARE_BUFFER_H_ */
