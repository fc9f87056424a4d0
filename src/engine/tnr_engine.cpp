#include "tnr_engine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "hux_error.h"
#include "nerk_log.h"
#include "opencl_context.h"
#include "scope_timer.h"
#include "scope_trace.h"
#include "tnr_flow_settings.h"
#include "tnr_xml_parser.h"

namespace {

// OpenCL memory flags of the engine's objects by GPU family. Devices that are neither Mali
// nor Adreno (PoCL, desktop drivers) get their objects over the share-buffer memory through
// the plain host-pointer path.
constexpr uint64_t kAdrenoMemFlags = 0x20000009;  // READ_WRITE | USE_HOST_PTR | EXT_HOST_PTR_QCOM
constexpr uint64_t kMaliMemFlags = CL_MEM_READ_WRITE;
constexpr uint64_t kOtherMemFlags = CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR;

constexpr int32_t kMaxFrameSide = kDruMaxDim;

int32_t imageType(int32_t mode) { return mode == 1 ? UNORM16 : UNORM8; }

// The difference image: absolute differences in the sample mode's type, or signed ones in the
// adaptive mode.
int32_t weightType(int32_t mode, bool adaptive) { return adaptive ? SNORM16 : imageType(mode); }

DmaShapeInfo newShape(int32_t width, int32_t height, int32_t dataType, uint64_t memFlags) {
  DmaShapeInfo s;
  s.width = width;
  s.height = height;
  s.dataType = dataType;
  s.channels = 1;
  s.memFlags = memFlags;
  s.alignRowPitch = false;
  return s;
}

// 0 when the device makes the single-channel images of dataType (CL_R typeName) that `user`
// keeps `what` in, else CL_IMAGE_FORMAT_NOT_SUPPORTED after saying so.
int32_t requireImages(OpenclContext& ctx, uint64_t memFlags, int32_t dataType, const char* typeName,
                      const char* user, const char* what) {
  if (dmaImageFormatSupported(ctx, dataType, 1, memFlags)) return 0;
  TNR_LOGE_AT(
      "[%s][%d][%s] %s needs CL_R %s images (%s), which the device does not support (%s); no "
      "plane is made.",
      user, typeName, what, ctx.deviceInfo.deviceName.c_str());
  return CL_IMAGE_FORMAT_NOT_SUPPORTED;
}

// The images of a sample mode's planes: 16-bit (mode 1) or 8-bit.
int32_t requireModeImages(OpenclContext& ctx, uint64_t memFlags, int32_t mode) {
  return mode == 1 ? requireImages(ctx, memFlags, UNORM16, "CL_UNORM_INT16", "the engine",
                                   "the 16-bit planes")
                   : requireImages(ctx, memFlags, UNORM8, "CL_UNORM_INT8", "the engine",
                                   "the 8-bit planes");
}

// A view of an engine plane for the flow estimator; owns nothing.
druImage planeView(const DmaObject& obj, uint32_t format) {
  druImage v = {};
  v.format = format;
  v.width = obj.width;
  v.height = obj.height;
  v.data[0] = static_cast<uint8_t*>(obj.hostPtr);
  v.stride[0] = obj.rowPitch;
  return v;
}

}  // namespace

TnrEngine::TnrEngine() = default;

TnrEngine::~TnrEngine() {
  // The wrappers and GPU objects go before the managers and the allocator's handle.
  unmap();
  releaseBuffers();
}

OpenclContext* TnrEngine::context() {
  if (!_m_gpu_mgr) return nullptr;
  try {
    return _m_gpu_mgr->getContext("");
  } catch (const std::exception& e) {
    TNR_LOGE_AT("[%s][%d][%s] no OpenCL context: %s", e.what());
  } catch (...) {
    TNR_LOGE_AT("[%s][%d][%s] no OpenCL context: unknown error");
  }
  return nullptr;
}

