// Temporal noise reduction kernels. Every image is one channel; every per-pixel kernel handles
// a 2 x 2 block per work-item; the launcher rounds global sizes up to whole work-groups, so
// every kernel first returns for ids outside (xDims, yDims).
//
// Block pixels: "00" is (bx, by), "01" (bx + 1, by), "10" (bx, by + 1), "11" (bx + 1, by + 1),
// with (bx, by) = 2 * (gx, gy). Frame luma comes in as plain buffers addressed as
// row * stride + column; samples are normalised by 255 or 65535.

__constant sampler_t samplerFEL = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;
__constant sampler_t samplerFEN = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
__constant sampler_t samplerTML = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_MIRRORED_REPEAT | CLK_FILTER_LINEAR;

// Two neighbouring samples of a row, loaded and stored as one 2-sample vector.
inline uchar2 load2u8(__global const uchar* p) { return vload2(0, p); }
inline ushort2 load2u16(__global const ushort* p) { return vload2(0, p); }
inline void store2u8(uchar2 v, __global uchar* p) { vstore2(v, 0, p); }
inline void store2u16(ushort2 v, __global ushort* p) { vstore2(v, 0, p); }

// The four samples of the 2 x 2 block at index i, normalised: s01 row by, s23 row by + 1.
inline float4 loadBlockU8(__global const uchar* p, int i, int stride) {
  return (float4)(convert_float2(load2u8(p + i)), convert_float2(load2u8(p + i + stride))) / 255.0f;
}
inline float4 loadBlockU16(__global const ushort* p, int i, int stride) {
  return (float4)(convert_float2(load2u16(p + i)), convert_float2(load2u16(p + i + stride))) / 65535.0f;
}

inline void writeValue(__write_only image2d_t image, int2 pos, float v) {
  write_imagef(image, pos, (float4)(v, 0.0f, 0.0f, 0.0f));
}

// The global blend of the warped previous values with the current ones (s01 row by, s23 row
// by + 1) and their absolute difference, written for the block at (bx, by).
inline void blendDiffBlock(float4 pre, float4 cur, __write_only image2d_t clImgDstY,
                           __write_only image2d_t clImgWeight, float blendGlobalRatio, int bx, int by) {
  const float4 blended = pre * blendGlobalRatio + cur * (1.0f - blendGlobalRatio);
  const float4 diff = fabs(pre - cur);
  writeValue(clImgDstY, (int2)(bx, by), blended.s0);
  writeValue(clImgDstY, (int2)(bx + 1, by), blended.s1);
  writeValue(clImgDstY, (int2)(bx, by + 1), blended.s2);
  writeValue(clImgDstY, (int2)(bx + 1, by + 1), blended.s3);
  writeValue(clImgWeight, (int2)(bx, by), diff.s0);
  writeValue(clImgWeight, (int2)(bx + 1, by), diff.s1);
  writeValue(clImgWeight, (int2)(bx, by + 1), diff.s2);
  writeValue(clImgWeight, (int2)(bx + 1, by + 1), diff.s3);
}

// Warps the previous result along the block's flow vector, blends it with the current samples
// (cur.s01 = row by, cur.s23 = row by + 1) by the global ratio and records the absolute
// difference of the two, for the four pixels of the block.
inline void warpBlendDiffBlock(__read_only image2d_t clImgPreY, float4 cur, __read_only image2d_t clImgFlowX,
                               __read_only image2d_t clImgFlowY, __write_only image2d_t clImgDstY,
                               __write_only image2d_t clImgWeight, float blendGlobalRatio, float xCoordScale,
                               float yCoordScale, int2 g) {
  // The flow is in pixels of the halved luma; one vector serves the whole block.
  const float fx = 2.0f * read_imagef(clImgFlowX, samplerFEN, g).x;
  const float fy = 2.0f * read_imagef(clImgFlowY, samplerFEN, g).x;
  const int bx = 2 * g.x, by = 2 * g.y;
  const float sx = (float)bx + 0.5f - fx;
  const float sy = (float)by + 0.5f - fy;

  float4 pre;
  pre.s0 = read_imagef(clImgPreY, samplerTML, (float2)((sx + 0.0f) * xCoordScale, (sy + 0.0f) * yCoordScale)).x;
  pre.s1 = read_imagef(clImgPreY, samplerTML, (float2)((sx + 1.0f) * xCoordScale, (sy + 0.0f) * yCoordScale)).x;
  pre.s2 = read_imagef(clImgPreY, samplerTML, (float2)((sx + 0.0f) * xCoordScale, (sy + 1.0f) * yCoordScale)).x;
  pre.s3 = read_imagef(clImgPreY, samplerTML, (float2)((sx + 1.0f) * xCoordScale, (sy + 1.0f) * yCoordScale)).x;

  blendDiffBlock(pre, cur, clImgDstY, clImgWeight, blendGlobalRatio, bx, by);
}

