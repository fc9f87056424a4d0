// Weak forwarding of every entry point to the real driver; a vendor file overrides some.
#include <cstring>
#include <string>

#include "real_driver.h"

namespace nerktd {

// The reported size counts the prefix, the real name and one terminator: the 25 characters of the
// Mali prefix before a 7-character name give 33.
cl_int deviceNameWithPrefix(const char* prefix, cl_device_id device, size_t size, void* value,
                            size_t* sizeRet) {
  size_t n = 0;
  cl_int status = real().clGetDeviceInfo(device, CL_DEVICE_NAME, 0, nullptr, &n);
  if (status != CL_SUCCESS) return status;
  std::string name(n, '\0');
  real().clGetDeviceInfo(device, CL_DEVICE_NAME, n, name.data(), nullptr);
  // The queried size includes the terminator, so c_str() cuts it off; otherwise it would be
  // counted twice.
  std::string full = std::string(prefix) + name.c_str();
  // Set before the size check, so a caller with too small a buffer still learns the size it needs.
  if (sizeRet != nullptr) *sizeRet = full.size() + 1;
  if (value != nullptr) {
    if (size < full.size() + 1) return CL_INVALID_VALUE;
    std::memcpy(value, full.c_str(), full.size() + 1);
  }
  return CL_SUCCESS;
}

}  // namespace nerktd

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Weak, so that a vendor file's ordinary definition of the same entry wins at link time.
#define NERK_TD_FORWARD(ret, name, params, args) \
  NERK_TD_EXPORT __attribute__((weak)) ret name params { return nerktd::real().name args; }
NERK_CL_COMMON_ENTRIES(NERK_TD_FORWARD)
NERK_CL_OPTIONAL_ENTRIES(NERK_TD_FORWARD)
#pragma GCC diagnostic pop
