/*
 * Builds one OpenCL context and a map of named kernels at construction, hands out raw pointers to
 * both, and tears them down in reverse order. The constructor runs context init and then kernel
 * creation, which fetches the same context through getContext. Exceptions raised in these steps
 * are turned into status codes that the constructor and destructor log. Launching code looks
 * kernels up by name and has to cope with a missing one.
 */
#include "gpu_mgr.h"

#include <array>
#include <exception>

#include "hux_error.h"
#include "nerk_log.h"
#include "scope_timer.h"
#include "scope_trace.h"

namespace {

constexpr const char* kProgramName = "tnr";
// These are created on every device family, in this order and before the buffer kernels, so one
// that raises also keeps the buffer kernels from being made.
constexpr std::array<const char*, 16> kKernelNames = {
    "_kernel_tnr_warpBlendDiff_u8",
    "_kernel_tnr_warpBlendDiff_u16",
    "_kernel_tnr_diffSum",
    "_kernel_tnr_resizeSelect",
    "_kernel_tnr_box9x9",
    "_kernel_tnr_threshBlend_u8",
    "_kernel_tnr_threshBlend_u16",
    "_kernel_tnr_weightBlend_u8",
    "_kernel_tnr_weightBlend_u16",
    // Noise-adaptive mode.
    "_kernel_tnr_warpDiffAdapt_u8",
    "_kernel_tnr_warpDiffAdapt_u16",
    "_kernel_tnr_cellMean",
    "_kernel_tnr_boxAdapt",
    "_kernel_tnr_boxSelectAdapt",
    "_kernel_tnr_blendAdapt_u8",
    "_kernel_tnr_blendAdapt_u16",
};
// The buffer formulation of the same kernels, made on the generic family only (devices without
// texture units, where the engine's planes are plain buffers).
constexpr std::array<const char*, 27> kBufferKernelNames = {
    "_kernel_tnr_warpBlendDiffBuf_u8",
    "_kernel_tnr_warpBlendDiffBuf_u16",
    "_kernel_tnr_warpBlendDiffSumBuf_u8",
    "_kernel_tnr_warpBlendDiffSumBuf_u16",
    "_kernel_tnr_warpCutBlendBuf_u8",
    "_kernel_tnr_warpCutBlendBuf_u16",
    "_kernel_tnr_diffSumBuf_u8",
    "_kernel_tnr_diffSumBuf_u16",
    "_kernel_tnr_resizeSelectBuf_u8",
    "_kernel_tnr_resizeSelectBuf_u16",
    "_kernel_tnr_box9x9Buf_u8",
    "_kernel_tnr_box9x9Buf_u16",
    "_kernel_tnr_threshBlendBuf_u8",
    "_kernel_tnr_threshBlendBuf_u16",
    "_kernel_tnr_weightBlendBuf_u8",
    "_kernel_tnr_weightBlendBuf_u16",
    "_kernel_tnr_finalBlendBuf_u8",
    "_kernel_tnr_finalBlendBuf_u16",
    // Noise-adaptive mode.
    "_kernel_tnr_warpDiffAdaptBuf_u8",
    "_kernel_tnr_warpDiffAdaptBuf_u16",
    "_kernel_tnr_cellMeanBuf",
    "_kernel_tnr_boxAdaptBuf_u8",
    "_kernel_tnr_boxAdaptBuf_u16",
    "_kernel_tnr_boxSelectAdaptBuf_u8",
    "_kernel_tnr_boxSelectAdaptBuf_u16",
    "_kernel_tnr_blendAdaptBuf_u8",
    "_kernel_tnr_blendAdaptBuf_u16",
};
// Buffer kernels that only a device with doubles builds (the program leaves them out
// elsewhere): the adaptive mode's fused launches.
constexpr std::array<const char*, 4> kOptionalBufferKernelNames = {
    "_kernel_tnr_warpCellAdaptBuf_u8",
    "_kernel_tnr_warpCellAdaptBuf_u16",
    "_kernel_tnr_mapBlendAdaptBuf_u8",
    "_kernel_tnr_mapBlendAdaptBuf_u16",
};
// Returned when context init or kernel creation catches an exception; nerkGPUContextUninit reports
// 2 instead.
constexpr int32_t kCaughtStatus = 8;

}  // namespace

GpuMgr::GpuMgr(const std::string& cachePath) {
  int32_t status = nerkGPUContextInit(cachePath);
  if (status != 0) {
    TNR_LOGE("[%s][%d][%s] nerkGPUContextInit failed with %d!!!\n", NERK_FILE_BASE, __LINE__,
             "GpuMgr", status);
  }
  // Runs even after a failed context init, and its status is logged but not stored: `initialized`
  // can be true while kernels are missing, which hasKernel tells.
  status = nerkGPUKernelsCreate();
  if (status != 0) {
    TNR_LOGE("[%s][%d][%s] nerkGPUKernelsCreate failed with %d!!!\n", NERK_FILE_BASE, __LINE__,
             "GpuMgr", status);
  }
}