__kernel void _kernel_tnr_warpBlendDiff_u8(__read_only image2d_t clImgPreY, __global const uchar* clBufCurY,
                                           __read_only image2d_t clImgFlowX, __read_only image2d_t clImgFlowY,
                                           __write_only image2d_t clImgDstY, __write_only image2d_t clImgWeight,
                                           float blendGlobalRatio, float xCoordScale, float yCoordScale,
                                           int sstride, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const float4 cur = loadBlockU8(clBufCurY, 2 * gy * sstride + 2 * gx, sstride);
  warpBlendDiffBlock(clImgPreY, cur, clImgFlowX, clImgFlowY, clImgDstY, clImgWeight,
                     blendGlobalRatio, xCoordScale, yCoordScale, (int2)(gx, gy));
}

__kernel void _kernel_tnr_warpBlendDiff_u16(__read_only image2d_t clImgPreY, __global const ushort* clBufCurY,
                                            __read_only image2d_t clImgFlowX, __read_only image2d_t clImgFlowY,
                                            __write_only image2d_t clImgDstY, __write_only image2d_t clImgWeight,
                                            float blendGlobalRatio, float xCoordScale, float yCoordScale,
                                            int sstride, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const float4 cur = loadBlockU16(clBufCurY, 2 * gy * sstride + 2 * gx, sstride);
  warpBlendDiffBlock(clImgPreY, cur, clImgFlowX, clImgFlowY, clImgDstY, clImgWeight,
                     blendGlobalRatio, xCoordScale, yCoordScale, (int2)(gx, gy));
}

// The difference on the 8-bit scale, rounded half away from zero.
inline uint diffLevel(__read_only image2d_t clImgWeight, int2 pos) {
  return convert_uint(round(read_imagef(clImgWeight, samplerFEN, pos).x * 255.0f));
}