int32_t TnrEngine::earlyInit(const TnrCreateParam* param) {
  ekt::ScopeTrace trace("earlyInit");
  ScopeTimer timer("earlyInit");
  TNR_ENGINE_ENTRY("earlyInit");
  if (param == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] parameter for creation is null, please check!");
    return 3;
  }
  if (param->workDir == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] work directory for creation is null, please check!");
    return 3;
  }
  _m_tuning = tnrDefaultTuning();
  if (param->configPath == nullptr) {
    TNR_LOGW_AT("[%s][%d][%s] no tuning file given, every tuning value keeps its default\n");
  }
  TnrXmlParser::parse(param->configPath, _m_tuning);
  const TnrTuning& t = _m_tuning;
  if (tnrAdaptive(t)) {
    TNR_LOGI_AT(
        "[%s][%d][%s] adaptive mode: sigma multiples %f %f %f %f %f, smoothing %f, "
        "floor %f, motion tolerance %f, frame count cap %f, brightness %f, weight low %f.\n",
        static_cast<double>(t.Reg_adapt_global_thresh_sigma),
        static_cast<double>(t.Reg_adapt_pixel_thresh_sigma),
        static_cast<double>(t.Reg_adapt_min_cut_off_sigma),
        static_cast<double>(t.Reg_adapt_max_cut_off_sigma),
        static_cast<double>(t.Reg_adapt_skip_cut_off_sigma),
        static_cast<double>(t.Reg_adapt_sigma_smoothing),
        static_cast<double>(t.Reg_adapt_sigma_floor),
        static_cast<double>(t.Reg_adapt_motion_tolerance),
        static_cast<double>(t.Reg_adapt_frame_count_max),
        static_cast<double>(t.Reg_adapt_brightness_enable),
        static_cast<double>(t.Reg_adapt_weight_low));
  }
  TNR_LOGI_AT("[%s][%d][%s] %f %f %f %f %f %f %f.\n",
              static_cast<double>(t.Reg_diff_global_thresh_value),
              static_cast<double>(t.Reg_diff_pixel_thresh_value),
              static_cast<double>(t.Reg_blend_global_ratio_sdr),
              static_cast<double>(t.Reg_blend_global_ratio_hdr),
              static_cast<double>(t.Reg_blend_min_cut_off_value),
              static_cast<double>(t.Reg_blend_max_cut_off_value),
              static_cast<double>(t.Reg_blend_skip_cut_off_value));

  // An empty name means the tuning file's name was refused: run without a cache file rather
  // than write somewhere the caller did not choose.
  if (!_m_tuning.Reg_ocl_kernel_path.empty()) {
    _m_tuning.Reg_ocl_kernel_path =
        std::string(param->workDir) + "/" + _m_tuning.Reg_ocl_kernel_path;
  }
  TNR_LOGD_AT("[%s][%d][%s] %s.\n", _m_tuning.Reg_ocl_kernel_path.c_str());

  _m_gpu_mgr = std::shared_ptr<GpuMgr>(new (std::nothrow) GpuMgr(_m_tuning.Reg_ocl_kernel_path));
  if (!_m_gpu_mgr) {
    TNR_LOGE_AT("[%s][%d][%s] _m_gpu_mgr init failed.\n");
    return 2;
  }
  _m_task_mgr = std::shared_ptr<TnrTaskMgr>(new (std::nothrow) TnrTaskMgr(_m_gpu_mgr));
  if (!_m_task_mgr) {
    TNR_LOGE_AT("[%s][%d][%s] _m_task_mgr init failed.\n");
    return 2;
  }
  TNR_ENGINE_EXIT("earlyInit");
  return 0;
}

