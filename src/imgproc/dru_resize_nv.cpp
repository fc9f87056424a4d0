// Resize of two-plane 4:2:0 images (formats 17 and 18): exact 2x and 4x paths for both planes,
// otherwise bilinear luma and nearest chroma pairs.
//
// Chroma arithmetic of the exact paths, per channel of the interleaved pairs, is the luma's:
// 2x reduction the rounded mean of each 2 x 2 block, 4x reduction the truncated mean of the
// central 2 x 2 of each 4 x 4 block, 2x and 4x enlargement the nested-mean and 7/5/3/1
// eighth weights of the 8-bit bilinear enlargements (dru_resize_bilinear_fast.h).
#include <algorithm>
#include <cstring>

#include "dru_log.h"
#include "dru_resize_bilinear.h"
#include "dru_resize_bilinear_fast.h"
#include "dru_resize_methods.h"
#include "dru_resize_template.h"

namespace {

inline uint8_t avgUp(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

uint8_t* rowOf(const druImage* img, int32_t plane, int32_t y) {
  return img->data[plane] + static_cast<int64_t>(y) * img->stride[plane];
}

// 2x reduction of a pair row: pairs x < dstPairs.
void halvePairs(const uint8_t* __restrict r0, const uint8_t* __restrict r1, uint8_t* __restrict out,
                int32_t dstPairs) {
  for (int32_t x = 0; x < dstPairs; ++x) {
    for (int32_t k = 0; k < 2; ++k) {
      const uint32_t s = static_cast<uint32_t>(r0[4 * x + k]) + r0[4 * x + 2 + k] + r1[4 * x + k] +
                         r1[4 * x + 2 + k];
      out[2 * x + k] = static_cast<uint8_t>((s + 2) >> 2);
    }
  }
}

// 4x reduction from the inner rows of a block row of pairs; columns clamped to the last pair.
void quarterPairs(const uint8_t* r1, const uint8_t* r2, uint8_t* out, int32_t dstPairs,
                  int32_t srcPairs) {
  for (int32_t x = 0; x < dstPairs; ++x) {
    const int32_t c1 = std::min(4 * x + 1, srcPairs - 1), c2 = std::min(4 * x + 2, srcPairs - 1);
    for (int32_t k = 0; k < 2; ++k) {
      const uint32_t s =
          static_cast<uint32_t>(r1[2 * c1 + k]) + r1[2 * c2 + k] + r2[2 * c1 + k] + r2[2 * c2 + k];
      out[2 * x + k] = static_cast<uint8_t>(s >> 2);
    }
  }
}

// 2x enlargement of one row of srcPairs pairs into 2 * srcPairs, per channel.
void upscale2Pairs(const uint8_t* s, uint8_t* out, int32_t srcPairs) {
  for (int32_t k = 0; k < 2; ++k) {
    out[k] = s[k];
    for (int32_t i = 0; i + 1 < srcPairs; ++i) {
      const uint32_t a = s[2 * i + k], b = s[2 * i + 2 + k];
      const uint8_t mid = avgUp(a, b);
      out[2 * (2 * i + 1) + k] = avgUp(a, mid);
      out[2 * (2 * i + 2) + k] = avgUp(b, mid);
    }
    out[2 * (2 * srcPairs - 1) + k] = s[2 * (srcPairs - 1) + k];
  }
}

// "UpScale2UV_NEON_POS": 2x enlargement of the chroma-pair plane, destination pair rows
// [first, end). The two enlarged source rows live in one work block of 6 bytes per
// destination pair.
int32_t upscale2UV(druMemHandle handle, const druImage* src, druImage* dst, int32_t first,
                   int32_t end) {
  const int32_t srcPairs = src->width / 2, srcRows = src->height / 2;
  const int32_t dstPairs = dst->width / 2, dstRows = dst->height / 2;
  auto* work = static_cast<uint8_t*>(druMemAlloc(handle, 6u * static_cast<uint32_t>(dstPairs), 0, 0,
                                                 "UpScale2UV_NEON_POS", __LINE__));
  if (work == nullptr) {
    DRU_LOG_PTR(nullptr);
    return kDruNoMemory;
  }
  uint8_t* rows[2] = {work, work + 3 * dstPairs};
  int32_t held[2] = {-1, -1};
  auto enlarged = [&](int32_t j, int32_t keep) -> const uint8_t* {
    for (int s = 0; s < 2; ++s) {
      if (held[s] == j) return rows[s];
    }
    const int s = held[0] == keep ? 1 : 0;
    upscale2Pairs(rowOf(src, 1, j), rows[s], srcPairs);
    held[s] = j;
    return rows[s];
  };
  const int32_t n = 2 * dstPairs;
  for (int32_t r = first; r < end; ++r) {
    if (r == 0 || r == dstRows - 1) {
      upscale2Pairs(rowOf(src, 1, r == 0 ? 0 : srcRows - 1), rowOf(dst, 1, r), srcPairs);
      continue;
    }
    const int32_t j = (r - 1) / 2;
    const uint8_t* a = enlarged(j, -1);
    const uint8_t* b = enlarged(j + 1, j);
    if (r & 1)
      dru_bilinear_fast::druUpscale2BlendU8(a, b, rowOf(dst, 1, r), n);
    else
      dru_bilinear_fast::druUpscale2BlendU8(b, a, rowOf(dst, 1, r), n);
  }
  druMemFree(handle, work);
  return kDruOk;
}

// An image straight from the guarded heap, for the temporary planes of the 4x chroma path.
druImage druTempImageCreate(int32_t width, int32_t height, uint32_t format) {
  druImage img;
  std::memset(&img, 0, sizeof img);
  img.format = format;
  img.width = width;
  img.height = height;
  img.stride[0] = width;
  img.data[0] = static_cast<uint8_t*>(druGuardedAlloc(width * height));
  if (img.data[0] == nullptr) {
    druLogPrint("%s %d nerkImage.data[0]=%p\n", __FILE__, __LINE__,
                static_cast<const void*>(img.data[0]));
  }
  return img;
}

// 4x enlargement of the chroma pairs: the pairs are split into two 8-bit planes, each enlarged
// by the 8-bit bilinear 4x path, and the rows [first, end) interleaved back.
int32_t upscale4UV(druMemHandle handle, const druImage* src, druImage* dst, int32_t first,
                   int32_t end) {
  const int32_t sw = src->width / 2, sh = src->height / 2, dw = dst->width / 2,
                dh = dst->height / 2;
  druImage planes[4] = {druTempImageCreate(sw, sh, 9), druTempImageCreate(sw, sh, 9),
                        druTempImageCreate(dw, dh, 9), druTempImageCreate(dw, dh, 9)};
  int32_t ret = kDruOk;
  for (const druImage& p : planes) {
    if (p.data[0] == nullptr) ret = kDruNoMemory;
  }
  if (ret == kDruOk) {
    for (int32_t y = 0; y < sh; ++y) {
      const uint8_t* in = rowOf(src, 1, y);
      uint8_t* u = rowOf(&planes[0], 0, y);
      uint8_t* v = rowOf(&planes[1], 0, y);
      for (int32_t x = 0; x < sw; ++x) {
        u[x] = in[2 * x];
        v[x] = in[2 * x + 1];
      }
    }
    for (int k = 0; k < 2 && ret == kDruOk; ++k) {
      ret = druResizeBilinearGeneric<uint8_t>(planes[k].data[0], sw, sh, sw, planes[2 + k].data[0],
                                              dw, dh, dw, 9, 1, first, end, handle);
    }
    for (int32_t y = first; y < end && ret == kDruOk; ++y) {
      const uint8_t* u = rowOf(&planes[2], 0, y);
      const uint8_t* v = rowOf(&planes[3], 0, y);
      uint8_t* out = rowOf(dst, 1, y);
      for (int32_t x = 0; x < dw; ++x) {
        out[2 * x] = u[x];
        out[2 * x + 1] = v[x];
      }
    }
  }
  for (const druImage& p : planes) druGuardedFree(p.data[0]);
  return ret;
}

// Luma by the 8-bit bilinear exact-ratio paths, which run for every format but 17 and 18.
int32_t lumaExact(druMemHandle handle, const druImage* src, druImage* dst, int32_t first,
                  int32_t end) {
  return druResizeBilinearGeneric<uint8_t>(src->data[0], src->width, src->height, src->stride[0],
                                           dst->data[0], dst->width, dst->height, dst->stride[0], 9,
                                           1, first, end, handle);
}

}  // namespace

int32_t druResizeNv(druMemHandle handle, const druImage* src, druImage* dst, int32_t firstRow,
                    int32_t endRow) {
  const bool nv =
      [](const druImage* i) {
        return i != nullptr && (i->format == 17 || i->format == 18) && i->data[0] != nullptr &&
               i->data[1] != nullptr && i->width % 2 == 0 && i->height % 2 == 0;
      }(src) &&
      (dst != nullptr && (dst->format == 17 || dst->format == 18) && dst->data[0] != nullptr &&
       dst->data[1] != nullptr && dst->width % 2 == 0 && dst->height % 2 == 0);
  if (!nv || firstRow < 0 || endRow > dst->height) return kDruInvalid;
  const int32_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  if (sw == 4 * dw && sh == 4 * dh && dw > 15) {
    for (int32_t r = firstRow; r < endRow; ++r) {
      dru_bilinear_fast::druQuarterRowU8(rowOf(src, 0, std::min(4 * r + 1, sh - 1)),
                                         rowOf(src, 0, std::min(4 * r + 2, sh - 1)),
                                         rowOf(dst, 0, r), dw, sw);
    }
    for (int32_t r = firstRow / 2; r < endRow / 2; ++r) {
      quarterPairs(rowOf(src, 1, std::min(4 * r + 1, sh / 2 - 1)),
                   rowOf(src, 1, std::min(4 * r + 2, sh / 2 - 1)), rowOf(dst, 1, r), dw / 2,
                   sw / 2);
    }
    return kDruOk;
  }
  if (sw == 2 * dw && sh == 2 * dh && dw > 15) {
    for (int32_t r = firstRow; r < endRow; ++r) {
      dru_bilinear_fast::druHalveRowU8(rowOf(src, 0, 2 * r), rowOf(src, 0, 2 * r + 1),
                                       rowOf(dst, 0, r), dw);
    }
    for (int32_t r = firstRow / 2; r < endRow / 2; ++r) {
      halvePairs(rowOf(src, 1, 2 * r), rowOf(src, 1, 2 * r + 1), rowOf(dst, 1, r), dw / 2);
    }
    return kDruOk;
  }
  if (dw == 2 * sw && dh == 2 * sh && sw > 15) {
    const int32_t first = firstRow & ~3, end = endRow & ~3;
    const int32_t ret = lumaExact(handle, src, dst, first, end);
    if (ret != kDruOk) return ret;
    return upscale2UV(handle, src, dst, first / 2, end / 2);
  }
  if (dw == 4 * sw && dh == 4 * sh && sw >= 16) {
    const int32_t first = firstRow & ~7, end = endRow & ~7;
    const int32_t ret = lumaExact(handle, src, dst, first, end);
    if (ret != kDruOk) return ret;
    return upscale4UV(handle, src, dst, first / 2, end / 2);
  }
  int32_t ret = druResizeBilinearPlane<uint8_t>(src, dst, 0, 1, firstRow & ~1, endRow & ~1, handle);
  ret |= druResizeNearestPlane(handle, src, dst, 1, 2, sw / 2, sh / 2, dw / 2, dh / 2, firstRow / 2,
                               endRow / 2);
  return ret;
}
