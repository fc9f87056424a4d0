// Image descriptor: layouts, validation, creation and release.
#include "dru_image.h"

#include <cstring>

#include "dru_image_format.h"
#include "dru_log.h"

namespace {

druImage emptyImage(uint32_t format, int32_t width, int32_t height) {
  druImage img;
  std::memset(&img, 0, sizeof img);
  img.format = format;
  img.width = width;
  img.height = height;
  return img;
}

bool validDimensions(int32_t width, int32_t height) {
  return width >= 1 && width <= kDruMaxDim && height >= 1 && height <= kDruMaxDim;
}

// Plane pointers and strides of the whole buffer, laid out from its start.
void layPlanes(druImage* img, druLayout layout, uint8_t* buffer, int32_t S, int32_t Q) {
  const int64_t planeBytes = static_cast<int64_t>(Q) * S;
  switch (layout) {
    case druLayout::kSinglePlane:
      img->data[0] = buffer;
      img->stride[0] = S;
      break;
    case druLayout::kThreePlane420:
      img->data[0] = buffer;
      img->stride[0] = S;
      img->data[1] = buffer + planeBytes;
      img->stride[1] = S / 2;
      // Each chroma plane takes a quarter of the luma bytes: with a stride S of 64 and Q of 48
      // rows the planes start at 0, 3072 and 3840 and end at 4608, which is 1.5 times 3072.
      img->data[2] = img->data[1] + (static_cast<int64_t>(Q) * (S / 2)) / 2;
      img->stride[2] = S / 2;
      break;
    case druLayout::kTwoPlane420:
      img->data[0] = buffer;
      img->stride[0] = S;
      img->data[1] = buffer + planeBytes;
      img->stride[1] = S;
      break;
    case druLayout::kThreeFull:
      for (int p = 0; p < 3; ++p) {
        img->data[p] = buffer + p * planeBytes;
        img->stride[p] = S;
      }
      break;
    case druLayout::kNone:
      break;
  }
}

// Moves the plane pointers from the buffer start to the first visible pixel.
void moveToInterior(druImage* img, druLayout layout, int32_t elemSize, int32_t S, int32_t bx,
                    int32_t by) {
  // Skips by whole rows and then bx pixels, so the border lies before data[0] and the strides stay
  // as they are.
  const int64_t lumaOffset = static_cast<int64_t>(elemSize) * bx + static_cast<int64_t>(S) * by;
  switch (layout) {
    case druLayout::kSinglePlane:
      img->data[0] += lumaOffset;
      break;
    case druLayout::kThreeFull:
      for (int p = 0; p < 3; ++p) img->data[p] += lumaOffset;
      break;
    case druLayout::kThreePlane420: {
      img->data[0] += lumaOffset;
      // Half the border each way on the halved stride: bx 16, by 8 and S 96 with one-byte elements
      // give 8 + 48 * 4 = 200.
      const int64_t chroma =
          static_cast<int64_t>(elemSize) * (bx / 2) + static_cast<int64_t>(S / 2) * (by / 2);
      img->data[1] += chroma;
      img->data[2] += chroma;
      break;
    }
    case druLayout::kTwoPlane420:
      img->data[0] += lumaOffset;
      // Chroma samples are interleaved in pairs, so bx / 2 pairs still span bx elements and just
      // the row offset is halved.
      img->data[1] += static_cast<int64_t>(elemSize) * bx + static_cast<int64_t>(S) * (by / 2);
      break;
    case druLayout::kNone:
      break;
  }
}

}  // namespace

