// Flow estimator driver: presets, level range, buffers, pyramids and the level loop.
#include "dis_optical_flow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dis_densify.h"
#include "dis_flow_resize.h"
#include "dis_patch_search.h"
#include "dis_pyramid.h"
#include "dis_stripes.h"
#include "dis_structure_tensor.h"
#include "dru_copy.h"
#include "dru_log.h"
#include "dru_resize.h"

namespace {

// Every plane gets this many rows more than its recorded height.
constexpr int32_t kSlackRows = 8;
// Extra bytes after the finest I0.
constexpr int32_t kFinestSlackBytes = 256;
// Matrix types of the refinement's headers over the level planes.
constexpr int32_t kU8Mat = nerkMatMakeType(kNerkMat8U, 1);
constexpr int32_t kF32Mat = nerkMatMakeType(kNerkMat32F, 1);

// Largest level for a patch size p: min(trunc(log2(minDim div p)), trunc(log2(maxDim / 4p) +
// 0.5)); -1 when no level fits.
int32_t levelsFor(int32_t maxDim, int32_t minDim, int32_t p) {
  // Both bounds count halvings: a keeps one patch inside the short side, b keeps the long side
  // near four patches. For 1920 x 1080 and p = 8, q = 135 gives a = 7, while 1920 / 32 = 60 gives
  // trunc(5.91 + 0.5) = 6, so the coarsest level is 6.
  const int32_t q = minDim / p;
  // Also keeps a zero quotient away from the logarithm below.
  if (q < 1) return -1;
  const double a = std::trunc(std::log(static_cast<double>(q)) / std::log(2.0));
  const double b =
      std::trunc(std::log(static_cast<double>(maxDim) / (4.0 * p)) / std::log(2.0) + 0.5);
  return static_cast<int32_t>(std::max(std::min(a, b), -1.0));
}

// Creates a plane with the slack rows and sets its height back; false when it failed.
bool createPlane(druMemHandle h, int32_t w, int32_t rows, uint32_t format, druImage* out) {
  *out = druImageCreate(h, w, rows + kSlackRows, format);
  // The slack rows stay allocated but hidden: loops that go by height don't process them, while
  // wide loads at the plane's end still land in owned memory.
  out->height = rows;
  return out->data[0] != nullptr;
}

void releasePlane(druMemHandle h, druImage* img) {
  // Skipping planes without data and clearing the descriptor afterwards lets releaseBuffers run on
  // a half-built set, or twice in a row.
  if (img->data[0] != nullptr) druImageRelease(h, img);
  *img = druImage{};
}

}  // namespace

// Planes go back through memHandle, so the handle must outlive this object and still be the one
// the buffers were created with.
druDisOpticalFlow::~druDisOpticalFlow() { releaseBuffers(); }

// Writes parameters and nothing else. finestScale and patchStride decide which planes exist and
// how large they are, so a preset belongs before InitBuffers, not between it and calc.
int32_t druDisOpticalFlow::setPreset(int32_t preset) {
  switch (preset) {
    case 0:
      finestScale = 1;
      // With the default patchSize of 8 this stride lays the patches edge to edge without overlap;
      // the other presets overlap them.
      patchStride = 8;
      gradientDescentIterations = 6;
      // Zero makes calc skip the variational refinement at every level.
      refinementIterations = 0;
      return kDruOk;
    case 1:
      finestScale = 2;
      patchStride = 4;
      gradientDescentIterations = 16;
      refinementIterations = 5;
      return kDruOk;
    case 2:
      finestScale = 1;
      patchStride = 3;
      gradientDescentIterations = 25;
      refinementIterations = 5;
      return kDruOk;
    case 3:
      // The level loop runs down to the full input size here, where refinement would cost most;
      // the skip flag below leaves it to the coarser levels.
      finestScale = 0;
      patchStride = 3;
      gradientDescentIterations = 25;
      refinementIterations = 5;
      skipRefinementAtFinest = 1;
      return kDruOk;
    default:
      return kDruInvalid;
  }
}

