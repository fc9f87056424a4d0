// TnrEngine::process and its steps: frame checks, mapping of the caller's planes, the first
// frame of a sequence and the temporal filter.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>

#include "frame_rows.h"
#include "nerk_log.h"
#include "opencl_context.h"
#include "scope_timer.h"
#include "scope_trace.h"
#include "tnr_engine.h"

namespace {

int32_t sampleBytes(int32_t format) { return format == NERK_TNR_FORMAT_16BIT ? 2 : 1; }

int32_t indexStep(int32_t now, int32_t last) {
  // 32-bit signed difference with wrap-around.
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(last));
}

// The planes of one frame hold every row that the CPU operations and kernels touch: each
// plane's pitch, by which its rows are stepped, covers a row and is a whole number of samples
// (the rows are stepped in samples).
bool planesHoldRows(const TnrImage& f) {
  const int32_t bytes = sampleBytes(f.format);
  const int64_t rowBytes = int64_t{f.width} * bytes;
  const int64_t rowsUv = f.height / 2;
  if (f.sizeY < 0 || f.sizeUV < 0 || int64_t{f.sizeY} + f.sizeUV > INT32_MAX) return false;
  const int64_t pitchY = f.sizeY / std::max<int64_t>(std::max(f.rowsY, f.height), 1);
  if (pitchY < rowBytes || pitchY % bytes != 0) return false;
  if (rowsUv == 0) return true;
  const int64_t pitchUv = f.sizeUV / std::max<int64_t>(std::max<int64_t>(f.rowsUV, rowsUv), 1);
  return pitchUv >= rowBytes && pitchUv % bytes == 0;
}

// Logged in place of a code for a launch that raised (the text names the driver's status).
constexpr int32_t kLaunchRaised = 8;

// One GPU call of a temporal frame (a kernel launch or a queue finish). The launch layer raises
// when the driver refuses an enqueue; that, like a non-zero code, fails the frame's GPU work:
// the first such code is kept in frameStatus. Returns the call's code.
template <typename Call>
int32_t gpuStep(const char* step, int32_t& frameStatus, Call&& call) {
  int32_t ret = kLaunchRaised;
  try {
    ret = call();
  } catch (const std::exception& e) {
    TNR_LOGE("[%s][%d][%s] %s", NERK_FILE_BASE, __LINE__, step, e.what());
  }
  if (ret != 0 && frameStatus == 0) frameStatus = ret;
  return ret;
}

}  // namespace

int32_t TnrEngine::checkFrames(const TnrImage& src, const TnrImage& dst) {
  if (src.width != _m_width || src.height != _m_height || dst.width != _m_width ||
      dst.height != _m_height) {
    TNR_LOGE_AT(
        "[%s][%d][%s] frame size src %d x %d / dst %d x %d differs from the initialized "
        "%d x %d, please check!",
        src.width, src.height, dst.width, dst.height, _m_width, _m_height);
    return 3;
  }
  if (src.format != dst.format) {
    TNR_LOGE_AT("[%s][%d][%s] src format 0x%x differs from dst format 0x%x, please check!",
                src.format, dst.format);
    return 3;
  }
  const TnrImage* frames[] = {&src, &dst};
  const char* names[] = {"src", "dst"};
  for (int i = 0; i < 2; ++i) {
    const TnrImage& f = *frames[i];
    if (!planesHoldRows(f)) {
      TNR_LOGE_AT(
          "[%s][%d][%s] %s planes do not hold a %d x %d frame (sizeY %d, rowsY %d, "
          "sizeUV %d, rowsUV %d), please check!",
          names[i], f.width, f.height, f.sizeY, f.rowsY, f.sizeUV, f.rowsUV);
      return 3;
    }
  }
  return 0;
}

