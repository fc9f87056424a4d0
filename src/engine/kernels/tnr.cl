// Temporal noise reduction kernels, in two formulations of the same arithmetic:
//
// - Image kernels (the names without "Buf"): every plane but the frame luma is a one-channel
//   image read through the samplers below, and every per-pixel kernel handles a 2 x 2 block
//   per work-item. The fast path where a texture unit does the filtering.
// - Buffer kernels ("...Buf..."): the same planes as plain buffers of the image's storage
//   (8/16-bit normalised samples, or floats), read through software samplers that reproduce
//   the OpenCL C addressing and filtering rules bit for bit, eight pixels per work-item along
//   a row. The fast path on devices without texture hardware (CPU drivers).
//
// The arithmetic of a kernel is written once, in the TNR_* macros below; each formulation binds
// the few elementary operations they use (minimum, rounding, absolute value) to the best form
// of its device. Frame luma comes in as plain buffers addressed as row * stride + column;
// samples are normalised by 255 or 65535. The launcher rounds global sizes up to whole
// work-groups, so every kernel first returns for ids outside its range.
//
// Block pixels: "00" is (bx, by), "01" (bx + 1, by), "10" (bx, by + 1), "11" (bx + 1, by + 1),
// with (bx, by) = 2 * (gx, gy).

// ---- Shared arithmetic --------------------------------------------------------------------

// The helpers of the buffer kernels are inlined into every kernel: a CPU driver's compiler keeps
// a large helper out of line otherwise, and then evaluates its storage-kind switches per element
// at run time instead of folding them into the kernel's constant.
#define TNR_INLINE inline __attribute__((always_inline))

// Sampling point of the previous result for a block at b (pixels) with flow f (halved-luma
// pixels), and the normalised coordinate of the block's pixel `off` (0 or 1) past it.
#define TNR_WARP_ORIGIN(b, f) ((b) + 0.5f - 2.0f * (f))
#define TNR_WARP_COORD(s, off, scale) (((s) + (off)) * (scale))
// Global blend of the warped previous value with the current one, and their difference.
#define TNR_GLOBAL_BLEND(pre, cur, ratio) ((pre) * (ratio) + (cur) * (1.0f - (ratio)))
#define TNR_ABS_DIFF(pre, cur) TNR_FABS((pre) - (cur))
// A difference on the 8-bit scale, rounded half away from zero.
#define TNR_DIFF_LEVEL(w) TNR_ROUND((w) * 255.0f)
// Centre of cell i of one grid in pixels of another, `scale` pixels per cell.
#define TNR_CELL_CENTRE(i, scale) (((i) + 0.5f) * (scale))
// The map's threshold of a cell from its difference.
#define TNR_SELECT_THRESHOLD(w, pixelThresh, minCutOff, maxCutOff) \
  ((w) < (pixelThresh) ? (maxCutOff) : (minCutOff))
// The 9 x 9 mean from 25 bilinear reads at these offsets: a read at +-1.5 or +-3.5 falls
// between two pixel centres and averages them, so the reads weighted 4 (both offsets non-zero),
// 2 (one zero) and 1 (centre) sum the 9 x 9 pixels. READ(ox, oy) is the read at the offsets
// (their indices i_ and j_ are in scope where it expands); T the type of its value.
#define TNR_BOX_OFFSETS {-3.5f, -1.5f, 0.0f, 1.5f, 3.5f}
#define TNR_BOX9X9(T, READ, result)                        \
  do {                                                     \
    const float offsets_[5] = TNR_BOX_OFFSETS;             \
    T corners_ = 0.0f, axes_ = 0.0f, centre_ = 0.0f;       \
    for (int j_ = 0; j_ < 5; ++j_) {                       \
      for (int i_ = 0; i_ < 5; ++i_) {                     \
        const T v_ = READ(offsets_[i_], offsets_[j_]);     \
        const int zeros_ = (i_ == 2) + (j_ == 2);          \
        if (zeros_ == 0) {                                 \
          corners_ += v_;                                  \
        } else if (zeros_ == 1) {                          \
          axes_ += v_;                                     \
        } else {                                           \
          centre_ = v_;                                    \
        }                                                  \
      }                                                    \
    }                                                      \
    (result) = (4.0f * corners_ + 2.0f * axes_ + centre_) / 81.0f; \
  } while (0)
// Current-frame weight from difference w and threshold t (the minimum turns a NaN quotient,
// w = t = 0, and an infinite one into 1), and the final blend of current sample c with the
// globally blended value b.
#define TNR_CURRENT_WEIGHT(w, t) TNR_MIN1((w) / (t))
#define TNR_FINAL_BLEND(c, b, k) TNR_MIN1((c) * (k) + (b) * (1.0f - (k)))
// A frame sample of a value in [0, 1], before the saturating conversion: halves away from zero.
#define TNR_SAMPLE_LEVEL(v, maxLevel) TNR_ROUND((v) * (maxLevel))

// Noise-adaptive mode (planes described with its image kernels below). TNR_FMIN and TNR_FMAX
// take scalars or vectors; TNR_SELECT picks per lane.
#define COUNT_SCALE 64.0f
// The affine global motion m (m.s0 + m.s1 x + m.s2 y) at a point of the halved luma, the squared
// distance of a local vector (fx, fy) from the fit at its block (gx, gy), and the halved-luma
// position of frame pixel q's centre.
#define TNR_AFFINE(m, x, y) ((m).s0 + (m).s1 * (x) + (m).s2 * (y))
#define TNR_MOTION_DISTANCE2(fx, fy, gx, gy, mu, mv)                    \
  (((fx) - TNR_AFFINE(mu, gx, gy)) * ((fx) - TNR_AFFINE(mu, gx, gy)) + \
   ((fy) - TNR_AFFINE(mv, gx, gy)) * ((fy) - TNR_AFFINE(mv, gx, gy)))
#define TNR_HALVED_CENTRE(q) (((q) + 0.5f) * 0.5f - 0.5f)
// Sampling point (normalised) of frame pixel q displaced by m frame pixels.
#define TNR_ADAPT_WARP_POINT(q, m, inv) (((q) + 0.5f - (m)) * (inv))
// Signed mean of a cell's four linear reads, and the mean of its four corrected magnitudes.
#define TNR_CELL_MEAN(a, b, c, d) (0.25f * ((a) + (b) + (c) + (d)))
#define TNR_CELL_ABS_MEAN(a, b, c, d, off)                                          \
  (0.25f * (TNR_FABS((a) - (off)) + TNR_FABS((b) - (off)) + TNR_FABS((c) - (off)) + \
            TNR_FABS((d) - (off))))
// The value a signed 16-bit normalised plane stores for v (scale, round to nearest even,
// saturate) and the value it reads back from that level.
#define TNR_SNORM16_LEVEL(v) TNR_FMIN(TNR_FMAX(TNR_RINT((v) * 32767.0f), -32768.0f), 32767.0f)
#define TNR_SNORM16_VALUE(l) TNR_FMAX((l) * (1.0f / 32767), -1.0f)

// Statistics of the signed differences, per work-item of the cell means (eight cells, 32 x 4
// pixels): the sums of the differences and of their squares (8-bit scale) of eight pixels at a
// time, added lane by lane (v: eight differences, zero where no pixel is counted), and the
// item's two totals. Both formulations add the same vectors in the same order.
TNR_INLINE void tnrAddStats8(float8 v, float8* sum, float8* squares) {
#pragma OPENCL FP_CONTRACT OFF
  const float8 d = 255.0f * v;
  *sum += d;
  *squares += d * d;
}
TNR_INLINE float tnrLaneTotal8(float8 v) {
  const float4 a = v.lo + v.hi;
  const float2 b = a.lo + a.hi;
  return b.x + b.y;
}
// The 9 x 9 box of the adaptive mode's cell planes: the exact sum of the 81 neighbours' integer
// levels (as a plane stores them; signed levels read as at least -32767, as a signed normalised
// read clamps them), the plane continued by mirroring at its edges as mirrored-repeat
// addressing continues it (index -1 is 0, index n is n - 1, period 2n), and the mean level
// rounded to the nearest (no ties: 81 is odd). Integer arithmetic, the same in every order.
TNR_INLINE int tnrMirrorIndex(int i, int n) {
  const int period = 2 * n;
  int m = i % period;
  m = m < 0 ? m + period : m;
  return m < n ? m : period - 1 - m;
}
// The rounded mean of a sum of 81 levels of at least -32768 each (the bias keeps the quotient
// of the integer division a floor).
#define TNR_BOX_LEVEL(sum) (((sum) + 81 * 32768 + 40) / 81 - 32768)
#define TNR_CLAMP01(x) TNR_FMIN(TNR_FMAX(x, 0.0f), 1.0f)
// Current-frame weight for the difference magnitude d and threshold t: 1 where t is not
// positive; else min(d / t, 1) for low < 0, or the smooth step from low * t to t.
#define TNR_SMOOTH_POLY(s) ((s) * (s) * (3.0f - 2.0f * (s)))
#define TNR_ADAPT_WEIGHT(d, t, low)                                                       \
  TNR_SELECT((t) > 0.0f,                                                                  \
             (low) < 0.0f ? TNR_MIN1((d) / (t))                                           \
                          : TNR_SMOOTH_POLY(TNR_CLAMP01(((d) - (low) * (t)) / ((t) - (low) * (t)))), \
             1.0f)
// The frame count n (capped) of a pixel from its stored value, the weight of the history,
// (1 - k) n / (n + 1), and the pixel's new count (stored value).
#define TNR_COUNT(stored, cap) TNR_FMIN((stored) * COUNT_SCALE, cap)
#define TNR_HISTORY(k, n) ((1.0f - (k)) * ((n) / ((n) + 1.0f)))
#define TNR_NEXT_COUNT(k, n, cap) (TNR_FMIN((1.0f - (k)) * (n) + 1.0f, cap) / COUNT_SCALE)
// The output: the current sample plus the history's share of the corrected difference.
#define TNR_ADAPT_OUTPUT(c, history, corrected) TNR_CLAMP01((c) + (history) * (corrected))

// ---- Image formulation ------------------------------------------------------------------

#define TNR_FABS(x) fabs(x)
#define TNR_ROUND(x) round(x)
#define TNR_RINT(x) rint(x)
#define TNR_MIN1(x) fmin(x, 1.0f)
#define TNR_FMIN(a, b) fmin(a, b)
#define TNR_FMAX(a, b) fmax(a, b)
#define TNR_SELECT(c, a, b) ((c) ? (a) : (b))

__constant sampler_t samplerFEL = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;
__constant sampler_t samplerFEN = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
__constant sampler_t samplerTML = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_MIRRORED_REPEAT | CLK_FILTER_LINEAR;
__constant sampler_t samplerTMN = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_MIRRORED_REPEAT | CLK_FILTER_NEAREST;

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