int32_t druDisOpticalFlow::computeLevelRange(int32_t width, int32_t height) {
  // The caller's own range is taken as it stands: patchSize and borderWidth are not adapted, and
  // the range is merely checked against the fixed-size level arrays and for being non-empty.
  if (keepScales) {
    if (finestScale < 0 || coarsestScale >= kDisMaxLevels) return kDruInvalid;
    return coarsestScale < finestScale ? kDruUnsupported : kDruOk;
  }
  const int32_t maxDim = std::max(width, height), minDim = std::min(width, height);
  coarsestScale = 0;
  if (finestScale <= 0) {
    coarsestScale = levelsFor(maxDim, minDim, patchSize);
  } else {
    int32_t c;
    // Trades patch size for levels until finestScale is reachable. For 128 x 96, finestScale 2 and
    // patchSize 16 the first round gives level 1, so the patch is halved to 8; the second round
    // gives level 2 and the loop ends with the range 2..2.
    do {
      c = levelsFor(maxDim, minDim, patchSize);
      coarsestScale = c;
      if (c < finestScale) {
        patchSize /= 2;
        // Rounding up to a multiple of 8 keeps the border at least as wide as the new patch, which
        // InitBuffers checks afterwards: 8 stays 8, and 4 becomes 8.
        borderWidth = (patchSize + 7) / 8 * 8;
      }
    } while (c < finestScale && patchSize >= 8);
  }
  return coarsestScale < finestScale ? kDruUnsupported : kDruOk;
}

int32_t druDisOpticalFlow::InitBuffers(int32_t width, int32_t height, uint32_t flags) {
  if (width > kDruMaxDim || height > kDruMaxDim || width < 1 || height < 1) return kDruInvalid;
  if (patchSize < 1 || patchSize > kDisMaxPatchSize || patchStride < 1 || finestScale < 0) {
    return kDruInvalid;
  }
  // A second InitBuffers without releaseBuffers must not leak the first set.
  releaseBuffers();
  // Must come before the border and level checks below, because it may change patchSize,
  // borderWidth and coarsestScale.
  int32_t rc = computeLevelRange(width, height);
  if (rc != kDruOk) return rc;
  // The search samples the padded I1 up to patchSize - 1 pixels outside the image.
  if (borderWidth < patchSize) return kDruInvalid;
  // The logarithmic estimate is no proof that a patch fits, and keepScales bypasses it, so each
  // level is tested directly. calc relies on this: its patch counts are at least 1 when no side is
  // shorter than a patch.
  for (int32_t k = finestScale; k <= coarsestScale; ++k) {
    if ((width >> k) < patchSize || (height >> k) < patchSize) return kDruUnsupported;
  }
  rc = createBuffers(width, height, flags);
  // createBuffers stops at its first failure and leaves what it has made in the members, so the
  // partial set is given back here.
  if (rc != kDruOk) releaseBuffers();
  return rc;
}

