#include "dma_memory.h"

#include <cstring>

#include "nerk_log.h"
#include "nerk_share_buffer.h"

namespace nerk {

int32_t allocateShareMemory(DmaObject& object, void* allocHandle, int32_t size, bool zeroFill) {
  void* handle = allocHandle;
  int32_t fd = -1;
  void* cpu = nullptr;
  int32_t status = nerkShareBufAlloc(&handle, static_cast<uint64_t>(size), &fd, &cpu);
  if (cpu == nullptr) return status != 0 ? status : 3;
  if (status != 0) {
    // Memory came back with a failure status: give it back rather than use it.
    nerkShareBufRelease(&handle, &fd, &cpu);
    return status;
  }
  object.allocHandle = handle;
  object.fd = fd;
  object.hostPtr = cpu;
  object.ownsMemory = true;
  if (zeroFill) std::memset(cpu, 0, static_cast<size_t>(size));
  object.cpuSyncEnd();
  // The release reads copies of the handle and descriptor, so it stays valid whoever holds
  // the last reference.
  object.hostMemory = std::shared_ptr<void>(cpu, [handle, fd](void* address) mutable {
    void* h = handle;
    int32_t f = fd;
    void* a = address;
    int32_t rc = nerkShareBufRelease(&h, &f, &a);
    if (rc != 0)
      TNR_LOGE("[%s][%d][%s] release share buffer fd %d failed, err = %d.", NERK_FILE_BASE,
               __LINE__, "DmaObject", fd, rc);
  });
  return 0;
}

void useCallerMemory(DmaObject& object, void* hostPtr, int32_t fd) {
  object.hostPtr = hostPtr;
  object.fd = fd;
  // A pointer without an owner (the aliasing constructor over an empty one): the memory stays
  // the caller's, and no control block is allocated for the frame.
  object.hostMemory = std::shared_ptr<void>(std::shared_ptr<void>(), hostPtr);
}

ClMemOwner ownMemObject(cl_mem mem) { return ClMemOwner(mem); }

cl_mem_flags hostPointerFlags(uint64_t memFlags) {
  cl_mem_flags flags = memFlags & ~static_cast<cl_mem_flags>(CL_MEM_EXT_HOST_PTR_QCOM);
  if ((flags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR)) == 0) flags |= CL_MEM_USE_HOST_PTR;
  flags &= ~static_cast<cl_mem_flags>(CL_MEM_ALLOC_HOST_PTR);
  return flags;
}

cl_mem_ion_host_ptr ionHostPointer(const DmaObject& object) {
  cl_mem_ion_host_ptr ion{};
  ion.ext_host_ptr.allocation_type = CL_MEM_ION_HOST_PTR_QCOM;
  ion.ext_host_ptr.host_cache_policy = CL_MEM_HOST_IOCOHERENT_QCOM;
  ion.ion_filedesc = object.fd;
  ion.ion_hostptr = object.hostPtr;
  return ion;
}

cl_mem importDmaBuf(cl_context context, const DmaObject& object, size_t size, cl_int* status) {
  const cl_import_properties_arm properties[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
  // The import reads the descriptor through the pointer; it does not keep it.
  int fd = object.fd;
  return clImportMemoryARM(context, object.memFlags, properties, &fd, size, status);
}

}  // namespace nerk

void ClMemOwner::reset() {
  if (mem_ != nullptr) clReleaseMemObject(mem_);
  mem_ = nullptr;
  engaged_ = false;
}

void DmaObject::release() {
  clMemory.reset();
  hostMemory.reset();
  hostPtr = nullptr;
  if (ownsMemory) {
    fd = -1;
    ownsMemory = false;
  }
}

void DmaObject::cpuSyncStart() { nerkShareBufCPUSyncStart(allocHandle, fd, 3, 0, 0); }

void DmaObject::cpuSyncEnd() { nerkShareBufCPUSyncEnd(allocHandle, fd, 3, 0, 0); }