// Warps the previous result along the block's flow vector, blends it with the current samples
// (cur.s01 = row by, cur.s23 = row by + 1) by the global ratio and records the absolute
// difference of the two, for the four pixels of the block.
inline void warpBlendDiffBlock(__read_only image2d_t clImgPreY, float4 cur, __read_only image2d_t clImgFlowX,
                               __read_only image2d_t clImgFlowY, __write_only image2d_t clImgDstY,
                               __write_only image2d_t clImgWeight, float blendGlobalRatio, float xCoordScale,
                               float yCoordScale, int2 g) {
  // The flow is in pixels of the halved luma; one vector serves the whole block.
  const int bx = 2 * g.x, by = 2 * g.y;
  const float sx = TNR_WARP_ORIGIN((float)bx, read_imagef(clImgFlowX, samplerFEN, g).x);
  const float sy = TNR_WARP_ORIGIN((float)by, read_imagef(clImgFlowY, samplerFEN, g).x);
  const float x0 = TNR_WARP_COORD(sx, 0.0f, xCoordScale), x1 = TNR_WARP_COORD(sx, 1.0f, xCoordScale);
  const float y0 = TNR_WARP_COORD(sy, 0.0f, yCoordScale), y1 = TNR_WARP_COORD(sy, 1.0f, yCoordScale);

  float4 pre;
  pre.s0 = read_imagef(clImgPreY, samplerTML, (float2)(x0, y0)).x;
  pre.s1 = read_imagef(clImgPreY, samplerTML, (float2)(x1, y0)).x;
  pre.s2 = read_imagef(clImgPreY, samplerTML, (float2)(x0, y1)).x;
  pre.s3 = read_imagef(clImgPreY, samplerTML, (float2)(x1, y1)).x;

  const float4 blended = TNR_GLOBAL_BLEND(pre, cur, blendGlobalRatio);
  const float4 diff = TNR_ABS_DIFF(pre, cur);

  writeValue(clImgDstY, (int2)(bx, by), blended.s0);
  writeValue(clImgDstY, (int2)(bx + 1, by), blended.s1);
  writeValue(clImgDstY, (int2)(bx, by + 1), blended.s2);
  writeValue(clImgDstY, (int2)(bx + 1, by + 1), blended.s3);
  writeValue(clImgWeight, (int2)(bx, by), diff.s0);
  writeValue(clImgWeight, (int2)(bx + 1, by), diff.s1);
  writeValue(clImgWeight, (int2)(bx, by + 1), diff.s2);
  writeValue(clImgWeight, (int2)(bx + 1, by + 1), diff.s3);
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

inline uint diffLevel(__read_only image2d_t clImgWeight, int2 pos) {
  return convert_uint(TNR_DIFF_LEVEL(read_imagef(clImgWeight, samplerFEN, pos).x));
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
  const float2 p = (float2)(TNR_CELL_CENTRE((float)gx, xScale), TNR_CELL_CENTRE((float)gy, yScale));
  const float weight = read_imagef(clImgWeight, samplerFEL, p).x;
  writeValue(clImgThresh, (int2)(gx, gy),
             TNR_SELECT_THRESHOLD(weight, diffPixelThreshValue, blendMinCutOffValue, blendMaxCutOffValue));
}

// The 9 x 9 box mean at map cell g, coordinates scaled by (xCoordScale, yCoordScale).
inline float boxMean9x9(__read_only image2d_t clImgSrc, int2 g, float xCoordScale, float yCoordScale) {
  const float cx = (float)g.x + 0.5f, cy = (float)g.y + 0.5f;
#define TNR_BOX_READ_IMAGE(ox, oy) \
  read_imagef(clImgSrc, samplerTML, (float2)((cx + (ox)) * xCoordScale, (cy + (oy)) * yCoordScale)).x
  float mean;
  TNR_BOX9X9(float, TNR_BOX_READ_IMAGE, mean);
#undef TNR_BOX_READ_IMAGE
  return mean;
}

__kernel void _kernel_tnr_box9x9(__read_only image2d_t clImgSrc, __write_only image2d_t clImgDst,
                                 float xCoordScale, float yCoordScale, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  writeValue(clImgDst, (int2)(gx, gy), boxMean9x9(clImgSrc, (int2)(gx, gy), xCoordScale, yCoordScale));
}

// Current-frame weight and blended output of one pixel with threshold t; the unrounded output
// is written back to the blend image (read before, in the same work-item).
inline float blendPixel(float c, __read_only image2d_t clImgSrcBlendY, __read_only image2d_t clImgWeight,
                        float t, int2 q) {
  const float w = read_imagef(clImgWeight, samplerFEN, q).x;
  const float k = TNR_CURRENT_WEIGHT(w, t);
  const float b = read_imagef(clImgSrcBlendY, samplerFEN, q).x;
  return TNR_FINAL_BLEND(c, b, k);
}

inline float mapThreshold(__read_only image2d_t clImgThresh, float xScale, float yScale, int2 q) {
  return read_imagef(clImgThresh, samplerFEL,
                     (float2)(TNR_CELL_CENTRE((float)q.x, xScale), TNR_CELL_CENTRE((float)q.y, yScale))).x;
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
inline uchar2 toU8(float2 v) { return convert_uchar2_sat(TNR_SAMPLE_LEVEL(v, 255.0f)); }
inline ushort2 toU16(float2 v) { return convert_ushort2_sat(TNR_SAMPLE_LEVEL(v, 65535.0f)); }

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

// The displacement (frame pixels) of frame pixel q: the fitted global motion where the block's
// local vector agrees with it within the tolerance (squared, in mu.s3; mv.s3 > 0 when a fit
// exists), else the local vector.
inline float2 pixelMotion(float2 flow, float4 mu, float4 mv, int2 g, int2 q) {
  if (mv.s3 > 0.0f) {
    const float gx = (float)g.x, gy = (float)g.y;
    if (TNR_MOTION_DISTANCE2(flow.x, flow.y, gx, gy, mu, mv) < mu.s3) {
      const float hx = TNR_HALVED_CENTRE((float)q.x), hy = TNR_HALVED_CENTRE((float)q.y);
      return (float2)(2.0f * TNR_AFFINE(mu, hx, hy), 2.0f * TNR_AFFINE(mv, hx, hy));
    }
  }
  return 2.0f * flow;
}

// Warps the previous result (bilinear) and its frame count (the nearest pixel's) to the four
// pixels of the block; writes the signed difference warped minus current and the warped count.
inline void warpDiffAdaptBlock(__read_only image2d_t clImgPreY, __read_only image2d_t clImgPreCount, float4 cur,
                               __read_only image2d_t clImgFlowX, __read_only image2d_t clImgFlowY,
                               __write_only image2d_t clImgWeight, __write_only image2d_t clImgDstCount,
                               float2 inv, float4 mu, float4 mv, int2 g) {
  const float2 flow = (float2)(read_imagef(clImgFlowX, samplerFEN, g).x, read_imagef(clImgFlowY, samplerFEN, g).x);
  const int bx = 2 * g.x, by = 2 * g.y;
  for (int k = 0; k < 4; ++k) {
    const int2 q = (int2)(bx + (k & 1), by + (k >> 1));
    const float2 m = pixelMotion(flow, mu, mv, g, q);
    const float2 p = (float2)(TNR_ADAPT_WARP_POINT((float)q.x, m.x, inv.x), TNR_ADAPT_WARP_POINT((float)q.y, m.y, inv.y));
    const float pre = read_imagef(clImgPreY, samplerTML, p).x;
    const float c = k == 0 ? cur.s0 : (k == 1 ? cur.s1 : (k == 2 ? cur.s2 : cur.s3));
    writeValue(clImgWeight, q, pre - c);
    writeValue(clImgDstCount, q, read_imagef(clImgPreCount, samplerTMN, p).x);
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

// Signed mean difference of each 4 x 4 cell (four linear reads, each at the corner shared by
// four pixels), eight cells of a row per work-item, and the statistics of the item's 32 x 4
// differences at the item's index (row by row of cells, (xDims + 7) / 8 items a row; see
// tnrAddStats8) for the CPU to add up: their spread around the frame's mean difference tells a
// new scene from a change of the exposure. xDims x yDims cells.
__kernel void _kernel_tnr_cellMean(__read_only image2d_t clImgWeight, __write_only image2d_t clImgOffset,
                                   __global float2* clBufPartials, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  const int items = (xDims + 7) / 8;
  if (gx >= items || gy >= yDims) return;
  const int n = min(8, xDims - 8 * gx);
  const float y = 4.0f * (float)gy;
  for (int k = 0; k < n; ++k) {
    const int cell = 8 * gx + k;
    const float x = 4.0f * (float)cell;
    writeValue(clImgOffset, (int2)(cell, gy),
               TNR_CELL_MEAN(read_imagef(clImgWeight, samplerFEL, (float2)(x + 1.0f, y + 1.0f)).x,
                             read_imagef(clImgWeight, samplerFEL, (float2)(x + 3.0f, y + 1.0f)).x,
                             read_imagef(clImgWeight, samplerFEL, (float2)(x + 1.0f, y + 3.0f)).x,
                             read_imagef(clImgWeight, samplerFEL, (float2)(x + 3.0f, y + 3.0f)).x));
  }
  float8 sum = (float8)(0.0f), squares = (float8)(0.0f);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float v[8];
      for (int l = 0; l < 8; ++l) {
        const int x = 32 * gx + 8 * c + l;
        v[l] = x < 4 * xDims ? read_imagef(clImgWeight, samplerFEN, (int2)(x, 4 * gy + r)).x : 0.0f;
      }
      tnrAddStats8((float8)(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]), &sum, &squares);
    }
  }
  clBufPartials[gy * items + gx] = (float2)(tnrLaneTotal8(sum), tnrLaneTotal8(squares));
}

// The local brightness change at frame pixel q: the smoothed cell means, read linearly (offset
// scale: map cells per pixel).
inline float brightnessAt(__read_only image2d_t clImgOffset, float2 scale, int2 q) {
  return read_imagef(clImgOffset, samplerFEL,
                     (float2)(TNR_CELL_CENTRE((float)q.x, scale.x), TNR_CELL_CENTRE((float)q.y, scale.y))).x;
}

// The sum of the 9 x 9 integer levels around cell g of a plane of levels up to maxLevel (see
// TNR_BOX_LEVEL; the image's reads give back the stored levels exactly).
inline int boxLevelSum9x9(__read_only image2d_t clImgSrc, int2 g, float maxLevel) {
  const int w = get_image_width(clImgSrc), h = get_image_height(clImgSrc);
  int sum = 0;
  for (int dy = -4; dy <= 4; ++dy) {
    const int y = tnrMirrorIndex(g.y + dy, h);
    for (int dx = -4; dx <= 4; ++dx) {
      const float v = read_imagef(clImgSrc, samplerFEN, (int2)(tnrMirrorIndex(g.x + dx, w), y)).x;
      sum += (int)rint(v * maxLevel);
    }
  }
  return sum;
}

// The 9 x 9 box mean of the adaptive mode's threshold map (see TNR_BOX_LEVEL), held at or below
// the cell's own level: levels up to maxLevel (255 or 65535, the map's storage). xDims x yDims
// cells.
__kernel void _kernel_tnr_boxAdapt(__read_only image2d_t clImgSrc, __write_only image2d_t clImgDst, float maxLevel,
                                   int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const int own = (int)rint(read_imagef(clImgSrc, samplerFEN, (int2)(gx, gy)).x * maxLevel);
  const int level = min(TNR_BOX_LEVEL(boxLevelSum9x9(clImgSrc, (int2)(gx, gy), maxLevel)), own);
  writeValue(clImgDst, (int2)(gx, gy), (float)level * (1.0f / maxLevel));
}

// The threshold map of the adaptive mode and, with `brightness`, the brightness change it is
// corrected by: the 9 x 9 box mean of the cell means (see TNR_BOX_LEVEL) into clImgOffsetBox,
// and as _kernel_tnr_resizeSelect, a cell's value the mean of
// |difference - change| over its central 2 x 2 pixels, the change being the box mean as
// clImgOffsetBox stores it (without `brightness` zero, and clImgOffsetBox is not written).
__kernel void _kernel_tnr_boxSelectAdapt(__read_only image2d_t clImgWeight, __read_only image2d_t clImgOffset,
                                         __write_only image2d_t clImgOffsetBox, __write_only image2d_t clImgThresh,
                                         float diffPixelThreshValue, float blendMinCutOffValue,
                                         float blendMaxCutOffValue, int brightness, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  float off = 0.0f;
  if (brightness) {
    const float level = (float)TNR_BOX_LEVEL(boxLevelSum9x9(clImgOffset, (int2)(gx, gy), 32767.0f));
    writeValue(clImgOffsetBox, (int2)(gx, gy), level * (1.0f / 32767));
    off = TNR_SNORM16_VALUE(level);
  }
  const int x = 4 * gx + 1, y = 4 * gy + 1;
  const float mean = TNR_CELL_ABS_MEAN(read_imagef(clImgWeight, samplerFEN, (int2)(x, y)).x,
                                       read_imagef(clImgWeight, samplerFEN, (int2)(x + 1, y)).x,
                                       read_imagef(clImgWeight, samplerFEN, (int2)(x, y + 1)).x,
                                       read_imagef(clImgWeight, samplerFEN, (int2)(x + 1, y + 1)).x, off);
  writeValue(clImgThresh, (int2)(gx, gy),
             TNR_SELECT_THRESHOLD(mean, diffPixelThreshValue, blendMinCutOffValue, blendMaxCutOffValue));
}

// Settings of the adaptive blend.
//   s0  the cut-off threshold (normalised)
//   s1  the frame-count cap
//   s2  lower end of the smooth current-frame weight as a fraction of the threshold (< 0: the
//       linear weight min(d / t, 1))
//   s3  > 0 selects the cut-off blend, which takes s0 for every pixel and corrects no
//       brightness; else the threshold map's thresholds and the brightness correction apply
typedef float4 BlendAdaptSettings;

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
    t = mapThreshold(clImgThresh, scale.x, scale.y, q);
    off = brightnessAt(clImgOffset, scale, q);
  }
  const float corrected = d - off;
  const float k = TNR_ADAPT_WEIGHT(fabs(corrected), t, st.s2);
  const float n = TNR_COUNT(read_imagef(clImgCount, samplerFEN, q).x, st.s1);
  writeValue(clImgDstCount, q, TNR_NEXT_COUNT(k, n, st.s1));
  return TNR_ADAPT_OUTPUT(c, TNR_HISTORY(k, n), corrected);
}

inline float4 blendAdaptBlock(float4 cur, __read_only image2d_t clImgWeight, __read_only image2d_t clImgThresh,
                              __read_only image2d_t clImgOffset, __read_only image2d_t clImgCount,
                              __write_only image2d_t clImgDstCount, float2 scale, BlendAdaptSettings st, int bx,
                              int by) {
  return (float4)(blendAdaptPixel(cur.s0, clImgWeight, clImgThresh, clImgOffset, clImgCount,
                                  clImgDstCount, scale, st, (int2)(bx, by)),
                  blendAdaptPixel(cur.s1, clImgWeight, clImgThresh, clImgOffset, clImgCount,
                                  clImgDstCount, scale, st, (int2)(bx + 1, by)),
                  blendAdaptPixel(cur.s2, clImgWeight, clImgThresh, clImgOffset, clImgCount,
                                  clImgDstCount, scale, st, (int2)(bx, by + 1)),
                  blendAdaptPixel(cur.s3, clImgWeight, clImgThresh, clImgOffset, clImgCount,
                                  clImgDstCount, scale, st, (int2)(bx + 1, by + 1)));
}

// Final blend of the adaptive mode, for both the threshold map and the cut-off (settings s0).
// The count image is read and written in place (each work-item reads its pixels first). scale:
// map cells per frame pixel.
__kernel void _kernel_tnr_blendAdapt_u8(__global const uchar* clBufCurY, __read_only image2d_t clImgWeight,
                                        __read_only image2d_t clImgThresh, __read_only image2d_t clImgOffset,
                                        __read_only image2d_t clImgCount,
                                        __global uchar* clBufDstY,
                                        __write_only image2d_t clImgDstBlendY, __write_only image2d_t clImgDstCount,
                                        float xScale, float yScale, BlendAdaptSettings st, int sstride,
                                        int dstride, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const int bx = 2 * gx, by = 2 * gy;
  const float4 cur = loadBlockU8(clBufCurY, by * sstride + bx, sstride);
  const float4 out = blendAdaptBlock(cur, clImgWeight, clImgThresh, clImgOffset, clImgCount,
                                     clImgDstCount, (float2)(xScale, yScale), st, bx, by);
  storeBlockU8(out, clBufDstY, by * dstride + bx, dstride, clImgDstBlendY, bx, by);
}

__kernel void _kernel_tnr_blendAdapt_u16(__global const ushort* clBufCurY, __read_only image2d_t clImgWeight,
                                         __read_only image2d_t clImgThresh, __read_only image2d_t clImgOffset,
                                         __read_only image2d_t clImgCount,
                                         __global ushort* clBufDstY,
                                         __write_only image2d_t clImgDstBlendY, __write_only image2d_t clImgDstCount,
                                         float xScale, float yScale, BlendAdaptSettings st, int sstride,
                                         int dstride, int xDims, int yDims) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  if (gx >= xDims || gy >= yDims) return;
  const int bx = 2 * gx, by = 2 * gy;
  const float4 cur = loadBlockU16(clBufCurY, by * sstride + bx, sstride);
  const float4 out = blendAdaptBlock(cur, clImgWeight, clImgThresh, clImgOffset, clImgCount,
                                     clImgDstCount, (float2)(xScale, yScale), st, bx, by);
  storeBlockU16(out, clBufDstY, by * dstride + bx, dstride, clImgDstBlendY, bx, by);
}

// ---- Buffer formulation ------------------------------------------------------------------
//
// A plane is its storage: 8-bit or 16-bit normalised samples (`u16`), or 32-bit floats, row
// after row `pitch` elements apart. The software samplers follow the OpenCL C rules for
// normalised reads (a sample c reads as c * (1 / 255) or c * (1 / 65535)), writes (saturate,
// scale, round to nearest even), clamp-to-edge and mirrored-repeat addressing and bilinear
// filtering, evaluated without multiply-add contraction in the order the rules state, so that
// they give what the image reads of a CPU driver give, bit for bit. Each kernel handles eight
// neighbouring pixels (or map cells) of one row as one float8; the last item of a row
// repeats its last pixel in the lanes beyond the row and stores only the lanes inside.

#undef TNR_FABS
#undef TNR_ROUND
#undef TNR_RINT
#undef TNR_MIN1
#undef TNR_FMIN
#undef TNR_FMAX
#undef TNR_SELECT
// Compiler built-ins where the compiler has them, instead of calls into the driver's library
// (a CPU driver's floor, rint, fmin and conversions are calls): the same IEEE operations.
#if defined(__has_builtin)
#if __has_builtin(__builtin_elementwise_min) && __has_builtin(__builtin_elementwise_max) && \
    __has_builtin(__builtin_elementwise_abs) && __has_builtin(__builtin_elementwise_floor) && \
    __has_builtin(__builtin_elementwise_trunc) && __has_builtin(__builtin_elementwise_roundeven) && \
    __has_builtin(__builtin_convertvector)
#define TNR_ELEMENTWISE_BUILTINS 1
#endif
#endif
#ifdef TNR_ELEMENTWISE_BUILTINS
#define tnrFMin(a, b) __builtin_elementwise_min(a, b)
#define tnrFMax(a, b) __builtin_elementwise_max(a, b)
#define tnrIMin(a, b) __builtin_elementwise_min(a, b)
#define tnrIMax(a, b) __builtin_elementwise_max(a, b)
#define tnrFabs(x) __builtin_elementwise_abs(x)
#define tnrFloor(x) __builtin_elementwise_floor(x)
#define tnrTrunc(x) __builtin_elementwise_trunc(x)
#define tnrRint(x) __builtin_elementwise_roundeven(x)
#define TNR_CONVERT(x, T) __builtin_convertvector(x, T)
#else
#define tnrFMin(a, b) fmin(a, b)
#define tnrFMax(a, b) fmax(a, b)
#define tnrIMin(a, b) min(a, b)
#define tnrIMax(a, b) max(a, b)
#define tnrFabs(x) fabs(x)
#define tnrFloor(x) floor(x)
#define tnrTrunc(x) trunc(x)
#define tnrRint(x) rint(x)
#define TNR_CONVERT(x, T) convert_##T(x)
#endif
#define TNR_FABS(x) tnrFabs(x)
#define TNR_ROUND(x) tnrRoundHalfAway8(x)
#define TNR_RINT(x) tnrRint(x)
#define TNR_MIN1(x) tnrFMin(x, (float8)(1.0f))
#define TNR_FMIN(a, b) tnrFMin((float8)(a), (float8)(b))
#define TNR_FMAX(a, b) tnrFMax((float8)(a), (float8)(b))
#define TNR_SELECT(c, a, b) ((c) ? (float8)(a) : (float8)(b))

// round(): the integer part, plus one step away from zero when the fraction reaches a half
// (the fraction x - trunc(x) is exact).
TNR_INLINE float8 tnrRoundHalfAway8(float8 x) {
  const float8 t = tnrTrunc(x);
  const float8 d = x - t;
  return t + (d >= 0.5f ? (float8)(1.0f) : (float8)(0.0f)) - (d <= -0.5f ? (float8)(1.0f) : (float8)(0.0f));
}

typedef struct {
  __global const uchar* data;
  int pitch;  // elements per row
  int width, height;
} TnrPlane;

TNR_INLINE TnrPlane tnrPlane(__global const void* data, int pitch, int width, int height) {
  TnrPlane p = {(__global const uchar*)data, pitch, width, height};
  return p;
}

#define TNR_LANES ((int8)(0, 1, 2, 3, 4, 5, 6, 7))

// Plane storage kinds (the `u16` argument of the samplers and writes): 16-bit or 8-bit
// normalised samples, floats, or signed 16-bit normalised samples.
#define TNR_U16 1
#define TNR_U8 0
#define TNR_F32 (-1)
#define TNR_S16 2

// Element i of a plane, normalised.
TNR_INLINE float tnrTexel(TnrPlane p, int i, int u16) {
  if (u16 == TNR_S16) return tnrFMax((float)((__global const short*)p.data)[i] * (1.0f / 32767), -1.0f);
  if (u16 > 0) return (float)((__global const ushort*)p.data)[i] * (1.0f / 65535);
  if (u16 == 0) return (float)p.data[i] * (1.0f / 255);
  return ((__global const float*)p.data)[i];
}
// Elements i to i + 7 of a plane, normalised as tnrTexel does each.
TNR_INLINE float8 tnrTexels8(TnrPlane p, int i, int u16) {
  if (u16 == TNR_S16) {
    const float8 v = TNR_CONVERT(vload8(0, (__global const short*)p.data + i), float8);
    return tnrFMax(v * (1.0f / 32767), (float8)(-1.0f));
  }
  if (u16 > 0) return TNR_CONVERT(vload8(0, (__global const ushort*)p.data + i), float8) * (1.0f / 65535);
  if (u16 == 0) return TNR_CONVERT(vload8(0, p.data + i), float8) * (1.0f / 255);
  return vload8(0, (__global const float*)p.data + i);
}
// Eight elements by index: one vector load where the indices are consecutive (the inside of a
// row, a neighbourhood without mirrored or clamped lanes), one load per lane otherwise.
TNR_INLINE int tnrConsecutive8(int8 i) {
  const int8 d = i - (i.s0 + TNR_LANES);
  const int4 d4 = d.lo | d.hi;
  const int2 d2 = d4.lo | d4.hi;
  return (d2.x | d2.y) == 0;
}
TNR_INLINE float8 tnrGather8(TnrPlane p, int8 i, int u16) {
  if (tnrConsecutive8(i)) return tnrTexels8(p, i.s0, u16);
  return (float8)(tnrTexel(p, i.s0, u16), tnrTexel(p, i.s1, u16), tnrTexel(p, i.s2, u16), tnrTexel(p, i.s3, u16),
                  tnrTexel(p, i.s4, u16), tnrTexel(p, i.s5, u16), tnrTexel(p, i.s6, u16), tnrTexel(p, i.s7, u16));
}

