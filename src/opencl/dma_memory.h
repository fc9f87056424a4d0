// CPU memory under a DmaObject: new share-buffer memory that the object owns, or the caller's.
#pragma once

#include <cstdint>

#include "dma_types.h"

namespace nerk {

// Allocates size bytes from the share-buffer service into object (hostPtr, fd, allocHandle,
// ownsMemory, an owning hostMemory), zero-fills them (unless `zeroFill` is false: the contents
// are then whatever the service hands out) and closes the CPU window. Returns the
// service's status; 3 when it reports success without a CPU address. On failure nothing is
// kept.
int32_t allocateShareMemory(DmaObject& object, void* allocHandle, int32_t size,
                            bool zeroFill = true);

// Points object at the caller's memory without owning it.
void useCallerMemory(DmaObject& object, void* hostPtr, int32_t fd);

// An owner of the OpenCL memory object that releases it when it goes; holds nothing for null.
ClMemOwner ownMemObject(cl_mem mem);

// The flags for the host-pointer path of drivers without a vendor import: the caller's memory
// is used in place.
cl_mem_flags hostPointerFlags(uint64_t memFlags);

// The Qualcomm ION host-pointer record of the object's memory (descriptor and CPU address).
cl_mem_ion_host_ptr ionHostPointer(const DmaObject& object);

// Imports the object's dma-buf descriptor as an ARM imported buffer of size bytes.
cl_mem importDmaBuf(cl_context context, const DmaObject& object, size_t size, cl_int* status);

}  // namespace nerk
