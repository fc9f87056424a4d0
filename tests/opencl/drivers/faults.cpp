// A test driver that makes chosen calls fail while everything else goes to the real driver: every
// enqueue of one named kernel returns a chosen status without enqueueing anything, and one
// chosen clFinish reports a chosen status after the real finish (so the queue is idle whatever
// the caller does next).
#include <string>

#include "real_driver.h"

namespace {

std::string gFailKernel;
cl_int gEnqueueStatus = CL_SUCCESS;
int gFinishesToPass = -1;
cl_int gFinishStatus = CL_SUCCESS;

std::string kernelName(cl_kernel kernel) {
  size_t n = 0;
  if (nerktd::real().clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, 0, nullptr, &n) !=
      CL_SUCCESS) {
    return std::string();
  }
  std::string name(n, '\0');
  nerktd::real().clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, n, name.data(), nullptr);
  return name.c_str();
}

}  // namespace

NERK_TD_EXPORT cl_int clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                                             const size_t* offset, const size_t* global,
                                             const size_t* local, cl_uint waitCount,
                                             const cl_event* waitList, cl_event* event) {
  if (gEnqueueStatus != CL_SUCCESS && kernelName(kernel) == gFailKernel) return gEnqueueStatus;
  return nerktd::real().clEnqueueNDRangeKernel(queue, kernel, dims, offset, global, local,
                                               waitCount, waitList, event);
}

NERK_TD_EXPORT cl_int clFinish(cl_command_queue queue) {
  const cl_int status = nerktd::real().clFinish(queue);
  if (gFinishesToPass == 0) {
    gFinishesToPass = -1;
    return gFinishStatus;
  }
  if (gFinishesToPass > 0) --gFinishesToPass;
  return status;
}

// Every later enqueue of `kernel` fails with `status`; CL_SUCCESS (or a null name) disarms.
NERK_TD_EXPORT void nerkTestDriverFailEnqueue(const char* kernel, cl_int status) {
  gFailKernel = kernel != nullptr ? kernel : "";
  gEnqueueStatus = kernel != nullptr ? status : CL_SUCCESS;
}

// The clFinish after the next `pass` ones reports `status`; a negative `pass` disarms.
NERK_TD_EXPORT void nerkTestDriverFailFinish(int pass, cl_int status) {
  gFinishesToPass = pass;
  gFinishStatus = status;
}