// The two neighbour indices and the weight of the second along one axis of a linear read, as
// the rules for linear filtering give them (the weight being the fract() of the position).
typedef struct {
  int8 i0, i1;
  float8 a;
} TnrAxis8;

TNR_INLINE TnrAxis8 tnrAxisFromPixels8(float8 u, int n) {
#pragma OPENCL FP_CONTRACT OFF
  TnrAxis8 r;
  const float8 f = tnrFloor(u);
  // fract(): the fraction stays below 1 (a point a hair below a pixel centre weighs the next
  // pixel 0x1.fffffep-1, not 1).
  r.a = tnrFMin(u - f, (float8)(0x1.fffffep-1f));
  const int8 i = TNR_CONVERT(f, int8);
  r.i0 = tnrIMin(tnrIMax(i, (int8)(0)), (int8)(n - 1));
  r.i1 = tnrIMin(tnrIMax(i + 1, (int8)(0)), (int8)(n - 1));
  return r;
}

// Clamp to edge, coordinates in pixels.
TNR_INLINE TnrAxis8 tnrAxisClamp8(float8 x, int n) {
#pragma OPENCL FP_CONTRACT OFF
  return tnrAxisFromPixels8(x - 0.5f, n);
}

// Mirrored repeat, normalised coordinates.
TNR_INLINE TnrAxis8 tnrAxisMirror8(float8 s, int n) {
#pragma OPENCL FP_CONTRACT OFF
  float8 m = 2.0f * tnrRint(0.5f * s);
  m = tnrFabs(s - m);
  const float8 u = m * (float)n;
  return tnrAxisFromPixels8(u - 0.5f, n);
}

// The pixel of a nearest read in mirrored repeat, normalised coordinates.
TNR_INLINE int8 tnrNearestMirror8(float8 s, int n) {
#pragma OPENCL FP_CONTRACT OFF
  float8 m = 2.0f * tnrRint(0.5f * s);
  m = tnrFabs(s - m);
  return tnrIMin(TNR_CONVERT(tnrFloor(m * (float)n), int8), (int8)(n - 1));
}

// Bilinear read from the resolved axes.
TNR_INLINE float8 tnrBilinear8(TnrPlane p, TnrAxis8 x, TnrAxis8 y, int u16) {
#pragma OPENCL FP_CONTRACT OFF
  const int8 r0 = y.i0 * p.pitch, r1 = y.i1 * p.pitch;
  const float8 t00 = tnrGather8(p, r0 + x.i0, u16), t10 = tnrGather8(p, r0 + x.i1, u16);
  const float8 t01 = tnrGather8(p, r1 + x.i0, u16), t11 = tnrGather8(p, r1 + x.i1, u16);
  const float8 a = x.a, b = y.a;
  return (1.0f - a) * (1.0f - b) * t00 + a * (1.0f - b) * t10 + (1.0f - a) * b * t01 + a * b * t11;
}

// The image reads of the image formulation, eight points at a time: samplerTML (normalised,
// mirrored repeat, linear), samplerFEL (pixels, clamp to edge, linear), samplerFEN at pixel
// positions inside the plane.
TNR_INLINE float8 tnrReadTML8(TnrPlane p, float8 s, float8 t, int u16) {
  return tnrBilinear8(p, tnrAxisMirror8(s, p.width), tnrAxisMirror8(t, p.height), u16);
}
TNR_INLINE float8 tnrReadFEL8(TnrPlane p, float8 x, float8 y, int u16) {
  return tnrBilinear8(p, tnrAxisClamp8(x, p.width), tnrAxisClamp8(y, p.height), u16);
}
TNR_INLINE float8 tnrReadFEN8(TnrPlane p, int8 x, int y, int u16) { return tnrGather8(p, y * p.pitch + x, u16); }

// Lanes x0 + 0 ... x0 + 7 of a row with n of them inside: the lanes beyond repeat the last.
TNR_INLINE int8 tnrLaneColumns(int x0, int n) { return tnrIMin(x0 + TNR_LANES, (int8)(x0 + n - 1)); }

// Eight frame samples from index i on (n inside), normalised by 255 or 65535.
TNR_INLINE float8 tnrLoadSamples8(__global const void* p, int i, int n, int u16) {
  if (n == 8) {
    if (u16) return TNR_CONVERT(vload8(0, (__global const ushort*)p + i), float8) / 65535.0f;
    return TNR_CONVERT(vload8(0, (__global const uchar*)p + i), float8) / 255.0f;
  }
  const int8 k = i + tnrIMin(TNR_LANES, (int8)(n - 1));
  float8 v;
  if (u16) {
    __global const ushort* s = (__global const ushort*)p;
    v = (float8)(s[k.s0], s[k.s1], s[k.s2], s[k.s3], s[k.s4], s[k.s5], s[k.s6], s[k.s7]);
    return v / 65535.0f;
  }
  __global const uchar* s = (__global const uchar*)p;
  v = (float8)(s[k.s0], s[k.s1], s[k.s2], s[k.s3], s[k.s4], s[k.s5], s[k.s6], s[k.s7]);
  return v / 255.0f;
}

// Eight samples at element alignment: a CPU driver's vstore8 stores them one at a time, a
// store through these types is one unaligned vector store.
typedef uchar8 TnrUnalignedUchar8 __attribute__((aligned(1)));
typedef ushort8 TnrUnalignedUshort8 __attribute__((aligned(2)));
typedef short8 TnrUnalignedShort8 __attribute__((aligned(2)));

// Stores the first n of eight integer levels (already in range) from index i on; U the type of
// eight of them at element alignment.
#define TNR_STORE_LANES(T, U, levels, p, i, n)                      \
  do {                                                              \
    const T##8 v_ = TNR_CONVERT(levels, T##8);                      \
    __global T* d_ = (__global T*)(p) + (i);                        \
    if ((n) == 8) {                                                 \
      *(__global U*)d_ = v_;                                        \
    } else {                                                        \
      const T l_[8] = {v_.s0, v_.s1, v_.s2, v_.s3, v_.s4, v_.s5, v_.s6, v_.s7}; \
      for (int k_ = 0; k_ < (n); ++k_) d_[k_] = l_[k_];             \
    }                                                               \
  } while (0)
TNR_INLINE void tnrStoreLevels8(float8 levels, __global void* p, int i, int n, int u16) {
  if (u16 == TNR_S16) {
    TNR_STORE_LANES(short, TnrUnalignedShort8, levels, p, i, n);
  } else if (u16) {
    TNR_STORE_LANES(ushort, TnrUnalignedUshort8, levels, p, i, n);
  } else {
    TNR_STORE_LANES(uchar, TnrUnalignedUchar8, levels, p, i, n);
  }
}

TNR_INLINE float8 tnrClampLevels(float8 v, float maxLevel) {
  return tnrFMin(tnrFMax(v, (float8)(0.0f)), (float8)(maxLevel));
}

// The levels an unsigned normalised plane write stores for v: saturate, scale, round to
// nearest even.
TNR_INLINE float8 tnrPlaneLevels8(float8 v, int u16) {
  const float maxLevel = u16 ? 65535.0f : 255.0f;
  return tnrRint(tnrClampLevels(v * maxLevel, maxLevel));
}

// A normalised plane write. Returns the stored levels.
TNR_INLINE float8 tnrWritePlane8(float8 v, __global void* p, int i, int n, int u16) {
  if (u16 == TNR_S16) {
    // Signed: scale, round to nearest even, saturate to the 16-bit range.
    const float8 l = tnrFMin(tnrFMax(tnrRint(v * 32767.0f), (float8)(-32768.0f)), (float8)(32767.0f));
    tnrStoreLevels8(l, p, i, n, u16);
    return l;
  }
  const float8 l = tnrPlaneLevels8(v, u16);
  tnrStoreLevels8(l, p, i, n, u16);
  return l;
}

// A frame-sample store: scale, round halves away from zero, saturate.
TNR_INLINE void tnrStoreSamples8(float8 v, __global void* p, int i, int n, int u16) {
  const float maxLevel = u16 ? 65535.0f : 255.0f;
  tnrStoreLevels8(tnrClampLevels(TNR_SAMPLE_LEVEL(v, maxLevel), maxLevel), p, i, n, u16);
}

// The final blend of one row segment from the normalised current samples c, blend values b,
// differences w and thresholds t (as the planes read back): the destination samples and the
// unrounded outputs into the blend plane.
TNR_INLINE void tnrBlendStore8(float8 c, float8 b, float8 w, float8 t, __global void* dst, int dstride,
                               __global void* blend, int blendPitch, int x0, int y, int n, int u16) {
  const float8 k = TNR_CURRENT_WEIGHT(w, t);
  const float8 out = TNR_FINAL_BLEND(c, b, k);
  tnrStoreSamples8(out, dst, y * dstride + x0, n, u16);
  tnrWritePlane8(out, blend, y * blendPitch + x0, n, u16);
}

// Items per row of a kernel that handles `width` pixels eight at a time, and the pixels of
// item gx inside the row.
TNR_INLINE int tnrLanesInside(int gx, int width) { return min(8, width - 8 * gx); }

// Floats i to i + 3 of a plane, each twice: the vectors of four blocks for their eight pixels.
TNR_INLINE float8 tnrBlockPairs8(TnrPlane p, int i) {
  const float4 f = vload4(0, (__global const float*)p.data + i);
  return (float8)(f.s0, f.s0, f.s1, f.s1, f.s2, f.s2, f.s3, f.s3);
}

// One row segment of the warp: pixel x uses the flow vector of its block (x / 2, y / 2) and the
// block's sampling point as the image kernels do. The warped previous values and the current
// samples, normalised.
typedef struct {
  float8 pre, cur;
} TnrWarp8;

TNR_INLINE TnrWarp8 warpRow8(TnrPlane pre, __global const void* cur, int sstride, TnrPlane flowX, TnrPlane flowY,
                             float xCoordScale, float yCoordScale, int x0, int y, int n, int u16) {
  const int8 x = tnrLaneColumns(x0, n);
  const int8 g = x >> 1;
  const int gy = y >> 1;
  float8 fx, fy;
  if (n == 8) {
    // Four blocks, two lanes each (x0 is even): one vector load per flow plane.
    fx = tnrBlockPairs8(flowX, gy * flowX.pitch + g.s0);
    fy = tnrBlockPairs8(flowY, gy * flowY.pitch + g.s0);
  } else {
    fx = tnrReadFEN8(flowX, g, gy, TNR_F32);
    fy = tnrReadFEN8(flowY, g, gy, TNR_F32);
  }
  const float8 sx = TNR_WARP_ORIGIN(TNR_CONVERT(g << 1, float8), fx);
  const float8 sy = TNR_WARP_ORIGIN((float)(gy << 1), fy);
  const float8 u = TNR_WARP_COORD(sx, TNR_CONVERT(x & 1, float8), xCoordScale);
  const float8 v = TNR_WARP_COORD(sy, (float)(y & 1), yCoordScale);
  TnrWarp8 r;
  r.pre = tnrReadTML8(pre, u, v, u16);
  r.cur = tnrLoadSamples8(cur, y * sstride + x0, n, u16);
  return r;
}

// The warp's row segment with the global blend and the difference into their planes. Returns
// the difference levels stored.
TNR_INLINE float8 warpBlendDiffRow(TnrPlane pre, __global const void* cur, int sstride, TnrPlane flowX,
                             TnrPlane flowY, __global void* dst, int dstPitch, __global void* weight,
                             int weightPitch, float blendGlobalRatio, float xCoordScale, float yCoordScale,
                             int x0, int y, int n, int u16) {
  const TnrWarp8 r = warpRow8(pre, cur, sstride, flowX, flowY, xCoordScale, yCoordScale, x0, y, n, u16);
  tnrWritePlane8(TNR_GLOBAL_BLEND(r.pre, r.cur, blendGlobalRatio), dst, y * dstPitch + x0, n, u16);
  return tnrWritePlane8(TNR_ABS_DIFF(r.pre, r.cur), weight, y * weightPitch + x0, n, u16);
}

// Arguments 0 to 11 as the image kernel's, the planes as buffers, then each plane's pitch
// (elements) and the previous result's size. Global size: (items of 2 * xDims pixels, 2 * yDims).
#define TNR_WARP_BUF_KERNEL(NAME, T, U16)                                                                   \
  __kernel void NAME(__global const T* clBufPreY, __global const T* clBufCurY, __global const float* clBufFlowX, \
                     __global const float* clBufFlowY, __global T* clBufDstY, __global T* clBufWeight,          \
                     float blendGlobalRatio, float xCoordScale, float yCoordScale, int sstride, int xDims,     \
                     int yDims, int prePitch, int preWidth, int preHeight, int flowPitch, int dstPitch,        \
                     int weightPitch) {                                                                        \
    const int gx = get_global_id(0), y = get_global_id(1);                                                    \
    const int n = tnrLanesInside(gx, 2 * xDims);                                                              \
    if (n <= 0 || y >= 2 * yDims) return;                                                                     \
    warpBlendDiffRow(tnrPlane(clBufPreY, prePitch, preWidth, preHeight), clBufCurY, sstride,                   \
                     tnrPlane(clBufFlowX, flowPitch, xDims, yDims), tnrPlane(clBufFlowY, flowPitch, xDims, yDims), \
                     clBufDstY, dstPitch, clBufWeight, weightPitch, blendGlobalRatio, xCoordScale, yCoordScale, \
                     8 * gx, y, n, U16);                                                                       \
  }
TNR_WARP_BUF_KERNEL(_kernel_tnr_warpBlendDiffBuf_u8, uchar, 0)
TNR_WARP_BUF_KERNEL(_kernel_tnr_warpBlendDiffBuf_u16, ushort, 1)

// The sum of the 8-bit difference levels diffSum adds for eight normalised differences, the
// lanes from `from` to `to` only.
TNR_INLINE uint tnrDiffLevelSum8(float8 w, int from, int to) {
  const uint8 l = TNR_CONVERT(TNR_DIFF_LEVEL(w), uint8);
  const uint8 in = TNR_LANES >= from && TNR_LANES < to ? l : (uint8)(0);
  const uint4 s4 = in.lo + in.hi;
  const uint2 s2 = s4.lo + s4.hi;
  return s2.x + s2.y;
}

// Work-items per work-group of the summing kernels at most (the launcher's 32 x 4).
#define TNR_SUM_GROUP_ITEMS 128

// One work-item of the warp with the difference sum (pixels x0 to x0 + 7 of row y): the warp's
// planes, the sum of the item's difference levels into its work-group's part and each
// work-group's part added once. With `cut`, the cut-off blend of weightBlendBuf (threshold
// `skip`) follows at each pixel, on the global blend and the difference as their planes would
// read them back: the destination samples into `out` and the blend output into the warp's
// blend plane `dst`, which the global blend itself is not written to. No work-item returns
// early: all reach the barrier.
TNR_INLINE void warpSumItem(TnrPlane pre, __global const void* cur, int sstride, TnrPlane flowX, TnrPlane flowY,
                            __global void* dst, int dstPitch, __global void* weight, int weightPitch,
                            float blendGlobalRatio, float xCoordScale, float yCoordScale, int xDims, int yDims,
                            __global uint* sum, int sumWidth, int sumHeight, __local uint* parts, int cut,
                            __global void* out, int dstride, float skip, int u16) {
  const int gx = get_global_id(0), y = get_global_id(1);
  const int x0 = 8 * gx;
  const int n = y < 2 * yDims ? max(tnrLanesInside(gx, 2 * xDims), 0) : 0;
  const int m = y < sumHeight ? clamp(sumWidth - x0, 0, 8) : 0;
  // The stored levels read back as tnrTexels8 normalises them.
  const float norm = u16 ? 1.0f / 65535 : 1.0f / 255;
  uint part = 0;
  if (n > 0) {
    float8 stored;
    if (cut) {
      const TnrWarp8 r = warpRow8(pre, cur, sstride, flowX, flowY, xCoordScale, yCoordScale, x0, y, n, u16);
      stored = tnrWritePlane8(TNR_ABS_DIFF(r.pre, r.cur), weight, y * weightPitch + x0, n, u16);
      const float8 b = tnrPlaneLevels8(TNR_GLOBAL_BLEND(r.pre, r.cur, blendGlobalRatio), u16) * norm;
      tnrBlendStore8(r.cur, b, stored * norm, (float8)(skip), out, dstride, dst, dstPitch, x0, y, n, u16);
    } else {
      stored = warpBlendDiffRow(pre, cur, sstride, flowX, flowY, dst, dstPitch, weight, weightPitch, blendGlobalRatio,
                                xCoordScale, yCoordScale, x0, y, n, u16);
    }
    part = tnrDiffLevelSum8(stored * norm, 0, min(n, m));
  }
  if (m > n) {
    const TnrPlane w = tnrPlane(weight, weightPitch, sumWidth, sumHeight);
    part += tnrDiffLevelSum8(tnrReadFEN8(w, tnrLaneColumns(x0, m), y, u16), n, m);
  }
  const int lid = get_local_id(1) * get_local_size(0) + get_local_id(0);
  parts[lid] = part;
  barrier(CLK_LOCAL_MEM_FENCE);
  if (lid == 0) {
    uint groupSum = 0;
    for (int i = 0; i < (int)(get_local_size(0) * get_local_size(1)); ++i) groupSum += parts[i];
    atomic_add(sum, groupSum);
  }
}