int32_t TnrEngine::init(const TnrInitParam* param) {
  ekt::ScopeTrace trace("init");
  ScopeTimer timer("init");
  TNR_ENGINE_ENTRY("init");
  if (param == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] parameter for initialization is null, please check!");
    return 3;
  }
  if (!_m_gpu_mgr || !_m_task_mgr) {
    TNR_LOGE_AT("[%s][%d][%s] engine has no GPU manager (early initialisation failed).");
    return 2;
  }
  // The kernels work on 2 x 2 blocks: a frame needs at least one.
  if (param->width < 2 || param->height < 2 || param->width > kMaxFrameSide ||
      param->height > kMaxFrameSide) {
    TNR_LOGE_AT("[%s][%d][%s] frame size %d x %d is invalid, please check!", param->width,
                param->height);
    return 3;
  }
  // A previous init's objects and flow buffers go first.
  _m_ready = false;
  _m_seq_valid = false;
  unmap();
  releaseBuffers();

  _m_width = param->width;
  _m_height = param->height;
  _m_aligned_width = (_m_width + 3) & ~3;
  _m_aligned_height = (_m_height + 3) & ~3;
  _m_u16_mode = 1;

  int32_t ret = createBuffers(context());
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] createBuffer failed, ret = %d.", ret);
    return ret;
  }

  // The adaptive mode reads the flow at half the halved luma rather than at a quarter.
  tnrEngineFlowSettings(_m_dis, tnrAdaptive(_m_tuning));
  // A fraction of a thread is rounded down; the range check keeps the value in 1..8.
  const auto threads = static_cast<int32_t>(_m_tuning.Reg_flow_threads);
  if (_m_flow_workers.threads() != threads && !_m_flow_workers.start(threads)) {
    TNR_LOGW_AT("[%s][%d][%s] %d flow threads not started; the flow runs on one thread.\n",
                threads);
  }
  _m_dis.workers = &_m_flow_workers;
  if (tnrAdaptive(_m_tuning) && !_m_chroma_side.start()) {
    TNR_LOGW_AT("[%s][%d][%s] chroma thread not started; the chroma copy runs before the flow.\n");
  }
  TNR_LOGI_AT("[%s][%d][%s] flow on %d threads.\n", _m_flow_workers.threads());
  int32_t disRet = _m_dis.InitBuffers(_m_aligned_width / 2, _m_aligned_height / 2, 0);
  _m_flow_buffers = disRet == 0;
  _m_thresholds = tnrFixedThresholds(_m_tuning);
  if (tnrAdaptive(_m_tuning)) {
    _m_adapt.reserve(_m_width, _m_height, _m_aligned_width / 2, _m_aligned_height / 2);
  }
  if (disRet != 0) {
    TNR_LOGW_AT(
        "[%s][%d][%s] flow buffers for %d x %d not created, ret = %d; frames get no "
        "motion compensation.\n",
        _m_aligned_width / 2, _m_aligned_height / 2, disRet);
  }

  _m_inited = true;
  _m_ready = true;
  _m_frame_count = -1;
  _m_last_frame_idx = -1;
  TNR_ENGINE_EXIT("init");
  return 0;
}

int32_t TnrEngine::createBuffers(OpenclContext* ctx) {
  if (ctx == nullptr) return 3;
  void* handle = _m_allocator.handle;
  if (handle == nullptr) return 3;
  switch (ctx->deviceInfo.gpuType) {
    case GpuType::Adreno:
      _m_mem_flags = kAdrenoMemFlags;
      break;
    case GpuType::Mali:
      _m_mem_flags = kMaliMemFlags;
      break;
    default:
      _m_mem_flags = kOtherMemFlags;
      break;
  }
  // Texture units make images the fast path on Mali and Adreno; elsewhere the planes are plain
  // buffers for the buffer kernels, which give the same results.
  _m_plane_buffers =
      _m_plane_form == PlaneForm::Buffers ||
      (_m_plane_form == PlaneForm::ByDevice && ctx->deviceInfo.gpuType == GpuType::Other);
  // The generic family's waits poll: a CPU driver's workers share the cores with the host.
  _m_task_mgr->setPolledWaits(ctx->deviceInfo.gpuType == GpuType::Other);
  const bool adaptive = tnrAdaptive(_m_tuning);
  // Image planes need formats that OpenCL 3.0 devices may lack; the buffer kernels cannot stand
  // in there, so init fails before any plane is made.
  if (!_m_plane_buffers) {
    int32_t missing = requireModeImages(*ctx, _m_mem_flags, _m_u16_mode);
    if (missing == 0) {
      missing = requireImages(*ctx, _m_mem_flags, F32, "CL_FLOAT", "the engine", "the flow");
    }
    if (missing == 0 && adaptive) {
      missing =
          requireImages(*ctx, _m_mem_flags, SNORM16, "CL_SNORM_INT16", "the noise-adaptive mode",
                        "its signed differences and brightness changes");
    }
    if (missing != 0) return missing;
  }
  const int32_t W = _m_width, H = _m_height, Wa = _m_aligned_width, Ha = _m_aligned_height;
  const int32_t full = imageType(_m_u16_mode);
  int32_t ret = 0;
  for (DmaImage& blend : _m_blend_y) {
    DmaShapeInfo s = newShape(W, H, full, _m_mem_flags);
    ret |= createPlane(blend, ctx, handle, &s);
  }
  for (int i = 0; i < 2; ++i) {
    DmaShapeInfo s = newShape(Wa / 2, Ha / 2, U8, _m_mem_flags);
    ret |= createDmaBuffer(_m_ds_y[i], ctx, handle, &s);
    _m_ds_y_view[i] = planeView(_m_ds_y[i], kDruFormatU8);
  }
  // The flow writes every sample of its planes before anything reads them, or they are cleared
  // (clearFlow): no zero-fill, which at 1080p is a sixth of init.
  DmaShapeInfo flow = newShape(Wa / 2, Ha / 2, F32, _m_mem_flags);
  flow.zeroFill = false;
  ret |= createPlane(_m_flow_x, ctx, handle, &flow);
  _m_flow_x_view = planeView(_m_flow_x, kDruFormatF32);
  ret |= createPlane(_m_flow_y, ctx, handle, &flow);
  _m_flow_y_view = planeView(_m_flow_y, kDruFormatF32);
  DmaShapeInfo weight = newShape(Wa, Ha, weightType(_m_u16_mode, adaptive), _m_mem_flags);
  ret |= createPlane(_m_weight, ctx, handle, &weight);
  DmaShapeInfo thresh = newShape(Wa / 4, Ha / 4, full, _m_mem_flags);
  ret |= createPlane(_m_thresh, ctx, handle, &thresh);
  ret |= createPlane(_m_thresh_box, ctx, handle, &thresh);
  // The adaptive mode reads two partial sums per work-item of the cell means (and the fused
  // launches' decision after them); the specified mode the difference sum and the branch the
  // final step took on the device.
  DmaShapeInfo sum = adaptive ? newShape(TnrTaskMgr::adaptStatsFloats(Wa, Ha), 1, F32, _m_mem_flags)
                              : newShape(2, 1, U32, _m_mem_flags);
  ret |= createDmaBuffer(_m_diff_sum, ctx, handle, &sum);
  if (adaptive) {
    for (DmaImage& count : _m_count) {
      DmaShapeInfo s = newShape(W, H, UNORM16, _m_mem_flags);
      ret |= createPlane(count, ctx, handle, &s);
    }
    DmaShapeInfo offset = newShape(Wa / 4, Ha / 4, SNORM16, _m_mem_flags);
    ret |= createPlane(_m_offset, ctx, handle, &offset);
    ret |= createPlane(_m_offset_box, ctx, handle, &offset);
    // Without the brightness correction the smoothed change stays zero.
    if (ret == 0) fillImage16(_m_offset_box, 0);
  }
  _m_images_mode = ret == 0 ? _m_u16_mode : -1;
  return ret;
}