int32_t druDisOpticalFlow::createBuffers(int32_t width, int32_t height, uint32_t flags) {
  druMemHandle h = memHandle;
  inputWidth = width;
  inputHeight = height;
  // Set before the first allocation, since releaseBuffers walks levelCount entries and would
  // otherwise miss the levels of a partly failed creation.
  levelCount = coarsestScale + 1;
  hasInitialFlow = (flags & 1u) != 0;
  if (!createPlane(h, width, height, kDruFormatU8, &maskPlane)) return kDruNoMemory;
  // Clears the slack rows too, so loads running past the last row read zeros.
  std::memset(maskPlane.data[0], 0,
              static_cast<size_t>(maskPlane.stride[0]) * (height + kSlackRows));

  int32_t wk = width, hk = height;
  for (int32_t k = 0; k <= coarsestScale; ++k) {
    if (k > 0) {
      // Integer halving drops an odd row or column, 135 becoming 67. This matches the shifts
      // tested in InitBuffers.
      wk /= 2;
      hk /= 2;
    }
    // Levels finer than finestScale get no planes, but their halvings must still be counted to
    // reach the right size.
    if (k < finestScale) continue;
    bool ok = true;
    if (k == finestScale) {
      ok = createPlane(h, wk, hk, kDruFormatU8, &I1s[k]);
      // For a 480 x 270 level this is 480 * 278 + 256 = 133696 bytes.
      const int32_t bytes = wk * (hk + kSlackRows) + kFinestSlackBytes;
      auto* block = static_cast<uint8_t*>(
          druMemAlloc(h, static_cast<uint32_t>(bytes), 0, 0, "InitBuffers", __LINE__));
      if (block == nullptr) return kDruNoMemory;
      I0s[k] = druImageFill(wk, hk, kDruFormatU8, 0, 0, nullptr, block, bytes);
      if (I0s[k].data[0] == nullptr) {
        // No descriptor refers to the block yet, so releaseBuffers could not find it; it has to be
        // freed on the spot.
        druMemFree(h, block);
        return kDruNoMemory;
      }
      // A stride above the patch size leaves more grid points than width / stride.
      const int32_t s = patchStride;
      // With a width of 104, patch 8 and stride 16, 104 / 16 is 6 but the patches start at 0, 16,
      // ..., 96, which makes 7. The planes are sized for the finest level and reused by the
      // coarser ones, which have no more patches.
      const int32_t nx = std::max(wk / s, (wk - patchSize) / s + 1);
      const int32_t ny = std::max(hk / s, (hk - patchSize) / s + 1);
      ok = ok && createPlane(h, nx, ny, kDruFormatF32, &patchFlowX) &&
           createPlane(h, nx, ny, kDruFormatF32, &patchFlowY);
      for (int32_t q = 0; q < 5; ++q) {
        ok = ok && createPlane(h, nx, ny, kDruFormatS32, &patchSums[q]) &&
             createPlane(h, nx, hk, kDruFormatS32, &rowSums[q]);
      }
    } else {
      ok = createPlane(h, wk, hk, kDruFormatU8, &I0s[k]) &&
           createPlane(h, wk, hk, kDruFormatU8, &I1s[k]);
    }
    if (ok) {
      // One allocation with two descriptors: the interior view starts at the image's first pixel,
      // the full one at the border's corner. Both heights are set back below to hide the slack
      // rows.
      I1sPadded[k] = nerkCV_3_1_41_2_druImageCreateV2(h, wk, hk + kSlackRows, kDruFormatU8,
                                                      borderWidth, borderWidth, &I1sPaddedFull[k]);
      I1sPadded[k].height = hk;
      I1sPaddedFull[k].height = hk + 2 * borderWidth;
      ok = I1sPadded[k].data[0] != nullptr;
    }
    ok = ok && createPlane(h, wk, hk, kDruFormatS16, &I0xs[k]) &&
         createPlane(h, wk, hk, kDruFormatS16, &I0ys[k]) &&
         createPlane(h, wk, hk, kDruFormatF32, &Ux[k]) &&
         createPlane(h, wk, hk, kDruFormatF32, &Uy[k]) &&
         createPlane(h, wk, hk, kDruFormatU8, &masks[k]);
    if (ok && hasInitialFlow) {
      ok = createPlane(h, wk, hk, kDruFormatF32, &initialUx[k]) &&
           createPlane(h, wk, hk, kDruFormatF32, &initialUy[k]);
    }
    if (!ok) return kDruNoMemory;
    // Set regardless of this class's own useMask, which buildPyramids consults for the mask
    // pyramid.
    refinement.useMask = false;
  }
  return kDruOk;
}