// warpBlendDiffBuf and diffSumBuf in one launch: the arguments of warpBlendDiffBuf, then the
// sum and the size of the difference plane it covers (sumWidth x sumHeight pixels, at least the
// warped part; the part beyond it is read as it stands). Each work-group adds its levels once.
// Global size: (items of max(2 * xDims, sumWidth) pixels, max(2 * yDims, sumHeight)), work-groups
// of at most TNR_SUM_GROUP_ITEMS items.
#define TNR_WARP_SUM_BUF_ARGS(T)                                                                                 __global const T *clBufPreY, __global const T *clBufCurY, __global const float *clBufFlowX,                        __global const float *clBufFlowY, __global T *clBufDstY, __global T *clBufWeight, float blendGlobalRatio,       float xCoordScale, float yCoordScale, int sstride, int xDims, int yDims, int prePitch, int preWidth,           int preHeight, int flowPitch, int dstPitch, int weightPitch, __global uint *clBufGlobalDiffSum,                int sumWidth, int sumHeight
#define TNR_WARP_SUM_BUF_ITEM(CUT, OUT, DSTRIDE, SKIP, U16)                                                        __local uint parts[TNR_SUM_GROUP_ITEMS];                                                                       warpSumItem(tnrPlane(clBufPreY, prePitch, preWidth, preHeight), clBufCurY, sstride,                                        tnrPlane(clBufFlowX, flowPitch, xDims, yDims), tnrPlane(clBufFlowY, flowPitch, xDims, yDims),                  clBufDstY, dstPitch, clBufWeight, weightPitch, blendGlobalRatio, xCoordScale, yCoordScale, xDims,               yDims, clBufGlobalDiffSum, sumWidth, sumHeight, parts, CUT, OUT, DSTRIDE, SKIP, U16)
#define TNR_WARP_SUM_BUF_KERNEL(NAME, T, U16) \
  __kernel void NAME(TNR_WARP_SUM_BUF_ARGS(T)) { TNR_WARP_SUM_BUF_ITEM(0, (__global void*)0, 0, 0.0f, U16); }
TNR_WARP_SUM_BUF_KERNEL(_kernel_tnr_warpBlendDiffSumBuf_u8, uchar, 0)
TNR_WARP_SUM_BUF_KERNEL(_kernel_tnr_warpBlendDiffSumBuf_u16, ushort, 1)

// The specified mode's cut-off branch in one launch: _kernel_tnr_warpCutBlendBuf_u8 / _u16 give what warpBlendDiffSumBuf followed by weightBlendBuf
// gives, in one launch: the warp, the difference plane and the global difference sum, and at
// each pixel the cut-off blend into the destination luma and the blend plane (which ends up
// holding the blend output, as weightBlendBuf leaves it). For a frame that the host expects to
// take the cut-off branch; the host reads the sum afterwards, and when it says threshold map the
// previous result, which the launch only reads, is warped again. Arguments: those of
// warpBlendDiffSumBuf (the blend plane as clBufDstY), then the destination luma, the cut-off
// threshold (normalised) and the destination's row step. Global size and work-groups as
// warpBlendDiffSumBuf's.
#define TNR_WARP_CUT_BUF_KERNEL(NAME, T, U16)                                                       \
  __kernel void NAME(TNR_WARP_SUM_BUF_ARGS(T), __global T* clBufOutY, float blendSkipCutOffValue, \
                     int dstride) {                                                               \
    TNR_WARP_SUM_BUF_ITEM(1, clBufOutY, dstride, blendSkipCutOffValue, U16);                       \
  }
TNR_WARP_CUT_BUF_KERNEL(_kernel_tnr_warpCutBlendBuf_u8, uchar, 0)
TNR_WARP_CUT_BUF_KERNEL(_kernel_tnr_warpCutBlendBuf_u16, ushort, 1)

// One row of the difference image per work-item: the row's sum, added atomically (an integer
// sum, the same in any order). Global size (1, 2 * yDims).
#define TNR_DIFF_SUM_BUF_KERNEL(NAME, T, U16)                                                              \
  __kernel void NAME(__global const T* clBufWeight, __global uint* clBufGlobalDiffSum, int xDims, int yDims, \
                     int weightPitch) {                                                                       \
    const int y = get_global_id(1);                                                                          \
    if (get_global_id(0) != 0 || y >= 2 * yDims) return;                                                     \
    const TnrPlane w = tnrPlane(clBufWeight, weightPitch, 2 * xDims, 2 * yDims);                             \
    uint8 sum = 0;                                                                                           \
    for (int x0 = 0; x0 < 2 * xDims; x0 += 8) {                                                              \
      const int n = min(8, 2 * xDims - x0);                                                                  \
      const float8 level = TNR_DIFF_LEVEL(tnrReadFEN8(w, x0 + TNR_LANES, y, U16));                           \
      const uint8 l = TNR_CONVERT(level, uint8);                                                 \
      sum += n == 8 ? l : (TNR_LANES < n ? l : (uint8)(0));                                                  \
    }                                                                                                        \
    const uint4 s4 = sum.lo + sum.hi;                                                                        \
    const uint2 s2 = s4.lo + s4.hi;                                                                          \
    atomic_add(clBufGlobalDiffSum, s2.x + s2.y);                                                             \
  }
TNR_DIFF_SUM_BUF_KERNEL(_kernel_tnr_diffSumBuf_u8, uchar, 0)
TNR_DIFF_SUM_BUF_KERNEL(_kernel_tnr_diffSumBuf_u16, ushort, 1)

// Arguments 0 to 8 as the image kernel's, then the pitches and the difference image's size.
// Global size: (items of xDims cells, yDims).
#define TNR_RESIZE_SELECT_BUF_KERNEL(NAME, T, U16)                                                          \
  __kernel void NAME(__global const T* clBufWeight, __global T* clBufThresh, float diffPixelThreshValue,      \
                     float blendMinCutOffValue, float blendMaxCutOffValue, float xScale, float yScale,        \
                     int xDims, int yDims, int weightPitch, int weightWidth, int weightHeight, int threshPitch) { \
    const int gx = get_global_id(0), gy = get_global_id(1);                                                  \
    const int n = tnrLanesInside(gx, xDims);                                                                 \
    if (n <= 0 || gy >= yDims) return;                                                                       \
    const int8 x = tnrLaneColumns(8 * gx, n);                                                                \
    const float8 weight = tnrReadFEL8(tnrPlane(clBufWeight, weightPitch, weightWidth, weightHeight),         \
                                      TNR_CELL_CENTRE(TNR_CONVERT(x, float8), xScale),           \
                                      (float8)(TNR_CELL_CENTRE((float)gy, yScale)), U16);                    \
    const float8 t = TNR_SELECT_THRESHOLD(weight, diffPixelThreshValue, (float8)(blendMinCutOffValue),       \
                                          (float8)(blendMaxCutOffValue));                                    \
    tnrWritePlane8(t, clBufThresh, gy * threshPitch + 8 * gx, n, U16);                                       \
  }
TNR_RESIZE_SELECT_BUF_KERNEL(_kernel_tnr_resizeSelectBuf_u8, uchar, 0)
TNR_RESIZE_SELECT_BUF_KERNEL(_kernel_tnr_resizeSelectBuf_u16, ushort, 1)

// Arguments 0 to 5 as the image kernel's, then the pitches and the source's size. Global size: (items of xDims
// cells, yDims).
#define TNR_BOX9X9_BUF_KERNEL(NAME, T, U16)                                                                 \
  __kernel void NAME(__global const T* clBufSrc, __global T* clBufDst, float xCoordScale, float yCoordScale, \
                     int xDims, int yDims, int srcPitch, int srcWidth, int srcHeight, int dstPitch) {        \
    const int gx = get_global_id(0), gy = get_global_id(1);                                                  \
    const int n = tnrLanesInside(gx, xDims);                                                                 \
    if (n <= 0 || gy >= yDims) return;                                                                       \
    const TnrPlane src = tnrPlane(clBufSrc, srcPitch, srcWidth, srcHeight);                                  \
    const float8 cx = TNR_CONVERT(tnrLaneColumns(8 * gx, n), float8) + 0.5f;                     \
    const float cy = (float)gy + 0.5f;                                                                       \
    const int u16 = U16;                                                                                     \
    float8 mean;                                                                                             \
    TNR_BOX9X9(float8, TNR_BOX_READ_BUF, mean);                                                              \
    tnrWritePlane8(mean, clBufDst, gy * dstPitch + 8 * gx, n, U16);                                          \
  }
#define TNR_BOX_READ_BUF(ox, oy) \
  tnrReadTML8(src, (cx + (ox)) * xCoordScale, (float8)((cy + (oy)) * yCoordScale), u16)
TNR_BOX9X9_BUF_KERNEL(_kernel_tnr_box9x9Buf_u8, uchar, 0)
TNR_BOX9X9_BUF_KERNEL(_kernel_tnr_box9x9Buf_u16, ushort, 1)

// One row segment of a final blend with thresholds t: the destination samples and, in place,
// the unrounded outputs in the blend plane.
TNR_INLINE void blendRow(__global const void* cur, int sstride, __global void* blend, int blendPitch, TnrPlane weight,
                     float8 t, __global void* dst, int dstride, int x0, int y, int n, int u16) {
  const int8 x = tnrLaneColumns(x0, n);
  const float8 w = tnrReadFEN8(weight, x, y, u16);
  const float8 b = tnrReadFEN8(tnrPlane(blend, blendPitch, 0, 0), x, y, u16);
  const float8 c = tnrLoadSamples8(cur, y * sstride + x0, n, u16);
  tnrBlendStore8(c, b, w, t, dst, dstride, blend, blendPitch, x0, y, n, u16);
}

// Arguments as the image kernel's with the blend plane once (read and written in place), then
// the pitches and the map's size. Global size: (items of 2 * xDims pixels, 2 * yDims).
#define TNR_THRESH_BLEND_BUF_KERNEL(NAME, T, U16)                                                            \
  __kernel void NAME(__global const T* clBufCurY, __global T* clBufBlendY, __global const T* clBufWeight,      \
                     __global const T* clBufThresh, __global T* clBufDstY, float xScale, float yScale,         \
                     int sstride, int dstride, int xDims, int yDims, int blendPitch, int weightPitch,          \
                     int threshPitch, int threshWidth, int threshHeight) {                                     \
    const int gx = get_global_id(0), y = get_global_id(1);                                                    \
    const int n = tnrLanesInside(gx, 2 * xDims);                                                              \
    if (n <= 0 || y >= 2 * yDims) return;                                                                     \
    const int8 x = tnrLaneColumns(8 * gx, n);                                                                 \
    const float8 t = tnrReadFEL8(tnrPlane(clBufThresh, threshPitch, threshWidth, threshHeight),               \
                                 TNR_CELL_CENTRE(TNR_CONVERT(x, float8), xScale),                 \
                                 (float8)(TNR_CELL_CENTRE((float)y, yScale)), U16);                           \
    blendRow(clBufCurY, sstride, clBufBlendY, blendPitch, tnrPlane(clBufWeight, weightPitch, 0, 0), t,         \
             clBufDstY, dstride, 8 * gx, y, n, U16);                                                          \
  }
TNR_THRESH_BLEND_BUF_KERNEL(_kernel_tnr_threshBlendBuf_u8, uchar, 0)
TNR_THRESH_BLEND_BUF_KERNEL(_kernel_tnr_threshBlendBuf_u16, ushort, 1)

#define TNR_WEIGHT_BLEND_BUF_KERNEL(NAME, T, U16)                                                            \
  __kernel void NAME(__global const T* clBufCurY, __global T* clBufBlendY, __global const T* clBufWeight,      \
                     __global T* clBufDstY, float blendSkipCutOffValue, int sstride, int dstride, int xDims,   \
                     int yDims, int blendPitch, int weightPitch) {                                             \
    const int gx = get_global_id(0), y = get_global_id(1);                                                    \
    const int n = tnrLanesInside(gx, 2 * xDims);                                                              \
    if (n <= 0 || y >= 2 * yDims) return;                                                                     \
    blendRow(clBufCurY, sstride, clBufBlendY, blendPitch, tnrPlane(clBufWeight, weightPitch, 0, 0),            \
             (float8)(blendSkipCutOffValue), clBufDstY, dstride, 8 * gx, y, n, U16);                          \
  }
TNR_WEIGHT_BLEND_BUF_KERNEL(_kernel_tnr_weightBlendBuf_u8, uchar, 0)
TNR_WEIGHT_BLEND_BUF_KERNEL(_kernel_tnr_weightBlendBuf_u16, ushort, 1)

// ---- Noise-adaptive mode, buffer formulation ------------------------------------------------
//
// The planes as the image kernels of the mode describe them: the difference and the brightness
// change signed 16-bit (TNR_S16), the frame counts 16-bit, the rest in the sample mode's storage.

// Elements i to i + 3 of a plane, normalised as tnrTexel does each.
TNR_INLINE float4 tnrTexels4(TnrPlane p, int i, int u16) {
  if (u16 == TNR_S16) {
    const float4 v = TNR_CONVERT(vload4(0, (__global const short*)p.data + i), float4);
    return tnrFMax(v * (1.0f / 32767), (float4)(-1.0f));
  }
  if (u16 > 0) return TNR_CONVERT(vload4(0, (__global const ushort*)p.data + i), float4) * (1.0f / 65535);
  if (u16 == 0) return TNR_CONVERT(vload4(0, p.data + i), float4) * (1.0f / 255);
  return vload4(0, (__global const float*)p.data + i);
}

// The bilinear weighting of tnrBilinear8: texels t00 (x0, y0), t10 (x1, y0), t01 and t11, weights
// a of x1 and b of y1.
TNR_INLINE float8 tnrBilinearMix8(float8 a, float8 b, float8 t00, float8 t10, float8 t01, float8 t11) {
#pragma OPENCL FP_CONTRACT OFF
  return (1.0f - a) * (1.0f - b) * t00 + a * (1.0f - b) * t10 + (1.0f - a) * b * t01 + a * b * t11;
}

// Lane k of eight of a, per lane (k in 0 to 3).
TNR_INLINE float8 tnrPick8(float4 a, int8 k) {
  float8 v = (float8)(a.s0);
  v = k == 1 ? (float8)(a.s1) : v;
  v = k == 2 ? (float8)(a.s2) : v;
  return k == 3 ? (float8)(a.s3) : v;
}

// tnrBilinear8 for points of one row (y the same in every lane) whose x increase with the lane:
// where their neighbours lie within four columns of the plane, as on a map read at frame pixels,
// each of the two rows is one 4-element load instead of sixteen single ones.
TNR_INLINE float8 tnrBilinearRow8(TnrPlane p, TnrAxis8 x, TnrAxis8 y, int u16) {
#pragma OPENCL FP_CONTRACT OFF
  const int j = x.i0.s0;
  if (x.i1.s7 - j > 3 || j + 3 >= p.width) return tnrBilinear8(p, x, y, u16);
  const float4 r0 = tnrTexels4(p, y.i0.s0 * p.pitch + j, u16), r1 = tnrTexels4(p, y.i1.s0 * p.pitch + j, u16);
  const int8 k0 = x.i0 - j, k1 = x.i1 - j;
  return tnrBilinearMix8(x.a, y.a, tnrPick8(r0, k0), tnrPick8(r0, k1), tnrPick8(r1, k0), tnrPick8(r1, k1));
}

// The flow vectors of the blocks g (row gy) of a row segment's n pixels: a full segment (x0
// even) covers four blocks, two lanes each, read with one vector load.
TNR_INLINE float8 tnrBlockFlow8(TnrPlane flow, int8 g, int gy, int n) {
  return n == 8 ? tnrBlockPairs8(flow, gy * flow.pitch + g.s0) : tnrReadFEN8(flow, g, gy, TNR_F32);
}

