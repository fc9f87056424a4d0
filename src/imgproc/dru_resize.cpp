// Resize entry: descriptor and row-range validation, then dispatch by formats and method.
#include "dru_resize.h"

#include <cstdio>

#include "dru_log.h"
#include "dru_resize_bilinear.h"
#include "dru_resize_methods.h"

namespace {

// Validates a resize request and routes it to one implementation by format pair and method code.
// druResize covers the whole destination and either takes the area path or goes on through
// druResizeRows, which checks both descriptors and the row range before druResizeDispatch reads
// the formats. Equal formats are settled by a switch over the format, and mixed formats by a few
// accepted pairs. No state is kept here; the handle and scratch are passed down to the
// implementations that take them.
bool isFourTwoZero(uint32_t format) { return format >= 17 && format <= 20; }

// Source and destination of the same format.
int32_t dispatchSameFormat(const druImage* src, druImage* dst, int32_t method, int32_t firstRow,
                           int32_t endRow, druMemHandle handle, druScratch* scratch) {
  // Within a format only the methods tested by name get their own path or a refusal; other codes
  // fall through to the last return. Method 7 on format 22, for example, runs the bilinear resize
  // and reports no error.
  switch (src->format) {
    case 1:
    case 2:
      if (method == kDruResizeBicubic) return druResizeBicubic(handle, src, dst, firstRow, endRow);
      if (method == kDruResizeNearest) return kDruUnsupported;
      return druResizeBilinearPlane<uint8_t>(src, dst, 0, 3, firstRow, endRow, handle, scratch);
    case 4:
    case 6:
    case 7:
      if (method == kDruResizeNearest) return kDruUnsupported;
      return druResizeBilinearPlane<uint8_t>(src, dst, 0, 4, firstRow, endRow, handle, scratch);
    case 9:
      if (method == kDruResizeNearest) return druResizeNearest(handle, src, dst, firstRow, endRow);
      if (method == kDruResizeRowPair) {
        return druResizeRowPairBilinear(handle, src, dst, firstRow, endRow);
      }
      if (method == kDruResizeBicubic) return druResizeBicubic(handle, src, dst, firstRow, endRow);
      return druResizeBilinearPlane<uint8_t>(src, dst, 0, 1, firstRow, endRow, handle, scratch);
    case 17:
    case 18:
      // Method 0 is the one code refused here; every other value gives the same druResizeNv call,
      // so the method does not choose the filter.
      if (method == 0) return kDruUnsupported;
      return druResizeNv(handle, src, dst, firstRow, endRow);
    case 21:
      if (method == kDruResizeNearest) return kDruUnsupported;
      return druResizeBilinearPlane<int32_t>(src, dst, 0, 1, firstRow, endRow, handle, scratch);
    case 22:
      if (method == kDruResizeNearest) return druResizeNearest(handle, src, dst, firstRow, endRow);
      return druResizeBilinearPlane<int16_t>(src, dst, 0, 1, firstRow, endRow, handle, scratch);
    case 23:
      if (method == kDruResizeNearest) return kDruUnsupported;
      return druResizeBilinearPlane<uint32_t>(src, dst, 0, 1, firstRow, endRow, handle, scratch);
    case 24:
      if (method == kDruResizeNearest) return druResizeNearest(handle, src, dst, firstRow, endRow);
      return druResizeBilinearPlane<uint16_t>(src, dst, 0, 1, firstRow, endRow, handle, scratch);
    case 38:
      if (method == kDruResizeNearest) return kDruUnsupported;
      return druResizeBilinearPlane<int32_t>(src, dst, 0, 3, firstRow, endRow, handle, scratch);
    case 39:
      if (method == kDruResizeNearest) return kDruUnsupported;
      return druResizeBilinearPlane<int32_t>(src, dst, 0, 4, firstRow, endRow, handle, scratch);
    case 52:
    case 53:
    case 16387:
      if (method == kDruResizeNearest) return kDruUnsupported;
      return druResizeBilinearPlane<uint16_t>(src, dst, 0, 4, firstRow, endRow, handle, scratch);
    case 54:
    case 55:
      if (method == kDruResizeBicubic) return druResizeBicubic(handle, src, dst, firstRow, endRow);
      if (method == kDruResizeNearest) return kDruUnsupported;
      return druResizeBilinearPlane<uint16_t>(src, dst, 0, 3, firstRow, endRow, handle, scratch);
    case 8193:
    case 8194: {
      if (method == kDruResizeNearest) return kDruUnsupported;
      // 16-bit luma by bilinear, the chroma pairs (4 bytes each) by nearest neighbour.
      int32_t ret =
          druResizeBilinearPlane<uint16_t>(src, dst, 0, 1, firstRow, endRow, handle, scratch);
      // Chroma has half the rows, so both range ends are halved. Adjacent ranges still meet
      // without gap or overlap: luma rows [0, 3) and [3, 6) give chroma rows [0, 1) and [1, 3).
      // The pass runs even if the luma pass failed, and the combined status is 0 only when both
      // return 0.
      ret |= druResizeNearestPlane(handle, src, dst, 1, 4, src->width / 2, src->height / 2,
                                   dst->width / 2, dst->height / 2, firstRow / 2, endRow / 2);
      return ret;
    }
    default:
      return kDruUnsupported;
  }
}

}  // namespace