// The sum is an integer sum: adding each work-group's partial sum once gives the same total as
// one atomic add per work-item, whatever the order, and spares the one global counter all but
// one contended add per group. A group's part stays below 2^32 (at most 1024 items x 4 x 255).
// No work-item returns early, because every one of them has to reach both barriers.
__kernel void _kernel_tnr_diffSum(__read_only image2d_t clImgWeight, __global uint* clBufGlobalDiffSum,
                                  int xDims, int yDims) {
  __local uint groupSum;
  const int gx = get_global_id(0), gy = get_global_id(1);
  const bool leader = get_local_id(0) == 0 && get_local_id(1) == 0;
  if (leader) groupSum = 0;
  barrier(CLK_LOCAL_MEM_FENCE);
  if (gx < xDims && gy < yDims) {
    const int bx = 2 * gx, by = 2 * gy;
    // 255 per pixel keeps the 32-bit sum exact up to 16,843,009 pixels.
    const uint s = diffLevel(clImgWeight, (int2)(bx, by)) + diffLevel(clImgWeight, (int2)(bx, by + 1)) +
                   diffLevel(clImgWeight, (int2)(bx + 1, by)) + diffLevel(clImgWeight, (int2)(bx + 1, by + 1));
    atomic_add(&groupSum, s);
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  if (leader) atomic_add(clBufGlobalDiffSum, groupSum);
}

__kernel void _kernel_tnr_resizeSelect(__read_only image2d_t clImgWeight, __write_only image2d_t clImgThresh,
                                       float diffPixelThreshValue, float blendMinCutOffValue,
                                       float blendMaxCutOffValue, float xScale, float yScale,
                                       int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  // With a scale of 4 the point is the corner shared by four pixels: the read is their mean.
  const float2 p = (float2)(((float)gx + 0.5f) * xScale, ((float)gy + 0.5f) * yScale);
  const float weight = read_imagef(clImgWeight, samplerFEL, p).x;
  const float threshold = weight < diffPixelThreshValue ? blendMaxCutOffValue : blendMinCutOffValue;
  writeValue(clImgThresh, (int2)(gx, gy), threshold);
}

__kernel void _kernel_tnr_box9x9(__read_only image2d_t clImgSrc, __write_only image2d_t clImgDst,
                                 float xCoordScale, float yCoordScale, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  // A read at +-1.5 or +-3.5 falls between two pixel centres and averages them, so 25 bilinear
  // reads weighted 4 (both offsets non-zero), 2 (one zero) and 1 (centre) sum the 9 x 9 pixels.
  const float offsets[5] = {-3.5f, -1.5f, 0.0f, 1.5f, 3.5f};
  const float cx = (float)gx + 0.5f, cy = (float)gy + 0.5f;
  float corners = 0.0f, axes = 0.0f, centre = 0.0f;
  for (int j = 0; j < 5; ++j) {
    const float y = (cy + offsets[j]) * yCoordScale;
    for (int i = 0; i < 5; ++i) {
      const float v = read_imagef(clImgSrc, samplerTML, (float2)((cx + offsets[i]) * xCoordScale, y)).x;
      const int zeros = (i == 2) + (j == 2);
      if (zeros == 0) {
        corners += v;
      } else if (zeros == 1) {
        axes += v;
      } else {
        centre = v;
      }
    }
  }
  writeValue(clImgDst, (int2)(gx, gy), (4.0f * corners + 2.0f * axes + centre) / 81.0f);
}

// Current-frame weight and blended output of one pixel with threshold t; the unrounded output
// is written back to the blend image (read before, in the same work-item).
inline float blendPixel(float c, __read_only image2d_t clImgSrcBlendY, __read_only image2d_t clImgWeight,
                        float t, int2 q) {
  const float w = read_imagef(clImgWeight, samplerFEN, q).x;
  // fmin turns a NaN quotient (w = t = 0) and an infinite one into 1.
  const float k = fmin(w / t, 1.0f);
  const float b = read_imagef(clImgSrcBlendY, samplerFEN, q).x;
  return fmin(c * k + b * (1.0f - k), 1.0f);
}

inline float mapThreshold(__read_only image2d_t clImgThresh, float xScale, float yScale, int2 q) {
  return read_imagef(clImgThresh, samplerFEL,
                     (float2)(((float)q.x + 0.5f) * xScale, ((float)q.y + 0.5f) * yScale)).x;
}

inline void writeBlock(__write_only image2d_t clImgDstBlendY, int bx, int by, float4 out) {
  writeValue(clImgDstBlendY, (int2)(bx, by), out.s0);
  writeValue(clImgDstBlendY, (int2)(bx + 1, by), out.s1);
  writeValue(clImgDstBlendY, (int2)(bx, by + 1), out.s2);
  writeValue(clImgDstBlendY, (int2)(bx + 1, by + 1), out.s3);
}

// Final blend of one block: cur holds the normalised current samples (s01 row by, s23 row
// by + 1), t the thresholds of the four pixels. Returns the outputs in [0, 1].
inline float4 blendBlock(float4 cur, __read_only image2d_t clImgSrcBlendY, __read_only image2d_t clImgWeight,
                         float4 t, int bx, int by) {
  float4 out;
  out.s0 = blendPixel(cur.s0, clImgSrcBlendY, clImgWeight, t.s0, (int2)(bx, by));
  out.s1 = blendPixel(cur.s1, clImgSrcBlendY, clImgWeight, t.s1, (int2)(bx + 1, by));
  out.s2 = blendPixel(cur.s2, clImgSrcBlendY, clImgWeight, t.s2, (int2)(bx, by + 1));
  out.s3 = blendPixel(cur.s3, clImgSrcBlendY, clImgWeight, t.s3, (int2)(bx + 1, by + 1));
  return out;
}

inline float4 mapThresholds(__read_only image2d_t clImgThresh, float xScale, float yScale, int bx, int by) {
  return (float4)(mapThreshold(clImgThresh, xScale, yScale, (int2)(bx, by)),
                  mapThreshold(clImgThresh, xScale, yScale, (int2)(bx + 1, by)),
                  mapThreshold(clImgThresh, xScale, yScale, (int2)(bx, by + 1)),
                  mapThreshold(clImgThresh, xScale, yScale, (int2)(bx + 1, by + 1)));
}

// Output conversions, rounding halves away from zero.
inline uchar2 toU8(float2 v) { return convert_uchar2_sat(round(v * 255.0f)); }
inline ushort2 toU16(float2 v) { return convert_ushort2_sat(round(v * 65535.0f)); }

// Stores a block's outputs into the destination frame at index i, and the unrounded outputs
// into the blend image.
inline void storeBlockU8(float4 out, __global uchar* p, int i, int stride,
                         __write_only image2d_t clImgDstBlendY, int bx, int by) {
  store2u8(toU8(out.s01), p + i);
  store2u8(toU8(out.s23), p + i + stride);
  writeBlock(clImgDstBlendY, bx, by, out);
}
inline void storeBlockU16(float4 out, __global ushort* p, int i, int stride,
                          __write_only image2d_t clImgDstBlendY, int bx, int by) {
  store2u16(toU16(out.s01), p + i);
  store2u16(toU16(out.s23), p + i + stride);
  writeBlock(clImgDstBlendY, bx, by, out);
}

__kernel void _kernel_tnr_threshBlend_u8(__global const uchar* clBufCurY, __read_only image2d_t clImgSrcBlendY,
                                         __read_only image2d_t clImgWeight, __read_only image2d_t clImgThresh,
                                         __global uchar* clBufDstY, __write_only image2d_t clImgDstBlendY,
                                         float xScale, float yScale, int sstride, int dstride,
                                         int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const int bx = 2 * gx, by = 2 * gy;
  const int s = by * sstride + bx, d = by * dstride + bx;
  const float4 cur = loadBlockU8(clBufCurY, s, sstride);
  const float4 t = mapThresholds(clImgThresh, xScale, yScale, bx, by);
  const float4 out = blendBlock(cur, clImgSrcBlendY, clImgWeight, t, bx, by);
  storeBlockU8(out, clBufDstY, d, dstride, clImgDstBlendY, bx, by);
}

__kernel void _kernel_tnr_threshBlend_u16(__global const ushort* clBufCurY, __read_only image2d_t clImgSrcBlendY,
                                          __read_only image2d_t clImgWeight, __read_only image2d_t clImgThresh,
                                          __global ushort* clBufDstY, __write_only image2d_t clImgDstBlendY,
                                          float xScale, float yScale, int sstride, int dstride,
                                          int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const int bx = 2 * gx, by = 2 * gy;
  const int s = by * sstride + bx, d = by * dstride + bx;
  const float4 cur = loadBlockU16(clBufCurY, s, sstride);
  const float4 t = mapThresholds(clImgThresh, xScale, yScale, bx, by);
  const float4 out = blendBlock(cur, clImgSrcBlendY, clImgWeight, t, bx, by);
  storeBlockU16(out, clBufDstY, d, dstride, clImgDstBlendY, bx, by);
}

__kernel void _kernel_tnr_weightBlend_u8(__global const uchar* clBufCurY, __read_only image2d_t clImgSrcBlendY,
                                         __read_only image2d_t clImgWeight, __global uchar* clBufDstY,
                                         __write_only image2d_t clImgDstBlendY, float blendSkipCutOffValue,
                                         int sstride, int dstride, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const int bx = 2 * gx, by = 2 * gy;
  const int s = by * sstride + bx, d = by * dstride + bx;
  const float4 cur = loadBlockU8(clBufCurY, s, sstride);
  const float4 out = blendBlock(cur, clImgSrcBlendY, clImgWeight, (float4)(blendSkipCutOffValue), bx, by);
  storeBlockU8(out, clBufDstY, d, dstride, clImgDstBlendY, bx, by);
}

__kernel void _kernel_tnr_weightBlend_u16(__global const ushort* clBufCurY, __read_only image2d_t clImgSrcBlendY,
                                          __read_only image2d_t clImgWeight, __global ushort* clBufDstY,
                                          __write_only image2d_t clImgDstBlendY, float blendSkipCutOffValue,
                                          int sstride, int dstride, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const int bx = 2 * gx, by = 2 * gy;
  const int s = by * sstride + bx, d = by * dstride + bx;
  const float4 cur = loadBlockU16(clBufCurY, s, sstride);
  const float4 out = blendBlock(cur, clImgSrcBlendY, clImgWeight, (float4)(blendSkipCutOffValue), bx, by);
  storeBlockU16(out, clBufDstY, d, dstride, clImgDstBlendY, bx, by);
}

// ---- Noise-adaptive mode --------------------------------------------------------------------
//
// Images of the mode beyond those above:
//   clImgWeight  the signed difference warped previous minus current (SNORM16), in place of the
//                absolute difference;
//   count        per pixel the effective number of frames averaged in the result (UNORM16,
//                stored divided by COUNT_SCALE), carried and warped with it;
//   offset       per map cell the signed mean difference (brightness change) of its 4 x 4
//                pixels, and its 9 x 9 box mean (SNORM16).

#define COUNT_SCALE 64.0f

// Global motion at a point of the halved luma: u = mu.s0 + mu.s1 x + mu.s2 y, v likewise.
inline float2 globalMotion(float4 mu, float4 mv, float2 h) {
  return (float2)(mu.s0 + mu.s1 * h.x + mu.s2 * h.y, mv.s0 + mv.s1 * h.x + mv.s2 * h.y);
}

// The displacement (frame pixels) of frame pixel q: the fitted global motion where the block's
// local vector agrees with it within the tolerance (squared, in mu.s3; mv.s3 > 0 when a fit
// exists), else the local vector.
inline float2 pixelMotion(float2 flow, float4 mu, float4 mv, int2 g, int2 q) {
  if (mv.s3 > 0.0f) {
    const float2 atBlock = globalMotion(mu, mv, convert_float2(g));
    const float2 d = flow - atBlock;
    if (dot(d, d) < mu.s3) {
      // Halved-luma position of the pixel's centre.
      const float2 h = (convert_float2(q) + 0.5f) * 0.5f - 0.5f;
      return 2.0f * globalMotion(mu, mv, h);
    }
  }
  return 2.0f * flow;
}

// Warps the previous result and its frame count to the four pixels of the block; writes the
// signed difference warped minus current and the warped count.
inline void warpDiffAdaptBlock(__read_only image2d_t clImgPreY, __read_only image2d_t clImgPreCount, float4 cur,
                               __read_only image2d_t clImgFlowX, __read_only image2d_t clImgFlowY,
                               __write_only image2d_t clImgWeight, __write_only image2d_t clImgDstCount,
                               float2 inv, float4 mu, float4 mv, int2 g) {
  const float2 flow = (float2)(read_imagef(clImgFlowX, samplerFEN, g).x, read_imagef(clImgFlowY, samplerFEN, g).x);
  const int bx = 2 * g.x, by = 2 * g.y;
  for (int k = 0; k < 4; ++k) {
    const int2 q = (int2)(bx + (k & 1), by + (k >> 1));
    const float2 p = (convert_float2(q) + 0.5f - pixelMotion(flow, mu, mv, g, q)) * inv;
    const float pre = read_imagef(clImgPreY, samplerTML, p).x;
    const float c = k == 0 ? cur.s0 : (k == 1 ? cur.s1 : (k == 2 ? cur.s2 : cur.s3));
    writeValue(clImgWeight, q, pre - c);
    writeValue(clImgDstCount, q, read_imagef(clImgPreCount, samplerTML, p).x);
  }
}

// Warp of the adaptive mode: the fitted global motion (mu, mv: see pixelMotion) where the local
// vector agrees with it. Writes the signed difference and the warped frame count; the final
// blend derives the warped value from them.
__kernel void _kernel_tnr_warpDiffAdapt_u8(__read_only image2d_t clImgPreY, __read_only image2d_t clImgPreCount,
                                           __global const uchar* clBufCurY, __read_only image2d_t clImgFlowX,
                                           __read_only image2d_t clImgFlowY, __write_only image2d_t clImgWeight,
                                           __write_only image2d_t clImgDstCount, float xCoordScale,
                                           float yCoordScale, int sstride, int xDims, int yDims, float4 mu,
                                           float4 mv) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const float4 cur = loadBlockU8(clBufCurY, 2 * gy * sstride + 2 * gx, sstride);
  warpDiffAdaptBlock(clImgPreY, clImgPreCount, cur, clImgFlowX, clImgFlowY, clImgWeight, clImgDstCount,
                     (float2)(xCoordScale, yCoordScale), mu, mv, (int2)(gx, gy));
}