int32_t TnrEngine::process(const TnrImage* src, const TnrProcessParam* param, TnrImage* dst) {
  ekt::ScopeTrace trace("process");
  ScopeTimer timer("process");
  TNR_ENGINE_ENTRY("process");
  _m_report = TnrFrameReport{};
  if (src == nullptr || param == nullptr || dst == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] input paramters for process is invalid, please check!");
    return 3;
  }
  const TnrImage srcImg = *src;
  const TnrImage dstImg = *dst;
  if (srcImg.planeY == nullptr || srcImg.planeUV == nullptr || dstImg.planeY == nullptr ||
      dstImg.planeUV == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] src/dst buffer for process is invalid, please check!");
    return 3;
  }
  if (!_m_ready) {
    TNR_LOGE_AT("[%s][%d][%s] engine is not initialized, please call init first!");
    return 2;
  }
  if (int32_t ret = checkFrames(srcImg, dstImg)) return ret;
  OpenclContext* ctx = context();
  if (ctx == nullptr) return 3;

  _m_frame_count += 1;
  _m_cur_idx = _m_frame_count % 2;
  _m_pre_idx = (_m_frame_count + 1) % 2;
  _m_frame_idx = param->frameIndex;
  updateParam(param);

  {
    const auto mapStart = TnrFrameTimes::Clock::now();
    ekt::ScopeTrace mapping("mapping");
    int32_t ret = mapCLBuffer(srcImg, _m_src_y, _m_src_uv);
    if (ret != 0) {
      TNR_LOGE_AT("[%s][%d][%s] map srcImg to opencl buffer failed, ret = %d.", ret);
      _m_report.codes.map = ret;
      // Slot C of this call holds nothing: the next frame must not use it as its reference.
      _m_seq_valid = false;
      return ret;
    }
    ret = mapCLBuffer(dstImg, _m_dst_y, _m_dst_uv);
    if (ret != 0) {
      TNR_LOGE_AT("[%s][%d][%s] map dstImg to opencl buffer failed, ret = %d.", ret);
      _m_report.codes.map = ret;
      _m_seq_valid = false;
      return ret;
    }
    _m_report.times.mapMs = TnrFrameTimes::since(mapStart);
  }

  const int32_t mode = srcImg.format == NERK_TNR_FORMAT_16BIT ? 1 : 0;
  const bool restart = _m_frame_count == 0 || indexStep(_m_frame_idx, _m_last_frame_idx) >= 2 ||
                       !_m_seq_valid || mode != _m_u16_mode;
  if (restart) {
    _m_seq_valid = false;
    _m_last_cut = false;
    if (mode != _m_images_mode) {
      int32_t ret = createModeImages(ctx, mode);
      if (ret != 0) {
        TNR_LOGE_AT("[%s][%d][%s] images for %s samples not created, ret = %d.",
                    mode == 1 ? "16-bit" : "8-bit", ret);
        ekt::ScopeTrace unmapping("unmapping");
        unmap();
        return ret;
      }
    }
    _m_u16_mode = mode;
    int32_t result = firstFrame();
    if (result != 0) {
      TNR_LOGE_AT("[%s][%d][%s] firstFrame failed, ret = %d.", result);
    }
    _m_report.path = TnrFramePath::FirstFrame;
    _m_report.codes.firstFrame = result;
    {
      ekt::ScopeTrace unmapping("unmapping");
      unmap();
    }
    _m_seq_valid = result == 0;
    _m_last_frame_idx = _m_frame_idx;
    return result;
  }

  // Until the frame's GPU work is known to have finished, slot C may be half written.
  _m_seq_valid = false;
  _m_gpu_status = 0;
  _m_report.path = TnrFramePath::Temporal;
  // The specified mode on plain buffers picks the branch on the device, in the final step that
  // follows the warp without a wait; the host reads the sum after the frame's one wait. After a
  // frame that took the cut-off blend it guesses that branch again: one launch does the warp
  // and that blend.
  const bool branchOnDevice = !tnrAdaptive(_m_tuning) && _m_plane_buffers;
  _m_guess_cut = branchOnDevice && _m_last_cut;
  _m_last_cut = false;
  _m_report.cutGuessed = _m_guess_cut;
  int32_t ret = motionEstimate();
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] motionEstimate failed, ret = %d.", ret);
  }
  _m_report.codes.motionEstimate = ret;
  const int32_t warpRet = ret;
  int32_t finalRet = 0;
  if (branchOnDevice) {
    if (!_m_guess_cut) finalRet = finalBlend();
  } else if (readDifference()) {
    _m_report.branch = TnrFrameBranch::CutOff;
    ret = blendingWeight();
    if (ret != 0) {
      TNR_LOGE_AT("[%s][%d][%s] blendingWeight failed, ret = %d.", ret);
    }
    _m_report.codes.blendingWeight = ret;
  } else {
    _m_report.branch = TnrFrameBranch::ThreshMap;
    ret = threshMap();
    if (ret != 0) {
      TNR_LOGE_AT("[%s][%d][%s] threshMap failed, ret = %d.", ret);
    }
    _m_report.codes.threshMap = ret;
    ret = blendingThresh();
    if (ret != 0) {
      TNR_LOGE_AT("[%s][%d][%s] blendingThresh failed, ret = %d.", ret);
    }
    _m_report.codes.blendingThresh = ret;
  }
  int32_t result = finishFrame(ctx);
  if (_m_guess_cut) {
    settleCutGuess(ctx, warpRet);
    result = _m_report.codes.finish;
  } else if (branchOnDevice) {
    reportDeviceBranch(finalRet);
  }
  _m_report.codes.gpu = _m_gpu_status;
  if (_m_gpu_status != 0) {
    _m_report.path = TnrFramePath::GpuFailed;
    // A kernel that did not run left its outputs as they were, and after a failed wait nothing
    // is known: rather than such a luma, the frame goes out unfiltered.
    copySourceLuma();
    TNR_LOGE_AT(
        "[%s][%d][%s] GPU work of the frame failed, ret = %d: luma copied from the source, the "
        "next frame restarts.",
        _m_gpu_status);
    result = kTnrGpuFrameFailed;
  } else {
    copyOddEdges();
  }
  {
    const auto unmapStart = TnrFrameTimes::Clock::now();
    ekt::ScopeTrace unmapping("unmapping");
    unmap();
    _m_report.times.unmapMs = TnrFrameTimes::since(unmapStart);
  }
  // After failed GPU work slot C is unknown: the frame counts as handled, but the next one
  // starts a new sequence.
  _m_seq_valid = result == 0;
  _m_last_cut = result == 0 && branchOnDevice && _m_report.branch == TnrFrameBranch::CutOff;
  _m_last_frame_idx = _m_frame_idx;
  TNR_ENGINE_EXIT("process");
  return result;
}