// One row segment of the adaptive warp: pixel x uses its block's flow vector, or the fitted
// motion at its centre where the vector agrees with the fit (a uniform test: mv.s3 > 0 when a
// fit exists).
TNR_INLINE void warpDiffAdaptRow(TnrPlane pre, TnrPlane preCount, __global const void* cur, int sstride, TnrPlane flowX,
                             TnrPlane flowY, __global void* weight, int weightPitch, __global void* dstCount,
                             int dstCountPitch, float xCoordScale, float yCoordScale, float4 mu, float4 mv, int x0,
                             int y, int n, int u16) {
  const int8 x = tnrLaneColumns(x0, n);
  const int8 g = x >> 1;
  const int gy = y >> 1;
  const float8 fx = tnrBlockFlow8(flowX, g, gy, n), fy = tnrBlockFlow8(flowY, g, gy, n);
  const float8 qx = TNR_CONVERT(x, float8), qy = (float8)((float)y);
  float8 mx = 2.0f * fx, my = 2.0f * fy;
  if (mv.s3 > 0.0f) {
    const float8 gxf = TNR_CONVERT(g, float8), gyf = (float8)((float)gy);
    const int8 agrees = TNR_MOTION_DISTANCE2(fx, fy, gxf, gyf, mu, mv) < mu.s3;
    const float8 hx = TNR_HALVED_CENTRE(qx), hy = TNR_HALVED_CENTRE(qy);
    const float8 gu = 2.0f * TNR_AFFINE(mu, hx, hy), gv = 2.0f * TNR_AFFINE(mv, hx, hy);
    mx = agrees ? gu : mx;
    my = agrees ? gv : my;
  }
  const float8 px = TNR_ADAPT_WARP_POINT(qx, mx, xCoordScale);
  const float8 py = TNR_ADAPT_WARP_POINT(qy, my, yCoordScale);
  const float8 p = tnrReadTML8(pre, px, py, u16);
  const float8 c = tnrLoadSamples8(cur, y * sstride + x0, n, u16);
  tnrWritePlane8(p - c, weight, y * weightPitch + x0, n, TNR_S16);
  // The count of the nearest pixel (samplerTMN).
  const int8 i = tnrNearestMirror8(py, preCount.height) * preCount.pitch + tnrNearestMirror8(px, preCount.width);
  tnrWritePlane8(tnrGather8(preCount, i, TNR_U16), dstCount, y * dstCountPitch + x0, n, TNR_U16);
}

// Arguments 0 to 13 as the image kernel's, the planes as buffers, then the pitches (elements)
// and the previous result's size (its count plane has the same). Global size: (items of
// 2 * xDims pixels, 2 * yDims).
#define TNR_WARP_ADAPT_BUF_KERNEL(NAME, T, U16)                                                                   \
  __kernel void NAME(__global const T* clBufPreY, __global const ushort* clBufPreCount, __global const T* clBufCurY, \
                     __global const float* clBufFlowX, __global const float* clBufFlowY, __global short* clBufWeight, \
                     __global ushort* clBufDstCount, float xCoordScale, float yCoordScale, int sstride, int xDims,    \
                     int yDims, float4 mu, float4 mv, int prePitch, int preWidth, int preHeight, int countPitch,      \
                     int flowPitch, int weightPitch, int dstCountPitch) {                                            \
    const int gx = get_global_id(0), y = get_global_id(1);                                                          \
    const int n = tnrLanesInside(gx, 2 * xDims);                                                                    \
    if (n <= 0 || y >= 2 * yDims) return;                                                                           \
    warpDiffAdaptRow(tnrPlane(clBufPreY, prePitch, preWidth, preHeight),                                            \
                     tnrPlane(clBufPreCount, countPitch, preWidth, preHeight), clBufCurY, sstride,                  \
                     tnrPlane(clBufFlowX, flowPitch, xDims, yDims), tnrPlane(clBufFlowY, flowPitch, xDims, yDims),   \
                     clBufWeight, weightPitch, clBufDstCount, dstCountPitch, xCoordScale, yCoordScale, mu, mv,       \
                     8 * gx, y, n, U16);                                                                             \
  }
TNR_WARP_ADAPT_BUF_KERNEL(_kernel_tnr_warpDiffAdaptBuf_u8, uchar, TNR_U8)
TNR_WARP_ADAPT_BUF_KERNEL(_kernel_tnr_warpDiffAdaptBuf_u16, ushort, TNR_U16)

// The eight cells' columns k (ck) of one row of 32 pixels, given as four vectors of eight.
typedef struct {
  float8 c0, c1, c2, c3;
} TnrCellRow8;

TNR_INLINE TnrCellRow8 tnrCellRow8(float8 v0, float8 v1, float8 v2, float8 v3) {
  TnrCellRow8 r;
  r.c0 = (float8)(v0.s04, v1.s04, v2.s04, v3.s04);
  r.c1 = (float8)(v0.s15, v1.s15, v2.s15, v3.s15);
  r.c2 = (float8)(v0.s26, v1.s26, v2.s26, v3.s26);
  r.c3 = (float8)(v0.s37, v1.s37, v2.s37, v3.s37);
  return r;
}

// Item (gx, gy) of _kernel_tnr_cellMeanBuf: cells 8 gx to 8 gx + 7 of cell row gy (n of them
// inside the row) and the statistics of their pixels. It reads the pixels of its cells only.
TNR_INLINE void cellMeanItem(__global const short* clBufWeight, __global short* clBufOffset,
                             __global float2* clBufPartials, int xDims, int weightPitch, int weightWidth,
                             int weightHeight, int offsetPitch, int gx, int gy, int n) {
  const TnrPlane w = tnrPlane(clBufWeight, weightPitch, weightWidth, weightHeight);
  const float8 x = 4.0f * TNR_CONVERT(tnrLaneColumns(8 * gx, n), float8);
  const float8 y = (float8)(4.0f * (float)gy);
  float8 m;
  float8 sum = (float8)(0.0f), squares = (float8)(0.0f);
  if (n == 8 && 32 * (gx + 1) <= weightWidth && 4 * (gy + 1) <= weightHeight) {
    // Eight whole cells: the four reads of each are the linear reads at its 4 x 4 pixels' shared
    // corners, so the item's 32 x 4 pixels are read as vectors once, their lanes picked per read.
    const TnrAxis8 xa = tnrAxisClamp8(x + 1.0f, w.width), xb = tnrAxisClamp8(x + 3.0f, w.width);
    const TnrAxis8 ya = tnrAxisClamp8(y + 1.0f, w.height), yb = tnrAxisClamp8(y + 3.0f, w.height);
    const int i = 4 * gy * w.pitch + 32 * gx;
    TnrCellRow8 rows[4];
    for (int r = 0; r < 4; ++r) {
      const int j = i + r * w.pitch;
      const float8 v0 = tnrTexels8(w, j, TNR_S16), v1 = tnrTexels8(w, j + 8, TNR_S16);
      const float8 v2 = tnrTexels8(w, j + 16, TNR_S16), v3 = tnrTexels8(w, j + 24, TNR_S16);
      tnrAddStats8(v0, &sum, &squares);
      tnrAddStats8(v1, &sum, &squares);
      tnrAddStats8(v2, &sum, &squares);
      tnrAddStats8(v3, &sum, &squares);
      rows[r] = tnrCellRow8(v0, v1, v2, v3);
    }
    m = TNR_CELL_MEAN(tnrBilinearMix8(xa.a, ya.a, rows[0].c0, rows[0].c1, rows[1].c0, rows[1].c1),
                      tnrBilinearMix8(xb.a, ya.a, rows[0].c2, rows[0].c3, rows[1].c2, rows[1].c3),
                      tnrBilinearMix8(xa.a, yb.a, rows[2].c0, rows[2].c1, rows[3].c0, rows[3].c1),
                      tnrBilinearMix8(xb.a, yb.a, rows[2].c2, rows[2].c3, rows[3].c2, rows[3].c3));
  } else {
    m = TNR_CELL_MEAN(tnrReadFEL8(w, x + 1.0f, y + 1.0f, TNR_S16), tnrReadFEL8(w, x + 3.0f, y + 1.0f, TNR_S16),
                      tnrReadFEL8(w, x + 1.0f, y + 3.0f, TNR_S16), tnrReadFEL8(w, x + 3.0f, y + 3.0f, TNR_S16));
    // The pixels of the cells beyond the row count zero.
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        const int8 px = 32 * gx + 8 * c + TNR_LANES;
        const float8 v = tnrReadFEN8(w, tnrIMin(px, (int8)(4 * xDims - 1)), 4 * gy + r, TNR_S16);
        tnrAddStats8(px < 4 * xDims ? v : (float8)(0.0f), &sum, &squares);
      }
    }
  }
  tnrWritePlane8(m, clBufOffset, gy * offsetPitch + 8 * gx, n, TNR_S16);
  clBufPartials[gy * ((xDims + 7) / 8) + gx] = (float2)(tnrLaneTotal8(sum), tnrLaneTotal8(squares));
}

// Arguments 0 to 4 as the image kernel's, then the pitches and the difference's size. Global
// size: (items of xDims cells, yDims).
__kernel void _kernel_tnr_cellMeanBuf(__global const short* clBufWeight, __global short* clBufOffset,
                                      __global float2* clBufPartials, int xDims, int yDims, int weightPitch,
                                      int weightWidth, int weightHeight, int offsetPitch) {
  const int gx = get_global_id(0), gy = get_global_id(1);
  const int n = tnrLanesInside(gx, xDims);
  if (n <= 0 || gy >= yDims) return;
  cellMeanItem(clBufWeight, clBufOffset, clBufPartials, xDims, weightPitch, weightWidth, weightHeight, offsetPitch,
               gx, gy, n);
}

// Levels of the 16 columns x0 - 4 to x0 + 11 of row r of a plane of cells, the plane continued by
// mirroring (see TNR_BOX_LEVEL): one vector load inside the plane, one load per column at its
// edges.
TNR_INLINE int16 tnrBoxRowLevels16(TnrPlane p, int r, int x0, int kind) {
  const int i = r * p.pitch;
  int16 v;
  if (x0 >= 4 && x0 + 12 <= p.width) {
    if (kind == TNR_S16) {
      v = TNR_CONVERT(vload16(0, (__global const short*)p.data + i + x0 - 4), int16);
    } else if (kind == TNR_U16) {
      v = TNR_CONVERT(vload16(0, (__global const ushort*)p.data + i + x0 - 4), int16);
    } else {
      v = TNR_CONVERT(vload16(0, p.data + i + x0 - 4), int16);
    }
  } else {
    int l[16];
    for (int k = 0; k < 16; ++k) {
      const int j = i + tnrMirrorIndex(x0 - 4 + k, p.width);
      l[k] = kind == TNR_S16   ? ((__global const short*)p.data)[j]
             : kind == TNR_U16 ? ((__global const ushort*)p.data)[j]
                               : p.data[j];
    }
    v = (int16)(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9], l[10], l[11], l[12], l[13], l[14], l[15]);
  }
  return kind == TNR_S16 ? tnrIMax(v, (int16)(-32767)) : v;
}

// The rounded 9 x 9 box mean levels (TNR_BOX_LEVEL) of the eight cells x0 to x0 + 7 of row y.
TNR_INLINE float8 tnrBoxLevels8(TnrPlane p, int x0, int y, int kind) {
  int16 s = (int16)(0);
  for (int dy = -4; dy <= 4; ++dy) s += tnrBoxRowLevels16(p, tnrMirrorIndex(y + dy, p.height), x0, kind);
  const int8 sum = s.s01234567 + s.s12345678 + s.s23456789 + s.s3456789a + s.s456789ab + s.s56789abc +
                   s.s6789abcd + s.s789abcde + s.s89abcdef;
  return TNR_CONVERT(TNR_BOX_LEVEL(sum), float8);
}

// The box means of _kernel_tnr_boxAdapt, each held at or below its cell's own level (lanes 4 to
// 11 of the cells' middle row). Arguments 0 to 4 as the image kernel's but the level range (the
// storage gives it), then the pitches and the source's size. Global size: (items of xDims cells,
// yDims).
#define TNR_BOX_ADAPT_BUF_KERNEL(NAME, T, U16)                                                            \
  __kernel void NAME(__global const T* clBufSrc, __global T* clBufDst, int xDims, int yDims, int srcPitch, \
                     int srcWidth, int srcHeight, int dstPitch) {                                          \
    const int gx = get_global_id(0), gy = get_global_id(1);                                                \
    const int n = tnrLanesInside(gx, xDims);                                                               \
    if (n <= 0 || gy >= yDims) return;                                                                     \
    const TnrPlane p = tnrPlane(clBufSrc, srcPitch, srcWidth, srcHeight);                                  \
    const float8 own = TNR_CONVERT(tnrBoxRowLevels16(p, gy, 8 * gx, U16).s456789ab, float8);               \
    const float8 level = tnrFMin(tnrBoxLevels8(p, 8 * gx, gy, U16), own);                                  \
    tnrStoreLevels8(level, clBufDst, gy * dstPitch + 8 * gx, n, U16);                                      \
  }
TNR_BOX_ADAPT_BUF_KERNEL(_kernel_tnr_boxAdaptBuf_u8, uchar, TNR_U8)
TNR_BOX_ADAPT_BUF_KERNEL(_kernel_tnr_boxAdaptBuf_u16, ushort, TNR_U16)

// The difference at the pixels 4 * cell + 1 + dx of row y for the eight cells from c0 on (a full
// item): two 16-element loads, their lanes picked.
TNR_INLINE float8 tnrCellPixels8(TnrPlane w, int c0, int y, int dx) {
  __global const short* r = (__global const short*)w.data + y * w.pitch + 4 * c0;
  const float16 a = TNR_CONVERT(vload16(0, r), float16), b = TNR_CONVERT(vload16(0, r + 16), float16);
  const float8 v = dx == 0 ? (float8)(a.s159d, b.s159d) : (float8)(a.s26ae, b.s26ae);
  return tnrFMax(v * (1.0f / 32767), (float8)(-1.0f));
}

// Arguments 0 to 9 as the image kernel's, then the pitches and the cell means' size (the box
// means have the same). Global size: (items of xDims cells, yDims).
#define TNR_BOX_SELECT_ADAPT_BUF_KERNEL(NAME, T, U16)                                                          \
  __kernel void NAME(__global const short* clBufWeight, __global const short* clBufOffset,                    \
                     __global short* clBufOffsetBox, __global T* clBufThresh, float diffPixelThreshValue,     \
                     float blendMinCutOffValue, float blendMaxCutOffValue, int brightness, int xDims,         \
                     int yDims, int weightPitch, int offsetPitch, int offsetWidth, int offsetHeight,           \
                     int offsetBoxPitch, int threshPitch) {                                                   \
    const int gx = get_global_id(0), gy = get_global_id(1);                                                   \
    const int n = tnrLanesInside(gx, xDims);                                                                  \
    if (n <= 0 || gy >= yDims) return;                                                                        \
    const int8 cell = tnrLaneColumns(8 * gx, n);                                                              \
    float8 off = (float8)(0.0f);                                                                              \
    if (brightness) {                                                                                         \
      const float8 level =                                                                                    \
          tnrBoxLevels8(tnrPlane(clBufOffset, offsetPitch, offsetWidth, offsetHeight), 8 * gx, gy, TNR_S16);  \
      tnrStoreLevels8(level, clBufOffsetBox, gy * offsetBoxPitch + 8 * gx, n, TNR_S16);                       \
      off = TNR_SNORM16_VALUE(level);                                                                         \
    }                                                                                                         \
    const TnrPlane w = tnrPlane(clBufWeight, weightPitch, 0, 0);                                              \
    const int y = 4 * gy + 1;                                                                                 \
    float8 mean;                                                                                              \
    if (n == 8) {                                                                                             \
      mean = TNR_CELL_ABS_MEAN(tnrCellPixels8(w, 8 * gx, y, 0), tnrCellPixels8(w, 8 * gx, y, 1),               \
                               tnrCellPixels8(w, 8 * gx, y + 1, 0), tnrCellPixels8(w, 8 * gx, y + 1, 1), off); \
    } else {                                                                                                  \
      const int8 x = 4 * cell + 1;                                                                            \
      mean = TNR_CELL_ABS_MEAN(tnrReadFEN8(w, x, y, TNR_S16), tnrReadFEN8(w, x + 1, y, TNR_S16),              \
                               tnrReadFEN8(w, x, y + 1, TNR_S16), tnrReadFEN8(w, x + 1, y + 1, TNR_S16), off); \
    }                                                                                                         \
    const float8 t = TNR_SELECT_THRESHOLD(mean, diffPixelThreshValue, (float8)(blendMinCutOffValue),          \
                                          (float8)(blendMaxCutOffValue));                                     \
    tnrWritePlane8(t, clBufThresh, gy * threshPitch + 8 * gx, n, U16);                                        \
  }
TNR_BOX_SELECT_ADAPT_BUF_KERNEL(_kernel_tnr_boxSelectAdaptBuf_u8, uchar, TNR_U8)
TNR_BOX_SELECT_ADAPT_BUF_KERNEL(_kernel_tnr_boxSelectAdaptBuf_u16, ushort, TNR_U16)