// Writes P (elements per row), Q (rows) and the byte size of the whole buffer, where a size of 0
// means refused. For a format that is not sized, elemSize and factor keep the caller's values, so
// both must be set before the call, as the callers below do with 1.
void druImageGetSize(int32_t width, int32_t height, uint32_t format, int32_t bx, int32_t by,
                     int32_t* P, int32_t* Q, int32_t* elemSize, float* factor, int32_t* size) {
  const druFormatInfo info = druGetFormatInfo(format);
  if (info.sized) {
    *elemSize = info.elemSize;
    *factor = info.factor;
  }
  // 64-bit intermediates: a layout whose exact size leaves the signed 32-bit range is refused.
  int64_t p = width;
  // With a border the row is padded up to a multiple of 8: width 30 and bx 4 give (38 + 7) / 8 * 8
  // = 40. Without one p stays the plain width.
  if (bx != 0) p = (static_cast<int64_t>(width) + 2 * static_cast<int64_t>(bx) + 7) / 8 * 8;
  const int64_t q = static_cast<int64_t>(height) + 2 * static_cast<int64_t>(by);
  *P = static_cast<int32_t>(p);
  *Q = static_cast<int32_t>(q);
  *size = 0;
  // A negative border would place the visible area outside the buffer.
  if (width <= 0 || height <= 0 || bx < 0 || by < 0 || p > INT32_MAX || q > INT32_MAX) return;
  const bool is420 =
      info.layout == druLayout::kThreePlane420 || info.layout == druLayout::kTwoPlane420;
  if (is420 && ((width & 1) || (height & 1))) return;
  const int64_t planeBytes = p * q * *elemSize;
  int64_t total = planeBytes;
  // 1.5 and 3.0 are exact as floats, so the equality tests hold and these totals stay in integer
  // arithmetic; other factors go through double.
  if (*factor == 1.5f) {
    total = planeBytes * 3 / 2;
  } else if (*factor == 3.0f) {
    total = planeBytes * 3;
  } else if (*factor != 1.0f) {
    total = static_cast<int64_t>(static_cast<double>(planeBytes) * *factor);
  }
  if (planeBytes > INT32_MAX || total > INT32_MAX) return;
  *size = static_cast<int32_t>(total);
}

int32_t druImageCheck(const druImage* image) {
  if (image == nullptr) return kDruInvalid;
  const druImage& m = *image;
  const druFormatInfo info = druGetFormatInfo(m.format);
  // Keeps the source line of the failed test, which the log message prints; 0 means that none
  // failed.
  int line = 0;
  if (!validDimensions(m.width, m.height)) {
    line = __LINE__;
  } else {
    const int64_t rowBytes = static_cast<int64_t>(m.width) * info.elemSize;
    switch (info.check) {
      case druCheckClass::kSinglePlane:
        if (m.stride[0] < rowBytes || m.data[0] == nullptr) line = __LINE__;
        break;
      case druCheckClass::kThreePlane420:
        // The three-plane classes compare strides with the width itself, which amounts to one byte
        // per sample; the single-plane and two-plane classes use rowBytes.
        if ((m.width & 1) || (m.height & 1) || m.stride[0] < m.width || m.stride[1] < m.width / 2 ||
            m.stride[2] < m.width / 2 || m.data[0] == nullptr || m.data[1] == nullptr ||
            m.data[2] == nullptr) {
          line = __LINE__;
        }
        break;
      case druCheckClass::kTwoPlane420:
        if ((m.width & 1) || (m.height & 1) || m.stride[0] < rowBytes || m.stride[1] < rowBytes ||
            m.data[0] == nullptr || m.data[1] == nullptr) {
          line = __LINE__;
        }
        break;
      case druCheckClass::kThreeFull:
        if (m.stride[0] < m.width || m.stride[1] < m.width || m.stride[2] < m.width ||
            m.data[0] == nullptr || m.data[1] == nullptr || m.data[2] == nullptr) {
          line = __LINE__;
        }
        break;
      case druCheckClass::kDimensionsOnly:
        break;
    }
  }
  if (line == 0) return kDruOk;
  druLogPrint(
      "%s %d,druImage.format = %d,width = %d,height = %d,stride[0]=%d,stride[1]=%d,"
      "stride[2]=%d,data[0]=%p,data[1]=%p,data[2]=%p\n",
      "druImageCheck", line, static_cast<int>(m.format), m.width, m.height, m.stride[0],
      m.stride[1], m.stride[2], static_cast<const void*>(m.data[0]),
      static_cast<const void*>(m.data[1]), static_cast<const void*>(m.data[2]));
  return kDruInvalid;
}

