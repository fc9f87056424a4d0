// The 2 x 2 luma halving of the frame row routines fused with the block sums of the noise
// estimate, so that the adaptive mode reads the full-resolution luma once.
//
// The halved plane is exactly frame_rows::halveRowsU8 / halveRowsU16's (same contract). Besides
// it, for every whole kBlock x kBlock block of the source (block (i, j) covers columns
// kBlock * i .. kBlock * i + kBlock - 1 and the same rows; width / kBlock by rows / kBlock of
// them, row-major), the routine writes:
// - energy: the sum over the block's 2 x 2 sample blocks (a b / c d) of h^2, h = a - b - c + d;
// - level: the sum of the block's samples;
// both on the noise scale: 8-bit samples as they are, 16-bit samples shifted right by 4
// (12 bits, so that every sum stays exact in 32-bit lanes).
// `scratch` holds 2 * (width / 2) values; nothing is allocated. Null addresses or a width or
// row count below 1 do nothing, as in frame_rows.
//
// With a range, the routines write halved rows [begin, end) only (clamped to 0 .. ceil(rows / 2))
// and the sums of the blocks whose halved rows lie wholly inside the range. Ranges that cut the
// halved rows at multiples of kBlock / 2, each call with a scratch of its own, together write
// exactly what one call over all rows writes, whatever their order and on whichever threads.
#pragma once

#include <cstdint>

namespace halve_noise {

constexpr int32_t kBlock = 16;

struct NoiseBlocks {
  uint64_t* energy = nullptr;  // (width / kBlock) * (rows / kBlock) entries
  uint32_t* level = nullptr;   // as many
  int32_t* scratch = nullptr;  // 2 * (width / 2) entries
};

// Scale of the noise sums relative to the 8-bit scale of the samples' range.
constexpr float kNoiseFullScaleU8 = 255.0f;
constexpr float kNoiseFullScaleU16 = 4095.0f;

void halveNoiseRowsU8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                      int32_t width, int32_t rows, const NoiseBlocks& blocks, int32_t begin = 0,
                      int32_t end = INT32_MAX);
void halveNoiseRowsU16(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       int32_t width, int32_t rows, const NoiseBlocks& blocks, int32_t begin = 0,
                       int32_t end = INT32_MAX);

}  // namespace halve_noise