// The adaptive blend of a row segment from its differences d, thresholds t and brightness
// changes off: the destination samples, the unrounded outputs into the blend plane and, in
// place, the new frame counts.
TNR_INLINE void blendAdaptOut8(float8 d, float8 t, float8 off, __global const void* cur, int sstride,
                               __global void* count, int countPitch, __global void* dst, int dstride,
                               __global void* blend, int blendPitch, float4 st, int x0, int y, int n, int u16) {
  const int8 x = tnrLaneColumns(x0, n);
  const float8 corrected = d - off;
  const float8 k = TNR_ADAPT_WEIGHT(tnrFabs(corrected), t, st.s2);
  const float8 nf = TNR_COUNT(tnrReadFEN8(tnrPlane(count, countPitch, 0, 0), x, y, TNR_U16), st.s1);
  tnrWritePlane8(TNR_NEXT_COUNT(k, nf, st.s1), count, y * countPitch + x0, n, TNR_U16);
  const float8 c = tnrLoadSamples8(cur, y * sstride + x0, n, u16);
  const float8 out = TNR_ADAPT_OUTPUT(c, TNR_HISTORY(k, nf), corrected);
  tnrStoreSamples8(out, dst, y * dstride + x0, n, u16);
  tnrWritePlane8(out, blend, y * blendPitch + x0, n, u16);
}

// One row segment of the adaptive blend: the destination samples, the unrounded outputs into
// the blend plane and, in place, the new frame counts.
TNR_INLINE void blendAdaptRow(__global const void* cur, int sstride, TnrPlane weight, TnrPlane thresh, TnrPlane offset,
                              __global void* count, int countPitch, __global void* dst, int dstride,
                              __global void* blend, int blendPitch, float xScale, float yScale, float4 st, int x0,
                              int y, int n, int u16) {
  const int8 x = tnrLaneColumns(x0, n);
  const float8 d = tnrReadFEN8(weight, x, y, TNR_S16);
  float8 t = (float8)(st.s0), off = (float8)(0.0f);
  if (!(st.s3 > 0.0f)) {
    const float8 cx = TNR_CELL_CENTRE(TNR_CONVERT(x, float8), xScale);
    const float8 cy = (float8)(TNR_CELL_CENTRE((float)y, yScale));
    // The map and the brightness change have one size, and so one pair of axes.
    const TnrAxis8 ax = tnrAxisClamp8(cx, thresh.width), ay = tnrAxisClamp8(cy, thresh.height);
    t = tnrBilinearRow8(thresh, ax, ay, u16);
    off = tnrBilinearRow8(offset, ax, ay, TNR_S16);
  }
  blendAdaptOut8(d, t, off, cur, sstride, count, countPitch, dst, dstride, blend, blendPitch, st, x0, y, n, u16);
}

// Arguments as the image kernel's with the count plane once (read and written in place), then
// the pitches and the map's size (the brightness change has the same). Global size: (items of
// 2 * xDims pixels, 2 * yDims).
#define TNR_BLEND_ADAPT_BUF_KERNEL(NAME, T, U16)                                                                    \
  __kernel void NAME(__global const T* clBufCurY, __global const short* clBufWeight, __global const T* clBufThresh, \
                     __global const short* clBufOffset, __global ushort* clBufCount,  \
                     __global T* clBufDstY, __global T* clBufBlendY, float xScale, float yScale, float4 st,         \
                     int sstride, int dstride, int xDims, int yDims, int weightPitch, int threshPitch,              \
                     int threshWidth, int threshHeight, int offsetPitch, int countPitch,            \
                     int blendPitch) {                                                                              \
    const int gx = get_global_id(0), y = get_global_id(1);                                                          \
    const int n = tnrLanesInside(gx, 2 * xDims);                                                                    \
    if (n <= 0 || y >= 2 * yDims) return;                                                                           \
    blendAdaptRow(clBufCurY, sstride, tnrPlane(clBufWeight, weightPitch, 0, 0),                                     \
                  tnrPlane(clBufThresh, threshPitch, threshWidth, threshHeight),                                    \
                  tnrPlane(clBufOffset, offsetPitch, threshWidth, threshHeight), clBufCount, countPitch, clBufDstY, \
                  dstride, clBufBlendY, blendPitch, xScale, yScale, st, 8 * gx, y, n, U16);                         \
  }
TNR_BLEND_ADAPT_BUF_KERNEL(_kernel_tnr_blendAdaptBuf_u8, uchar, TNR_U8)
TNR_BLEND_ADAPT_BUF_KERNEL(_kernel_tnr_blendAdaptBuf_u16, ushort, TNR_U16)

// ---- Noise-adaptive mode, fused buffer kernels ----------------------------------------------
//
// The mode's frame in two launches with no read by the host between them, for devices with
// doubles (the cut decision reproduces the host's sums in doubles):
//   warpCellAdapt  the warp, the cell means and their statistics (each work-group of 32 x 4 items
//                  covers whole cells: 256 x 4 pixels, eight items of the cell means), and the
//                  cut decision, taken by the last work-group to finish;
//   mapBlendAdapt  the threshold map (box mean of the brightness change, cell thresholds, box
//                  mean of the map) and the final blend, per tile of TNR_ADAPT_TILE_ROWS rows: each
//                  work-group computes the cells its pixels read plus the halos of the two boxes
//                  in local memory, and writes the cells it owns to the planes. On the cut-off
//                  blend it only blends, and leaves the map's planes as they are.
// Both give the bytes of the separate buffer kernels, which give those of the image kernels.
#if defined(cl_khr_fp64)
#pragma OPENCL EXTENSION cl_khr_fp64 : enable

// Words after the partial sums in the statistics buffer, zero before the frame: the work-groups
// of the warp done, and the blend the frame takes.
#define TNR_STATS_DONE 0
#define TNR_STATS_BRANCH 1
#define TNR_BRANCH_MAP 1u
#define TNR_BRANCH_CUT_OFF 2u

// The blend for the spread of the differences as the host computes it: the partials added in
// their order in doubles, the spread rounded to a float and compared with the threshold.
TNR_INLINE uint tnrAdaptBranch(__global const float* partials, int count, int evenWidth, int evenHeight,
                               float globalThresh) {
#pragma OPENCL FP_CONTRACT OFF
  double sum = 0.0, squares = 0.0;
  for (int g = 0; g < count; ++g) {
    sum += (double)partials[2 * g];
    squares += (double)partials[2 * g + 1];
  }
  const double n = (double)evenWidth * (double)evenHeight;
  const double mean = n > 0 ? sum / n : 0.0;
  const double variance = n > 0 ? squares / n - mean * mean : 0.0;
  const double spread = n > 0 ? sqrt(variance < 0.0 ? 0.0 : variance) : 0.0;
  return (float)spread > globalThresh ? TNR_BRANCH_CUT_OFF : TNR_BRANCH_MAP;
}

// Arguments 0 to 20 as _kernel_tnr_warpDiffAdaptBuf's, then the cell means, the statistics
// buffer (the partials of _kernel_tnr_cellMeanBuf, then the words above), the cell means' size
// and pitch, the difference plane's size, the even part of the frame the host divides by, and
// the global threshold. Global size: (at least the items of 2 * xDims pixels and four per item
// of the cell means, at least 2 * yDims and four per cell row), work-groups of 32 x 4 items (or
// the whole row when it has fewer). No work-item returns early: all reach the barriers.
#define TNR_WARP_CELL_ADAPT_BUF_KERNEL(NAME, T, U16)                                                              \
  __kernel void NAME(__global const T* clBufPreY, __global const ushort* clBufPreCount, __global const T* clBufCurY, \
                     __global const float* clBufFlowX, __global const float* clBufFlowY, __global short* clBufWeight, \
                     __global ushort* clBufDstCount, float xCoordScale, float yCoordScale, int sstride, int xDims,    \
                     int yDims, float4 mu, float4 mv, int prePitch, int preWidth, int preHeight, int countPitch,      \
                     int flowPitch, int weightPitch, int dstCountPitch, __global short* clBufOffset,                 \
                     __global float* clBufStats, int cellsX, int cellsY, int offsetPitch, int weightWidth,           \
                     int weightHeight, int evenWidth, int evenHeight, float globalThresh) {                          \
    const int gx = get_global_id(0), y = get_global_id(1);                                                          \
    const int n = y < 2 * yDims ? tnrLanesInside(gx, 2 * xDims) : 0;                                                \
    if (n > 0) {                                                                                                    \
      warpDiffAdaptRow(tnrPlane(clBufPreY, prePitch, preWidth, preHeight),                                          \
                       tnrPlane(clBufPreCount, countPitch, preWidth, preHeight), clBufCurY, sstride,                \
                       tnrPlane(clBufFlowX, flowPitch, xDims, yDims), tnrPlane(clBufFlowY, flowPitch, xDims, yDims), \
                       clBufWeight, weightPitch, clBufDstCount, dstCountPitch, xCoordScale, yCoordScale, mu, mv,     \
                       8 * gx, y, n, U16);                                                                           \
    }                                                                                                               \
    barrier(CLK_GLOBAL_MEM_FENCE);                                                                                  \
    /* The group's cells: four of its items per item of the cell means, its four rows one cell row. */           \
    const int lsx = (int)get_local_size(0);                                                                         \
    const int lid = (int)(get_local_id(1) * get_local_size(0) + get_local_id(0));                                   \
    const int items = (cellsX + 7) / 8;                                                                             \
    const int item = (int)get_group_id(0) * lsx / 4 + lid, cy = (int)get_group_id(1);                               \
    if (lid < (lsx + 3) / 4 && item < items && cy < cellsY) {                                                       \
      cellMeanItem(clBufWeight, clBufOffset, (__global float2*)clBufStats, cellsX, weightPitch, weightWidth,        \
                   weightHeight, offsetPitch, item, cy, tnrLanesInside(item, cellsX));                              \
    }                                                                                                               \
    barrier(CLK_GLOBAL_MEM_FENCE);                                                                                  \
    if (lid == 0) {                                                                                                 \
      const int count = items * cellsY;                                                                             \
      __global volatile uint* words = (__global volatile uint*)(clBufStats + 2 * count);                            \
      const uint groups = (uint)(get_num_groups(0) * get_num_groups(1));                                            \
      mem_fence(CLK_GLOBAL_MEM_FENCE);                                                                              \
      if (atomic_inc(words + TNR_STATS_DONE) == groups - 1) {                                                       \
        mem_fence(CLK_GLOBAL_MEM_FENCE);                                                                            \
        words[TNR_STATS_BRANCH] = tnrAdaptBranch(clBufStats, count, evenWidth, evenHeight, globalThresh);          \
      }                                                                                                             \
    }                                                                                                               \
  }
TNR_WARP_CELL_ADAPT_BUF_KERNEL(_kernel_tnr_warpCellAdaptBuf_u8, uchar, TNR_U8)
TNR_WARP_CELL_ADAPT_BUF_KERNEL(_kernel_tnr_warpCellAdaptBuf_u16, ushort, TNR_U16)

// Tile of a work-group of mapBlendAdapt: the whole row where it has at most TNR_ADAPT_TILE_ITEMS
// items of eight pixels (so that the blend reads and writes whole rows of the planes one after the
// other), TNR_ADAPT_TILE_ROWS rows (whole cells). The box means it computes span
// the cells its pixels read and the cells it owns: at most 2 items + 8 cells wide and
// TNR_ADAPT_BOX_H rows for maps of a quarter of the difference plane; the cell thresholds four
// cells more on each side, the cell means' row sums four more rows. The local planes have rows of
// `lp` cells (tnrAdaptLocalPitch), a whole number of eight-cell vectors at least the halo's width.
#define TNR_ADAPT_TILE_ITEMS 512
#define TNR_ADAPT_OCTETS 4
#define TNR_ADAPT_TILE_ROWS 24
#define TNR_ADAPT_BOX_H (TNR_ADAPT_TILE_ROWS / 4 + 4)
#define TNR_ADAPT_HALO_H (TNR_ADAPT_BOX_H + 8)
#define TNR_ADAPT_SUMS_H (TNR_ADAPT_HALO_H + 8)

// A cell range [lo, hi] of a plane of n cells, widened by four on each side within the plane.
TNR_INLINE int2 tnrWiden4(int2 r, int n) { return (int2)(max(r.x - 4, 0), min(r.y + 4, n - 1)); }

// tnrMirrorIndex without its division where i lies within one reflection of the plane.
TNR_INLINE int tnrMirrorNear(int i, int n) {
  if (i >= 0 && i < n) return i;
  if (i >= -n && i < 2 * n) return i < 0 ? -i - 1 : 2 * n - 1 - i;
  return tnrMirrorIndex(i, n);
}

// Eight levels of a local plane (row `row`, columns `cols`, both already relative to it) times
// `scale`, at least `floorValue`: the values a plane of those levels reads back.
TNR_INLINE float8 tnrLocalValues8(__local const int* levels, int pitch, int row, int8 cols, float scale,
                                  float floorValue) {
  __local const int* r = levels + row * pitch;
  const float8 v = (float8)((float)r[cols.s0], (float)r[cols.s1], (float)r[cols.s2], (float)r[cols.s3],
                            (float)r[cols.s4], (float)r[cols.s5], (float)r[cols.s6], (float)r[cols.s7]);
  return tnrFMax(v * scale, (float8)(floorValue));
}

// Bilinear read of a local plane of levels whose first cell is (x0, y0), as tnrBilinearRow8 reads
// the plane they stand for.
TNR_INLINE float8 tnrLocalBilinear8(__local const int* levels, int pitch, int x0, int y0, TnrAxis8 x, TnrAxis8 y,
                                    float scale, float floorValue) {
  const int r0 = y.i0.s0 - y0, r1 = y.i1.s0 - y0;
  const int8 c0 = x.i0 - x0, c1 = x.i1 - x0;
  const int j = c0.s0;
  if (x.i1.s7 - x.i0.s0 <= 3 && j + 3 < pitch) {
    // The points' neighbours within four columns (a map read at frame pixels): one 4-element load
    // per row, its lanes picked, in place of eight single reads per corner.
    const float4 t0 = tnrFMax(TNR_CONVERT(vload4(0, levels + r0 * pitch + j), float4) * scale, (float4)(floorValue));
    const float4 t1 = tnrFMax(TNR_CONVERT(vload4(0, levels + r1 * pitch + j), float4) * scale, (float4)(floorValue));
    const int8 k0 = c0 - j, k1 = c1 - j;
    return tnrBilinearMix8(x.a, y.a, tnrPick8(t0, k0), tnrPick8(t0, k1), tnrPick8(t1, k0), tnrPick8(t1, k1));
  }
  return tnrBilinearMix8(x.a, y.a, tnrLocalValues8(levels, pitch, r0, c0, scale, floorValue),
                         tnrLocalValues8(levels, pitch, r0, c1, scale, floorValue),
                         tnrLocalValues8(levels, pitch, r1, c0, scale, floorValue),
                         tnrLocalValues8(levels, pitch, r1, c1, scale, floorValue));
}

// Cells lo to lo + count - 1 of a row of cell means' levels (clamped as a signed read clamps them)
// or of a local row of levels, the row continued by mirroring past its n cells, into `pad`: the
// cells inside the row eight at a time, the mirrored ones one by one.
TNR_INLINE void tnrPadRow(__global const short* row, int lo, int count, int n, __local int* pad) {
  const int inA = clamp(-lo, 0, count), inB = clamp(n - lo, inA, count);
  for (int k = 0; k < inA; ++k) pad[k] = max((int)row[tnrMirrorNear(lo + k, n)], -32767);
  int k = inA;
  for (; k + 8 <= inB; k += 8) vstore8(tnrIMax(TNR_CONVERT(vload8(0, row + lo + k), int8), (int8)(-32767)), 0, pad + k);
  for (; k < count; ++k) pad[k] = max((int)row[tnrMirrorNear(lo + k, n)], -32767);
}
TNR_INLINE void tnrPadLocalRow(__local const int* row, int lo, int count, int n, __local int* pad) {
  const int inA = clamp(-lo, 0, count), inB = clamp(n - lo, inA, count);
  for (int k = 0; k < inA; ++k) pad[k] = row[tnrMirrorNear(lo + k, n)];
  int k = inA;
  for (; k + 8 <= inB; k += 8) vstore8(vload8(0, row + lo + k), 0, pad + k);
  for (; k < count; ++k) pad[k] = row[tnrMirrorNear(lo + k, n)];
}

// The sums of nine consecutive values of `pad` from each of the `width` first, into `out`, eight
// at a time (pad holds width + 8 values and room for eight more, out room for width rounded up).
TNR_INLINE void tnrLocalRowSums9(__local const int* pad, __local int* out, int width) {
  for (int k = 0; k < width; k += 8) {
    __local const int* v = pad + k;
    const int8 s = vload8(0, v) + vload8(0, v + 1) + vload8(0, v + 2) + vload8(0, v + 3) + vload8(0, v + 4) +
                   vload8(0, v + 5) + vload8(0, v + 6) + vload8(0, v + 7) + vload8(0, v + 8);
    vstore8(s, 0, out + k);
  }
}

