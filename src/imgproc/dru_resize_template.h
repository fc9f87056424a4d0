// The generic bilinear resize over element types: context with its column table and two-row
// cache, the run over a destination row range, and the control flow around them.
//
// Arithmetic. Column weights w and row weights t have 8 fraction bits (0 .. 256). A source row is
// interpolated horizontally into an accumulator row: (256 - w) * left + w * right, kept exactly
// (8-bit elements: unsigned 16 bits; 16-bit elements: signed 32 bits; 32-bit elements: signed
// 64 bits). Two such rows T (top) and B (bottom) give out = (t * B + (256 - t) * T + 32768) >> 16,
// computed in 32 bits for 8-bit elements and in signed 64 bits otherwise, with an arithmetic
// shift: the weighted mean rounded half up (towards +infinity for signed values). Both passes are
// convex combinations, so the result always lies within the element's range.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dru_log.h"
#include "dru_mem.h"
#include "dru_scratch.h"

template <typename T>
struct druBilinearAcc;
template <>
struct druBilinearAcc<uint8_t> {
  using type = uint16_t;
};
template <>
struct druBilinearAcc<int16_t> {
  using type = int32_t;
};
template <>
struct druBilinearAcc<uint16_t> {
  using type = int32_t;
};
template <>
struct druBilinearAcc<int32_t> {
  using type = int64_t;
};
template <>
struct druBilinearAcc<uint32_t> {
  using type = int64_t;
};

constexpr uint16_t kDruNoCachedRow = 0xFFFF;

// Column table: weights [0, dstLen), left indices [dstLen, 2 dstLen), right [2 dstLen, 3 dstLen).
// The block comes from scratch when one is given (druScratchAlloc).
uint16_t* druGetResizeLinerTableGeneric(druMemHandle handle, int32_t srcLen, int32_t dstLen,
                                        druScratch* scratch = nullptr);

template <typename T>
struct druBilinearContext {
  using Acc = typename druBilinearAcc<T>::type;
  uint16_t* table;
  Acc* rows[2];  // interpolated top and bottom source rows, dstW * channels values each
  uint16_t cachedTop, cachedBottom;
  int32_t srcW, srcH, srcStride, dstW, dstH, dstStride;
  float rowScale;
  uint32_t format;
  int32_t channels;
  druMemHandle handle;
  druScratch* scratch;  // where the context's blocks come from; null: druMemAlloc per call
};

template <typename T>
void druResizeBilinearGenericRelease(druBilinearContext<T>* c) {
  if (c == nullptr) return;
  druMemHandle handle = c->handle;
  druScratch* scratch = c->scratch;
  if (c->table != nullptr) druScratchFree(scratch, handle, c->table);
  druScratchFree(scratch, handle, c->rows[0]);
  druScratchFree(scratch, handle, c->rows[1]);
  druScratchFree(scratch, handle, c);
}

// Whether the 8-bit single-channel member takes one of its exact-ratio paths (2x or 4x reduction
// or enlargement) for these sizes and source format; those paths need no column table.
inline bool druBilinearExactRatioU8(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                                    uint32_t format) {
  if (format == 17 || format == 18) return false;
  if (srcW > 15 &&
      ((srcW == 2 * dstW && srcH == 2 * dstH) || (srcW == 4 * dstW && srcH == 4 * dstH))) {
    return true;
  }
  return srcW > 7 &&
         ((dstW == 2 * srcW && dstH == 2 * srcH) || (dstW == 4 * srcW && dstH == 4 * srcH));
}

template <typename T>
druBilinearContext<T>* druResizeBilinearGenericInit(druMemHandle handle, int32_t srcW, int32_t srcH,
                                                    int32_t srcStride, int32_t dstW, int32_t dstH,
                                                    int32_t dstStride, uint32_t format,
                                                    int32_t channels,
                                                    druScratch* scratch = nullptr) {
  using Ctx = druBilinearContext<T>;
  auto* c = static_cast<Ctx*>(
      druScratchAlloc(scratch, handle, sizeof(Ctx), "druResizeBilinearGenericInit", __LINE__));
  if (c == nullptr) {
    DRU_LOG_PTR(nullptr);
    return nullptr;
  }
  std::memset(c, 0, sizeof *c);
  c->handle = handle;
  c->scratch = scratch;
  const uint32_t rowBytes =
      static_cast<uint32_t>(dstW) * static_cast<uint32_t>(channels) * sizeof(typename Ctx::Acc);
  for (auto*& row : c->rows) {
    row = static_cast<typename Ctx::Acc*>(
        druScratchAlloc(scratch, handle, rowBytes, "druResizeBilinearGenericInit", __LINE__));
  }
  // Sizes that end in the plain copy or in an exact-ratio path never read the column table.
  bool tableless = srcW == dstW && srcH == dstH;
  if constexpr (std::is_same_v<T, uint8_t>) {
    tableless =
        tableless || (channels == 1 && druBilinearExactRatioU8(srcW, srcH, dstW, dstH, format));
  }
  if (!tableless) c->table = druGetResizeLinerTableGeneric(handle, srcW, dstW, scratch);
  if (c->rows[0] == nullptr || c->rows[1] == nullptr || (!tableless && c->table == nullptr)) {
    DRU_LOG_PTR(nullptr);
    druResizeBilinearGenericRelease(c);
    return nullptr;
  }
  c->cachedTop = c->cachedBottom = kDruNoCachedRow;
  c->srcW = srcW;
  c->srcH = srcH;
  c->srcStride = srcStride;
  c->dstW = dstW;
  c->dstH = dstH;
  c->dstStride = dstStride;
  c->rowScale = static_cast<float>(srcH) / static_cast<float>(dstH);
  c->format = format;
  c->channels = channels;
  return c;
}

