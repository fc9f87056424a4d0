// Resize implementations besides the generic bilinear one: nearest neighbour, row-pair
// bilinear, bicubic, the two-plane 4:2:0 composite and the format 7 -> 1 conversion. Each
// writes destination rows [firstRow, endRow) only and returns 0, 3 (invalid argument), 4
// (unsupported format) or 5 (out of memory, logged as "%s %d ptr=%p"), except where stated.
// The descriptors are the caller's (druResizeRows has checked them).
#pragma once

#include <cstdint>
#include <utility>

#include "dru_image.h"
#include "dru_log.h"
#include "dru_mem.h"

// Bicubic's own code for invalid input and sources under 4 pixels wide or high.
constexpr int32_t kDruBicubicInvalid = -1000004;

// Nearest neighbour by source format: 9 (8-bit elements), 22, 24, 41 (2-byte elements), 17/18
// (luma on rows lowered to even numbers, plus the chroma-pair plane on rows firstRow/2 ..
// endRow/2 when the destination has one). A fraction of exactly one half goes right.
int32_t druResizeNearest(druMemHandle handle, const druImage* src, druImage* dst, int32_t firstRow,
                         int32_t endRow);
// Nearest neighbour of plane `plane` with elements of elemBytes (1, 2 or 4) bytes.
int32_t druResizeNearestPlane(druMemHandle handle, const druImage* src, druImage* dst,
                              int32_t plane, int32_t elemBytes, int32_t srcW, int32_t srcH,
                              int32_t dstW, int32_t dstH, int32_t firstRow, int32_t endRow);

// Bilinear of plane 0 as one 8-bit plane, destination rows computed in pairs, 12-bit weights,
// no half-pixel offset along y.
int32_t druResizeRowPairBilinear(druMemHandle handle, const druImage* src, druImage* dst,
                                 int32_t firstRow, int32_t endRow);

// Bicubic (a = -0.75, 11-bit weights, no clamping: 8-bit results keep their low 8 bits) of
// format 9 and of the three-channel formats 1, 2 (8-bit) and 54, 55 (16-bit: rounded and
// clamped to 0 .. 65535). kDruBicubicInvalid for invalid input.
int32_t druResizeBicubic(druMemHandle handle, const druImage* src, druImage* dst, int32_t firstRow,
                         int32_t endRow);

// Two-plane 4:2:0 (formats 17, 18) on both sides, with exact 2x and 4x paths.
int32_t druResizeNv(druMemHandle handle, const druImage* src, druImage* dst, int32_t firstRow,
                    int32_t endRow);

// Format 7 (four 8-bit channels) into format 1 (three): bilinear, channels 2, 1, 0.
int32_t druResizeConvert7To1(druMemHandle handle, const druImage* src, druImage* dst,
                             int32_t firstRow, int32_t endRow);

// Column table of the row-pair and conversion resizes, one block of 16-bit values: even-rounded
// left indices of every second column, then weights, left and right indices (dstLen values
// each). Weight of column x: trunc(|d - left| * 2^fractionBits). Free with druMemFree.
uint16_t* nerkCV_3_1_41_2_druGetResizeLinerTable(druMemHandle handle, int32_t srcLen,
                                                 int32_t dstLen, int32_t fractionBits);

// The two horizontally interpolated source rows held by a row-pair resize. fetch(t, b, interp)
// makes top hold source row t and bottom row b: a held row is reused (when the window moves
// down by one row the buffers swap), any other is interpolated with interp(row, buffer).
template <typename T>
struct druHeldRowPair {
  T* top;
  T* bottom;
  int32_t topRow = -1;
  int32_t bottomRow = -1;

  template <typename Interp>
  void fetch(int32_t t, int32_t b, Interp&& interp) {
    if (t != topRow) {
      if (t == bottomRow) {
        std::swap(top, bottom);
        bottomRow = topRow;
      } else {
        interp(t, top);
      }
      topRow = t;
    }
    if (b != bottomRow) {
      interp(b, bottom);
      bottomRow = b;
    }
  }
};

// Destination rows of a row-pair resize in the order they are computed: pairs from firstRow;
// an odd range of three or more rows ends with the pair (endRow - 2, endRow - 1), so row
// endRow - 2 is computed twice; a one-row range computes that row alone.
template <typename Fn>
void druForEachRowPair(int32_t firstRow, int32_t endRow, Fn&& rowFn) {
  if (endRow - firstRow == 1) {
    rowFn(firstRow);
    return;
  }
  for (int32_t r = firstRow; r < endRow; r += 2) {
    const int32_t first = r + 1 < endRow ? r : endRow - 2;
    rowFn(first);
    rowFn(first + 1);
  }
}

// The working memory of a row-pair resize: the column table for srcW -> dstW with the given
// fraction bits and two guarded buffers of rowElements values for the held source rows.
// run(weights, left, right, rows) gets them; when one is missing the failure is logged and
// kDruNoMemory returned without calling run. Everything is released afterwards.
template <typename T, typename Run>
int32_t druWithRowPairMemory(druMemHandle handle, int32_t srcW, int32_t dstW, int32_t fractionBits,
                             int32_t rowElements, Run&& run) {
  uint16_t* table = nerkCV_3_1_41_2_druGetResizeLinerTable(handle, srcW, dstW, fractionBits);
  const auto rowBytes = static_cast<int32_t>(sizeof(T)) * rowElements;
  auto* top = static_cast<T*>(druGuardedAlloc(rowBytes));
  auto* bottom = static_cast<T*>(druGuardedAlloc(rowBytes));
  int32_t ret = kDruOk;
  if (table == nullptr || top == nullptr || bottom == nullptr) {
    DRU_LOG_PTR(nullptr);
    ret = kDruNoMemory;
  } else {
    druHeldRowPair<T> rows{top, bottom};
    run(table + dstW, table + 2 * dstW, table + 3 * dstW, rows);
  }
  druGuardedFree(top);
  druGuardedFree(bottom);
  druMemFree(handle, table);
  return ret;
}
