// Members of the generic bilinear resize family: one plane of interleaved channels of one
// element type, destination rows [firstRow, endRow). The arithmetic of each element type is
// described in dru_resize_template.h; the 8-bit single-channel member also has exact 2x and 4x
// paths (dru_resize_bilinear_fast.h) for every source format other than 17 and 18.
#pragma once

#include <cstdint>

#include "dru_image.h"
#include "dru_scratch.h"

// Resizes plane `plane` of src into the same plane of dst. The descriptors must have passed
// druImageCheck; src->format selects whether the 8-bit fast paths may run. 16- and 32-bit
// planes need data pointers and strides that are multiples of the element size (else 3, logged).
// 0, 3 or 5. The working blocks come from scratch when one is given (dru_scratch.h), else
// from druMemAlloc for the call.
template <typename T>
int32_t druResizeBilinearPlane(const druImage* src, druImage* dst, int32_t plane, int32_t channels,
                               int32_t firstRow, int32_t endRow, druMemHandle handle,
                               druScratch* scratch = nullptr);

extern template int32_t druResizeBilinearPlane<uint8_t>(const druImage*, druImage*, int32_t,
                                                        int32_t, int32_t, int32_t, druMemHandle,
                                                        druScratch*);
extern template int32_t druResizeBilinearPlane<int16_t>(const druImage*, druImage*, int32_t,
                                                        int32_t, int32_t, int32_t, druMemHandle,
                                                        druScratch*);
extern template int32_t druResizeBilinearPlane<uint16_t>(const druImage*, druImage*, int32_t,
                                                         int32_t, int32_t, int32_t, druMemHandle,
                                                         druScratch*);
extern template int32_t druResizeBilinearPlane<int32_t>(const druImage*, druImage*, int32_t,
                                                        int32_t, int32_t, int32_t, druMemHandle,
                                                        druScratch*);
extern template int32_t druResizeBilinearPlane<uint32_t>(const druImage*, druImage*, int32_t,
                                                         int32_t, int32_t, int32_t, druMemHandle,
                                                         druScratch*);
