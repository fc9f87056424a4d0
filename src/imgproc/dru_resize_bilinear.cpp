// Column table, exact-ratio driver of the 8-bit member and the instantiated family members.
#include "dru_resize_bilinear.h"

#include <algorithm>
#include <cmath>

#include "dru_cpu_clones.h"
#include "dru_log.h"
#include "dru_resize_bilinear_fast.h"
#include "dru_resize_template.h"

// Builds three consecutive planes of dstLen values: the right pixel's weight in 1/256, the left
// index and the right index. Returns nullptr for bad lengths or a failed allocation; otherwise the
// table stays allocated in scratch for the caller. Indices are 16 bits wide, hence the limit on
// srcLen.
uint16_t* druGetResizeLinerTableGeneric(druMemHandle handle, int32_t srcLen, int32_t dstLen,
                                        druScratch* scratch) {
  if (srcLen <= 0 || dstLen <= 0 || srcLen > 65535) return nullptr;
  auto* table = static_cast<uint16_t*>(druScratchAlloc(
      scratch, handle, 3u * dstLen * sizeof(uint16_t), "druGetResizeLinerTableGeneric", __LINE__));
  if (table == nullptr) return nullptr;
  uint16_t* w = table;
  uint16_t* left = table + dstLen;
  uint16_t* right = table + 2 * dstLen;
  const float s = static_cast<float>(srcLen) / static_cast<float>(dstLen);
  const float last = static_cast<float>(srcLen - 1);
  for (int32_t x = 0; x < dstLen; ++x) {
    // Enlarging 4 to 8, x = 2 gives f = 0.75: left 0, right 1, weight 192. At x = 0, f is -0.25,
    // so both indices are 0 and the weight of 64 has no effect on the blend.
    const float f = s * (static_cast<float>(x) + 0.5f) - 0.5f;
    const int32_t l = std::min(srcLen - 1, static_cast<int32_t>(std::max(f, 0.0f)));
    left[x] = static_cast<uint16_t>(l);
    right[x] = static_cast<uint16_t>(std::min(last, f + 1.0f));
    w[x] = static_cast<uint16_t>(std::fabs(f - static_cast<float>(l)) * 256.0f);
  }
  return table;
}

// The output keeps 8 fraction bits for the vertical blend. The two weights add up to 256, so the
// largest value is 256 * 255 = 65280, which fits in 16 bits.
DRU_CPU_CLONES void druBilinearInterpolateRowU8(const uint8_t* __restrict src,
                                                const uint16_t* __restrict w,
                                                const uint16_t* __restrict left,
                                                const uint16_t* __restrict right, int32_t n,
                                                uint16_t* __restrict out) {
  for (int32_t x = 0; x < n; ++x) {
    out[x] = static_cast<uint16_t>((256 - w[x]) * src[left[x]] + w[x] * src[right[x]]);
  }
}

// Repacks the column table for druBilinearInterpolatePairsU8: dstW left indices, dstW packed
// weights, then room for srcW pixel pairs that this function leaves unfilled. A nullptr result
// means either that the table does not suit pairs or that the allocation failed.
uint32_t* druBilinearPairTapsU8(druMemHandle handle, const uint16_t* table, int32_t srcW,
                                int32_t dstW, druScratch* scratch) {
  const uint16_t* w = table;
  const uint16_t* left = table + dstW;
  const uint16_t* right = table + 2 * dstW;
  for (int32_t x = 0; x < dstW; ++x) {
    // A pair holds a pixel and its direct right neighbour, so a column with any other right index
    // cannot be expressed.
    if (right[x] != left[x] && right[x] != left[x] + 1) return nullptr;
  }
  const uint32_t bytes = static_cast<uint32_t>(2 * dstW + srcW) * sizeof(uint32_t);
  auto* taps = static_cast<uint32_t*>(
      druScratchAlloc(scratch, handle, bytes, "druBilinearPairTapsU8", __LINE__));
  if (taps == nullptr) return nullptr;
  uint32_t* weight = taps + dstW;
  for (int32_t x = 0; x < dstW; ++x) {
    taps[x] = left[x];
    // (256 - w) a + w a = 256 a: a right tap on the left pixel moves its weight there.
    const uint32_t wr = right[x] == left[x] ? 0u : w[x];
    // Left weight in the low half, right weight in the high half: w = 64 becomes 192 | 64 << 16.
    // Without the zeroed right weight, a border column would mix in the neighbour stored in its
    // pair.
    weight[x] = (256u - wr) | wr << 16;
  }
  return taps;
}