bool TnrEngine::readDifference() {
  _m_diff_sum.cpuSyncStart();
  // The adaptive mode's value, the spread of the differences, is logged as a mean and a sum
  // over the pixels as well.
  uint32_t sum = 0;
  float diffValue = 0.0f;
  bool cutOff = false;
  if (tnrAdaptive(_m_tuning)) {
    diffValue = differenceSpread();
    sum = static_cast<uint32_t>(
        std::lround(static_cast<double>(diffValue) * _m_width * static_cast<double>(_m_height)));
    cutOff = diffValue > _m_thresholds.global;
  } else {
    std::memcpy(&sum, _m_diff_sum.hostPtr, sizeof sum);
    diffValue = TnrTaskMgr::meanDifference(sum, _m_width * _m_height);
    cutOff = TnrTaskMgr::cutOff(sum, _m_width * _m_height, _m_thresholds.global);
  }
  TNR_LOGI_AT("[%s][%d][%s]globalDiffSum %u diffValue %f.", sum, static_cast<double>(diffValue));
  _m_report.haveDiff = true;
  _m_report.globalDiffSum = sum;
  _m_report.diffValue = diffValue;
  _m_report.globalThresh = _m_thresholds.global;
  return cutOff;
}

int32_t TnrEngine::finalBlend() {
  ekt::ScopeTrace trace("finalBlend");
  ScopeTimer timer("finalBlend");
  TnrTaskMgr::FinalBlend settings{_m_thresholds.pixel,
                                  _m_thresholds.minCutOff,
                                  _m_thresholds.maxCutOff,
                                  _m_thresholds.skipCutOff,
                                  0,
                                  false};
  settings.cutReachable =
      TnrTaskMgr::cutOffFrom(_m_width * _m_height, _m_thresholds.global, settings.cutFrom);
  const int32_t ret = gpuStep("finalBlend", _m_gpu_status, [&] {
    return _m_task_mgr->finalBlend(_m_src_y, _m_blend_y[_m_cur_idx], _m_weight, _m_thresh,
                                   _m_thresh_box, _m_dst_y, _m_u16_mode, _m_diff_sum, settings);
  });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] finalBlend failed, ret = %d.", ret);
  }
  return ret;
}

int32_t TnrEngine::finishFrame(OpenclContext* ctx) {
  const auto start = TnrFrameTimes::Clock::now();
  const int32_t result = gpuStep("finish", _m_gpu_status, [this, ctx] {
    _m_task_mgr->waitLast(*ctx);
    return ctx->queue.finish();
  });
  _m_report.times.wait2Ms += TnrFrameTimes::since(start);
  if (result != 0) {
    TNR_LOGE_AT("[%s][%d][%s] command queue finish failed, ret = %d.", result);
  }
  if (_m_report.codes.finish == 0) _m_report.codes.finish = result;
  return result;
}

void TnrEngine::settleCutGuess(OpenclContext* ctx, int32_t warpRet) {
  // After failed GPU work the sum is unknown, and the frame fails whatever it says.
  const bool cutOff = readDifference();
  if (cutOff || _m_gpu_status != 0) {
    _m_report.branch = TnrFrameBranch::CutOff;
    // One launch warped and blended: its code stands for both steps.
    _m_report.codes.blendingWeight = warpRet;
    return;
  }
  // The guess missed: the launch only read the previous result, so the frame is done again
  // from the warp on, with a sum that starts from zero.
  _m_report.guessMissed = true;
  TNR_LOGI_AT("[%s][%d][%s] globalDiffSum %u takes the threshold map: the frame is warped again.",
              _m_report.globalDiffSum);
  std::memset(_m_diff_sum.hostPtr, 0, static_cast<size_t>(_m_diff_sum.size));
  _m_diff_sum.cpuSyncEnd();
  const int32_t ret = specifiedWarp(false);
  if (ret != 0 && _m_report.codes.motionEstimate == 0) _m_report.codes.motionEstimate = ret;
  const int32_t finalRet = finalBlend();
  finishFrame(ctx);
  reportDeviceBranch(finalRet);
}