int32_t TnrEngine::createModeImages(OpenclContext* ctx, int32_t mode) {
  // Without the mode's image format the planes of the other mode stay as they are.
  if (ctx != nullptr && !_m_plane_buffers) {
    if (int32_t missing = requireModeImages(*ctx, _m_mem_flags, mode)) return missing;
  }
  _m_images_mode = -1;
  for (DmaImage* img : {&_m_blend_y[0], &_m_blend_y[1], &_m_weight, &_m_thresh, &_m_thresh_box}) {
    img->release();
  }
  void* handle = _m_allocator.handle;
  if (ctx == nullptr || handle == nullptr) return 3;
  const int32_t type = imageType(mode);
  int32_t ret = 0;
  for (DmaImage& blend : _m_blend_y) {
    DmaShapeInfo s = newShape(_m_width, _m_height, type, _m_mem_flags);
    ret |= createPlane(blend, ctx, handle, &s);
  }
  DmaShapeInfo weight = newShape(_m_aligned_width, _m_aligned_height,
                                 weightType(mode, tnrAdaptive(_m_tuning)), _m_mem_flags);
  ret |= createPlane(_m_weight, ctx, handle, &weight);
  DmaShapeInfo thresh = newShape(_m_aligned_width / 4, _m_aligned_height / 4, type, _m_mem_flags);
  ret |= createPlane(_m_thresh, ctx, handle, &thresh);
  ret |= createPlane(_m_thresh_box, ctx, handle, &thresh);
  if (ret == 0) _m_images_mode = mode;
  return ret;
}

int32_t TnrEngine::createPlane(DmaImage& plane, OpenclContext* ctx, void* handle,
                               const DmaShapeInfo* shape) {
  return _m_plane_buffers ? createDmaImageAsBuffer(plane, ctx, handle, shape)
                          : createDmaImage(plane, ctx, handle, shape);
}

