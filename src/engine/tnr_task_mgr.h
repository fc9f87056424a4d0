// The engine's task manager: one launcher per GPU step (kernel choice, argument binding, work
// sizes, enqueue without waiting) and the CPU frame operations on shared memory.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dma_types.h"
#include "gpu_mgr.h"

class TnrTaskMgr {
 public:
  explicit TnrTaskMgr(std::shared_ptr<GpuMgr> gpuMgr);

  // The GPU manager's initialized flag; logs when it is false.
  bool isGpuMgrValid();

  // Launchers: 0 after the kernel was enqueued, 6 when the GPU manager is not initialised or
  // the kernel is unknown. Enqueue and size errors raise hux::Error. mode 1 selects "_u16".
  // Planes that are plain buffers (DmaImage::plainBuffer) run the buffer formulation of the
  // step's kernel ("...Buf_u8" / "...Buf_u16"; for the steps without a mode by the planes'
  // element size), which gives the same results; a launch whose planes mix images and plain
  // buffers, or whose plain buffers do not have the mode's element size, is refused with 6.
  // With `sum`, warpBlendDiff also adds the difference plane's levels into it as diffSum does:
  // in the warp's own launch for plain buffers ("_kernel_tnr_warpBlendDiffSumBuf_..."), in a
  // diffSum launch after the warp for images.
  int32_t warpBlendDiff(DmaImage& preY, DmaBuffer& curY, DmaImage& flowX, DmaImage& flowY,
                        DmaImage& dstY, DmaImage& weight, int mode, float ratio,
                        DmaBuffer* sum = nullptr);
  // The specified mode's cut-off branch in one launch on plain buffers
  // ("_kernel_tnr_warpCutBlendBuf_...", recorded under that name): what warpBlendDiff with `sum`
  // followed by weightBlend gives, the destination luma in `dstY`, the blend output in `blend`
  // (which takes the warp's global blend in the two launches) and the difference in `weight`,
  // whatever the sum then says. `preY` is only read. 6 for image planes, which keep the
  // separate launches.
  int32_t warpCutBlend(DmaImage& preY, DmaBuffer& curY, DmaImage& flowX, DmaImage& flowY,
                       DmaImage& blend, DmaImage& weight, DmaBuffer& dstY, int mode, float ratio,
                       float skipCutOff, DmaBuffer& sum);
  // Noise-adaptive mode (planes described in kernels/tnr.cl; the differences and brightness
  // changes signed 16-bit, the frame counts 16-bit, whatever the mode). warpDiffAdapt warps the
  // previous result and its frame count along the flow, or along the fitted global motion `motion`
  // (u = m0 + m1 x + m2 y, v = m3 + m4 x + m5 y in pixels of the halved luma; null: none)
  // where the local vector lies within `tolerance` of it, and writes the signed difference
  // into `weight` and the warped count into `dstCount`.
  int32_t warpDiffAdapt(DmaImage& preY, DmaImage& preCount, DmaBuffer& curY, DmaImage& flowX,
                        DmaImage& flowY, DmaImage& weight, DmaImage& dstCount, int mode,
                        const float* motion, float tolerance);
  // Signed mean difference of every 4 x 4 cell of `weight` into the map-sized `offset`, and
  // per eight cells of a row the sums of their pixels' differences and of their squares (8-bit
  // scale): two floats per item, row by row of cells (cellMeanPartials of them).
  int32_t cellMean(DmaImage& weight, DmaImage& offset, DmaBuffer& partials);
  static int32_t cellMeanPartials(int32_t weightWidth, int32_t weightHeight);
  // The threshold map `dst` as resizeThresh over the differences corrected by the brightness
  // change: with `brightness` the 9 x 9 box mean of the cell means `offset` (exact, as
  // boxAdapt), written into
  // `offsetBox`; without, zero (`offsetBox` is left as it is).
  int32_t boxSelectAdapt(DmaImage& weight, DmaImage& offset, DmaImage& offsetBox, DmaImage& dst,
                         bool brightness, float pixelThresh, float minCutOff, float maxCutOff);
  // The 9 x 9 box mean of the threshold map `src` into `dst` as box9x9 gives it, but exact: the
  // sum of the 81 stored levels (the map mirrored at its edges), its mean rounded to a level,
  // and held at or below the cell's own level.
  int32_t boxAdapt(DmaImage& src, DmaImage& dst);
  // Final blend: the threshold map `thresh` (boxAdapt's), with the brightness correction
  // `offset` of the same size, or with
  // `cutOff` the threshold `skipCutOff` everywhere and no correction. Thresholds on the 8-bit
  // scale; `countCap` caps the frame count; `smoothLow` >= 0 selects the smooth current-frame
  // weight starting at that fraction of the threshold. `count` is updated in place.
  int32_t blendAdapt(DmaBuffer& curY, DmaImage& weight, DmaImage& thresh, DmaImage& offset,
                     DmaImage& count, DmaBuffer& dstY, DmaImage& blend, int mode, bool cutOff,
                     float skipCutOff, float countCap, float smoothLow);
  // The adaptive frame in two launches with no host read between them (kernels/tnr.cl, "fused
  // buffer kernels"), on plain-buffer planes of a driver that built them (fusedAdaptive()).
  // warpCellAdapt runs warpDiffAdapt and cellMean and takes the cut decision: `stats` holds
  // adaptStatsFloats() floats, zero before the launch: cellMean's partials, then the decision
  // (adaptBranch). The decision is the host's: the spread of the differences from the partials
  // (in doubles, over the evenWidth x evenHeight pixels) above `globalThresh`. mapBlendAdapt
  // runs boxSelectAdapt, boxAdapt and blendAdapt, or on the cut-off decision blendAdapt alone
  // (the map planes left as they are), with the arguments of those launchers. Both refuse
  // image planes and maps that are not a quarter of the difference plane with 6.
  bool fusedAdaptive() const;
  int32_t warpCellAdapt(DmaImage& preY, DmaImage& preCount, DmaBuffer& curY, DmaImage& flowX,
                        DmaImage& flowY, DmaImage& weight, DmaImage& dstCount, DmaImage& offset,
                        DmaBuffer& stats, int mode, const float* motion, float tolerance,
                        float globalThresh, int32_t evenWidth, int32_t evenHeight);
  int32_t mapBlendAdapt(DmaBuffer& curY, DmaImage& weight, DmaImage& offset, DmaImage& offsetBox,
                        DmaImage& thresh, DmaImage& threshBox, DmaImage& count, DmaBuffer& dstY,
                        DmaImage& blend, DmaBuffer& stats, int mode, bool brightness,
                        float pixelThresh, float minCutOff, float maxCutOff, float skipCutOff,
                        float countCap, float smoothLow);
  static int32_t adaptStatsFloats(int32_t weightWidth, int32_t weightHeight);
  // The decision warpCellAdapt left in `stats`: 1 the threshold map, 2 the cut-off blend, 0
  // none (the launch did not run).
  static int32_t adaptBranch(const DmaBuffer& stats, int32_t weightWidth, int32_t weightHeight);
  int32_t diffSum(DmaImage& weight, DmaBuffer& sum);
  int32_t resizeThresh(DmaImage& src, DmaImage& dst, float pixelThresh, float minCutOff,
                       float maxCutOff);
  int32_t box9x9(DmaImage& src, DmaImage& dst);
  int32_t threshBlend(DmaBuffer& curY, DmaImage& blend, DmaImage& weight, DmaImage& thresh,
                      DmaBuffer& dstY, int mode);
  int32_t weightBlend(DmaBuffer& curY, DmaImage& blend, DmaImage& weight, DmaBuffer& dstY, int mode,
                      float skipCutOff);

