// Two-dimensional OpenCL images over share-buffer memory, and planes laid out as such images
// whose OpenCL object is a plain buffer.
#include <algorithm>
#include <vector>

#include "dma_memory.h"
#include "dma_tables.h"
#include "dma_types.h"
#include "nerk_log.h"
#include "opencl_context.h"

namespace {

// The OpenCL object of a plane over the image's memory: a plain buffer of its bytes, used in
// place as the host pointer, on the generic family.
cl_mem planeBuffer(OpenclContext& context, const DmaImage& image, cl_int* status) {
  // Only the generic family uses a plain buffer in place. For Adreno and Mali the status is set as
  // well as null being returned, because createPlane decides by the status.
  if (context.deviceInfo.gpuType != GpuType::Other) {
    *status = CL_INVALID_OPERATION;
    return nullptr;
  }
  return clCreateBuffer(context.context(), nerk::hostPointerFlags(image.memFlags),
                        static_cast<size_t>(image.size), image.hostPtr, status);
}

// Shared body of the two public creators. It checks the arguments, records the shape in the image,
// attaches caller memory or allocates its own, and finally wraps that memory in a buffer or an
// image. Rejected arguments give 3, an allocation failure gives the allocator's code, and an
// OpenCL failure gives the OpenCL status; 0 is success. The image is already partly filled in when
// one of the later steps fails.
int32_t createPlane(DmaImage& image, OpenclContext* context, void* allocHandle,
                    const DmaShapeInfo* shape, bool asBuffer) {
  if (context == nullptr || shape == nullptr) return 3;
  // There are two sources of memory. A non-null hostPtr means the caller supplies it, with
  // matching flags and a descriptor of at least 1; otherwise allocHandle is required. allocHandle
  // is not looked at when hostPtr is given.
  if (shape->hostPtr != nullptr) {
    if ((shape->memFlags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR)) == 0) {
      TNR_LOGE_AT(
          "[%s][%d][%s] create dma opencl image failed: non-null host ptr with wrong flags.");
      return 3;
    }
    if (shape->hostFd < 1) {
      TNR_LOGE_AT(
          "[%s][%d][%s] create dma opencl image failed: host buffer with invalid fd = %d < 1.",
          shape->hostFd);
      return 3;
    }
  } else if (allocHandle == nullptr) {
    TNR_LOGE_AT(
        "[%s][%d][%s] create dma opencl image failed: dma image allocate handle is invalid.");
    return 3;
  }
  // The three lookups must all succeed before the image is written to, so an unsupported shape,
  // type or channel count leaves it unchanged.
  nerk::DmaLayout layout;
  cl_image_format format{};
  nerk::DmaTypeInfo type{};
  if (!nerk::dmaLayout(shape->width, shape->height, shape->dataType, shape->channels, layout) ||
      !nerk::dmaChannelOrder(shape->channels, format.image_channel_order) ||
      !nerk::dmaTypeInfo(shape->dataType, type)) {
    TNR_LOGE_AT("[%s][%d][%s] invalid shape: %d x %d, data type %d, %d channels.", shape->width,
                shape->height, shape->dataType, shape->channels);
    return 3;
  }
  format.image_channel_data_type = type.channelType;
  image.dataType = shape->dataType;
  image.width = shape->width;
  image.height = shape->height;
  image.channels = shape->channels;
  image.memFlags = shape->memFlags;
  image.elementSize = layout.elementSize;
  image.pixelSize = layout.pixelSize;
  // The size implied by the shape alone. It serves as the lower limit for caller memory and is
  // then replaced on both paths by the size that includes row padding.
  image.size = layout.size;
  image.context = context;
  const DeviceInfo& info = context->deviceInfo;
  // PoCL reports a pitch alignment of 0, which counts as 1.
  const uint64_t a = std::max<uint64_t>(info.imagePitchAlignment, 1);

  if (shape->hostPtr != nullptr) {
    if (shape->hostSize < image.size) {
      TNR_LOGE_AT(
          "[%s][%d][%s] create dma opencl image failed: host buffer size doesn't match shape "
          "info.");
      return 3;
    }
    // The stride is not passed in but derived from the total size: 8192 bytes over 4 rows gives
    // 2048, which passes an alignment of 64. 8200 bytes would give 2050, leaving a remainder of 2,
    // and is refused.
    int32_t pitch = shape->hostSize / image.height;
    if (static_cast<uint64_t>(pitch) % a != 0) {
      TNR_LOGE_AT(
          "[%s][%d][%s] create dma opencl image failed: host buffer stride is not %d aligned.",
          static_cast<int32_t>(a));
      return 3;
    }
    image.rowPitch = pitch;
    // The whole caller buffer counts as the plane, including bytes beyond what the shape needs,
    // because the import and buffer calls below take their length from this field.
    image.size = shape->hostSize;
    nerk::useCallerMemory(image, shape->hostPtr, shape->hostFd);
  } else {
    // Computed in 64 bits so that the product with the height can be compared with INT32_MAX
    // before it is narrowed. A width of 100 with 4-byte pixels is 400 bytes; aligned to 64 the row
    // becomes 448, and 10 rows take 4480 bytes.
    int64_t pitch = nerk::alignUp(int64_t{image.width} * image.pixelSize, a);
    if (pitch < 0 || pitch * image.height > INT32_MAX) {
      TNR_LOGE_AT(
          "[%s][%d][%s] create dma opencl image failed: aligned plane of %d rows is too large.",
          image.height);
      return 3;
    }
    image.rowPitch = static_cast<int32_t>(pitch);
    // Set before the allocation, which is asked for exactly this padded size.
    image.size = static_cast<int32_t>(pitch * image.height);
    int32_t status = nerk::allocateShareMemory(image, allocHandle, image.size, shape->zeroFill);
    if (status != 0) {
      TNR_LOGE_AT(
          "[%s][%d][%s] create dma opencl image failed: allocate dma buffer failed, err = %d.",
          status);
      return status;
    }
  }