__kernel void _kernel_tnr_warpDiffAdapt_u16(__read_only image2d_t clImgPreY, __read_only image2d_t clImgPreCount,
                                            __global const ushort* clBufCurY, __read_only image2d_t clImgFlowX,
                                            __read_only image2d_t clImgFlowY, __write_only image2d_t clImgWeight,
                                            __write_only image2d_t clImgDstCount, float xCoordScale,
                                            float yCoordScale, int sstride, int xDims, int yDims, float4 mu,
                                            float4 mv) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const float4 cur = loadBlockU16(clBufCurY, 2 * gy * sstride + 2 * gx, sstride);
  warpDiffAdaptBlock(clImgPreY, clImgPreCount, cur, clImgFlowX, clImgFlowY, clImgWeight, clImgDstCount,
                     (float2)(xCoordScale, yCoordScale), mu, mv, (int2)(gx, gy));
}

// Signed mean difference of each 4 x 4 cell: four linear reads, each at the corner shared by
// four pixels.
__kernel void _kernel_tnr_cellMean(__read_only image2d_t clImgWeight, __write_only image2d_t clImgOffset,
                                   int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const float x = 4.0f * (float)gx, y = 4.0f * (float)gy;
  const float m = read_imagef(clImgWeight, samplerFEL, (float2)(x + 1.0f, y + 1.0f)).x +
                  read_imagef(clImgWeight, samplerFEL, (float2)(x + 3.0f, y + 1.0f)).x +
                  read_imagef(clImgWeight, samplerFEL, (float2)(x + 1.0f, y + 3.0f)).x +
                  read_imagef(clImgWeight, samplerFEL, (float2)(x + 3.0f, y + 3.0f)).x;
  writeValue(clImgOffset, (int2)(gx, gy), 0.25f * m);
}