void TnrEngine::releaseBuffers() {
  _m_blend_y[0].release();
  _m_ds_y[0].release();
  _m_blend_y[1].release();
  _m_ds_y[1].release();
  _m_flow_x.release();
  _m_flow_y.release();
  _m_weight.release();
  _m_thresh.release();
  _m_thresh_box.release();
  _m_diff_sum.release();
  _m_count[0].release();
  _m_count[1].release();
  _m_offset.release();
  _m_offset_box.release();
  _m_dis.releaseBuffers();
  _m_ds_y_view[0] = _m_ds_y_view[1] = druImage{};
  _m_flow_x_view = _m_flow_y_view = druImage{};
  _m_images_mode = -1;
}

void TnrEngine::fillImage16(DmaImage& image, uint16_t value) {
  auto* base = static_cast<uint8_t*>(image.hostPtr);
  if (base == nullptr) return;
  image.cpuSyncStart();
  for (int32_t y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(base + static_cast<size_t>(y) * image.rowPitch);
    std::fill(row, row + image.width, value);
  }
  image.cpuSyncEnd();
}

void TnrEngine::clearFlow() {
  for (DmaImage* plane : {&_m_flow_x, &_m_flow_y}) {
    auto* base = static_cast<uint8_t*>(plane->hostPtr);
    if (base == nullptr) continue;
    plane->cpuSyncStart();
    const size_t rowBytes = static_cast<size_t>(plane->width) * plane->pixelSize;
    for (int32_t y = 0; y < plane->height; ++y) {
      std::memset(base + static_cast<size_t>(y) * plane->rowPitch, 0, rowBytes);
    }
    plane->cpuSyncEnd();
  }
  // Without the flow's buffers init has said so already.
  if (_m_flow_buffers) {
    TNR_LOGW_AT("[%s][%d][%s] flow failed: the frame gets no motion compensation.\n");
  }
}

void TnrEngine::unmap() {
  _m_src_uv.release();
  _m_src_y.release();
  _m_dst_uv.release();
  _m_dst_y.release();
}

int32_t TnrEngine::unInit() {
  ekt::ScopeTrace trace("unInit");
  ScopeTimer timer("unInit");
  TNR_ENGINE_ENTRY("unInit");
  if (!_m_inited) return 2;
  _m_ready = false;
  _m_seq_valid = false;
  unmap();
  releaseBuffers();
  _m_flow_workers.stop();
  _m_chroma_side.stop();
  TNR_ENGINE_EXIT("unInit");
  return 0;
}

int32_t TnrEngine::lateUnInit() {
  ekt::ScopeTrace trace("lateUnInit");
  ScopeTimer timer("lateUnInit");
  TNR_ENGINE_ENTRY("lateUnInit");
  // OpenCL objects still held (no unInit before) go while their context is certainly alive.
  _m_ready = false;
  _m_seq_valid = false;
  unmap();
  releaseBuffers();
  _m_gpu_mgr.reset();
  _m_task_mgr.reset();
  TNR_ENGINE_EXIT("lateUnInit");
  return 0;
}

int32_t TnrEngine::bypass(const TnrImage* src, const TnrProcessParam* param, TnrImage* dst) {
  ekt::ScopeTrace trace("bypass");
  _m_report = TnrFrameReport{};
  if (src == nullptr || param == nullptr || dst == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] input paramters for process is invalid, please check!");
    return 3;
  }
  if (src->planeY == nullptr || src->planeUV == nullptr || dst->planeY == nullptr ||
      dst->planeUV == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] src/dst buffer for process is invalid, please check!");
    return 3;
  }
  BypassPlane planes[2] = {bypassPlane(*src, *dst, false), bypassPlane(*src, *dst, true)};
  if (int32_t ret = checkBypass(*src, *dst, planes)) return ret;
  ScopeTimer timer("bypass");
  TNR_LOGE_AT("[%s][%d][%s] tev bypass process");
  _m_report.path = TnrFramePath::Bypass;
  for (const BypassPlane& p : planes) {
    if (p.raw) {
      std::memmove(p.dst, p.src, static_cast<size_t>(p.dstSize));
      continue;
    }
    for (int32_t y = 0; y < p.rows; ++y) {
      std::memmove(p.dst + y * p.dstPitch, p.src + y * p.srcPitch, static_cast<size_t>(p.rowBytes));
    }
  }
  return 0;
}

