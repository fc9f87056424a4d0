// Dense optical flow between two 8-bit luma planes by Dense Inverse Search over an image
// pyramid: patch displacements by inverse-compositional Gauss-Newton descent, densified into a
// per-pixel flow at every level and up-sampled level by level.
//
// The flow satisfies I1(x + U(x)) ~= I0(x): U lives on the pixel grid of I0, in pixels of the
// input planes.
//
// Calling order: construct -> set parameters / setPreset -> InitBuffers -> calc (any number of
// times) -> releaseBuffers (also before another InitBuffers). Between InitBuffers and calc only
// gradientDescentIterations, the refinement weights and the two search flags may change.
//
// Every buffer comes from druMemAlloc (through the druImage create functions or directly with
// the tag "InitBuffers"). The working blocks of the stages (the resizes' contexts and tables,
// the densification's rows, the flow resampling's rows) are taken at the first calc of a size
// and reused by every later calc of that size, so a calc in steady state allocates nothing;
// releaseBuffers gives them back. Every plane holds 8 rows more than its recorded height, and
// the finest I0 256 bytes more, so 8- and 16-pixel loads at the ends of rows and planes stay
// inside the allocation. The object is not thread-safe; calc runs on the calling thread, and
// with a worker pool (`workers`) the two pyramids, the structure tensor, the patch search, the
// densification and the flow resizes of the larger levels run on the pool's threads as well,
// with the same results.
//
// Status codes: 0 success, 3 invalid argument / descriptor / buffers missing, 4 unsupported
// (image too small for finestScale), 5 out of memory.
//
// With refinementIterations > 0 every level's dense flow is refined variationally
// (dis_refinement.h) before it is up-sampled, except the finest level when
// skipRefinementAtFinest is 1.
#pragma once

#include <cstdint>

#include "dis_refinement.h"
#include "dis_worker_pool.h"
#include "dru_image.h"
#include "dru_mem.h"
#include "dru_scratch.h"

// Upper bound of pyramid levels: a side of at most 32760 pixels gives at most level 13.
constexpr int32_t kDisMaxLevels = 16;
// Stripes of the per-level stages.
constexpr int32_t kDisStripes = 8;
// Smallest level (pixels) whose search and densification use the worker pool.
constexpr int64_t kDisPoolMinPixels = 128 * 128;
// Largest patch side: the int32 patch sums of squared gradients (up to 1020^2 per pixel) stay
// exact up to 45 x 45 pixels.
constexpr int32_t kDisMaxPatchSize = 32;
class druDisOpticalFlow {
 public:
  druDisOpticalFlow() = default;
  ~druDisOpticalFlow();
  druDisOpticalFlow(const druDisOpticalFlow&) = delete;
  druDisOpticalFlow& operator=(const druDisOpticalFlow&) = delete;

  // Presets 0..3 (finestScale, patchStride, gradientDescentIterations, refinementIterations,
  // and skipRefinementAtFinest for preset 3); patchSize is never changed. 0, or 3 for an
  // unknown preset (nothing changed).
  int32_t setPreset(int32_t preset);

  // Computes the level range and creates every buffer for inputs of width x height; flag bit 0
  // also creates the initial-flow planes. 0; 3 for a side outside 1..32760 or a patch size or
  // stride below 1, a patch size above kDisMaxPatchSize or a borderWidth below patchSize;
  // 4 when the image is too small for finestScale (patchSize may have been
  // halved on the way); 5 when an allocation fails (everything created is released again).
  int32_t InitBuffers(int32_t width, int32_t height, uint32_t flags);

  // Releases every plane and the refinement's working matrices and empties the per-level
  // arrays. Safe to call repeatedly.
  void releaseBuffers();