// Gives the same sums as druBilinearInterpolateRowU8 with one table lookup per column instead of
// two. It overwrites the pair section of taps on every call, so concurrent calls need separate
// tables. Both n and srcW must equal the sizes the taps were built with, because they locate the
// sections.
DRU_CPU_CLONES void druBilinearInterpolatePairsU8(const uint8_t* __restrict src, int32_t srcW,
                                                  uint32_t* __restrict taps, int32_t n,
                                                  uint16_t* __restrict out) {
  const auto* __restrict index = reinterpret_cast<const int32_t*>(taps);
  const uint32_t* __restrict weight = taps + n;
  uint32_t* __restrict pairs = taps + 2 * n;
  for (int32_t i = 0; i + 1 < srcW; ++i) {
    pairs[i] = src[i] | static_cast<uint32_t>(src[i + 1]) << 16;
  }
  // The last pixel has no right neighbour and is paired with itself: 200 becomes 200 | 200 << 16.
  // This also avoids reading past the row.
  pairs[srcW - 1] = src[srcW - 1] * 0x10001u;
  for (int32_t x = 0; x < n; ++x) {
    const uint32_t p = pairs[index[x]], wt = weight[x];
    out[x] = static_cast<uint16_t>((p & 0xFFFFu) * (wt & 0xFFFFu) + (p >> 16) * (wt >> 16));
  }
}

// One weight t applies to the whole row; top and bottom are rows that still carry the horizontal
// pass's fraction bits.
DRU_CPU_CLONES void druBilinearBlendRowU8(const uint16_t* __restrict top,
                                          const uint16_t* __restrict bottom, uint32_t t, int32_t n,
                                          uint8_t* __restrict out) {
  for (int32_t i = 0; i < n; ++i) out[i] = druBilinearVertical<uint8_t>(top[i], bottom[i], t);
}

namespace {

// Two enlarged source rows, kept in the context's row buffers while the row window moves.
class EnlargedRows {
 public:
  EnlargedRows(druBilinearContext<uint8_t>* c, const uint8_t* src,
               void (*enlarge)(const uint8_t*, uint8_t*, int32_t))
      : c_(c), src_(src), enlarge_(enlarge) {}

  // Source row j enlarged along the row; the slot holding row `keep` is not reused.
  const uint8_t* get(int32_t j, int32_t keep) {
    for (int s = 0; s < 2; ++s) {
      if (index_[s] == j) return buffer(s);
    }
    const int s = index_[0] == keep ? 1 : 0;
    enlarge_(src_ + static_cast<int64_t>(j) * c_->srcStride, buffer(s), c_->srcW);
    index_[s] = j;
    return buffer(s);
  }

 private:
  uint8_t* buffer(int s) { return reinterpret_cast<uint8_t*>(c_->rows[s]); }
  druBilinearContext<uint8_t>* c_;
  const uint8_t* src_;
  void (*enlarge_)(const uint8_t*, uint8_t*, int32_t);
  // Source row held by each slot; -1 means empty and matches no real row.
  int32_t index_[2] = {-1, -1};
};

}  // namespace