void TnrEngine::reportDeviceBranch(int32_t finalRet) {
  const bool cutOff = readDifference();
  _m_report.branch = cutOff ? TnrFrameBranch::CutOff : TnrFrameBranch::ThreshMap;
  // One launch made the threshold map and blended: its code stands for both steps.
  if (cutOff) {
    _m_report.codes.blendingWeight = finalRet;
  } else {
    _m_report.codes.threshMap = finalRet;
    _m_report.codes.blendingThresh = finalRet;
  }
  if (finalRet != 0 || _m_gpu_status != 0) return;
  uint32_t taken = 0;
  std::memcpy(&taken, static_cast<const uint8_t*>(_m_diff_sum.hostPtr) + sizeof taken,
              sizeof taken);
  if (taken != (cutOff ? 2u : 1u)) {
    TNR_LOGE_AT("[%s][%d][%s] the device took branch %u for globalDiffSum %u, not the host's %u.",
                taken, _m_report.globalDiffSum, cutOff ? 2u : 1u);
    _m_gpu_status = kTnrGpuFrameFailed;
  }
}

int32_t TnrEngine::updateParam(const TnrProcessParam* param) {
  ekt::ScopeTrace trace("updateParam");
  ScopeTimer timer("updateParam");
  TNR_ENGINE_ENTRY("updateParam");
  if (param == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] parameter for initialization is null, please check!\n");
    return 3;
  }
  _m_caller_sigma = tnrCallerSigma(*param);
  if (_m_diff_sum.hostPtr != nullptr) {
    std::memset(_m_diff_sum.hostPtr, 0, static_cast<size_t>(_m_diff_sum.size));
    _m_diff_sum.cpuSyncEnd();
  }
  TNR_ENGINE_EXIT("updateParam");
  return 0;
}

int32_t TnrEngine::mapCLBuffer(const TnrImage& image, DmaBuffer& yBuf, DmaBuffer& uvBuf) {
  OpenclContext* ctx = context();
  if (ctx == nullptr) return 3;
  const int32_t dataType = image.format == NERK_TNR_FORMAT_16BIT ? U16 : U8;
  DmaShapeInfo y;
  y.width = image.width;
  y.height = image.height;
  y.dataType = dataType;
  y.channels = 1;
  y.memFlags = _m_mem_flags;
  y.alignRowPitch = false;
  y.hostPtr = image.planeY;
  y.hostSize = image.sizeY;
  y.hostFd = image.fdY;
  y.rows = image.rowsY;
  DmaShapeInfo uv = y;
  uv.height = image.height / 2;
  uv.hostSize = image.sizeUV;
  uv.rows = image.rowsUV;

  int32_t yRet = 0;
  int32_t uvRet = 0;
  if (image.fdUV < 1 || image.fdUV == image.fdY) {
    // One share buffer: the OpenCL buffer spans both planes, the chroma is a sub-buffer
    // sizeY bytes in.
    const int64_t align = subBufferAlignment(*ctx);
    if (image.sizeY % align != 0) {
      TNR_LOGE_AT(
          "[%s][%d][%s] one-buffer frame: its chroma starts sizeY = %d bytes in, not a multiple "
          "of the device's base-address alignment (CL_DEVICE_MEM_BASE_ADDR_ALIGN) of %lld bytes; "
          "pad the luma plane to a multiple of it or give the chroma a buffer of its own.",
          image.sizeY, static_cast<long long>(align));
      return CL_MISALIGNED_SUB_BUFFER_OFFSET;
    }
    y.allocSize = image.sizeY + image.sizeUV;
    yRet = createDmaBuffer(yBuf, ctx, nullptr, &y);
    if (yRet != 0) {
      TNR_LOGE_AT("[%s][%d][%s] map buffer y failed, ret = %d.", yRet);
    }
    uv.memFlags = CL_MEM_READ_WRITE;
    uv.hostPtr = nullptr;
    uv.hostFd = image.fdY;
    uvRet = createDmaBufferFromParent(uvBuf, yBuf, image.sizeY, image.sizeUV, &uv);
  } else {
    yRet = createDmaBuffer(yBuf, ctx, nullptr, &y);
    if (yRet != 0) {
      TNR_LOGE_AT("[%s][%d][%s] map buffer y failed, ret = %d.", yRet);
    }
    uv.hostPtr = image.planeUV;
    uv.hostFd = image.fdUV;
    uvRet = createDmaBuffer(uvBuf, ctx, nullptr, &uv);
  }
  const int32_t result = yRet | uvRet;
  if (result != 0) {
    TNR_LOGE_AT("[%s][%d][%s] map buffer uv failed, ret = %d.", result);
  }
  return result;
}

