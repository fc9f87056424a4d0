// CPU image descriptor of the image library: up to three planes, each a pointer to its first
// visible pixel and a row stride in bytes. The descriptor owns nothing by itself; images made
// by the create functions hold one druMemAlloc block and are given back with druImageRelease.
#pragma once

#include <cstdint>

#include "dru_mem.h"

struct druImage {
  uint32_t format;
  int32_t width;
  int32_t height;
  uint8_t* data[3];
  int32_t stride[3];
};

// Format codes used across the library.
enum : uint32_t {
  kDruFormatU8 = 9,     // one 8-bit unsigned plane
  kDruFormatS32 = 21,   // one 32-bit signed plane
  kDruFormatS16 = 22,   // one 16-bit signed plane
  kDruFormatU16 = 24,   // one 16-bit unsigned plane
  kDruFormatF32 = 25,   // one 32-bit float plane
  kDruFormatNv12 = 17,  // 4:2:0, luma + interleaved chroma pairs at half height
  kDruFormatNv21 = 18,
};

// Largest valid width or height.
constexpr int32_t kDruMaxDim = 32760;

// Status codes of the image library.
enum : int32_t { kDruOk = 0, kDruInvalid = 3, kDruUnsupported = 4, kDruNoMemory = 5 };

// Layout of a width x height image with a border of bx columns and by rows on each side:
// row length P (pixels), row count Q, element size, size factor and exact byte size (0 when
// there is no valid layout). elemSize and factor keep the caller's values (1, 1.0) for codes
// without a layout.
void druImageGetSize(int32_t width, int32_t height, uint32_t format, int32_t bx, int32_t by,
                     int32_t* P, int32_t* Q, int32_t* elemSize, float* factor, int32_t* size);

// 0 when the descriptor is usable, else 3 (logged, except for a null descriptor).
int32_t druImageCheck(const druImage* image);

// Lays a descriptor over buffer (or a new druGuardedAlloc block when buffer is null); fullOut,
// when given, receives the whole-buffer descriptor including the border.
druImage druImageFill(int32_t width, int32_t height, uint32_t format, int32_t bx, int32_t by,
                      druImage* fullOut, uint8_t* buffer, int32_t bufferSize);

// Allocates and lays out an image, optionally with a border; release it through fullOut when
// a border was asked for.
druImage nerkCV_3_1_41_2_druImageCreateV2(druMemHandle handle, int32_t width, int32_t height,
                                          uint32_t format, int32_t bx, int32_t by,
                                          druImage* fullOut);
druImage druImageCreate(druMemHandle handle, int32_t width, int32_t height, uint32_t format);

// 0, or 3 for a null image or one without data[0]. Clears data[0].
int32_t druImageRelease(druMemHandle handle, druImage* image);

// 0 when 0 <= firstRow < endRow <= height and endRow <= 32760, else 3.
int32_t druCheckRowRange(int32_t height, int32_t firstRow, int32_t endRow);
