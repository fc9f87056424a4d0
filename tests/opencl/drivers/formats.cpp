// Image formats that a vendor test driver reports as missing, as a device without them would:
// clGetSupportedImageFormats leaves them out, and the vendor's clCreateImage refuses them with
// CL_IMAGE_FORMAT_NOT_SUPPORTED (imageFormatHidden). Nothing is hidden until a test asks.
#include <vector>

#include "real_driver.h"

namespace {

cl_channel_type gHiddenType = 0;

}  // namespace

namespace nerktd {

bool imageFormatHidden(const cl_image_format* format) {
  return format != nullptr && gHiddenType != 0 && format->image_channel_data_type == gHiddenType;
}

}  // namespace nerktd

// Every single-channel and multi-channel format of this channel type goes missing; 0 shows all.
NERK_TD_EXPORT void nerkTestDriverHideImageType(cl_channel_type type) { gHiddenType = type; }

NERK_TD_EXPORT cl_int clGetSupportedImageFormats(cl_context context, cl_mem_flags flags,
                                                 cl_mem_object_type type, cl_uint count,
                                                 cl_image_format* formats, cl_uint* countRet) {
  cl_uint n = 0;
  cl_int status = nerktd::real().clGetSupportedImageFormats(context, flags, type, 0, nullptr, &n);
  if (status != CL_SUCCESS) return status;
  std::vector<cl_image_format> all(n);
  status = nerktd::real().clGetSupportedImageFormats(context, flags, type, n, all.data(), nullptr);
  if (status != CL_SUCCESS) return status;
  cl_uint kept = 0;
  for (const cl_image_format& f : all) {
    if (nerktd::imageFormatHidden(&f)) continue;
    if (formats != nullptr && kept < count) formats[kept] = f;
    ++kept;
  }
  if (countRet != nullptr) *countRet = kept;
  return CL_SUCCESS;
}