  // The specified mode's final step on plain buffers in one launch
  // ("_kernel_tnr_finalBlendBuf_..."), which picks the branch on the device: it reads the
  // difference sum `sum` that warpBlendDiff added up and, when the sum is at least
  // settings.cutFrom (and cutReachable), blends as weightBlend does; else it forms the threshold
  // map as resizeThresh and box9x9 do (into `thresh` and `threshBox`) and blends as
  // threshBlend does. It writes the branch it took into the sum's second word (1: threshold map,
  // 2: cut-off). Thresholds on the 8-bit scale. 6 for image planes (their formulation keeps the
  // separate launches), for a map that is not a quarter of the difference plane in each
  // direction, or for a sum of fewer than two words.
  struct FinalBlend {
    float pixelThresh, minCutOff, maxCutOff, skipCutOff;
    uint32_t cutFrom;
    bool cutReachable;
  };
  int32_t finalBlend(DmaBuffer& curY, DmaImage& blend, DmaImage& weight, DmaImage& thresh,
                     DmaImage& threshBox, DmaBuffer& dstY, int mode, DmaBuffer& sum,
                     const FinalBlend& settings);
  // The specified mode's choice of the final blend: the mean difference level of a frame of
  // `pixels` pixels whose difference sum is `sum`, as the log gives it, and whether it takes the
  // cut-off blend (above `globalThresh`). cutOffFrom gives the least sum that does (every larger
  // sum does too), or false when none does: the device's comparison of the sum with it picks
  // the same branch as cutOff for every sum.
  static float meanDifference(uint32_t sum, int32_t pixels);
  static bool cutOff(uint32_t sum, int32_t pixels, float globalThresh);
  static bool cutOffFrom(int32_t pixels, float globalThresh, uint32_t& from);