TnrEngine::BypassPlane TnrEngine::bypassPlane(const TnrImage& src, const TnrImage& dst,
                                              bool chroma) {
  BypassPlane p;
  p.chroma = chroma;
  p.name = chroma ? "chroma" : "luma";
  p.src = static_cast<const uint8_t*>(chroma ? src.planeUV : src.planeY);
  p.dst = static_cast<uint8_t*>(chroma ? dst.planeUV : dst.planeY);
  p.srcSize = chroma ? src.sizeUV : src.sizeY;
  p.dstSize = chroma ? dst.sizeUV : dst.sizeY;
  p.rows = chroma ? src.height / 2 : src.height;
  // The pitch of a plane: size / max(rows of the allocation, rows of the plane).
  auto pitch = [chroma](const TnrImage& f) {
    const int64_t planeRows = chroma ? f.height / 2 : f.height;
    return int64_t{chroma ? f.sizeUV : f.sizeY} /
           std::max<int64_t>(std::max<int64_t>(chroma ? f.rowsUV : f.rowsY, planeRows), 1);
  };
  p.srcPitch = pitch(src);
  p.dstPitch = pitch(dst);
  p.rowBytes = int64_t{src.width} * (src.format == NERK_TNR_FORMAT_16BIT ? 2 : 1);
  // The plain copy of the destination's bytes (padding included) where the pitches are equal,
  // and where the records describe no frame to copy by rows.
  const bool described = src.width >= 1 && src.height >= 1 && dst.width >= 1 && dst.height >= 1;
  p.raw = p.dstSize == 0 || !described || p.rows < 1 || p.srcPitch == p.dstPitch;
  return p;
}

int32_t TnrEngine::checkBypass(const TnrImage& src, const TnrImage& dst,
                               const BypassPlane (&planes)[2]) {
  // Logged under the operation's name, as bypass's own lines are.
#define TNR_LOGE_BYPASS(fmt, ...) TNR_LOGE(fmt, NERK_FILE_BASE, __LINE__, "bypass", __VA_ARGS__)
  const bool rows = !planes[0].raw || !planes[1].raw;
  // Plain copies: the destination sizes say how much is copied; the source planes must hold as
  // much.
  if (dst.sizeY < 0 || dst.sizeUV < 0 || (planes[0].raw && src.sizeY < dst.sizeY) ||
      (planes[1].raw && src.sizeUV < dst.sizeUV)) {
    TNR_LOGE_BYPASS(
        "[%s][%d][%s] bypass plane sizes are invalid (src %d/%d, dst %d/%d), please "
        "check!",
        src.sizeY, src.sizeUV, dst.sizeY, dst.sizeUV);
    return 3;
  }
  if (!rows) return 0;
  // Copies by rows: both records describe the same frame, and each plane's rows fit its pitch.
  if (src.width != dst.width || src.height != dst.height) {
    TNR_LOGE_BYPASS(
        "[%s][%d][%s] bypass: src %d x %d and dst %d x %d frames differ while their pitches do "
        "too, please check!",
        src.width, src.height, dst.width, dst.height);
    return 3;
  }
  if (src.format != dst.format) {
    TNR_LOGE_BYPASS(
        "[%s][%d][%s] bypass: src format 0x%x and dst format 0x%x differ while their pitches do "
        "too, please check!",
        src.format, dst.format);
    return 3;
  }
  for (const BypassPlane& p : planes) {
    if (p.raw) continue;
    const TnrImage* frames[] = {&src, &dst};
    const int64_t pitches[] = {p.srcPitch, p.dstPitch};
    for (int i = 0; i < 2; ++i) {
      if (pitches[i] >= p.rowBytes) continue;
      const bool chroma = p.chroma;
      const TnrImage& f = *frames[i];
      TNR_LOGE_BYPASS(
          "[%s][%d][%s] bypass: %s %s pitch %lld (size%s %d, rows%s %d) holds no row of %d "
          "%d-bit samples, please check!",
          i == 0 ? "src" : "dst", p.name, static_cast<long long>(pitches[i]), chroma ? "UV" : "Y",
          chroma ? f.sizeUV : f.sizeY, chroma ? "UV" : "Y", chroma ? f.rowsUV : f.rowsY, f.width,
          f.format == NERK_TNR_FORMAT_16BIT ? 16 : 8);
      return 3;
    }
  }
#undef TNR_LOGE_BYPASS
  return 0;
}