// The rounded nine-row box means (TNR_BOX_LEVEL) of the row sums `sums` (row 0 is map row
// `first`) at map rows rows.x to rows.y, `width` columns, mirrored at the map's edges, into `out`
// (row 0 is map row rows.x); with `hold`, each at most the level of `own` at `ownAt` plus its
// place. Eight columns at a time, as running sums down the rows.
TNR_INLINE void tnrLocalColumnBoxes(__local const int* sums, int lp, int first, int2 rows, int width,
                                    int mapHeight, __local int* out, __local const int* own, int ownAt, int hold) {
  for (int k = 0; k < width; k += 8) {
    __local const int* col = sums + k - first * lp;
    int8 s = (int8)(0);
    for (int d = -4; d <= 4; ++d) s += vload8(0, col + tnrMirrorNear(rows.x + d, mapHeight) * lp);
    for (int r = rows.x; r <= rows.y; ++r) {
      if (r > rows.x) {
        s += vload8(0, col + tnrMirrorNear(r + 4, mapHeight) * lp) - vload8(0, col + tnrMirrorNear(r - 5, mapHeight) * lp);
      }
      const int i = (r - rows.x) * lp + k;
      int8 level = TNR_BOX_LEVEL(s);
      if (hold) level = tnrIMin(level, vload8(0, own + ownAt + i));
      vstore8(level, 0, out + i);
    }
  }
}

// The owned cells (columns ownX.x to ownX.y, rows ownY.x to ownY.y) of a local plane of levels
// (rows of lp) whose first cell is (x0, y0), into a global plane of signed 16-bit, 16-bit or 8-bit
// levels.
TNR_INLINE void tnrStoreOwned(__local const int* levels, int lp, int x0, int y0, __global void* dst, int pitch,
                              int2 ownX, int2 ownY, int kind) {
  for (int r = ownY.x; r <= ownY.y; ++r) {
    __local const int* row = levels + (r - y0) * lp - x0;
    const int i = r * pitch;
    int c = ownX.x;
    for (; c + 8 <= ownX.y + 1; c += 8) {
      const int8 v = vload8(0, row + c);
      if (kind == TNR_S16) {
        vstore8(TNR_CONVERT(v, short8), 0, (__global short*)dst + i + c);
      } else if (kind == TNR_U16) {
        vstore8(TNR_CONVERT(v, ushort8), 0, (__global ushort*)dst + i + c);
      } else {
        vstore8(TNR_CONVERT(v, uchar8), 0, (__global uchar*)dst + i + c);
      }
    }
    for (; c <= ownX.y; ++c) {
      if (kind == TNR_S16) {
        ((__global short*)dst)[i + c] = (short)row[c];
      } else if (kind == TNR_U16) {
        ((__global ushort*)dst)[i + c] = (ushort)row[c];
      } else {
        ((__global uchar*)dst)[i + c] = (uchar)row[c];
      }
    }
  }
}

// The cell ranges of a tile of mapBlendAdapt (work-group (gx, gy) of (ngx, ngy), lsx items wide):
// the cells it owns (the last tiles also the cells past the picture), the box means' (the cells
// its pixels read, as blendAdaptRow forms their axes, and the owned ones), the thresholds' and
// the row sums' of the brightness change. Every work-item forms them from the launch's values,
// so that none lives across a barrier and the compiler sees them uniform.
typedef struct {
  int2 ownX, ownY, bx, by, hx, hy, sy;
} TnrAdaptTile;

TNR_INLINE TnrAdaptTile tnrAdaptTile(int lsx, int gx, int gy, int ngx, int ngy, int xDims, int yDims, int mapWidth,
                                     int mapHeight, float xScale, float yScale) {
  TnrAdaptTile t;
  const int px0 = 8 * lsx * gx, py0 = TNR_ADAPT_TILE_ROWS * gy;
  const int px1 = min(px0 + 8 * lsx, 2 * xDims), py1 = min(py0 + TNR_ADAPT_TILE_ROWS, 2 * yDims);
  t.ownX = (int2)(px0 / 4, gx + 1 == ngx ? mapWidth - 1 : min(px0 / 4 + 2 * lsx, mapWidth) - 1);
  t.ownY = (int2)(py0 / 4, gy + 1 == ngy ? mapHeight - 1 : min(py0 / 4 + TNR_ADAPT_TILE_ROWS / 4, mapHeight) - 1);
  const TnrAxis8 axA = tnrAxisClamp8(TNR_CELL_CENTRE((float8)((float)px0), xScale), mapWidth);
  const TnrAxis8 axB = tnrAxisClamp8(TNR_CELL_CENTRE((float8)((float)(px1 - 1)), xScale), mapWidth);
  const TnrAxis8 ayA = tnrAxisClamp8((float8)(TNR_CELL_CENTRE((float)py0, yScale)), mapHeight);
  const TnrAxis8 ayB = tnrAxisClamp8((float8)(TNR_CELL_CENTRE((float)(py1 - 1), yScale)), mapHeight);
  t.bx = (int2)(min(axA.i0.s0, t.ownX.x), max(axB.i1.s0, t.ownX.y));
  t.by = (int2)(min(ayA.i0.s0, t.ownY.x), max(ayB.i1.s0, t.ownY.y));
  t.hx = tnrWiden4(t.bx, mapWidth);
  t.hy = tnrWiden4(t.by, mapHeight);
  t.sy = tnrWiden4(t.hy, mapHeight);
  return t;
}


// The blend of a work-item of mapBlendAdapt: TNR_ADAPT_OCTETS row segments from item cols.x (of
// the items of cols.y pixels) in rows rows.x, rows.x + step, ... below rows.y; with `map`, the map
// and the smoothed change read from the local planes (their first cells at.s0, at.s1 and at.s2,
// at.s3), or without the brightness correction from the global plane `box`.
TNR_INLINE void tnrMapBlendRows(__global const void* cur, int sstride, TnrPlane w, __local const int* boxLevels,
                                __local const int* offsetLevels, int lp, int4 at, TnrPlane box, __global void* count,
                                int countPitch, __global void* dst, int dstride, __global void* blend, int blendPitch,
                                float xScale, float yScale, float4 st, int mapWidth, int mapHeight, int2 rows,
                                int step, int2 cols, int map, int brightness, int u16) {
  const float maxLevel = u16 ? 65535.0f : 255.0f;
  float4 settings = st;
  settings.s3 = map ? 0.0f : 1.0f;
  for (int y = rows.x; y < rows.y; y += step) {
    for (int gx = cols.x; gx < cols.x + TNR_ADAPT_OCTETS; ++gx) {
      const int x0 = 8 * gx, n = tnrLanesInside(gx, cols.y);
      if (n <= 0) break;
      const int8 x = tnrLaneColumns(x0, n);
      const float8 d = tnrReadFEN8(w, x, y, TNR_S16);
      float8 t = (float8)(settings.s0), off = (float8)(0.0f);
      if (map) {
        const float8 cx = TNR_CELL_CENTRE(TNR_CONVERT(x, float8), xScale);
        const float8 cy = (float8)(TNR_CELL_CENTRE((float)y, yScale));
        const TnrAxis8 ax = tnrAxisClamp8(cx, mapWidth), ay = tnrAxisClamp8(cy, mapHeight);
        t = tnrLocalBilinear8(boxLevels, lp, at.s0, at.s1, ax, ay, 1.0f / maxLevel, 0.0f);
        off = brightness ? tnrLocalBilinear8(offsetLevels, lp, at.s2, at.s3, ax, ay, 1.0f / 32767, -1.0f)
                         : tnrBilinearRow8(box, ax, ay, TNR_S16);
      }
      blendAdaptOut8(d, t, off, cur, sstride, count, countPitch, dst, dstride, blend, blendPitch, settings, x0, y, n,
                     u16);
    }
  }
}

// Arguments: the planes of _kernel_tnr_blendAdaptBuf plus the cell means and the map's planes,
// the statistics buffer of warpCellAdapt and where its words start, the blend's scales and
// settings (s3 is taken from the decision), boxSelectAdapt's thresholds and brightness switch,
// then the steps, sizes and pitches, and the local planes (see the tile above): the row sums
// (TNR_ADAPT_SUMS_H rows of lp), the box means of the change and the cell thresholds
// (TNR_ADAPT_HALO_H rows, the thresholds eight cells more), the box means of the map
// (TNR_ADAPT_BOX_H rows) and a row of lp + 16. The map planes have mapWidth x mapHeight cells, a
// quarter of the difference plane each way. Global size: (the items of 2 * xDims pixels over
// TNR_ADAPT_OCTETS, rounded up; rows of work-items per tile of rows), work-groups of at most
// TNR_ADAPT_TILE_ITEMS / TNR_ADAPT_OCTETS x TNR_ADAPT_TILE_ROWS work-items, each blending
// TNR_ADAPT_OCTETS row pieces of eight pixels. No work-item returns early: all reach the barrier.
#define TNR_MAP_BLEND_ADAPT_BUF_KERNEL(NAME, T, U16)                                                              \
  __kernel void NAME(__global const T* clBufCurY, __global const short* clBufWeight,                               \
                     __global const short* clBufOffset, __global short* clBufOffsetBox, __global T* clBufThresh,  \
                     __global T* clBufThreshBox, __global ushort* clBufCount, __global T* clBufDstY,              \
                     __global T* clBufBlendY, __global const uint* clBufStats, int wordsAt, float xScale,         \
                     float yScale, float4 st, float diffPixelThreshValue, float blendMinCutOffValue,              \
                     float blendMaxCutOffValue, int brightness, int sstride, int dstride, int xDims, int yDims,   \
                     int weightPitch, int mapWidth, int mapHeight, int offsetPitch, int offsetBoxPitch,           \
                     int threshPitch, int threshBoxPitch, int countPitch, int blendPitch, int lp,                 \
                     __local int* sums, __local int* offsetLevels, __local int* threshLevels,                     \
                     __local int* boxLevels, __local int* pad) {                                                  \
    __local int words[5];                                                                                         \
    const float maxLevel = U16 ? 65535.0f : 255.0f;                                                               \
    /* The tile's ranges and the blend the frame takes, formed once and read back after the barrier, \
       so that no value of the work-item lives across it. */                                          \
    if (get_local_id(0) == 0 && get_local_id(1) == 0) {                                                           \
      const TnrAdaptTile tile =                                                                                   \
          tnrAdaptTile(TNR_ADAPT_OCTETS * (int)get_local_size(0), (int)get_group_id(0), (int)get_group_id(1),     \
                       (int)get_num_groups(0), (int)get_num_groups(1), xDims, yDims, mapWidth, mapHeight,         \
                       xScale, yScale);                                                                           \
      const int2 ownX = tile.ownX, ownY = tile.ownY, bx = tile.bx, by = tile.by, hx = tile.hx, hy = tile.hy;      \
      const int2 sy = tile.sy;                                                                                    \
      const int map = clBufStats[wordsAt + TNR_STATS_BRANCH] == TNR_BRANCH_CUT_OFF ? 0 : 1;                       \
      const int v[5] = {map, bx.x, by.x, hx.x, hy.x};                                                             \
      for (int k = 0; k < 5; ++k) words[k] = v[k];                                                                \
      /* The cells in one work-item, eight columns at a time: running sums of the nine-cell windows \
         down the rows, the rows' sums from a mirrored copy of the row (integers: the same as the     \
         boxes' sums in any order). A CPU driver runs a work-group on one thread anyway. */           \
      const int bw = bx.y - bx.x + 1, hw = hx.y - hx.x + 1;                                                       \
      if (map && brightness) {                                                                                    \
        /* Row sums of the cell means' levels (clamped as a signed read clamps them), mirrored. */                \
        for (int r = sy.x; r <= sy.y; ++r) {                                                                      \
          tnrPadRow(clBufOffset + r * offsetPitch, hx.x - 4, hw + 8, mapWidth, pad);                              \
          tnrLocalRowSums9(pad, sums + (r - sy.x) * lp, hw);                                            \
        }                                                                                                         \
        /* The box means of the change over the halo, as boxSelectAdapt stores them. */                           \
        tnrLocalColumnBoxes(sums, lp, sy.x, hy, hw, mapHeight, offsetLevels, 0, 0, 0);                                \
        tnrStoreOwned(offsetLevels, lp, hx.x, hy.x, clBufOffsetBox, offsetBoxPitch, ownX, ownY, TNR_S16);             \
      }                                                                                                           \
      if (map) {                                                                                                  \
        /* The cell thresholds over the halo, as boxSelectAdapt stores them. */                                   \
        const TnrPlane w = tnrPlane(clBufWeight, weightPitch, 0, 0);                                              \
        for (int r = hy.x; r <= hy.y; ++r) {                                                                      \
          for (int k = 0; k < hw; k += 8) {                                                                       \
            const int i = (r - hy.x) * lp + k, c0 = hx.x + k, y = 4 * r + 1;                            \
            const float8 off = brightness ? TNR_SNORM16_VALUE(TNR_CONVERT(vload8(0, offsetLevels + i), float8))   \
                                          : (float8)(0.0f);                                                       \
            float8 mean;                                                                                          \
            if (4 * c0 + 32 <= weightPitch) {                                                                     \
              mean = TNR_CELL_ABS_MEAN(tnrCellPixels8(w, c0, y, 0), tnrCellPixels8(w, c0, y, 1),                  \
                                       tnrCellPixels8(w, c0, y + 1, 0), tnrCellPixels8(w, c0, y + 1, 1), off);    \
            } else {                                                                                              \
              /* The row's last cells: the lanes past the halo repeat its last cell. */                           \
              const int8 q = y * weightPitch + 4 * tnrIMin(c0 + TNR_LANES, (int8)(hx.y)) + 1;                     \
              mean = TNR_CELL_ABS_MEAN(tnrGather8(w, q, TNR_S16), tnrGather8(w, q + 1, TNR_S16),                  \
                                       tnrGather8(w, q + weightPitch, TNR_S16),                                   \
                                       tnrGather8(w, q + weightPitch + 1, TNR_S16), off);                         \
            }                                                                                                     \
            const float8 t = TNR_SELECT_THRESHOLD(mean, diffPixelThreshValue, (float8)(blendMinCutOffValue),      \
                                                  (float8)(blendMaxCutOffValue));                                 \
            const float8 level = tnrRint(tnrFMin(tnrFMax(t * maxLevel, (float8)(0.0f)), (float8)(maxLevel)));     \
            vstore8(TNR_CONVERT(level, int8), 0, threshLevels + i);                                               \
          }                                                                                                       \
        }                                                                                                         \
        tnrStoreOwned(threshLevels, lp, hx.x, hy.x, clBufThresh, threshPitch, ownX, ownY, U16);                       \
        /* Row sums of the thresholds over the box's columns, mirrored. */                                        \
        for (int r = hy.x; r <= hy.y; ++r) {                                                                      \
          tnrPadLocalRow(threshLevels + (r - hy.x) * lp - hx.x, bx.x - 4, bw + 8, mapWidth, pad);                 \
          tnrLocalRowSums9(pad, sums + (r - hy.x) * lp, bw);                                            \
        }                                                                                                         \
        /* The box means of the map held at or below each cell's own level, as boxAdapt stores them. */          \
        tnrLocalColumnBoxes(sums, lp, hy.x, by, bw, mapHeight, boxLevels, threshLevels,                           \
                            (by.x - hy.x) * lp + bx.x - hx.x, 1);                                                 \
        tnrStoreOwned(boxLevels, lp, bx.x, by.x, clBufThreshBox, threshBoxPitch, ownX, ownY, U16);                    \
      }                                                                                                           \
    }                                                                                                             \
    barrier(CLK_LOCAL_MEM_FENCE);                                                                                 \
    /* The blend of one row segment, the map and the smoothed change read from local memory. */                  \
    {                                                                                                             \
      const int map = words[0];                                                                                   \
      const int2 bx = (int2)(words[1], 0), by = (int2)(words[2], 0), hx = (int2)(words[3], 0);                    \
      const int2 hy = (int2)(words[4], 0);                                                                        \
      const int py0 = TNR_ADAPT_TILE_ROWS * (int)get_group_id(1);                                                \
      const int py1 = min(py0 + TNR_ADAPT_TILE_ROWS, 2 * yDims);                                                  \
      const int2 rows = (int2)(py0 + (int)get_local_id(1), py1), cols = (int2)(TNR_ADAPT_OCTETS * (int)get_global_id(0), 2 * xDims); \
      const int4 at = (int4)(bx.x, by.x, hx.x, hy.x);                                                             \
      const TnrPlane w = tnrPlane(clBufWeight, weightPitch, 0, 0);                                                \
      const TnrPlane box = tnrPlane(clBufOffsetBox, offsetBoxPitch, mapWidth, mapHeight);                         \
      /* The branch as a constant of each copy, so that the loops hold no test of it. */                          \
      if (map) {                                                                                                  \
        tnrMapBlendRows(clBufCurY, sstride, w, boxLevels, offsetLevels, lp, at, box, clBufCount, countPitch,      \
                        clBufDstY, dstride, clBufBlendY, blendPitch, xScale, yScale, st, mapWidth, mapHeight,    \
                        rows, (int)get_local_size(1), cols, 1, brightness, U16);                                  \
      } else {                                                                                                    \
        tnrMapBlendRows(clBufCurY, sstride, w, boxLevels, offsetLevels, lp, at, box, clBufCount, countPitch,      \
                        clBufDstY, dstride, clBufBlendY, blendPitch, xScale, yScale, st, mapWidth, mapHeight,    \
                        rows, (int)get_local_size(1), cols, 0, brightness, U16);                                  \
      }                                                                                                           \
    }                                                                                                             \
  }