GpuMgr::~GpuMgr() {
  // The kernels go first because they were created from the context that the next step releases.
  nerkGPUKernelsDestroy();
  int32_t status = nerkGPUContextUninit();
  if (status != 0) {
    TNR_LOGE("[%s][%d][%s] nerkGPUContextUninit failed with %d!!!\n", NERK_FILE_BASE, __LINE__,
             "~GpuMgr", status);
  }
}

OpenclContext* GpuMgr::getContext(const std::string& cachePath) {
  if (context_) return context_.get();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!context_) {
    // Stored before init: an init that raises leaves its partial context here for good.
    context_ = std::make_shared<OpenclContext>();
    context_->init(cachePath);
  }
  return context_.get();
}

cl::Kernel* GpuMgr::getKernel(const std::string& kernelName) {
  return getKernel(kernelName.c_str());
}

cl::Kernel* GpuMgr::getKernel(const char* kernelName) {
  // A null name becomes an empty one, so neither the map's string comparison nor the log receives
  // a null pointer.
  if (kernelName == nullptr) kernelName = "";
  auto it = kernels_.find(kernelName);
  if (it == kernels_.end()) {
    TNR_LOGE_AT("[%s][%d][%s] can not find kernel name[%s]", kernelName);
    return nullptr;
  }
  // Map nodes do not move when others are inserted, so the pointer stays valid until
  // nerkGPUKernelsDestroy clears the map.
  return &it->second;
}

bool GpuMgr::hasKernel(const char* kernelName) const {
  return kernelName != nullptr && kernels_.find(kernelName) != kernels_.end();
}

int32_t GpuMgr::createKernel(const std::string& programName, const std::string& kernelName) {
  // A name already present counts as success and keeps its first kernel, whatever programName
  // says.
  if (kernels_.count(kernelName) != 0) {
    TNR_LOGD("kernel exist: %s", kernelName.c_str());
    return 0;
  }
  cl::Kernel kernel;
  getContext("")->createKernel(programName, kernelName, kernel);
  if (!kernels_.emplace(kernelName, kernel).second) {
    TNR_LOGE("createKernel failed, line: %d, result.second: %d", __LINE__, 0);
    return 2;
  }
  return 0;
}

int32_t GpuMgr::nerkGPUContextInit(const std::string& cachePath) {
  ekt::ScopeTrace trace("nerkGPUContextInit");
  ScopeTimer timer("nerkGPUContextInit");
  try {
    getContext(cachePath);
    // Reached only when getContext returned normally, so a context whose init raised leaves the
    // flag false even though the context stays stored.
    initialized = true;
    return 0;
  } catch (const hux::Error& e) {
    TNR_LOGE("Errorcode = 0x%x catchinfo = %s", kCaughtStatus, e.what());
  } catch (...) {
    TNR_LOGE("Errorcode = 0x%x", kCaughtStatus);
  }
  return kCaughtStatus;
}

int32_t GpuMgr::nerkGPUKernelsCreate() {
  ekt::ScopeTrace trace("nerkGPUKernelsCreate");
  ScopeTimer timer("nerkGPUKernelsCreate");
  try {
    OpenclContext* context = getContext("");
    // The first name that raises ends the whole step with status 8. If the third one fails, the
    // first two stay in kernels_ and can still be fetched, while the later ones are not attempted.
    for (const char* name : kKernelNames) createKernel(kProgramName, name);
    if (context->deviceInfo.gpuType == GpuType::Other) {
      for (const char* name : kBufferKernelNames) createKernel(kProgramName, name);
      for (const char* name : kOptionalBufferKernelNames) {
        // The inner try confines a failure to one optional kernel, and the loop goes on to the
        // next name. This holds for exceptions derived from std::exception; anything else reaches
        // the outer handler and ends the step with status 8.
        try {
          createKernel(kProgramName, name);
        } catch (const std::exception& e) {
          TNR_LOGI("kernel %s not built (%s); its steps run as separate launches.", name, e.what());
        }
      }
    }
    return 0;
  } catch (const std::exception& e) {
    TNR_LOGE("Errorcode = 0x%x catchinfo = %s", kCaughtStatus, e.what());
  } catch (...) {
    TNR_LOGE("Errorcode = 0x%x", kCaughtStatus);
  }
  return kCaughtStatus;
}

int32_t GpuMgr::nerkGPUKernelsDestroy() {
  ekt::ScopeTrace trace("nerkGPUKernelsDestroy");
  ScopeTimer timer("nerkGPUKernelsDestroy");
  // Invalidates the pointers getKernel has returned, so no launch may still be using one.
  kernels_.clear();
  return 0;
}

void GpuMgr::releaseContext() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Takes the same lock as the creation in getContext. The raw pointers handed out there do not
  // keep the context alive, and a later getContext call would build a new one.
  context_.reset();
}

int32_t GpuMgr::nerkGPUContextUninit() {
  ekt::ScopeTrace trace("nerkGPUContextUninit");
  ScopeTimer timer("nerkGPUContextUninit");
  try {
    releaseContext();
    return 0;
  } catch (const std::exception& e) {
    TNR_LOGE("Errorcode = 0x%x catchinfo = %s", kCaughtStatus, e.what());
  } catch (...) {
    TNR_LOGE("Errorcode = 0x%x", kCaughtStatus);
  }
  return 2;
}