// Exact-ratio paths of the 8-bit single-channel member; false when none applies.
bool druResizeBilinearFastU8(druBilinearContext<uint8_t>* c, const uint8_t* src, uint8_t* dst,
                             int32_t firstRow, int32_t endRow);

// The single-channel 8-bit loops of the two passes below, with AVX2 copies on x86-64.
void druBilinearInterpolateRowU8(const uint8_t* src, const uint16_t* w, const uint16_t* left,
                                 const uint16_t* right, int32_t n, uint16_t* out);
void druBilinearBlendRowU8(const uint16_t* top, const uint16_t* bottom, uint32_t t, int32_t n,
                           uint8_t* out);

// Column taps of the single-channel 8-bit rows as one block: dstW left indices, dstW packed
// weights (256 - w) | w << 16, then room for one source row of byte pairs (srcW words). Built
// from the column table; nullptr when a right index is neither the left one nor the next (the
// loop above then runs) or memory is short. Taken with druScratchAlloc, given back with
// druScratchFree.
uint32_t* druBilinearPairTapsU8(druMemHandle handle, const uint16_t* table, int32_t srcW,
                                int32_t dstW, druScratch* scratch = nullptr);
// The same values as druBilinearInterpolateRowU8 from the taps: the row is first laid out as
// pairs src[i] | src[i + 1] << 16 (the last pixel paired with itself), so each output reads one
// word. Reads srcW bytes of src, writes n values and the pair room of the taps.
void druBilinearInterpolatePairsU8(const uint8_t* src, int32_t srcW, uint32_t* taps, int32_t n,
                                   uint16_t* out);

template <typename T>
void druBilinearInterpolateRow(const druBilinearContext<T>& c, const T* __restrict src,
                               typename druBilinearAcc<T>::type* __restrict out,
                               uint32_t* pairTaps) {
  using Acc = typename druBilinearAcc<T>::type;
  const uint16_t* w = c.table;
  const uint16_t* left = c.table + c.dstW;
  const uint16_t* right = c.table + 2 * c.dstW;
  const int32_t ch = c.channels;
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (ch == 1 && pairTaps != nullptr) {
      druBilinearInterpolatePairsU8(src, c.srcW, pairTaps, c.dstW, out);
      return;
    }
    if (ch == 1) {
      druBilinearInterpolateRowU8(src, w, left, right, c.dstW, out);
      return;
    }
  }
  if (ch == 1) {
    // The common single-channel case, without the inner channel loop.
    for (int32_t x = 0; x < c.dstW; ++x) {
      out[x] = static_cast<Acc>(static_cast<Acc>(256 - w[x]) * static_cast<Acc>(src[left[x]]) +
                                static_cast<Acc>(w[x]) * static_cast<Acc>(src[right[x]]));
    }
    return;
  }
  for (int32_t x = 0; x < c.dstW; ++x) {
    const Acc wr = static_cast<Acc>(w[x]), wl = static_cast<Acc>(256 - w[x]);
    const T* l = src + left[x] * ch;
    const T* r = src + right[x] * ch;
    for (int32_t k = 0; k < ch; ++k) {
      out[x * ch + k] = static_cast<Acc>(wl * static_cast<Acc>(l[k]) + wr * static_cast<Acc>(r[k]));
    }
  }
}

template <typename T>
inline T druBilinearVertical(typename druBilinearAcc<T>::type top,
                             typename druBilinearAcc<T>::type bottom, uint32_t t) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return static_cast<T>((t * bottom + (256 - t) * top + 32768u) >> 16);
  } else {
    const int64_t v =
        static_cast<int64_t>(t) * bottom + static_cast<int64_t>(256 - t) * top + 32768;
    return static_cast<T>(v >> 16);
  }
}