TNR_MAP_BLEND_ADAPT_BUF_KERNEL(_kernel_tnr_mapBlendAdaptBuf_u8, uchar, TNR_U8)
TNR_MAP_BLEND_ADAPT_BUF_KERNEL(_kernel_tnr_mapBlendAdaptBuf_u16, ushort, TNR_U16)

#endif  // cl_khr_fp64

// ---- Specified mode, final step in one launch (buffer formulation) --------------------------
//
// _kernel_tnr_finalBlendBuf_u8 / _u16 give what resizeSelectBuf, box9x9Buf and threshBlendBuf
// give one after the other, or weightBlendBuf, in one launch that picks the branch itself: it
// reads the global difference sum of the warp's launch and takes the cut-off blend when the sum
// is at least `cutFrom` (and `cutReachable`). The host finds that least sum from its own float
// comparison of the mean difference, so both sides take the same branch for every sum.
//
// Each work-group covers a tile of FB_TILE_W x FB_TILE_H frame pixels, FB_CELLS_X x FB_CELLS_Y
// map cells from (c0, r0) (the map is a quarter of the difference plane in each direction,
// scales 4 and 0.25 exactly). Into local memory it computes, as the map planes would read
// them back (their stored levels, normalised):
//   - box: the box means the tile's linear reads touch, cells c0 - 1 to c0 + FB_CELLS_X and
//     rows r0 - 1 to r0 + FB_CELLS_Y (slot s of a row is cell c0 - 1 + s);
//   - sel: the selected thresholds the 9 x 9 boxes of those read, four cells further on each
//     side (slot s is cell c0 - 8 + s, row slot t is row r0 - 5 + t).
// Only cells inside the map are read: the mirrored reads of the boxes and the clamped reads of
// the blend land on cells inside, within these ranges; a slot of a cell beyond an edge holds
// the edge cell's value and is not read. The cells of the tile's own part go into the map
// planes too, as the three launches leave them.
#define FB_GROUP_X 32
#define FB_GROUP_Y 4
#define FB_CELLS_X 64
#define FB_CELLS_Y 8
#define FB_TILE_W (4 * FB_CELLS_X)
#define FB_TILE_H (4 * FB_CELLS_Y)
#define FB_SEL_W (FB_CELLS_X + 16)
#define FB_SEL_H (FB_CELLS_Y + 10)
#define FB_BOX_CHUNKS ((FB_CELLS_X + 2 + 7) / 8)
#define FB_BOX_W (8 * FB_BOX_CHUNKS)
#define FB_BOX_H (FB_CELLS_Y + 2)
// The blend's items: FB_ROW_ITEMS per row of the tile, FB_SEGMENT pixels each (one row per
// FB_ROW_ITEMS items: FB_GROUP_X * FB_GROUP_Y = FB_ROW_ITEMS * FB_TILE_H).
#define FB_ROW_ITEMS 4
#define FB_SEGMENT (FB_TILE_W / FB_ROW_ITEMS)

// The weighting of tnrBilinear8 for the texels t00 (x0, y0), t10 (x1, y0), t01 and t11.
TNR_INLINE float8 fbMix8(float8 a, float8 b, float8 t00, float8 t10, float8 t01, float8 t11) {
#pragma OPENCL FP_CONTRACT OFF
  return (1.0f - a) * (1.0f - b) * t00 + a * (1.0f - b) * t10 + (1.0f - a) * b * t01 + a * b * t11;
}

// Slots i of a row of a local tile: one vector load for consecutive slots (`run`).
TNR_INLINE float8 fbRow8(__local const float* row, int8 i, int run) {
  if (run) return vload8(0, row + i.s0);
  return (float8)(row[i.s0], row[i.s1], row[i.s2], row[i.s3], row[i.s4], row[i.s5], row[i.s6], row[i.s7]);
}

// Lane k of a per lane (k in 0 to 3).
TNR_INLINE float8 fbPick8(float4 a, int8 k) {
  float8 v = (float8)(a.s0);
  v = k == 1 ? (float8)(a.s1) : v;
  v = k == 2 ? (float8)(a.s2) : v;
  return k == 3 ? (float8)(a.s3) : v;
}

// Sixteen samples of a plane from index i on, normalised as tnrTexel reads each.
TNR_INLINE float16 fbTexels16(TnrPlane p, int i, int u16) {
  if (u16) return TNR_CONVERT(vload16(0, (__global const ushort*)p.data + i), float16) * (1.0f / 65535);
  return TNR_CONVERT(vload16(0, p.data + i), float16) * (1.0f / 255);
}

// The linear read of resizeSelectBuf at the centres of the eight cells `cells` of row r. For
// eight cells inside the map (`whole`) the reads fall between pixels 4 c + 1 and 4 c + 2 of
// rows 4 r + 1 and 4 r + 2: two 16-sample loads per row, their lanes picked.
TNR_INLINE float8 fbCellWeights8(TnrPlane w, int8 cells, int r, float xScale, float yScale, int whole, int u16) {
  const TnrAxis8 ax = tnrAxisClamp8(TNR_CELL_CENTRE(TNR_CONVERT(cells, float8), xScale), w.width);
  const TnrAxis8 ay = tnrAxisClamp8((float8)(TNR_CELL_CENTRE((float)r, yScale)), w.height);
  const int8 first = 4 * cells + 1;
  if (!whole || !all(ax.i0 == first) || !all(ax.i1 == first + 1)) return tnrBilinear8(w, ax, ay, u16);
  const int i0 = ay.i0.s0 * w.pitch + 4 * cells.s0, i1 = ay.i1.s0 * w.pitch + 4 * cells.s0;
  const float16 a0 = fbTexels16(w, i0, u16), b0 = fbTexels16(w, i0 + 16, u16);
  const float16 a1 = fbTexels16(w, i1, u16), b1 = fbTexels16(w, i1 + 16, u16);
  return fbMix8(ax.a, ay.a, (float8)(a0.s159d, b0.s159d), (float8)(a0.s26ae, b0.s26ae), (float8)(a1.s159d, b1.s159d),
                (float8)(a1.s26ae, b1.s26ae));
}

// The selected thresholds of resizeSelectBuf for the tile's sel slots (normalised as the map
// reads them back); the own cells' levels into the map plane.
TNR_INLINE void fbSelectCells(__local float* sel, TnrPlane weight, __global void* thresh, int threshPitch, int mapW,
                              int mapH, int c0, int r0, float4 st, float xScale, float yScale, int u16) {
  const int lid = get_local_id(1) * get_local_size(0) + get_local_id(0);
  const int items = get_local_size(0) * get_local_size(1);
  const int chunks = FB_SEL_W / 8;
  const float norm = u16 ? 1.0f / 65535 : 1.0f / 255;
  for (int job = lid; job < chunks * FB_SEL_H; job += items) {
    const int k = job % chunks, t = job / chunks;
    const int r = r0 - 5 + t, x = c0 - 8 + 8 * k;
    if (r < 0 || r >= mapH || x + 7 < 0 || x >= mapW) continue;
    const int8 cells = tnrIMin(tnrIMax(x + TNR_LANES, (int8)(0)), (int8)(mapW - 1));
    const float8 w = fbCellWeights8(weight, cells, r, xScale, yScale, x >= 0 && x + 8 <= mapW, u16);
    const float8 l = tnrPlaneLevels8(TNR_SELECT_THRESHOLD(w, st.s0, (float8)(st.s1), (float8)(st.s2)), u16);
    vstore8(l * norm, 0, sel + t * FB_SEL_W + 8 * k);
    if (t >= 5 && t < 5 + FB_CELLS_Y && k >= 1 && k <= FB_CELLS_X / 8) {
      tnrStoreLevels8(l, thresh, r * threshPitch + x, min(8, mapW - x), u16);
    }
  }
}

// The 9 x 9 box means of box9x9Buf for the tile's box slots, from the sel slots (normalised as
// the box-filtered map reads them back); the own cells' levels into that plane.
TNR_INLINE void fbBoxCells(__local float* box, __local const float* sel, __global void* threshBox, int threshBoxPitch,
                           int mapW, int mapH, int c0, int r0, float xCoordScale, float yCoordScale, int u16) {
  const int lid = get_local_id(1) * get_local_size(0) + get_local_id(0);
  const int items = get_local_size(0) * get_local_size(1);
  const float norm = u16 ? 1.0f / 65535 : 1.0f / 255;
  const float offsets[5] = TNR_BOX_OFFSETS;
  for (int job = lid; job < FB_BOX_CHUNKS * FB_BOX_H; job += items) {
    const int k = job % FB_BOX_CHUNKS, t = job / FB_BOX_CHUNKS;
    const int r = r0 - 1 + t, x = c0 - 1 + 8 * k;
    if (r < 0 || r >= mapH || x + 7 < 0 || x >= mapW) continue;
    const int8 cells = tnrIMin(tnrIMax(x + TNR_LANES, (int8)(0)), (int8)(mapW - 1));
    const float8 cx = TNR_CONVERT(cells, float8) + 0.5f;
    const float cy = (float)r + 0.5f;
    // Slot columns of the reads (sel slot 0 is cell c0 - 8) and whether they run on.
    TnrAxis8 ax[5];
    int run0[5], run1[5];
    for (int i = 0; i < 5; ++i) {
      ax[i] = tnrAxisMirror8((cx + offsets[i]) * xCoordScale, mapW);
      ax[i].i0 -= c0 - 8;
      ax[i].i1 -= c0 - 8;
      run0[i] = tnrConsecutive8(ax[i].i0);
      run1[i] = tnrConsecutive8(ax[i].i1);
    }
    // The sums of TNR_BOX9X9, in its order; the rows of a read are the same in every lane.
    float8 corners = 0.0f, axes = 0.0f, centre = 0.0f;
    for (int j = 0; j < 5; ++j) {
      const TnrAxis8 ay = tnrAxisMirror8((float8)((cy + offsets[j]) * yCoordScale), mapH);
      __local const float* row0 = sel + (ay.i0.s0 - (r0 - 5)) * FB_SEL_W;
      __local const float* row1 = sel + (ay.i1.s0 - (r0 - 5)) * FB_SEL_W;
      for (int i = 0; i < 5; ++i) {
        const float8 v = fbMix8(ax[i].a, ay.a, fbRow8(row0, ax[i].i0, run0[i]), fbRow8(row0, ax[i].i1, run1[i]),
                                fbRow8(row1, ax[i].i0, run0[i]), fbRow8(row1, ax[i].i1, run1[i]));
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
    const float8 l = tnrPlaneLevels8((4.0f * corners + 2.0f * axes + centre) / 81.0f, u16);
    vstore8(l * norm, 0, box + t * FB_BOX_W + 8 * k);
    // Own cells: rows r0 to r0 + FB_CELLS_Y - 1, slots 1 to FB_CELLS_X.
    if (t >= 1 && t <= FB_CELLS_Y) {
      const int from = max(x, c0), to = min(min(x + 8, c0 + FB_CELLS_X), mapW);
      float levels[8];
      vstore8(l, 0, levels);
      for (int c = from; c < to; ++c) {
        if (u16) {
          ((__global ushort*)threshBox)[r * threshBoxPitch + c] = (ushort)levels[c - x];
        } else {
          ((__global uchar*)threshBox)[r * threshBoxPitch + c] = (uchar)levels[c - x];
        }
      }
    }
  }
}

// Settings of the final step, st (normalised): s0 the cell difference below which a cell is
// static, s1 a moving cell's threshold (min cut-off), s2 a static cell's (max cut-off), s3 the
// cut-off blend's threshold. Scales: of the map cells in difference pixels (selScale, 4), of the box reads
// (boxScale, 1 / map size) and of the blend's map reads (blendScale, 0.25), as the three
// launches take them. Global size: (FB_GROUP_X per tile column, FB_GROUP_Y per tile row) over
// the difference plane (which the map covers), work-groups of FB_GROUP_X x FB_GROUP_Y.
#define TNR_FINAL_BLEND_BUF_KERNEL(NAME, T, U16)                                                                   \
  __kernel __attribute__((reqd_work_group_size(FB_GROUP_X, FB_GROUP_Y, 1))) void NAME(                            \
      __global const T* clBufCurY, __global T* clBufBlendY, __global const T* clBufWeight, __global T* clBufThresh, \
      __global T* clBufThreshBox, __global T* clBufDstY, __global uint* clBufGlobalDiffSum, uint cutFrom,          \
      int cutReachable, float4 st, float2 selScale, float2 boxScale, float2 blendScale, int sstride, int dstride,  \
      int xDims, int yDims, int blendPitch, int weightPitch, int weightWidth, int weightHeight, int threshPitch,    \
      int threshBoxPitch, int mapW, int mapH) {                                                                    \
    __local float sel[FB_SEL_W * FB_SEL_H];                                                                        \
    __local float box[FB_BOX_W * FB_BOX_H];                                                                        \
    const int cutOff = cutReachable && clBufGlobalDiffSum[0] >= cutFrom;                                           \
    const int c0 = FB_CELLS_X * (int)get_group_id(0), r0 = FB_CELLS_Y * (int)get_group_id(1);                      \
    if (!cutOff) {                                                                                                 \
      fbSelectCells(sel, tnrPlane(clBufWeight, weightPitch, weightWidth, weightHeight), clBufThresh, threshPitch,  \
                    mapW, mapH, c0, r0, st, selScale.x, selScale.y, U16);                                          \
    }                                                                                                              \
    barrier(CLK_LOCAL_MEM_FENCE);                                                                                  \
    if (!cutOff) {                                                                                                 \
      fbBoxCells(box, sel, clBufThreshBox, threshBoxPitch, mapW, mapH, c0, r0, boxScale.x, boxScale.y, U16);       \
    }                                                                                                              \
    barrier(CLK_LOCAL_MEM_FENCE);                                                                                  \
    /* The branch the launch took, for the host to check against its own. */                                      \
    if (get_global_id(0) == 0 && get_global_id(1) == 0) clBufGlobalDiffSum[1] = cutOff ? 2 : 1;                    \
    /* The blend: each item one row segment of FB_SEGMENT pixels, the segments of a row side by side. */          \
    const int lid = (int)(get_local_id(1) * get_local_size(0) + get_local_id(0));                                  \
    const int y = FB_TILE_H * (int)get_group_id(1) + lid / FB_ROW_ITEMS;                                           \
    if (y >= 2 * yDims) return;                                                                                    \
    const TnrPlane weight = tnrPlane(clBufWeight, weightPitch, 0, 0);                                              \
    const TnrAxis8 ay = tnrAxisClamp8((float8)(TNR_CELL_CENTRE((float)y, blendScale.y)), mapH);                    \
    __local const float* row0 = box + (ay.i0.s0 - (r0 - 1)) * FB_BOX_W;                                           \
    __local const float* row1 = box + (ay.i1.s0 - (r0 - 1)) * FB_BOX_W;                                           \
    const int xs = FB_TILE_W * (int)get_group_id(0) + FB_SEGMENT * (lid % FB_ROW_ITEMS);                           \
    for (int x0 = xs; x0 < xs + FB_SEGMENT; x0 += 8) {                                                             \
      const int n = min(8, 2 * xDims - x0);                                                                        \
      if (n <= 0) break;                                                                                           \
      float8 t = (float8)(st.s3);                                                                                  \
      if (!cutOff) {                                                                                               \
        /* The map's linear reads: box slot columns (slot 0 is cell c0 - 1), within four of the first. */         \
        const TnrAxis8 ax =                                                                                        \
            tnrAxisClamp8(TNR_CELL_CENTRE(TNR_CONVERT(tnrLaneColumns(x0, n), float8), blendScale.x), mapW);        \
        const int j = ax.i0.s0 - (c0 - 1);                                                                         \
        const int8 k0 = ax.i0 - (c0 - 1) - j, k1 = ax.i1 - (c0 - 1) - j;                                           \
        if (all(k0 <= 3 && k1 <= 3)) {                                                                             \
          const float4 v0 = vload4(0, row0 + j), v1 = vload4(0, row1 + j);                                        \
          t = fbMix8(ax.a, ay.a, fbPick8(v0, k0), fbPick8(v0, k1), fbPick8(v1, k0), fbPick8(v1, k1));              \
        } else {                                                                                                   \
          const int8 i0 = j + k0, i1 = j + k1;                                                                     \
          t = fbMix8(ax.a, ay.a, fbRow8(row0, i0, 0), fbRow8(row0, i1, 0), fbRow8(row1, i0, 0), fbRow8(row1, i1, 0)); \
        }                                                                                                          \
      }                                                                                                            \
      blendRow(clBufCurY, sstride, clBufBlendY, blendPitch, weight, t, clBufDstY, dstride, x0, y, n, U16);         \
    }                                                                                                              \
  }
TNR_FINAL_BLEND_BUF_KERNEL(_kernel_tnr_finalBlendBuf_u8, uchar, 0)
TNR_FINAL_BLEND_BUF_KERNEL(_kernel_tnr_finalBlendBuf_u16, ushort, 1)