  // Flow from I0 to I1 (8-bit single planes) into flowX, flowY: element (x, y) of each is the
  // float at byte offset y * stride[0] + 4x, for the full I0 size, so their strides must be at
  // least 4 * width. With useInitialFlow non-zero flowX/flowY are first read as an initial flow.
  // A different input size rebuilds the buffers. 0; the druImageCheck code of the first invalid
  // descriptor (logged); 3 when buffers are missing or the flow planes are smaller than I0;
  // the InitBuffers code when a rebuild fails; 5 when the refinement's working matrices cannot
  // be created (logged; the flow is still written, unrefined at the levels concerned).
  int32_t calc(const druImage& I0, const druImage& I1, const druImage& flowX, const druImage& flowY,
               int32_t useInitialFlow);

  // Parameters.
  int32_t finestScale = 2;
  int32_t coarsestScale = 10;
  int32_t patchSize = 8;
  int32_t patchStride = 4;
  int32_t gradientDescentIterations = 16;
  int32_t refinementIterations = 5;
  int32_t skipRefinementAtFinest = 0;
  float refinementAlpha = 20.0f;
  float refinementGamma = 10.0f;
  float refinementDelta = 5.0f;
  bool useMeanNormalization = true;
  bool useSpatialPropagation = true;
  bool useMask = false;
  int32_t borderWidth = 16;

  // Geometry of the level being processed and of the buffers.
  int32_t levelWidth = 0;
  int32_t levelHeight = 0;
  int32_t patchesX = 0;
  int32_t patchesY = 0;
  int32_t inputWidth = 0;
  int32_t inputHeight = 0;

  // Per-level planes; levelCount entries (coarsestScale + 1 once the buffers exist), of which
  // only finestScale..coarsestScale hold planes.
  int32_t levelCount = 0;
  druImage I0s[kDisMaxLevels] = {};
  druImage I1s[kDisMaxLevels] = {};
  druImage I1sPadded[kDisMaxLevels] = {};      // interior view of the bordered I1
  druImage I1sPaddedFull[kDisMaxLevels] = {};  // from the border corner; owns the memory
  druImage I0xs[kDisMaxLevels] = {};
  druImage I0ys[kDisMaxLevels] = {};
  druImage Ux[kDisMaxLevels] = {};
  druImage Uy[kDisMaxLevels] = {};
  druImage initialUx[kDisMaxLevels] = {};
  druImage initialUy[kDisMaxLevels] = {};
  druImage masks[kDisMaxLevels] = {};
  bool hasInitialFlow = false;

  // Working planes sized for the finest level (Wf / s x Hf / s, row sums Wf / s x Hf).
  druImage patchFlowX = {};
  druImage patchFlowY = {};
  druImage maskPlane = {};     // input size, zero-filled; nothing writes it afterwards
  druImage patchSums[5] = {};  // sum Ix^2, Iy^2, Ix*Iy, Ix, Iy per patch
  druImage rowSums[5] = {};    // the same over one image row of each patch column

  druDisVariationalRefinement refinement;
  druMemHandle memHandle = nullptr;
  bool keepScales = false;
  // Threads for the pyramids and the stripes of the structure tensor, the search, the
  // densification and the flow resizes (not owned; null: the calling thread alone). Set
  // between calc calls only.
  dis::WorkerPool* workers = nullptr;

 private:
  int32_t computeLevelRange(int32_t width, int32_t height);
  int32_t createBuffers(int32_t width, int32_t height, uint32_t flags);
  int32_t buildPyramids(const druImage& I0in, const druImage& I1in, const druImage& flowX,
                        const druImage& flowY, bool useInitialFlow);
  bool buffersReady() const;
  // Resizes level `level`'s flow planes into dstX and dstY with the multiplier, in stripes of
  // destination rows on `pool` (null: the calling thread alone).
  int32_t resizeFlow(int32_t level, const druImage& dstX, const druImage& dstY, float multiplier,
                     dis::WorkerPool* pool);

  // The stages' working blocks, one round per calc; with a worker pool the blocks of stripe s
  // of the densification and the flow resizes, and those of pyramid s (0 I0, 1 I1), come from
  // stripeScratch_[s].
  druScratch scratch_;
  druScratch stripeScratch_[kDisStripes];
};