// The local brightness change at frame pixel q: the smoothed cell means, read linearly (offset
// scale: map cells per pixel).
inline float brightnessAt(__read_only image2d_t clImgOffset, float2 scale, int2 q) {
  return read_imagef(clImgOffset, samplerFEL, (convert_float2(q) + 0.5f) * scale).x;
}

// Per work-group sums of the signed differences and of their squares (8-bit scale), written at
// the group's index, for the CPU to add up: their spread around the frame's mean difference
// tells a new scene from a change of the exposure. No work-item returns early, because every
// one of them has to reach the barrier.
__kernel void _kernel_tnr_diffStats(__read_only image2d_t clImgWeight, __global float2* clBufPartials,
                                    int xDims, int yDims) {
  __local float2 items[1024];
  const int gx = get_global_id(0), gy = get_global_id(1);
  const int lid = get_local_id(1) * get_local_size(0) + get_local_id(0);
  float2 s = (float2)(0.0f, 0.0f);
  if (gx < xDims && gy < yDims) {
    const int bx = 2 * gx, by = 2 * gy;
    const float4 d = 255.0f * (float4)(read_imagef(clImgWeight, samplerFEN, (int2)(bx, by)).x,
                                       read_imagef(clImgWeight, samplerFEN, (int2)(bx + 1, by)).x,
                                       read_imagef(clImgWeight, samplerFEN, (int2)(bx, by + 1)).x,
                                       read_imagef(clImgWeight, samplerFEN, (int2)(bx + 1, by + 1)).x);
    s = (float2)(d.s0 + d.s1 + d.s2 + d.s3, dot(d, d));
  }
  items[lid] = s;
  barrier(CLK_LOCAL_MEM_FENCE);
  if (lid == 0) {
    const int n = (int)(get_local_size(0) * get_local_size(1));
    float2 sum = (float2)(0.0f, 0.0f);
    for (int i = 0; i < n; ++i) sum += items[i];
    clBufPartials[get_group_id(1) * get_num_groups(0) + get_group_id(0)] = sum;
  }
}