void druDisOpticalFlow::releaseBuffers() {
  druMemHandle h = memHandle;
  releasePlane(h, &patchFlowX);
  releasePlane(h, &patchFlowY);
  for (int32_t q = 0; q < 5; ++q) {
    releasePlane(h, &patchSums[q]);
    releasePlane(h, &rowSums[q]);
  }
  releasePlane(h, &maskPlane);
  // Every entry is looked at, so a finestScale changed since InitBuffers cannot leak a level.
  for (int32_t k = 0; k < levelCount; ++k) {
    releasePlane(h, &I0s[k]);
    releasePlane(h, &I1s[k]);
    releasePlane(h, &I1sPaddedFull[k]);
    // A view into the memory of I1sPaddedFull, released just above, so it is cleared and not
    // released; releasing it as well would free the block twice.
    I1sPadded[k] = druImage{};
    releasePlane(h, &I0xs[k]);
    releasePlane(h, &I0ys[k]);
    releasePlane(h, &Ux[k]);
    releasePlane(h, &Uy[k]);
    releasePlane(h, &masks[k]);
    releasePlane(h, &initialUx[k]);
    releasePlane(h, &initialUy[k]);
  }
  // From here on buffersReady answers false, so calc refuses to run until InitBuffers succeeds
  // again.
  levelCount = 0;
  scratch_.release();
  for (druScratch& s : stripeScratch_) s.release();
  refinement.releaseMatrices();
  hasInitialFlow = false;
  inputWidth = 0;
  inputHeight = 0;
}

// Guards calc against missing buffers and against public parameters changed since InitBuffers.
bool druDisOpticalFlow::buffersReady() const {
  if (levelCount <= 0 || finestScale < 0 || finestScale > coarsestScale ||
      coarsestScale >= levelCount) {
    return false;
  }
  if (patchFlowX.data[0] == nullptr || patchFlowY.data[0] == nullptr ||
      maskPlane.data[0] == nullptr) {
    return false;
  }
  for (int32_t q = 0; q < 5; ++q) {
    if (patchSums[q].data[0] == nullptr || rowSums[q].data[0] == nullptr) return false;
  }
  // A finestScale lowered after InitBuffers points at levels that never got planes; their null
  // data is caught here.
  for (int32_t k = finestScale; k <= coarsestScale; ++k) {
    if (I0s[k].data[0] == nullptr || I1sPaddedFull[k].data[0] == nullptr ||
        Ux[k].data[0] == nullptr || Uy[k].data[0] == nullptr) {
      return false;
    }
  }
  return true;
}

