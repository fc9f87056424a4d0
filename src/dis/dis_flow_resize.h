// Bilinear resampling of a float flow plane with a multiplier (the flow scales with the size).
#pragma once

#include <cstdint>

#include "dru_image.h"
#include "dru_mem.h"
#include "dru_scratch.h"

namespace dis {

// Resizes the single float plane src into dst, writing only destination rows [firstRow,
// endRow), each value multiplied by `multiplier`. Pixel centres are aligned and positions
// clamped: for destination column i, c = (srcW / dstW) * (i + 0.5) - 0.5, left = trunc(max(c,
// 0)), right = trunc(min(c + 1, srcW - 1)), t = |c - left|, value (1 - t) src[left] + t
// src[right]; rows likewise. When dst is exactly 4x src in both directions and the multiplier
// is 4, a path with constant weights gives the same values bit for bit.
// Uses two row buffers (and column tables) in one block, from scratch when one is given
// (dru_scratch.h), else from druMemAlloc for the call.
// Returns 0; -1 when either plane has no data (nothing written); 3 for a row range outside
// [0, dst height] or a source wider than 65535; 5 when the buffers cannot be allocated.
int32_t resizeFlowPlane(const druImage& src, const druImage& dst, int32_t firstRow, int32_t endRow,
                        float multiplier, druMemHandle handle, druScratch* scratch = nullptr);

}  // namespace dis