// Destination rows [firstRow, endRow): 0, 3 for missing plane data, or 5 when the column table
// cannot be allocated.
template <typename T>
int32_t druResizeBilinearGenericRun(druBilinearContext<T>* c, const uint8_t* src, uint8_t* dst,
                                    int32_t firstRow, int32_t endRow) {
  if (src == nullptr || dst == nullptr) return 3;
  const int32_t ch = c->channels;
  if (c->srcW == c->dstW && c->srcH == c->dstH) {
    const size_t rowBytes = static_cast<size_t>(c->dstW) * ch * sizeof(T);
    for (int32_t r = firstRow; r < endRow; ++r) {
      std::memcpy(dst + static_cast<int64_t>(r) * c->dstStride,
                  src + static_cast<int64_t>(r) * c->srcStride, rowBytes);
    }
    return 0;
  }
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (ch == 1 && c->format != 17 && c->format != 18 &&
        druResizeBilinearFastU8(c, src, dst, firstRow, endRow)) {
      return 0;
    }
  }
  if (c->table == nullptr) {
    // Left out at set-up for sizes that take a path without it; built here should one not.
    c->table = druGetResizeLinerTableGeneric(c->handle, c->srcW, c->dstW, c->scratch);
    if (c->table == nullptr) return 5;
  }
  auto srcRow = [&](int32_t y) {
    return reinterpret_cast<const T*>(src + static_cast<int64_t>(y) * c->srcStride);
  };
  uint32_t* pairTaps = nullptr;
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (ch == 1) {
      pairTaps = druBilinearPairTapsU8(c->handle, c->table, c->srcW, c->dstW, c->scratch);
    }
  }
  const float lastRow = static_cast<float>(c->srcH - 1);
  const int32_t n = c->dstW * ch;
  for (int32_t r = firstRow; r < endRow; ++r) {
    const float h = (static_cast<float>(r) + 0.5f) * c->rowScale;
    const float l = h - 0.5f;
    const int32_t top = static_cast<int32_t>(std::min(lastRow, std::max(l, 0.0f)));
    const uint32_t t = std::min<uint32_t>(
        256u, static_cast<uint32_t>(std::fabs(l - static_cast<float>(top)) * 256.0f));
    const int32_t bottom = static_cast<int32_t>(std::min(lastRow, std::max(h + 0.5f, 0.0f)));
    if (top != c->cachedTop || bottom != c->cachedBottom) {
      if (top == c->cachedBottom) {
        std::swap(c->rows[0], c->rows[1]);
      } else {
        druBilinearInterpolateRow<T>(*c, srcRow(top), c->rows[0], pairTaps);
      }
      druBilinearInterpolateRow<T>(*c, srcRow(bottom), c->rows[1], pairTaps);
      c->cachedTop = static_cast<uint16_t>(top);
      c->cachedBottom = static_cast<uint16_t>(bottom);
    }
    T* out = reinterpret_cast<T*>(dst + static_cast<int64_t>(r) * c->dstStride);
    const auto* topRow = c->rows[0];
    const auto* bottomRow = c->rows[1];
    if constexpr (std::is_same_v<T, uint8_t>) {
      druBilinearBlendRowU8(topRow, bottomRow, t, n, out);
    } else {
      for (int32_t i = 0; i < n; ++i) out[i] = druBilinearVertical<T>(topRow[i], bottomRow[i], t);
    }
  }
  if (pairTaps != nullptr) druScratchFree(c->scratch, c->handle, pairTaps);
  return 0;
}

// The whole resize of one plane: rows lowered for the exact 2x / 4x enlargements, one context
// per run, one more run on a fresh context when the first one fails. 0, 3 or 5. With a scratch
// the contexts' blocks are taken from it.
template <typename T>
int32_t druResizeBilinearGeneric(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t srcStride,
                                 uint8_t* dst, int32_t dstW, int32_t dstH, int32_t dstStride,
                                 uint32_t format, int32_t channels, int32_t firstRow,
                                 int32_t endRow, druMemHandle handle,
                                 druScratch* scratch = nullptr) {
  if (srcW > 7 && dstW == 2 * srcW && dstH == 2 * srcH) {
    firstRow &= ~1;
    endRow &= ~1;
  } else if (srcW > 7 && dstW == 4 * srcW && dstH == 4 * srcH) {
    firstRow &= ~3;
    endRow &= ~3;
  }
  int32_t ret = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    druBilinearContext<T>* c = druResizeBilinearGenericInit<T>(
        handle, srcW, srcH, srcStride, dstW, dstH, dstStride, format, channels, scratch);
    if (c == nullptr) return 5;
    ret = druResizeBilinearGenericRun<T>(c, src, dst, firstRow, endRow);
    druResizeBilinearGenericRelease<T>(c);
    if (ret == 0) break;
  }
  return ret;
}