int32_t druDisOpticalFlow::buildPyramids(const druImage& I0in, const druImage& I1in,
                                         const druImage& flowX, const druImage& flowY,
                                         bool useInitialFlow) {
  druMemHandle h = memHandle;
  int32_t rc = kDruOk;
  // A failed rebuild leaves no buffers behind, so later calls of calc return kDruInvalid until
  // InitBuffers succeeds. A successful one may change coarsestScale and patchSize, so callers must
  // read them afterwards.
  if (I0in.width != inputWidth || I0in.height != inputHeight) {
    releaseBuffers();
    rc = InitBuffers(I0in.width, I0in.height, useInitialFlow ? 1u : 0u);
    if (rc != kDruOk) return rc;
  }
  // Copied at every calc, so weights changed between calls take effect without new buffers.
  refinement.outerIterations = refinementIterations;
  refinement.innerIterations = 5;
  refinement.alpha = refinementAlpha;
  refinement.delta = refinementDelta;
  refinement.gamma = refinementGamma;
  // Level k halves level k - 1 (the finest level the input) with the bilinear resize where both
  // sides halve exactly, else with the area resize; the images of the finest level always come
  // from the bilinear resize.
  auto method = [&](int32_t k) {
    const druImage& above = k == finestScale ? I0in : I0s[k - 1];
    // 270 rows over 135 halve exactly; 135 over 67 do not, as 2 * 67 is 134, and the area resize
    // is used.
    const bool twice = above.width == 2 * I0s[k].width && above.height == 2 * I0s[k].height;
    return twice ? kDruResizeBilinear : kDruResizeArea;
  };
  auto imageMethod = [&](int32_t k) { return k == finestScale ? kDruResizeBilinear : method(k); };
  // Two chains that share nothing: I0 with its gradients and the mask, I1 with its bordered
  // copy and the initial flow.
  auto chainI0 = [&](druScratch* scratch) {
    int32_t r = kDruOk;
    // Levels must go from fine to coarse, since each one is resized from the level before it; the
    // first error ends the chain.
    for (int32_t k = finestScale; k <= coarsestScale && r == kDruOk; ++k) {
      r |= druResize(k == finestScale ? &I0in : &I0s[k - 1], &I0s[k], imageMethod(k), h, scratch);
      if (useMask) {
        r |= druResize(k == finestScale ? &maskPlane : &masks[k - 1], &masks[k], method(k), h,
                       scratch);
      }
      if (r == kDruOk) dis::sobelGradients(I0s[k], I0xs[k], I0ys[k]);
    }
    return r;
  };
  auto chainI1 = [&](druScratch* scratch) {
    int32_t r = kDruOk;
    for (int32_t k = finestScale; k <= coarsestScale && r == kDruOk; ++k) {
      r |= druResize(k == finestScale ? &I1in : &I1s[k - 1], &I1s[k], imageMethod(k), h, scratch);
      if (r != kDruOk) break;
      // The interior has to be filled before the border, which replicates its edge pixels.
      r = druImageCopy(&I1sPadded[k], &I1s[k]);
      if (r != kDruOk) break;
      dis::fillReplicatedBorder(I1sPaddedFull[k], borderWidth, I1s[k].width, I1s[k].height);
      if (useInitialFlow && hasInitialFlow) {
        // Displacements shrink with the image: 8 input pixels are 2 pixels at level 2. Each level
        // is resampled straight from the caller's planes, which calc overwrites only at its very
        // end.
        const float m = 1.0f / static_cast<float>(1 << k);
        dis::resizeFlowPlane(flowX, initialUx[k], 0, initialUx[k].height, m, h, scratch);
        dis::resizeFlowPlane(flowY, initialUy[k], 0, initialUy[k].height, m, h, scratch);
      }
    }
    return r;
  };
  dis::WorkerPool* pool =
      int64_t{I0in.width} * I0in.height >= kDisPoolMinPixels ? workers : nullptr;
  return dis::runStripesOn(pool, 2, [&](int32_t first, int32_t end, int32_t stripe) {
    // Chains running at the same time must not share working blocks, so each stripe has its own; a
    // negative stripe number selects the common scratch.
    druScratch* scratch = stripe >= 0 ? &stripeScratch_[stripe] : &scratch_;
    int32_t r = kDruOk;
    // A call covering the whole range 0..2 runs both chains one after the other; with the range
    // split, each call takes one.
    if (first == 0) r |= chainI0(scratch);
    if (end == 2) r |= chainI1(scratch);
    return r;
  });
}

