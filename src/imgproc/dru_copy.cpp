// Row-range plane copy between two images of the same format and size.
#include "dru_copy.h"

#include <algorithm>
#include <cstring>

#include "dru_log.h"

namespace {

// Bytes per visible row are width * channels * bytesPerChannel, and the same figure serves each of
// the planes counted here.
struct PlaneInfo {
  int32_t planes;
  int32_t channels;
  int32_t bytesPerChannel;
};

// False for a format that cannot be copied.
bool druImagePlaneInfo(uint32_t format, PlaneInfo* info) {
  switch (format) {
    // Format 18 reports one plane although it has two: its second plane has half the rows, so
    // druImageCopyRows copies it in a loop of its own.
    case 9:
    case 18:
      *info = {1, 1, 1};
      return true;
    case 22:
    case 24:
      *info = {1, 1, 2};
      return true;
    case 21:
    case 23:
    case 25:
      *info = {1, 1, 4};
      return true;
    case 26:
      *info = {1, 1, 8};
      return true;
    case 1:
    case 2:
    case 33:
      *info = {1, 3, 1};
      return true;
    case 41:
      *info = {1, 2, 1};
      return true;
    case 52:
    case 53:
      *info = {1, 4, 2};
      return true;
    case 19:
    case 35:
      *info = {3, 1, 1};
      return true;
    default:
      return false;
  }
}

bool isFourTwoZero(uint32_t format) {
  return format == 8 || format == 17 || format == 18 || format == 20;
}

}  // namespace

int32_t druImageCopyRows(druImage* dst, const druImage* src, int32_t firstRow, int32_t endRow) {
  if (dst == nullptr || src == nullptr || dst->data[0] == nullptr || src->data[0] == nullptr) {
    return kDruInvalid;
  }
  if (endRow > src->height) return kDruInvalid;
  // 4:2:0 chroma rows pair up luma rows, so the range starts and ends on an even row.
  if (isFourTwoZero(src->format) || isFourTwoZero(dst->format)) {
    // Both ends round up, so adjoining ranges still meet without gap or overlap: [0, 3) and [3, 8)
    // become [0, 4) and [4, 8).
    firstRow += firstRow & 1;
    endRow += endRow & 1;
  }
  if (src->width != dst->width || src->height != dst->height || src->format != dst->format ||
      src->width <= 0 || src->height <= 0) {
    return kDruInvalid;
  }
  // A negative first row would read and write before the planes.
  if (firstRow < 0) return kDruInvalid;
  PlaneInfo info;
  if (!druImagePlaneInfo(src->format, &info)) {
    DRU_LOG_RET(kDruUnsupported);
    return kDruUnsupported;
  }
  const bool nv21 = src->format == 18;
  // Checks the further planes before the first memcpy, so a refused call leaves dst untouched.
  for (int p = 1; p < (nv21 ? 2 : info.planes); ++p) {
    if (src->data[p] == nullptr || dst->data[p] == nullptr) return kDruInvalid;
  }
  // Rounding endRow up can pass an odd height: height 5 with endRow 5 gives 6, which is cut back
  // to 5.
  const int32_t end = std::min(src->height, endRow);
  const size_t rowBytes =
      static_cast<size_t>(src->width) * info.channels * static_cast<size_t>(info.bytesPerChannel);
  for (int p = 0; p < info.planes; ++p) {
    for (int32_t r = firstRow; r < end; ++r) {
      std::memcpy(dst->data[p] + static_cast<int64_t>(r) * dst->stride[p],
                  src->data[p] + static_cast<int64_t>(r) * src->stride[p], rowBytes);
    }
  }
  if (nv21) {
    // One chroma row of width bytes serves two luma rows, so luma rows [4, 8) take chroma rows 2
    // and 3.
    for (int32_t r = firstRow / 2; r < end / 2; ++r) {
      std::memcpy(dst->data[1] + static_cast<int64_t>(r) * dst->stride[1],
                  src->data[1] + static_cast<int64_t>(r) * src->stride[1],
                  static_cast<size_t>(src->width));
    }
  }
  return kDruOk;
}

int32_t druImageCopy(druImage* dst, const druImage* src) {
  if (dst == nullptr) return kDruInvalid;
  // A dst height unlike that of src fails the checks in druImageCopyRows, so no partial copy
  // results.
  return druImageCopyRows(dst, src, 0, dst->height);
}