// Checks nothing itself, so a direct caller must already have done the descriptor and row-range
// checks of druResizeRows.
int32_t druResizeDispatch(const druImage* src, druImage* dst, int32_t method, int32_t firstRow,
                          int32_t endRow, druMemHandle handle, druScratch* scratch) {
  if (src->format == dst->format) {
    return dispatchSameFormat(src, dst, method, firstRow, endRow, handle, scratch);
  }
  // Both directions count, because either way plane 0 is an 8-bit plane that can be resized alone.
  const bool lumaPair = (src->format == 9 && isFourTwoZero(dst->format)) ||
                        (isFourTwoZero(src->format) && dst->format == 9);
  if (lumaPair) {
    if (method == kDruResizeNearest) return druResizeNearest(handle, src, dst, firstRow, endRow);
    if (method == kDruResizeRowPair) {
      return druResizeRowPairBilinear(handle, src, dst, firstRow, endRow);
    }
    // Plane 0 only, as one 8-bit plane; the chroma planes are left as they are.
    return druResizeBilinearPlane<uint8_t>(src, dst, 0, 1, firstRow, endRow, handle, scratch);
  }
  // Accepted in this direction only, and the method code is ignored; 1 to 7 ends as unsupported.
  if (src->format == 7 && dst->format == 1) {
    return druResizeConvert7To1(handle, src, dst, firstRow, endRow);
  }
  // Every other pair: nothing is written, and the caller learns that nothing was.
  std::puts("unsupported mode");
  return kDruUnsupported;
}

int32_t druResize(const druImage* src, druImage* dst, int32_t method, druMemHandle handle,
                  druScratch* scratch) {
  // Must come first: the formats and dst->height are read below, before any descriptor check has
  // run.
  if (src == nullptr || dst == nullptr) return kDruInvalid;
  // Area is handled only at this entry. Method 5 given to druResizeRows with two format-9 images
  // matches no named method in the switch and ends in the bilinear resize.
  if (method == kDruResizeArea) {
    if (src->format != 9 || dst->format != 9) return kDruInvalid;
    // The area resize trusts its descriptors, so they are checked here.
    int32_t ret = druImageCheck(src);
    if (ret == kDruOk) ret = druImageCheck(dst);
    if (ret != kDruOk) {
      DRU_LOG_RET(ret);
      return ret;
    }
    return druResizeAreaRowsV1(nullptr, src, dst, 0, dst->height, scratch);
  }
  return druResizeRows(src, dst, method, 0, dst->height, handle, scratch);
}

int32_t druResizeRows(const druImage* src, druImage* dst, int32_t method, int32_t firstRow,
                      int32_t endRow, druMemHandle handle, druScratch* scratch) {
  int32_t ret = druImageCheck(src);
  if (ret != kDruOk) {
    DRU_LOG_RET(ret);
    return ret;
  }
  ret = druImageCheck(dst);
  if (ret != kDruOk) {
    DRU_LOG_RET(ret);
    return ret;
  }
  // The range is tested against dst->height, so this has to follow the check of dst. An empty
  // range, firstRow equal to endRow, is refused with 3.
  ret = druCheckRowRange(dst->height, firstRow, endRow);
  if (ret != kDruOk) {
    DRU_LOG_RET(ret);
    return ret;
  }
  return druResizeDispatch(src, dst, method, firstRow, endRow, handle, scratch);
}