int32_t TnrEngine::firstFrame() {
  ekt::ScopeTrace trace("firstFrame");
  ScopeTimer timer("firstFrame");
  const int32_t c = _m_cur_idx;
  int32_t ret = halveLuma(true);
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] yPadDs2 failed, ret = %d.", ret);
  }
  const int32_t result =
      _m_task_mgr->copyYuv(_m_src_y, _m_src_uv, _m_dst_y, _m_dst_uv, _m_blend_y[c], _m_u16_mode);
  if (result != 0) {
    TNR_LOGE_AT("[%s][%d][%s] copyYuv failed, ret = %d.", result);
  }
  _m_ds_y[c].cpuSyncEnd();
  _m_blend_y[c].cpuSyncEnd();
  if (tnrAdaptive(_m_tuning)) resetCount(c);
  return result;
}

int32_t TnrEngine::motionEstimate() {
  ekt::ScopeTrace trace("motionEstimate");
  ScopeTimer timer("motionEstimate");
  const int32_t c = _m_cur_idx;
  const int32_t p = _m_pre_idx;
  int32_t ret = halveLuma(false);
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] yPadDs2 failed, ret = %d.", ret);
  }
  const bool adaptive = tnrAdaptive(_m_tuning);
  // The specified mode copies the chroma before the flow; the adaptive one on the side thread
  // while the flow runs, on a core that the driver's threads leave idle until the warp.
  if (adaptive) {
    startChroma();
  } else {
    copyChroma();
  }
  {
    const auto stepStart = TnrFrameTimes::Clock::now();
    ScopeTimer flowTimer("druDisFlow");
    const druImage i0 = _m_ds_y_view[p];
    const druImage i1 = _m_ds_y_view[c];
    const druImage flowX = _m_flow_x_view;
    const druImage flowY = _m_flow_y_view;
    // A flow that failed may have left its planes unwritten (they are not zero-filled at init)
    // or holding another frame's flow: the frame then gets no motion compensation.
    if (_m_dis.calc(i0, i1, flowX, flowY, 0) != 0) clearFlow();
    _m_report.times.flowMs = TnrFrameTimes::since(stepStart);
  }
  if (adaptive) finishChroma();
  _m_flow_x.cpuSyncEnd();
  _m_flow_y.cpuSyncEnd();
  if (adaptive) {
    ret = adaptiveWarp();
    if (ret != 0) {
      TNR_LOGE_AT("[%s][%d][%s] adaptiveWarp failed, ret = %d.", ret);
    }
    OpenclContext* queued = context();
    if (queued != nullptr) {
      gpuStep("flush", _m_gpu_status, [queued] { return queued->queue.flush(); });
    }
  } else {
    ret = specifiedWarp(_m_guess_cut);
    // On plain buffers the final step reads the sum on the device: no wait here.
    if (_m_plane_buffers) return ret;
  }
  OpenclContext* ctx = context();
  const auto stepStart = TnrFrameTimes::Clock::now();
  const int32_t result = gpuStep(__func__, _m_gpu_status, [this, ctx] {
    if (ctx == nullptr) return 3;
    _m_task_mgr->waitLast(*ctx);
    return ctx->queue.finish();
  });
  _m_report.times.wait1Ms = TnrFrameTimes::since(stepStart);
  if (result != 0) {
    TNR_LOGE_AT("[%s][%d][%s] command queue finish failed, ret = %d.", result);
  }
  // The warp's code first, then the wait's.
  return ret != 0 ? ret : result;
}

int32_t TnrEngine::specifiedWarp(bool cutBlend) {
  const int32_t c = _m_cur_idx;
  const int32_t p = _m_pre_idx;
  const float ratio = _m_u16_mode == 1 ? _m_tuning.Reg_blend_global_ratio_hdr
                                       : _m_tuning.Reg_blend_global_ratio_sdr;
  // The warp and the global difference sum (one launch on plain buffers).
  const int32_t ret = gpuStep("warpBlendDiff", _m_gpu_status, [&] {
    if (cutBlend) {
      return _m_task_mgr->warpCutBlend(_m_blend_y[p], _m_src_y, _m_flow_x, _m_flow_y, _m_blend_y[c],
                                       _m_weight, _m_dst_y, _m_u16_mode, ratio,
                                       _m_thresholds.skipCutOff, _m_diff_sum);
    }
    return _m_task_mgr->warpBlendDiff(_m_blend_y[p], _m_src_y, _m_flow_x, _m_flow_y, _m_blend_y[c],
                                      _m_weight, _m_u16_mode, ratio, &_m_diff_sum);
  });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] warpBlendDiff with diffSum%s failed, ret = %d.",
                cutBlend ? " and the cut-off blend" : "", ret);
  }
  return ret;
}

void TnrEngine::copyChroma() {
  const auto start = TnrFrameTimes::Clock::now();
  const int32_t ret = _m_task_mgr->copyUv(_m_src_uv, _m_dst_uv, _m_u16_mode);
  _m_report.times.chromaAt = start;
  _m_report.times.chromaMs = TnrFrameTimes::since(start);
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] copyUv failed, ret = %d.", ret);
  }
}

