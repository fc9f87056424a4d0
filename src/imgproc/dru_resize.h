// The resize family: one entry that validates descriptors and a destination row range and
// dispatches by formats and method code.
#pragma once

#include <cstdint>

#include "dru_image.h"
#include "dru_scratch.h"

// Method codes.
enum : int32_t {
  kDruResizeBilinear = 2,
  kDruResizeNearest = 3,
  kDruResizeRowPair = 4,
  kDruResizeArea = 5,
  kDruResizeBilinear6 = 6,
  kDruResizeBicubic = 7,
};

// Null src or dst: 3. Method 5 with two format-9 images: area resize of all rows (its result is
// returned; other formats give 3). Otherwise druResizeRows over all destination rows.
//
// scratch: where the bilinear and area resizes take their contexts, tables and row buffers
// (dru_scratch.h), so that a caller repeating the same resizes allocates nothing after the first
// round; null: they are allocated and freed by the call. The other methods allocate per call.
int32_t druResize(const druImage* src, druImage* dst, int32_t method, druMemHandle handle,
                  druScratch* scratch = nullptr);
// Writes destination rows [firstRow, endRow) only.
int32_t druResizeRows(const druImage* src, druImage* dst, int32_t method, int32_t firstRow,
                      int32_t endRow, druMemHandle handle, druScratch* scratch = nullptr);

// Picks the implementation for validated descriptors and row range: 0, 3, 4 (combination not
// supported, nothing written) or 5 (out of memory).
int32_t druResizeDispatch(const druImage* src, druImage* dst, int32_t method, int32_t firstRow,
                          int32_t endRow, druMemHandle handle, druScratch* scratch = nullptr);

// Area resize of two format-9 images, destination rows [firstRow, endRow): 0, or 5 when a
// table or buffer cannot be allocated. The descriptors are not validated here.
int32_t druResizeAreaRowsV1(druMemHandle handle, const druImage* src, druImage* dst,
                            int64_t firstRow, int32_t endRow, druScratch* scratch = nullptr);