  // Records which kind of OpenCL object clMemory holds, since buffer and image planes share one
  // type.
  image.plainBuffer = asBuffer;
  if (asBuffer) {
    cl_int status = CL_SUCCESS;
    // Ownership is passed on before the status is checked; on failure the handle is null, and the
    // status decides the return value.
    image.clMemory = nerk::ownMemObject(planeBuffer(*context, image, &status));
    if (status != CL_SUCCESS) {
      TNR_LOGE_AT("[%s][%d][%s] clCreateBuffer failed, status = %d, %s.", status,
                  OpenclContext::errorName(status));
      return status;
    }
    return 0;
  }

  // Zero-initialised so that the fields not set here, such as slice pitch, mip levels and samples,
  // are zero as a plain two-dimensional image requires.
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = static_cast<size_t>(image.width);
  desc.image_height = static_cast<size_t>(image.height);
  desc.image_row_pitch = static_cast<size_t>(image.rowPitch);

  cl_int status = CL_SUCCESS;
  cl_mem mem = nullptr;
  // Each family reaches the same memory in its own way: Mali through an imported buffer, Adreno
  // through an ion host pointer, the rest through the ordinary host pointer. All three leave their
  // outcome in mem and status for the common check after the switch.
  switch (info.gpuType) {
    case GpuType::Mali: {
      cl_mem imported =
          nerk::importDmaBuf(context->context(), image, static_cast<size_t>(image.size), &status);
      if (status != CL_SUCCESS || imported == nullptr) {
        // A null import with a success status is turned into an error, because the check after the
        // switch looks only at the status and would otherwise report success with no image.
        if (status == CL_SUCCESS) status = CL_INVALID_MEM_OBJECT;
        break;
      }
      // Makes the image a view of the imported buffer, which is why the host pointer argument of
      // the call below is null.
      desc.mem_object = imported;
      mem = clCreateImage(context->context(), image.memFlags, &format, &desc, nullptr, &status);
      // The image keeps the imported buffer alive.
      clReleaseMemObject(imported);
      break;
    }
    case GpuType::Adreno: {
      // A local structure describing the memory; its address is passed as the host pointer, so it
      // has to live until clCreateImage returns.
      cl_mem_ion_host_ptr ion = nerk::ionHostPointer(image);
      mem = clCreateImage(context->context(), image.memFlags, &format, &desc, &ion, &status);
      break;
    }
    case GpuType::Other:
      mem = clCreateImage(context->context(), nerk::hostPointerFlags(image.memFlags), &format,
                          &desc, image.hostPtr, &status);
      break;
  }
  // Runs on failure too, where mem is null, so clMemory never keeps an object from an earlier use
  // of this image.
  image.clMemory = nerk::ownMemObject(mem);
  if (status != CL_SUCCESS) {
    TNR_LOGE_AT("[%s][%d][%s] clCreateImage failed, status = %d, %s\n", status,
                OpenclContext::errorName(status));
    return status;
  }
  return 0;
}

}  // namespace

int32_t createDmaImage(DmaImage& image, OpenclContext* context, void* allocHandle,
                       const DmaShapeInfo* shape) {
  return createPlane(image, context, allocHandle, shape, false);
}

// Same checks and memory handling as createDmaImage, but the result is a plain buffer. It succeeds
// only on the Other family; elsewhere planeBuffer answers CL_INVALID_OPERATION, which is returned.
int32_t createDmaImageAsBuffer(DmaImage& image, OpenclContext* context, void* allocHandle,
                               const DmaShapeInfo* shape) {
  return createPlane(image, context, allocHandle, shape, true);
}

// Tells whether the driver lists the format for two-dimensional images. A type or channel count
// without an OpenCL equivalent gives false; a driver that cannot be queried gives true, leaving
// the decision to the actual image creation.
bool dmaImageFormatSupported(OpenclContext& context, int32_t dataType, int32_t channels,
                             uint64_t memFlags) {
  cl_image_format wanted{};
  nerk::DmaTypeInfo type{};
  if (!nerk::dmaChannelOrder(channels, wanted.image_channel_order) ||
      !nerk::dmaTypeInfo(dataType, type)) {
    return false;
  }
  wanted.image_channel_data_type = type.channelType;
  // Only the access bits are kept for the query, so host pointer and vendor flags do not influence
  // it. With none of them set, read-write is assumed, which is also the OpenCL default.
  const cl_mem_flags access = memFlags & (CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY | CL_MEM_READ_ONLY);
  const cl_mem_flags flags = access != 0 ? access : CL_MEM_READ_WRITE;
  cl_uint count = 0;
  if (clGetSupportedImageFormats(context.context(), flags, CL_MEM_OBJECT_IMAGE2D, 0, nullptr,
                                 &count) != CL_SUCCESS) {
    return true;
  }
  // When the driver reports no formats the vector stays empty, the second query is skipped and the
  // search below gives false.
  std::vector<cl_image_format> formats(count);
  if (count > 0 && clGetSupportedImageFormats(context.context(), flags, CL_MEM_OBJECT_IMAGE2D,
                                              count, formats.data(), nullptr) != CL_SUCCESS) {
    return true;
  }
  // Order and data type must both match; the same channel order with another data type does not
  // count.
  return std::any_of(formats.begin(), formats.end(), [&wanted](const cl_image_format& f) {
    return f.image_channel_order == wanted.image_channel_order &&
           f.image_channel_data_type == wanted.image_channel_data_type;
  });
}