// Returns the view of the visible area; fullOut receives the same planes seen from the buffer
// start, with the border counted in its width and height. A null buffer makes the function
// allocate one itself.
druImage druImageFill(int32_t width, int32_t height, uint32_t format, int32_t bx, int32_t by,
                      druImage* fullOut, uint8_t* buffer, int32_t bufferSize) {
  druImage result = emptyImage(format, width, height);
  int32_t P = 0, Q = 0, elemSize = 1, size = 0;
  float factor = 1.0f;
  druImageGetSize(width, height, format, bx, by, &P, &Q, &elemSize, &factor, &size);
  const druLayout layout = druGetFormatInfo(format).layout;
  if (size <= 0 || (buffer != nullptr && bufferSize < size)) {
    if (fullOut != nullptr) {
      *fullOut = result;
      fullOut->width = width + 2 * bx;
      fullOut->height = height + 2 * by;
    }
    return result;
  }
  // A code without a layout gets no planes, so no block is taken for it (it would be lost).
  if (buffer == nullptr && layout != druLayout::kNone) {
    // With a border the returned data[0] lies inside this block, so its start is kept in fullOut
    // alone.
    buffer = static_cast<uint8_t*>(druGuardedAlloc(size));
  }
  const int32_t S = elemSize * P;
  if (buffer != nullptr) layPlanes(&result, layout, buffer, S, Q);
  // Copied before moveToInterior shifts the pointers, so fullOut keeps the start of the buffer.
  if (fullOut != nullptr) *fullOut = result;
  moveToInterior(&result, layout, elemSize, S, bx, by);
  if (layout == druLayout::kNone || buffer == nullptr) {
    // Also clears format, width and height, unlike the early return above, and leaves data[0] null
    // for the create function below to test.
    std::memset(&result, 0, sizeof result);
  }
  if (fullOut != nullptr) {
    // The padding to 8 is not counted: width 30 and bx 4 give 38, while the stride covers 40
    // elements.
    fullOut->width = width + 2 * bx;
    fullOut->height = height + 2 * by;
  }
  return result;
}

druImage nerkCV_3_1_41_2_druImageCreateV2(druMemHandle handle, int32_t width, int32_t height,
                                          uint32_t format, int32_t bx, int32_t by,
                                          druImage* fullOut) {
  druImage result = emptyImage(format, width, height);
  if (width <= 0 || height <= 0) {
    if (fullOut != nullptr) *fullOut = result;
    return result;
  }
  int32_t P = 0, Q = 0, elemSize = 1, size = 0;
  float factor = 1.0f;
  druImageGetSize(width, height, format, bx, by, &P, &Q, &elemSize, &factor, &size);
  if (size <= 0) {
    // No valid layout: the fill below reports it through fullOut without allocating.
    return druImageFill(width, height, format, bx, by, fullOut, nullptr, 0);
  }
  auto* block = static_cast<uint8_t*>(druMemAlloc(handle, static_cast<uint32_t>(size), 0, 0,
                                                  "nerkCV_3_1_41_2_druImageCreateV2", __LINE__));
  if (block == nullptr) return result;
  result = druImageFill(width, height, format, bx, by, fullOut, block, size);
  // If the format has a size but no layout, the fill returns no planes, and the block has to go
  // back here because no image refers to it.
  if (result.data[0] == nullptr) druMemFree(handle, block);
  return result;
}

druImage druImageCreate(druMemHandle handle, int32_t width, int32_t height, uint32_t format) {
  return nerkCV_3_1_41_2_druImageCreateV2(handle, width, height, format, 0, 0, nullptr);
}

// The planes share one block, so freeing data[0] releases them together. Only data[0] is reset,
// which makes a second call return kDruInvalid; the other plane pointers must not be used
// afterwards.
int32_t druImageRelease(druMemHandle handle, druImage* image) {
  if (image == nullptr || image->data[0] == nullptr) return kDruInvalid;
  druMemFree(handle, image->data[0]);
  image->data[0] = nullptr;
  return kDruOk;
}

// Accepts a non-empty range inside the image: with height 10, [0, 10) passes while [4, 4) and [8,
// 11) are refused.
int32_t druCheckRowRange(int32_t height, int32_t firstRow, int32_t endRow) {
  if (firstRow < 0 || firstRow >= endRow || endRow > height || endRow > kDruMaxDim) {
    return kDruInvalid;
  }
  return kDruOk;
}
