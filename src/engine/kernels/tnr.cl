// Temporal noise reduction kernels. Every image is one channel; every per-pixel kernel handles
// a 2 x 2 block per work-item; the launcher rounds global sizes up to whole work-groups, so
// every kernel first returns for ids outside (xDims, yDims).

__constant sampler_t samplerFEL = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;
__constant sampler_t samplerFEN = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
__constant sampler_t samplerTML = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_MIRRORED_REPEAT | CLK_FILTER_LINEAR;

__kernel void _kernel_tnr_warpBlendDiff_u8(__read_only image2d_t clImgPreY, __global const uchar* clBufCurY,
                                           __read_only image2d_t clImgFlowX, __read_only image2d_t clImgFlowY,
                                           __write_only image2d_t clImgDstY, __write_only image2d_t clImgWeight,
                                           float blendGlobalRatio, float xCoordScale, float yCoordScale,
                                           int sstride, int xDims, int yDims) {}

__kernel void _kernel_tnr_warpBlendDiff_u16(__read_only image2d_t clImgPreY, __global const ushort* clBufCurY,
                                            __read_only image2d_t clImgFlowX, __read_only image2d_t clImgFlowY,
                                            __write_only image2d_t clImgDstY, __write_only image2d_t clImgWeight,
                                            float blendGlobalRatio, float xCoordScale, float yCoordScale,
                                            int sstride, int xDims, int yDims) {}

__kernel void _kernel_tnr_diffSum(__read_only image2d_t clImgWeight, __global uint* clBufGlobalDiffSum,
                                  int xDims, int yDims) {}

__kernel void _kernel_tnr_resizeSelect(__read_only image2d_t clImgWeight, __write_only image2d_t clImgThresh,
                                       float diffPixelThreshValue, float blendMinCutOffValue,
                                       float blendMaxCutOffValue, float xScale, float yScale,
                                       int xDims, int yDims) {}

__kernel void _kernel_tnr_box9x9(__read_only image2d_t clImgSrc, __write_only image2d_t clImgDst,
                                 float xCoordScale, float yCoordScale, int xDims, int yDims) {}

__kernel void _kernel_tnr_threshBlend_u8(__global const uchar* clBufCurY, __read_only image2d_t clImgSrcBlendY,
                                         __read_only image2d_t clImgWeight, __read_only image2d_t clImgThresh,
                                         __global uchar* clBufDstY, __write_only image2d_t clImgDstBlendY,
                                         float xScale, float yScale, int sstride, int dstride,
                                         int xDims, int yDims) {}

__kernel void _kernel_tnr_threshBlend_u16(__global const ushort* clBufCurY, __read_only image2d_t clImgSrcBlendY,
                                          __read_only image2d_t clImgWeight, __read_only image2d_t clImgThresh,
                                          __global ushort* clBufDstY, __write_only image2d_t clImgDstBlendY,
                                          float xScale, float yScale, int sstride, int dstride,
                                          int xDims, int yDims) {}

__kernel void _kernel_tnr_weightBlend_u8(__global const uchar* clBufCurY, __read_only image2d_t clImgSrcBlendY,
                                         __read_only image2d_t clImgWeight, __global uchar* clBufDstY,
                                         __write_only image2d_t clImgDstBlendY, float blendSkipCutOffValue,
                                         int sstride, int dstride, int xDims, int yDims) {}

__kernel void _kernel_tnr_weightBlend_u16(__global const ushort* clBufCurY, __read_only image2d_t clImgSrcBlendY,
                                          __read_only image2d_t clImgWeight, __global ushort* clBufDstY,
                                          __write_only image2d_t clImgDstBlendY, float blendSkipCutOffValue,
                                          int sstride, int dstride, int xDims, int yDims) {}
