// A Mali test driver: the device name contains "Mali", the ARM printf context properties are
// recorded and removed, clImportMemoryARM imports a dma-buf descriptor by mapping it and making a
// host-pointer buffer on the real driver, and a 2-D image over such a buffer (which the real
// driver, PoCL, cannot make) becomes an image over the same host memory.
#include <sys/mman.h>

#include <string_view>
#include <vector>

#include "real_driver.h"

namespace {

// The property list of the latest clCreateContext call as the caller gave it, keys and values in
// turn with the closing 0; empty if that call passed null.
std::vector<cl_context_properties> gProperties;
int gImports = 0;
int gLastFd = -1;
int gImagesOverBuffers = 0;

// The munmap arguments for one import, allocated in importMemory and freed by unmapImported.
struct Mapping {
  void* address;
  size_t size;
};

// Runs when the real driver destroys the imported buffer, so the host memory stays mapped for as
// long as the buffer can use it.
void CL_CALLBACK unmapImported(cl_mem, void* user) {
  auto* mapping = static_cast<Mapping*>(user);
  ::munmap(mapping->address, mapping->size);
  delete mapping;
}

// Drops the reference to the parent buffer that clCreateImage took for the image being destroyed.
void CL_CALLBACK releaseParent(cl_mem, void* user) {
  nerktd::real().clReleaseMemObject(static_cast<cl_mem>(user));
}

// Accepts just one property list: the import type key, the dma-buf value, then 0. The memory
// argument points to an int holding the descriptor and is not itself the memory to import.
cl_mem CL_API_CALL importMemory(cl_context context, cl_mem_flags flags,
                                const cl_import_properties_arm* properties, void* memory,
                                size_t size, cl_int* errcode) {
  cl_int dummy;
  // Gives the code below a place to write its status even when the caller passed no errcode.
  cl_int& err = errcode != nullptr ? *errcode : dummy;
  if (properties == nullptr || properties[0] != CL_IMPORT_TYPE_ARM ||
      properties[1] != CL_IMPORT_TYPE_DMA_BUF_ARM || properties[2] != 0 || memory == nullptr) {
    err = CL_INVALID_PROPERTY;
    return nullptr;
  }
  int fd = *static_cast<int*>(memory);
  // Shared, so writes through the buffer reach the memory behind the descriptor. The mapping does
  // not depend on the descriptor staying open.
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    err = CL_INVALID_VALUE;
    return nullptr;
  }
  cl_mem mem =
      nerktd::real().clCreateBuffer(context, flags | CL_MEM_USE_HOST_PTR, size, address, &err);
  // No buffer means no destructor callback will ever run, so the mapping is undone here; err
  // already holds the real driver's status.
  if (mem == nullptr) {
    ::munmap(address, size);
    return nullptr;
  }
  nerktd::real().clSetMemObjectDestructorCallback(mem, unmapImported, new Mapping{address, size});
  ++gImports;
  gLastFd = fd;
  return mem;
}

}  // namespace

NERK_TD_EXPORT cl_int clGetDeviceInfo(cl_device_id device, cl_device_info param, size_t size,
                                      void* value, size_t* sizeRet) {
  if (param == CL_DEVICE_NAME) {
    return nerktd::deviceNameWithPrefix("Mali-G710 test driver on ", device, size, value, sizeRet);
  }
  return nerktd::real().clGetDeviceInfo(device, param, size, value, sizeRet);
}

NERK_TD_EXPORT cl_context clCreateContext(const cl_context_properties* properties, cl_uint count,
                                          const cl_device_id* devices,
                                          void(CL_CALLBACK* notify)(const char*, const void*,
                                                                    size_t, void*),
                                          void* user, cl_int* errcode) {
  gProperties.clear();
  std::vector<cl_context_properties> passed;
  // Walks key and value pairs up to the 0 key, which has no value. For {CL_CONTEXT_PLATFORM, p,
  // CL_PRINTF_BUFFERSIZE_ARM, 4096, 0}, five values are recorded and {CL_CONTEXT_PLATFORM, p, 0}
  // is passed on.
  for (const cl_context_properties* p = properties; p != nullptr; p += 2) {
    gProperties.push_back(p[0]);
    if (p[0] == 0) break;
    gProperties.push_back(p[1]);
    if (p[0] != CL_PRINTF_CALLBACK_ARM && p[0] != CL_PRINTF_BUFFERSIZE_ARM) {
      passed.push_back(p[0]);
      passed.push_back(p[1]);
    }
  }
  passed.push_back(0);
  // A null list stays null instead of turning into a list that holds just the terminator.
  return nerktd::real().clCreateContext(properties != nullptr ? passed.data() : nullptr, count,
                                        devices, notify, user, errcode);
}

NERK_TD_EXPORT void* clGetExtensionFunctionAddress(const char* name) {
#ifdef NERK_TD_NO_IMPORT
  (void)name;
  (void)&importMemory;
  return nullptr;
#else
  return std::string_view(name) == "clImportMemoryARM" ? reinterpret_cast<void*>(&importMemory)
                                                       : nullptr;
#endif
}

NERK_TD_EXPORT cl_mem clCreateImage(cl_context context, cl_mem_flags flags,
                                    const cl_image_format* format, const cl_image_desc* desc,
                                    void* hostPtr, cl_int* errcode) {
  // Checked before the two paths split, so a hidden type is refused for images over buffers as
  // well.
  if (nerktd::imageFormatHidden(format)) {
    if (errcode != nullptr) *errcode = CL_IMAGE_FORMAT_NOT_SUPPORTED;
    return nullptr;
  }
  if (desc == nullptr || desc->image_type != CL_MEM_OBJECT_IMAGE2D || desc->mem_object == nullptr) {
    return nerktd::real().clCreateImage(context, flags, format, desc, hostPtr, errcode);
  }
  // For a buffer from importMemory this is the mmap address. A parent made without
  // CL_MEM_USE_HOST_PTR has no such pointer to give.
  void* parentHost = nullptr;
  nerktd::real().clGetMemObjectInfo(desc->mem_object, CL_MEM_HOST_PTR, sizeof parentHost,
                                    &parentHost, nullptr);
  // The copy keeps the caller's width, height and row pitch; clearing mem_object turns it into a
  // request for an ordinary host-pointer image.
  cl_image_desc plain = *desc;
  plain.mem_object = nullptr;
  cl_mem image = nerktd::real().clCreateImage(context, flags | CL_MEM_USE_HOST_PTR, format, &plain,
                                              parentHost, errcode);
  if (image != nullptr) {
    // The new image knows nothing of the parent, yet uses its memory. Without this reference,
    // releasing the buffer first would let unmapImported remove the pages under a live image;
    // releaseParent gives the reference back.
    nerktd::real().clRetainMemObject(desc->mem_object);
    nerktd::real().clSetMemObjectDestructorCallback(image, releaseParent, desc->mem_object);
    ++gImagesOverBuffers;
  }
  return image;
}

// What the tests read back.
NERK_TD_EXPORT size_t nerkTestDriverContextProperties(cl_context_properties* out, size_t max) {
  // Copies at most max values but returns the full count, so a caller can tell that its array was
  // too short.
  for (size_t i = 0; i < gProperties.size() && i < max; ++i) out[i] = gProperties[i];
  return gProperties.size();
}
NERK_TD_EXPORT int nerkTestDriverImports(int* lastFd) {
  if (lastFd != nullptr) *lastFd = gLastFd;
  return gImports;
}
NERK_TD_EXPORT int nerkTestDriverImagesOverBuffers() { return gImagesOverBuffers; }