void TnrEngine::startChroma() {
  const auto start = TnrFrameTimes::Clock::now();
  _m_chroma_ret = 0;
  _m_chroma_side.post(
      [](void* ctx) {
        auto* e = static_cast<TnrEngine*>(ctx);
        e->_m_chroma_ret = e->_m_task_mgr->copyUv(e->_m_src_uv, e->_m_dst_uv, e->_m_u16_mode);
      },
      this);
  _m_report.times.chromaMs = TnrFrameTimes::since(start);
}

void TnrEngine::finishChroma() {
  const auto start = TnrFrameTimes::Clock::now();
  _m_chroma_side.wait();
  _m_report.times.chromaMs += TnrFrameTimes::since(start);
  if (_m_chroma_ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] copyUv failed, ret = %d.", _m_chroma_ret);
  }
}

int32_t TnrEngine::blendingWeight() {
  ekt::ScopeTrace trace("blendingWeight");
  ScopeTimer timer("blendingWeight");
  const int32_t ret =
      tnrAdaptive(_m_tuning) ? adaptiveBlend(true) : gpuStep("weightBlend", _m_gpu_status, [this] {
        return _m_task_mgr->weightBlend(_m_src_y, _m_blend_y[_m_cur_idx], _m_weight, _m_dst_y,
                                        _m_u16_mode, _m_thresholds.skipCutOff);
      });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] weightBlend failed, ret = %d.", ret);
  }
  return ret;
}

int32_t TnrEngine::threshMap() {
  ekt::ScopeTrace trace("threshMap");
  ScopeTimer timer("threshMap");
  if (_m_adapt_fused) return 0;  // the fused adaptive launches have built the map
  int32_t ret = gpuStep("resizeThresh", _m_gpu_status, [this] {
    if (tnrAdaptive(_m_tuning)) {
      return _m_task_mgr->boxSelectAdapt(_m_weight, _m_offset, _m_offset_box, _m_thresh,
                                         _m_tuning.Reg_adapt_brightness_enable >= 0.5f,
                                         _m_thresholds.pixel, _m_thresholds.minCutOff,
                                         _m_thresholds.maxCutOff);
    }
    return _m_task_mgr->resizeThresh(_m_weight, _m_thresh, _m_thresholds.pixel,
                                     _m_thresholds.minCutOff, _m_thresholds.maxCutOff);
  });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] resizeThresh failed, ret = %d.", ret);
  }
  ret = gpuStep("box9x9", _m_gpu_status, [this] {
    return tnrAdaptive(_m_tuning) ? _m_task_mgr->boxAdapt(_m_thresh, _m_thresh_box)
                                  : _m_task_mgr->box9x9(_m_thresh, _m_thresh_box);
  });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] box9x9 failed, ret = %d.", ret);
  }
  return ret;
}

int32_t TnrEngine::blendingThresh() {
  ekt::ScopeTrace trace("blendingThresh");
  ScopeTimer timer("blendingThresh");
  const int32_t ret =
      tnrAdaptive(_m_tuning) ? adaptiveBlend(false) : gpuStep("threshBlend", _m_gpu_status, [this] {
        return _m_task_mgr->threshBlend(_m_src_y, _m_blend_y[_m_cur_idx], _m_weight, _m_thresh_box,
                                        _m_dst_y, _m_u16_mode);
      });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] threshBlend failed, ret = %d.", ret);
  }
  return ret;
}

int32_t TnrEngine::adaptiveWarp() {
  const int32_t c = _m_cur_idx;
  const int32_t p = _m_pre_idx;
  const auto fitStart = TnrFrameTimes::Clock::now();
  // The halved luma holds ceil(W / 2) x ceil(H / 2) pixels of picture; the rest is padding.
  // The flow's workers are idle once the flow is done.
  _m_motion = _m_adapt.fitMotion(_m_flow_x_view, _m_flow_y_view, (_m_width + 1) / 2,
                                 (_m_height + 1) / 2, &_m_flow_workers);
  _m_report.times.fitMs = TnrFrameTimes::since(fitStart);
  std::copy(_m_motion.a, _m_motion.a + 6, _m_report.motion);
  _m_report.motionFitted = _m_motion.valid;
  TNR_LOGD_AT("[%s][%d][%s] global motion %d: %f %f %f / %f %f %f.", _m_motion.valid ? 1 : 0,
              static_cast<double>(_m_motion.a[0]), static_cast<double>(_m_motion.a[1]),
              static_cast<double>(_m_motion.a[2]), static_cast<double>(_m_motion.a[3]),
              static_cast<double>(_m_motion.a[4]), static_cast<double>(_m_motion.a[5]));
  // On plain buffers the frame is two launches with no host wait between them: the warp with the
  // cell means and the cut decision, then the map and the blend on the device's decision.
  _m_adapt_fused = _m_plane_buffers && _m_task_mgr->fusedAdaptive();
  if (_m_adapt_fused) return adaptiveFused();
  int32_t ret = gpuStep("warpDiffAdapt", _m_gpu_status, [&] {
    return _m_task_mgr->warpDiffAdapt(
        _m_blend_y[p], _m_count[p], _m_src_y, _m_flow_x, _m_flow_y, _m_weight, _m_count[c],
        _m_u16_mode, _m_motion.valid ? _m_motion.a : nullptr, _m_tuning.Reg_adapt_motion_tolerance);
  });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] warpDiffAdapt failed, ret = %d.", ret);
  }
  // The cell means of the brightness change come with the difference statistics that the cut
  // decision reads, and so run on both branches.
  ret = gpuStep("cellMean", _m_gpu_status,
                [&] { return _m_task_mgr->cellMean(_m_weight, _m_offset, _m_diff_sum); });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] cellMean failed, ret = %d.", ret);
  }
  return ret;
}

