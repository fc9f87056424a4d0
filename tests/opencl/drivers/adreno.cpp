// An Adreno test driver: the device name contains "Adreno", clGetDeviceImageInfoQCOM exists, and
// buffers and images with CL_MEM_EXT_HOST_PTR_QCOM have their ION host-pointer record checked,
// recorded and unwrapped to the plain host pointer for the real driver.
#include <vector>

#include "real_driver.h"

namespace {

// The property list of the latest clCreateContext call, including its closing 0.
std::vector<cl_context_properties> gProperties;
// Accepted records in call order. Nothing here clears the list, so it grows for as long as the
// library stays loaded.
std::vector<cl_mem_ion_host_ptr> gRecords;

// The host pointer the real driver gets; null flags a malformed record.
void* unwrap(cl_mem_flags& flags, void* hostPtr, cl_int* errcode) {
  if ((flags & CL_MEM_EXT_HOST_PTR_QCOM) == 0) return hostPtr;
  const auto* ion = static_cast<const cl_mem_ion_host_ptr*>(hostPtr);
  if (ion == nullptr || ion->ext_host_ptr.allocation_type != CL_MEM_ION_HOST_PTR_QCOM ||
      ion->ion_filedesc < 1 || ion->ion_hostptr == nullptr) {
    if (errcode != nullptr) *errcode = CL_INVALID_HOST_PTR;
    return nullptr;
  }
  // Stored before the real driver is called, so the record remains even if that call then fails.
  gRecords.push_back(*ion);
  // The flag is a vendor extension the real driver need not know. It is cleared through the
  // reference, so the caller passes on the cleaned flags.
  flags &= ~static_cast<cl_mem_flags>(CL_MEM_EXT_HOST_PTR_QCOM);
  return ion->ion_hostptr;
}

}  // namespace

NERK_TD_EXPORT cl_int clGetDeviceInfo(cl_device_id device, cl_device_info param, size_t size,
                                      void* value, size_t* sizeRet) {
  // Just the name is changed; every other query shows the real device.
  if (param == CL_DEVICE_NAME) {
    return nerktd::deviceNameWithPrefix("QUALCOMM Adreno(TM) 740 test driver on ", device, size,
                                        value, sizeRet);
  }
  return nerktd::real().clGetDeviceInfo(device, param, size, value, sizeRet);
}

NERK_TD_EXPORT cl_context clCreateContext(const cl_context_properties* properties, cl_uint count,
                                          const cl_device_id* devices,
                                          void(CL_CALLBACK* notify)(const char*, const void*,
                                                                    size_t, void*),
                                          void* user, cl_int* errcode) {
  gProperties.clear();
  // The list holds name and value pairs closed by a single 0, hence the step of two and the early
  // exit. One pair gives three entries, and a null list gives none.
  for (const cl_context_properties* p = properties; p != nullptr; p += 2) {
    gProperties.push_back(p[0]);
    if (p[0] == 0) break;
    gProperties.push_back(p[1]);
  }
  return nerktd::real().clCreateContext(properties, count, devices, notify, user, errcode);
}

NERK_TD_EXPORT cl_int clGetDeviceImageInfoQCOM(cl_device_id, size_t, size_t, const cl_image_format*,
                                               cl_image_pitch_info_qcom, size_t, void*, size_t*) {
  // The function has to exist to be looked up, but it reports failure and writes no pitch.
  return CL_INVALID_OPERATION;
}

NERK_TD_EXPORT cl_mem clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size,
                                     void* hostPtr, cl_int* errcode) {
  // Must be read before unwrap, which clears the bit in flags.
  bool ext = (flags & CL_MEM_EXT_HOST_PTR_QCOM) != 0;
  void* host = unwrap(flags, hostPtr, errcode);
  if (ext && host == nullptr) return nullptr;
  return nerktd::real().clCreateBuffer(context, flags, size, host, errcode);
}

NERK_TD_EXPORT cl_mem clCreateImage(cl_context context, cl_mem_flags flags,
                                    const cl_image_format* format, const cl_image_desc* desc,
                                    void* hostPtr, cl_int* errcode) {
  // Tested ahead of unwrap, so a refused format leaves no ION record behind.
  if (nerktd::imageFormatHidden(format)) {
    if (errcode != nullptr) *errcode = CL_IMAGE_FORMAT_NOT_SUPPORTED;
    return nullptr;
  }
  bool ext = (flags & CL_MEM_EXT_HOST_PTR_QCOM) != 0;
  void* host = unwrap(flags, hostPtr, errcode);
  if (ext && host == nullptr) return nullptr;
  return nerktd::real().clCreateImage(context, flags, format, desc, host, errcode);
}

// Copies at most max entries but returns the full number, so a result above max tells the caller
// that the copy was cut short. With max 0, out is not touched.
NERK_TD_EXPORT size_t nerkTestDriverContextProperties(cl_context_properties* out, size_t max) {
  for (size_t i = 0; i < gProperties.size() && i < max; ++i) out[i] = gProperties[i];
  return gProperties.size();
}
// Follows the same rule as the property query: the return value is the number stored, not the
// number copied.
NERK_TD_EXPORT size_t nerkTestDriverIonRecords(cl_mem_ion_host_ptr* out, size_t max) {
  for (size_t i = 0; i < gRecords.size() && i < max; ++i) out[i] = gRecords[i];
  return gRecords.size();
}