// As _kernel_tnr_resizeSelect: the cell's value is the mean of |difference - brightness change|
// over its central 2 x 2 pixels, the change being the cell's smoothed mean.
__kernel void _kernel_tnr_resizeSelectAdapt(__read_only image2d_t clImgWeight, __read_only image2d_t clImgOffset,
                                            __write_only image2d_t clImgThresh, float diffPixelThreshValue,
                                            float blendMinCutOffValue, float blendMaxCutOffValue, int xDims,
                                            int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const float off = read_imagef(clImgOffset, samplerFEN, (int2)(gx, gy)).x;
  const int x = 4 * gx + 1, y = 4 * gy + 1;
  const float mean = 0.25f * (fabs(read_imagef(clImgWeight, samplerFEN, (int2)(x, y)).x - off) +
                              fabs(read_imagef(clImgWeight, samplerFEN, (int2)(x + 1, y)).x - off) +
                              fabs(read_imagef(clImgWeight, samplerFEN, (int2)(x, y + 1)).x - off) +
                              fabs(read_imagef(clImgWeight, samplerFEN, (int2)(x + 1, y + 1)).x - off));
  const float threshold = mean < diffPixelThreshValue ? blendMaxCutOffValue : blendMinCutOffValue;
  writeValue(clImgThresh, (int2)(gx, gy), threshold);
}