int32_t TnrEngine::adaptiveBlend(bool cutOff) {
  // The fused launches took this decision on the device and have run the blend.
  if (_m_adapt_fused) return 0;
  const int32_t c = _m_cur_idx;
  return gpuStep("blendAdapt", _m_gpu_status, [&] {
    return _m_task_mgr->blendAdapt(_m_src_y, _m_weight, _m_thresh_box, _m_offset_box, _m_count[c],
                                   _m_dst_y, _m_blend_y[c], _m_u16_mode, cutOff,
                                   _m_thresholds.skipCutOff, _m_thresholds.frameCountMax,
                                   _m_tuning.Reg_adapt_weight_low);
  });
}

int32_t TnrEngine::adaptiveFused() {
  const int32_t c = _m_cur_idx;
  const int32_t p = _m_pre_idx;
  int32_t ret = gpuStep("warpCellAdapt", _m_gpu_status, [&] {
    return _m_task_mgr->warpCellAdapt(
        _m_blend_y[p], _m_count[p], _m_src_y, _m_flow_x, _m_flow_y, _m_weight, _m_count[c],
        _m_offset, _m_diff_sum, _m_u16_mode, _m_motion.valid ? _m_motion.a : nullptr,
        _m_tuning.Reg_adapt_motion_tolerance, _m_thresholds.global, _m_width & ~1, _m_height & ~1);
  });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] warpCellAdapt failed, ret = %d.", ret);
  }
  const int32_t blend = gpuStep("mapBlendAdapt", _m_gpu_status, [&] {
    return _m_task_mgr->mapBlendAdapt(
        _m_src_y, _m_weight, _m_offset, _m_offset_box, _m_thresh, _m_thresh_box, _m_count[c],
        _m_dst_y, _m_blend_y[c], _m_diff_sum, _m_u16_mode,
        _m_tuning.Reg_adapt_brightness_enable >= 0.5f, _m_thresholds.pixel, _m_thresholds.minCutOff,
        _m_thresholds.maxCutOff, _m_thresholds.skipCutOff, _m_thresholds.frameCountMax,
        _m_tuning.Reg_adapt_weight_low);
  });
  if (blend != 0) {
    TNR_LOGE_AT("[%s][%d][%s] mapBlendAdapt failed, ret = %d.", blend);
  }
  return ret != 0 ? ret : blend;
}

float TnrEngine::differenceSpread() {
  const auto* partials = static_cast<const float*>(_m_diff_sum.hostPtr);
  const int32_t groups = TnrTaskMgr::cellMeanPartials(_m_weight.width, _m_weight.height);
  if (partials == nullptr || _m_diff_sum.width < 2 * groups) return 0.0f;
  double sum = 0.0, squares = 0.0;
  for (int32_t g = 0; g < groups; ++g) {
    sum += partials[2 * g];
    squares += partials[2 * g + 1];
  }
  // The kernels cover the even part of the frame.
  const double n = static_cast<double>(_m_width & ~1) * static_cast<double>(_m_height & ~1);
  const double mean = n > 0 ? sum / n : 0.0;
  const double spread = n > 0 ? std::sqrt(std::max(squares / n - mean * mean, 0.0)) : 0.0;
  TNR_LOGI_AT("[%s][%d][%s] mean difference %f, spread %f.", mean, spread);
  const float value = static_cast<float>(spread);
  if (_m_adapt_fused && _m_gpu_status == 0) {
    // The device's decision is this value's, from the same sums in the same order.
    const int32_t taken = TnrTaskMgr::adaptBranch(_m_diff_sum, _m_weight.width, _m_weight.height);
    if (taken != (value > _m_thresholds.global ? 2 : 1)) {
      TNR_LOGE_AT("[%s][%d][%s] the device took blend %d for the spread %f, please check!", taken,
                  spread);
    }
  }
  return value;
}