  // CPU frame operations (always 0). mode 1: 16-bit samples, else 8-bit.
  int32_t yPadDs2(DmaBuffer& src, DmaBuffer& dst, int mode);
  int32_t copyYuv(DmaBuffer& srcY, DmaBuffer& srcUV, DmaBuffer& dstY, DmaBuffer& dstUV,
                  DmaImage& blend, int mode);
  int32_t copyUv(DmaBuffer& srcUV, DmaBuffer& dstUV, int mode);

  // Latest launch of one step, kept under the step's image kernel name: the kernel that ran,
  // the work sizes passed to the enqueue (before its rounding to whole work-groups) and the
  // launch's event.
  struct LaunchRecord {
    const char* kernel = nullptr;
    int32_t global[2] = {0, 0};
    int32_t local[2] = {0, 0};
    cl::Event event;
  };

  // Optional launch recording for benchmarks, tools and tests: while enabled, every launcher
  // asks the enqueue for the launch's event and keeps the latest record under the kernel name
  // (the event's times are readable when the queue has profiling enabled). Off by default, when
  // nothing is recorded and no event is requested.
  void setLaunchRecording(bool enabled);
  const std::map<std::string, LaunchRecord, std::less<>>& launches() const { return launches_; }

  // With `enabled`, every launch asks the enqueue for its event and waitLast() waits for the
  // latest launch by polling its status, yielding the thread between polls, instead of
  // sleeping in the driver: a CPU driver's wake-up of a sleeping host thread costs 0.1-0.3 ms.
  void setPolledWaits(bool enabled);
  // Returns once the latest launch of the queue has ended (or failed), or at once without
  // polled waits or launches; the caller then finishes the queue, which reports any failure.
  void waitLast(OpenclContext& context);

 private:
  // The named kernel and the context to enqueue it on, or null after logging why (the GPU
  // manager is not initialised, or the kernel is unknown). `launcher` names the caller.
  cl::Kernel* prepareKernel(const char* launcher, const char* kernelName, OpenclContext*& context);
  enum class Form { Images, Buffers, Refused };
  // A plane of a launch and the element size its buffer kernel reads it with.
  struct PlaneUse {
    const DmaImage* plane;
    int32_t elementSize;
  };
  // The formulation the planes of a launch ask for; Refused (logged) for a mix or for plain
  // buffers of another element size than the kernel reads.
  static Form planeForm(const char* launcher, std::initializer_list<PlaneUse> uses);
  static Form planeForm(const char* launcher, const PlaneUse* begin, const PlaneUse* end);
  // The same for planes in the mode's storage and flow planes (floats).
  static Form planeForm(const char* launcher, std::initializer_list<const DmaImage*> planes,
                        std::initializer_list<const DmaImage*> flows, int mode);
  // The warp's launch, with the sum and, with `cut`, the cut-off blend into cut->dstY.
  struct CutBlend {
    DmaBuffer* dstY;
    float skipCutOff;
  };
  int32_t warpLaunch(DmaImage& preY, DmaBuffer& curY, DmaImage& flowX, DmaImage& flowY,
                     DmaImage& dstY, DmaImage& weight, int mode, float ratio, DmaBuffer* sum,
                     const CutBlend* cut);
  // Work-groups of up to maxLocalX x maxLocalY items.
  void enqueue(OpenclContext& context, const char* step, const char* kernelName,
               const cl::Kernel& kernel, int32_t globalX, int32_t globalY, int32_t maxLocalY = 32,
               int32_t maxLocalX = 32);

  std::shared_ptr<GpuMgr> gpuMgr_;
  std::vector<int32_t> globalSize_ = {0, 0};
  std::vector<int32_t> localSize_ = {0, 0};
  bool recordLaunches_ = false;
  bool polledWaits_ = false;
  cl::Event lastEvent_;
  std::map<std::string, LaunchRecord, std::less<>> launches_;
};