// Settings of the adaptive blend.
//   s0  the cut-off threshold (normalised)
//   s1  the frame-count cap
//   s2  lower end of the smooth current-frame weight as a fraction of the threshold (< 0: the
//       linear weight min(d / t, 1))
//   s3  > 0 selects the cut-off blend, which takes s0 for every pixel and corrects no
//       brightness; else the threshold map's thresholds and the brightness correction apply
typedef float4 BlendAdaptSettings;

// Current-frame weight for the difference magnitude d and threshold t.
inline float currentWeight(float d, float t, float low) {
  if (!(t > 0.0f)) return 1.0f;
  if (low < 0.0f) return fmin(d / t, 1.0f);
  return smoothstep(low * t, t, d);
}

// Blend of one pixel: the warped previous value pre = cur + difference, corrected by the
// brightness change, is averaged with the current sample by its frame count n (weight
// n / (n + 1), n capped), and that average mixed with the current sample by the current-frame
// weight. Writes the pixel's new frame count, (1 - k) n + 1; returns the output.
inline float blendAdaptPixel(float c, __read_only image2d_t clImgWeight, __read_only image2d_t clImgThresh,
                             __read_only image2d_t clImgOffset, __read_only image2d_t clImgCount,
                             __write_only image2d_t clImgDstCount, float2 scale, BlendAdaptSettings st, int2 q) {
  const float d = read_imagef(clImgWeight, samplerFEN, q).x;
  float t = st.s0, off = 0.0f;
  if (!(st.s3 > 0.0f)) {
    t = read_imagef(clImgThresh, samplerFEL, (convert_float2(q) + 0.5f) * scale).x;
    off = brightnessAt(clImgOffset, scale, q);
  }
  const float corrected = d - off;
  const float k = currentWeight(fabs(corrected), t, st.s2);
  const float n = fmin(read_imagef(clImgCount, samplerFEN, q).x * COUNT_SCALE, st.s1);
  const float r = n / (n + 1.0f);
  const float history = (1.0f - k) * r;
  writeValue(clImgDstCount, q, fmin((1.0f - k) * n + 1.0f, st.s1) / COUNT_SCALE);
  return clamp(c + history * corrected, 0.0f, 1.0f);
}