void TnrEngine::resetCount(int32_t slot) {
  fillImage16(_m_count[slot], static_cast<uint16_t>(65535.0f / kTnrCountScale + 0.5f));
}

int32_t TnrEngine::halveLuma(bool restart) {
  DmaBuffer& halved = _m_ds_y[_m_cur_idx];
  const auto halveStart = TnrFrameTimes::Clock::now();
  if (!tnrAdaptive(_m_tuning)) {
    const int32_t ret = _m_task_mgr->yPadDs2(_m_src_y, halved, _m_u16_mode);
    _m_report.times.halveMs = TnrFrameTimes::since(halveStart);
    return ret;
  }
  // The adaptive mode's noise estimate reads its block sums in the same pass over the luma, on
  // the flow's threads.
  const int32_t bytes = _m_src_y.elementSize > 0 ? _m_src_y.elementSize : 1;
  _m_adapt.halve(_m_src_y.hostPtr, _m_src_y.rowPitch / bytes, _m_width, _m_height, _m_u16_mode == 1,
                 static_cast<uint8_t*>(halved.hostPtr), halved.rowPitch, &_m_flow_workers);
  _m_report.times.halveMs = TnrFrameTimes::since(halveStart);
  const auto noiseStart = TnrFrameTimes::Clock::now();
  const float sigma = _m_adapt.updateSigma(_m_tuning, _m_caller_sigma, restart);
  _m_thresholds = tnrSigmaThresholds(_m_tuning, sigma);
  _m_report.adaptive = true;
  _m_report.sigma = sigma;
  _m_report.times.noiseMs = TnrFrameTimes::since(noiseStart);
  return 0;
}

void TnrEngine::copyOddEdges() {
  const bool oddW = (_m_width & 1) != 0;
  const bool oddH = (_m_height & 1) != 0;
  if (!oddW && !oddH) return;
  DmaImage& blend = _m_blend_y[_m_cur_idx];
  const size_t bytes = _m_u16_mode == 1 ? 2 : 1;
  auto* src = static_cast<uint8_t*>(_m_src_y.hostPtr);
  auto* dst = static_cast<uint8_t*>(_m_dst_y.hostPtr);
  auto* ref = static_cast<uint8_t*>(blend.hostPtr);
  if (src == nullptr || dst == nullptr || ref == nullptr) return;
  // Row steps in whole samples, as the kernels and the CPU operations use them.
  const size_t srcPitch = _m_src_y.rowPitch / bytes * bytes;
  const size_t dstPitch = _m_dst_y.rowPitch / bytes * bytes;
  const size_t refPitch = static_cast<size_t>(blend.rowPitch);
  const size_t W = static_cast<size_t>(_m_width);
  const size_t H = static_cast<size_t>(_m_height);
  blend.cpuSyncStart();
  if (oddW) {
    const size_t x = (W - 1) * bytes;
    for (size_t y = 0; y < H; ++y) {
      std::memcpy(dst + y * dstPitch + x, src + y * srcPitch + x, bytes);
      std::memcpy(ref + y * refPitch + x, src + y * srcPitch + x, bytes);
    }
  }
  if (oddH) {
    const size_t y = H - 1;
    std::memcpy(dst + y * dstPitch, src + y * srcPitch, W * bytes);
    std::memcpy(ref + y * refPitch, src + y * srcPitch, W * bytes);
  }
  blend.cpuSyncEnd();
  // Those pixels hold the current sample: a frame count of 1.
  DmaImage& count = _m_count[_m_cur_idx];
  auto* counts = static_cast<uint8_t*>(count.hostPtr);
  if (!tnrAdaptive(_m_tuning) || counts == nullptr) return;
  const auto one = static_cast<uint16_t>(65535.0f / kTnrCountScale + 0.5f);
  const size_t countPitch = static_cast<size_t>(count.rowPitch);
  count.cpuSyncStart();
  for (size_t y = 0; y < H; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(counts + y * countPitch);
    if (oddW) row[W - 1] = one;
    if (oddH && y == H - 1) std::fill(row, row + W, one);
  }
  count.cpuSyncEnd();
}

void TnrEngine::copySourceLuma() {
  // Each plane with its own pitch, in whole samples as the kernels and the CPU operations step.
  if (_m_u16_mode == 1) {
    frame_rows::copyRowsU16(static_cast<const uint16_t*>(_m_src_y.hostPtr), _m_src_y.rowPitch / 2,
                            static_cast<uint16_t*>(_m_dst_y.hostPtr), _m_dst_y.rowPitch / 2,
                            _m_width, _m_height);
  } else {
    frame_rows::copyRowsU8(static_cast<const uint8_t*>(_m_src_y.hostPtr), _m_src_y.rowPitch,
                           static_cast<uint8_t*>(_m_dst_y.hostPtr), _m_dst_y.rowPitch, _m_width,
                           _m_height);
  }
}