int32_t druDisOpticalFlow::calc(const druImage& I0, const druImage& I1, const druImage& flowX,
                                const druImage& flowY, int32_t useInitialFlow) {
  for (const druImage* img : {&I0, &I1, &flowX, &flowY}) {
    const int32_t rc = druImageCheck(img);
    if (rc != kDruOk) {
      DRU_LOG_RET(rc);
      return rc;
    }
  }
  if (!buffersReady()) return kDruInvalid;
  // The flow planes are written (and read) as floats whatever their format code says.
  if (flowX.stride[0] / 4 < flowX.width || flowY.stride[0] / 4 < flowY.width) {
    DRU_LOG_RET(kDruInvalid);
    return kDruInvalid;
  }
  druMemHandle h = memHandle;
  // Starts a new round over the blocks kept from the previous calc; it must precede the pyramids,
  // the first stage to take any.
  scratch_.rewind();
  for (druScratch& s : stripeScratch_) s.rewind();
  int32_t rc = buildPyramids(I0, I1, flowX, flowY, useInitialFlow != 0);
  if (rc != kDruOk) return rc;

  // Read after buildPyramids, which may have rebuilt the buffers with another level range. The
  // same holds for the plane pointers taken below.
  const int32_t c = coarsestScale;
  // The coarsest level has no coarser flow to start from, so it starts at zero motion; finer
  // levels get theirs from resizeFlow.
  rc = dis::runJobs(
      [&] {
        std::memset(Ux[c].data[0], 0, static_cast<size_t>(Ux[c].stride[0]) * Ux[c].height);
        std::memset(Uy[c].data[0], 0, static_cast<size_t>(Uy[c].stride[0]) * Uy[c].height);
        return 0;
      },
      [&] {
        std::memset(patchFlowX.data[0], 0,
                    static_cast<size_t>(patchFlowX.stride[0]) * patchFlowX.height);
        std::memset(patchFlowY.data[0], 0,
                    static_cast<size_t>(patchFlowY.stride[0]) * patchFlowY.height);
        return 0;
      });
  refinement.memHandle = h;

  float* sx = reinterpret_cast<float*>(patchFlowX.data[0]);
  float* sy = reinterpret_cast<float*>(patchFlowY.data[0]);
  int32_t* rows[dis::kTensorSums];
  int32_t* sums[dis::kTensorSums];
  for (int32_t q = 0; q < dis::kTensorSums; ++q) {
    rows[q] = reinterpret_cast<int32_t*>(rowSums[q].data[0]);
    sums[q] = reinterpret_cast<int32_t*>(patchSums[q].data[0]);
  }

  for (int32_t l = c; l >= finestScale; --l) {
    levelWidth = I0s[l].width;
    levelHeight = I0s[l].height;
    // A 480-pixel side with patch 8 and stride 4 gives 472 / 4 + 1 = 119 patches, the last
    // covering pixels 472..479. These members are set before the search, which receives this
    // object by pointer.
    patchesX = (levelWidth - patchSize) / patchStride + 1;
    patchesY = (levelHeight - patchSize) / patchStride + 1;

    // A pool's wake-up costs more than the stripes of the small levels.
    dis::WorkerPool* pool =
        int64_t{levelWidth} * levelHeight >= kDisPoolMinPixels ? workers : nullptr;
    // The row sums of every row the patches use, then the patch sums from them.
    const dis::TensorGeometry geometry{levelHeight, patchSize, patchStride, patchesX, patchesY};
    // For 270 rows, patch 8 and stride 4 there are 66 patch rows, and 65 * 4 + 8 = 268, so the
    // last two rows need no sums.
    const int32_t rowsUsed = (patchesY - 1) * patchStride + patchSize;
    // Errors are collected in rc instead of returned, so the remaining levels still run and the
    // flow is still written.
    rc |= dis::runStripesOn(pool, kDisStripes, [&](int32_t first, int32_t end, int32_t) {
      const dis::RowRange r = dis::stripeSpan(rowsUsed, kDisStripes, first, end);
      dis::structureTensorRows(I0xs[l], I0ys[l], geometry, r.begin, r.end, rows);
      return 0;
    });
    // A separate run, because a patch may span rows summed by another stripe; all row sums must be
    // finished first.
    rc |= dis::runStripesOn(pool, kDisStripes, [&](int32_t first, int32_t end, int32_t) {
      const dis::RowRange b = dis::stripeSpan(patchesY, kDisStripes, first, end);
      dis::structureTensorPatches(geometry, rows, b.begin, b.end, sums);
      return 0;
    });

    dis::PatchInverseSearchBody search{};
    search.flow = this;
    search.stripes = kDisStripes;
    search.stripeHeight = dis::stripeHeight(patchesY, kDisStripes);
    search.ny = patchesY;
    search.patchFlowX = sx;
    search.patchFlowY = sy;
    search.ux = &Ux[l];
    search.uy = &Uy[l];
    search.initialUx = useInitialFlow != 0 ? &initialUx[l] : nullptr;
    search.initialUy = useInitialFlow != 0 ? &initialUy[l] : nullptr;
    search.i0 = &I0s[l];
    search.tFull = &I1sPaddedFull[l];
    search.i0x = &I0xs[l];
    search.i0y = &I0ys[l];
    for (int32_t q = 0; q < dis::kTensorSums; ++q) search.patchSums[q] = sums[q];
    search.passes = useSpatialPropagation ? 2 : 1;
    search.level = l;
    // Must finish before densification, which reads the patch displacements in sx and sy.
    rc |= dis::runStripes(search, kDisStripes, pool);

    dis::DensificationBody densify{};
    densify.level = {
        levelWidth, levelHeight,    patchSize,        patchStride,    patchesX,        sx,
        sy,         I0s[l].data[0], I0s[l].stride[0], I1s[l].data[0], I1s[l].stride[0]};
    densify.stripes = kDisStripes;
    densify.stripeHeight = dis::stripeHeight(levelHeight, kDisStripes);
    densify.ux = &Ux[l];
    densify.uy = &Uy[l];
    densify.memHandle = h;
    densify.scratch = &scratch_;
    rc |= dis::runStripesOn(pool, kDisStripes, [&](int32_t first, int32_t end, int32_t stripe) {
      // Each call works on its own copy of the body, as the scratch pointer differs between
      // stripes running at once.
      dis::DensificationBody body = densify;
      if (stripe >= 0) body.scratch = &stripeScratch_[stripe];
      return body(first, end);
    });

    if (refinementIterations > 0) {
      refinement.mask =
          nerkMat::wrap(Ux[l].height, Ux[l].width, kU8Mat, masks[l].data[0], masks[l].stride[0]);
      if (!(skipRefinementAtFinest == 1 && l == finestScale)) {
        const nerkMat i0 =
            nerkMat::wrap(I0s[l].height, I0s[l].width, kU8Mat, I0s[l].data[0], I0s[l].stride[0]);
        const nerkMat i1 =
            nerkMat::wrap(I1s[l].height, I1s[l].width, kU8Mat, I1s[l].data[0], I1s[l].stride[0]);
        const nerkMat ux =
            nerkMat::wrap(Ux[l].height, Ux[l].width, kF32Mat, Ux[l].data[0], Ux[l].stride[0]);
        const nerkMat uy =
            nerkMat::wrap(Uy[l].height, Uy[l].width, kF32Mat, Uy[l].data[0], Uy[l].stride[0]);
        rc |= refinement.calc(i0, i1, ux, uy);
      }
    }

    // Pixels are half as large one level down, so a displacement of 1.5 becomes 3. The result is
    // the starting flow of the next search.
    if (l > finestScale) rc |= resizeFlow(l, Ux[l - 1], Uy[l - 1], 2.0f, pool);
  }
  // Decided by the output's size, not the finest level's, because that level can be below the
  // threshold while the output is well above it.
  const bool pooled = int64_t{flowX.width} * flowX.height >= kDisPoolMinPixels;
  // Brings the flow back to input pixels: from level 2 the multiplier is 4. With finestScale 0 it
  // is 1.
  rc |= resizeFlow(finestScale, flowX, flowY, static_cast<float>(1 << finestScale),
                   pooled ? workers : nullptr);
  return rc;
}

int32_t druDisOpticalFlow::resizeFlow(int32_t level, const druImage& dstX, const druImage& dstY,
                                      float multiplier, dis::WorkerPool* pool) {
  // Row by row the same values whatever the stripes: each row is blended from its own two
  // interpolated source rows.
  return dis::runStripesOn(pool, kDisStripes, [&](int32_t first, int32_t end, int32_t stripe) {
    druScratch* scratch = stripe >= 0 ? &stripeScratch_[stripe] : &scratch_;
    const dis::RowRange x = dis::stripeSpan(dstX.height, kDisStripes, first, end);
    const dis::RowRange y = dis::stripeSpan(dstY.height, kDisStripes, first, end);
    // The bitwise or evaluates both calls, so the y component is resized even when the x component
    // reports an error.
    return dis::resizeFlowPlane(Ux[level], dstX, x.begin, x.end, multiplier, memHandle, scratch) |
           dis::resizeFlowPlane(Uy[level], dstY, y.begin, y.end, multiplier, memHandle, scratch);
  });
}