inline float4 blendAdaptBlock(float4 cur, __read_only image2d_t clImgWeight, __read_only image2d_t clImgThresh,
                              __read_only image2d_t clImgOffset, __read_only image2d_t clImgCount,
                              __write_only image2d_t clImgDstCount, float2 scale, BlendAdaptSettings st, int bx,
                              int by) {
  return (float4)(blendAdaptPixel(cur.s0, clImgWeight, clImgThresh, clImgOffset, clImgCount, clImgDstCount, scale,
                                  st, (int2)(bx, by)),
                  blendAdaptPixel(cur.s1, clImgWeight, clImgThresh, clImgOffset, clImgCount, clImgDstCount, scale,
                                  st, (int2)(bx + 1, by)),
                  blendAdaptPixel(cur.s2, clImgWeight, clImgThresh, clImgOffset, clImgCount, clImgDstCount, scale,
                                  st, (int2)(bx, by + 1)),
                  blendAdaptPixel(cur.s3, clImgWeight, clImgThresh, clImgOffset, clImgCount, clImgDstCount, scale,
                                  st, (int2)(bx + 1, by + 1)));
}

// Final blend of the adaptive mode, for both the threshold map and the cut-off (settings s0).
// The count image is read and written in place (each work-item reads its pixels first). scale:
// map cells per frame pixel.
__kernel void _kernel_tnr_blendAdapt_u8(__global const uchar* clBufCurY, __read_only image2d_t clImgWeight,
                                        __read_only image2d_t clImgThresh, __read_only image2d_t clImgOffset,
                                        __read_only image2d_t clImgCount, __global uchar* clBufDstY,
                                        __write_only image2d_t clImgDstBlendY, __write_only image2d_t clImgDstCount,
                                        float xScale, float yScale, BlendAdaptSettings st, int sstride,
                                        int dstride, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const int bx = 2 * gx, by = 2 * gy;
  const float4 cur = loadBlockU8(clBufCurY, by * sstride + bx, sstride);
  const float4 out = blendAdaptBlock(cur, clImgWeight, clImgThresh, clImgOffset, clImgCount, clImgDstCount,
                                     (float2)(xScale, yScale), st, bx, by);
  storeBlockU8(out, clBufDstY, by * dstride + bx, dstride, clImgDstBlendY, bx, by);
}

__kernel void _kernel_tnr_blendAdapt_u16(__global const ushort* clBufCurY, __read_only image2d_t clImgWeight,
                                         __read_only image2d_t clImgThresh, __read_only image2d_t clImgOffset,
                                         __read_only image2d_t clImgCount, __global ushort* clBufDstY,
                                         __write_only image2d_t clImgDstBlendY, __write_only image2d_t clImgDstCount,
                                         float xScale, float yScale, BlendAdaptSettings st, int sstride,
                                         int dstride, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const int bx = 2 * gx, by = 2 * gy;
  const float4 cur = loadBlockU16(clBufCurY, by * sstride + bx, sstride);
  const float4 out = blendAdaptBlock(cur, clImgWeight, clImgThresh, clImgOffset, clImgCount, clImgDstCount,
                                     (float2)(xScale, yScale), st, bx, by);
  storeBlockU16(out, clBufDstY, by * dstride + bx, dstride, clImgDstBlendY, bx, by);
}
