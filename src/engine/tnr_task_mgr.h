// The engine's task manager: one launcher per GPU step (kernel choice, argument binding, work
// sizes, enqueue without waiting) and the CPU frame operations on shared memory.
#pragma once

#include <cstdint>
#include <memory>

#include "dma_types.h"
#include "gpu_mgr.h"

class TnrTaskMgr {
 public:
  explicit TnrTaskMgr(std::shared_ptr<GpuMgr> gpuMgr);

  // The GPU manager's initialized flag; logs when it is false.
  bool isGpuMgrValid();

  // Launchers: 0 after the kernel was enqueued, 6 when the GPU manager is not initialised or
  // the kernel is unknown. Enqueue and size errors raise hux::Error. mode 1 selects "_u16".
  int32_t warpBlendDiff(DmaImage& preY, DmaBuffer& curY, DmaImage& flowX, DmaImage& flowY,
                        DmaImage& dstY, DmaImage& weight, int mode, float ratio);
  int32_t diffSum(DmaImage& weight, DmaBuffer& sum);
  int32_t resizeThresh(DmaImage& src, DmaImage& dst, float pixelThresh, float minCutOff,
                       float maxCutOff);
  int32_t box9x9(DmaImage& src, DmaImage& dst);
  int32_t threshBlend(DmaBuffer& curY, DmaImage& blend, DmaImage& weight, DmaImage& thresh,
                      DmaBuffer& dstY, int mode);
  int32_t weightBlend(DmaBuffer& curY, DmaImage& blend, DmaImage& weight, DmaBuffer& dstY,
                      int mode, float skipCutOff);

  // CPU frame operations (always 0). mode 1: 16-bit samples, else 8-bit.
  int32_t yPadDs2(DmaBuffer& src, DmaBuffer& dst, int mode);
  int32_t copyYuv(DmaBuffer& srcY, DmaBuffer& srcUV, DmaBuffer& dstY, DmaBuffer& dstUV,
                  DmaImage& blend, int mode);
  int32_t copyUv(DmaBuffer& srcUV, DmaBuffer& dstUV, int mode);

 private:
  std::shared_ptr<GpuMgr> gpuMgr_;
};