// Handles reductions by 2 and 4 and enlargements by 2 and 4, the same factor in both directions. A
// false result comes before any row is written, so the caller can still run another method for the
// whole band; true means rows firstRow to endRow - 1 are done.
bool druResizeBilinearFastU8(druBilinearContext<uint8_t>* c, const uint8_t* src, uint8_t* dst,
                             int32_t firstRow, int32_t endRow) {
  const int32_t sW = c->srcW, sH = c->srcH, dW = c->dstW, dH = c->dstH;
  if (!druBilinearExactRatioU8(sW, sH, dW, dH, c->format)) return false;
  const int64_t ss = c->srcStride, ds = c->dstStride;
  auto srcRow = [&](int32_t y) { return src + y * ss; };
  auto dstRow = [&](int32_t y) { return dst + y * ds; };
  if (sW == 2 * dW && sH == 2 * dH && sW > 15) {
    for (int32_t r = firstRow; r < endRow; ++r) {
      dru_bilinear_fast::druHalveRowU8(srcRow(2 * r), srcRow(2 * r + 1), dstRow(r), dW);
    }
    return true;
  }
  // The centre of destination row r falls at source position 4r + 1.5, so the two middle rows of
  // each group of four are used.
  if (sW == 4 * dW && sH == 4 * dH && sW > 15) {
    for (int32_t r = firstRow; r < endRow; ++r) {
      dru_bilinear_fast::druQuarterRowU8(srcRow(std::min(4 * r + 1, sH - 1)),
                                         srcRow(std::min(4 * r + 2, sH - 1)), dstRow(r), dW, sW);
    }
    return true;
  }
  if (dW == 2 * sW && dH == 2 * sH && sW > 7) {
    EnlargedRows rows(c, src, &dru_bilinear_fast::druUpscale2RowU8);
    for (int32_t r = firstRow; r < endRow; ++r) {
      // The first and last rows map to -0.25 and sH - 0.75, outside the source centres, so each
      // comes from a single source row.
      if (r == 0 || r == dH - 1) {
        dru_bilinear_fast::druUpscale2RowU8(srcRow(r == 0 ? 0 : sH - 1), dstRow(r), sW);
        continue;
      }
      // Row 1 maps to 0.25 and row 2 to 0.75, so both get j = 0.
      const int32_t j = (r - 1) / 2;
      // Odd rows lie nearer to source row j, even rows nearer to j + 1; an odd row and the next
      // come from the same two source rows and are made together, straight from them.
      if ((r & 1) && r + 1 < endRow && r + 1 < dH - 1) {
        druUpscale2RowPairU8(srcRow(j), srcRow(j + 1), dstRow(r), dstRow(r + 1), sW);
        ++r;
        continue;
      }
      // Reached only when a band splits a pair. For the band 4 .. 7 inside a larger image, row 4
      // is made alone, 5 and 6 together, and 7 alone.
      const uint8_t* a = rows.get(j, -1);
      const uint8_t* b = rows.get(j + 1, j);
      if (r & 1) {
        dru_bilinear_fast::druUpscale2BlendU8(a, b, dstRow(r), dW);
      } else {
        // The nearer source row is passed first, so even rows swap the arguments.
        dru_bilinear_fast::druUpscale2BlendU8(b, a, dstRow(r), dW);
      }
    }
    return true;
  }
  if (dW == 4 * sW && dH == 4 * sH && sW >= 8) {
    EnlargedRows rows(c, src, &dru_bilinear_fast::druUpscale4RowU8);
    for (int32_t r = firstRow; r < endRow; ++r) {
      // Rows 0 and 1 map to -0.375 and -0.125, before the first source centre; the last two rows
      // mirror this.
      if (r < 2 || r >= dH - 2) {
        dru_bilinear_fast::druUpscale4RowU8(srcRow(r < 2 ? 0 : sH - 1), dstRow(r), sW);
        continue;
      }
      const int32_t j = (r - 2) / 4;
      const int32_t phase = (r - 2) % 4;
      const uint8_t* a = rows.get(j, -1);
      const uint8_t* b = rows.get(j + 1, j);
      // The four rows of one pair (the last pair ends at dH - 3) in one pass when all are wanted.
      if (phase == 0 && r + 3 < endRow) {
        uint8_t* const out[4] = {dstRow(r), dstRow(r + 1), dstRow(r + 2), dstRow(r + 3)};
        druUpscale4BlendQuadU8(a, b, out, dW);
        r += 3;
        continue;
      }
      // The last argument runs 7, 5, 3, 1, the share of row a in eighths. Row 4 maps to 0.625, so
      // its phase 2 gives 3.
      dru_bilinear_fast::druUpscale4BlendU8(a, b, dstRow(r), dW, 7 - 2 * phase);
    }
    return true;
  }
  return false;
}

template <typename T>
int32_t druResizeBilinearPlane(const druImage* src, druImage* dst, int32_t plane, int32_t channels,
                               int32_t firstRow, int32_t endRow, druMemHandle handle,
                               druScratch* scratch) {
  // Wider elements are read and written in place, so their rows must be element-aligned.
  if constexpr (sizeof(T) > 1) {
    // Base address and stride are both tested, because together they decide the alignment of every
    // row.
    const bool aligned = reinterpret_cast<uintptr_t>(src->data[plane]) % sizeof(T) == 0 &&
                         reinterpret_cast<uintptr_t>(dst->data[plane]) % sizeof(T) == 0 &&
                         src->stride[plane] % static_cast<int32_t>(sizeof(T)) == 0 &&
                         dst->stride[plane] % static_cast<int32_t>(sizeof(T)) == 0;
    if (!aligned) {
      DRU_LOG_RET(kDruInvalid);
      return kDruInvalid;
    }
  }
  return druResizeBilinearGeneric<T>(src->data[plane], src->width, src->height, src->stride[plane],
                                     dst->data[plane], dst->width, dst->height, dst->stride[plane],
                                     src->format, channels, firstRow, endRow, handle, scratch);
}

// The template body is in this source file, so an element type used elsewhere needs its own
// instantiation here to link.
template int32_t druResizeBilinearPlane<uint8_t>(const druImage*, druImage*, int32_t, int32_t,
                                                 int32_t, int32_t, druMemHandle, druScratch*);
template int32_t druResizeBilinearPlane<int16_t>(const druImage*, druImage*, int32_t, int32_t,
                                                 int32_t, int32_t, druMemHandle, druScratch*);
template int32_t druResizeBilinearPlane<uint16_t>(const druImage*, druImage*, int32_t, int32_t,
                                                  int32_t, int32_t, druMemHandle, druScratch*);
template int32_t druResizeBilinearPlane<int32_t>(const druImage*, druImage*, int32_t, int32_t,
                                                 int32_t, int32_t, druMemHandle, druScratch*);
template int32_t druResizeBilinearPlane<uint32_t>(const druImage*, druImage*, int32_t, int32_t,
                                                  int32_t, int32_t, druMemHandle, druScratch*);
