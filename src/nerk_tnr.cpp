// The exported C interface: argument checks, logging and timing around the
// engine. Nothing thrown below crosses it: an exception that reaches an
// exported function is logged and returned as 8.
#include "nerk_tnr.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "nerk_log.h"
#include "scope_timer.h"
#include "tnr_engine.h"

namespace {

// The functions below set 2 for no engine memory, 3 for a null argument, 5 for a handle without
// engine and 8 for an exception; other results come from the engine.
constexpr int32_t kCaughtError = 8;
// Must agree with the numbers 1, 0, 0, 7 in nerkTnrGetVersion, which are written separately.
constexpr const char kVersionString[] = "TNR_1.0.0.7";
constexpr const char kBuildDate[] = "Apr 13 2026";

// A macro rather than a function, so that __LINE__ gives the line of the caller.
#define TNR_API_ENTRY(name) \
  TNR_LOGD(">>>>>> [%s: %d] [%s] entry  >>>>>>", NERK_FILE_BASE, __LINE__, name)
#define TNR_API_EXIT(name) \
  TNR_LOGD("<<<<<< [%s: %d] [%s] exit  <<<<<<", NERK_FILE_BASE, __LINE__, name)
// Not gated by the verbosity: a handle without engine is always reported.
#define TNR_LOG_NULL_ENGINE(ptr) \
  ektAndroidLogPrint(kLogError, "LOG_DBG", "%s %d ptr=%p\n", __FILE__, __LINE__, ptr)

// Runs an engine operation; an exception becomes 8 with its text in the log.
template <typename F>
int32_t guarded(const char *function, F &&op) {
  try {
    // The result of op passes through unchanged; only a thrown exception is turned into a code
    // here.
    return op();
  } catch (const std::exception &e) {
    TNR_LOGE("[%s][%d][%s] caught exception: %s", NERK_FILE_BASE, __LINE__, function, e.what());
  } catch (...) {
    TNR_LOGE("[%s][%d][%s] caught unknown exception", NERK_FILE_BASE, __LINE__, function);
  }
  return kCaughtError;
}

// Dereferences handle, so callers check it for null first, and the engine too before they use the
// result.
TnrEngine *engineOf(TnrHandle *handle) { return static_cast<TnrEngine *>(handle->engine); }

}  // namespace

extern "C" {

// Both strings live in static storage: they stay valid while the library is loaded and must not be
// freed.
NERK_TNR_API TnrVersion nerkTnrGetVersion(void) {
  return TnrVersion{1, 0, 0, 7, kVersionString, kBuildDate};
}

NERK_TNR_API TnrHandle *nerkTnrCreate(const TnrCreateParam *param) {
  TNR_API_ENTRY("nerkTnrCreate");
  ScopeTimer timer("nerkTnrCreate");
  // Zeroed memory makes engine null from the start, which is how the other functions recognise a
  // handle whose engine was not built.
  auto *handle = static_cast<TnrHandle *>(std::calloc(1, sizeof(TnrHandle)));
  if (handle == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] no memory for the handle");
    return nullptr;
  }
  int32_t ret = guarded(__func__, [&]() -> int32_t {
    auto *engine = new (std::nothrow) TnrEngine();
    // Null here means a failed allocation; an exception from the constructor goes to guarded
    // instead and leaves handle->engine null.
    if (engine == nullptr) {
      TNR_LOGE_AT("[%s][%d][%s] no memory for the engine");
      return 2;
    }
    // Stored before earlyInit runs, so an engine whose earlyInit fails or throws still belongs to
    // the handle and nerkTnrDestroy can delete it.
    handle->engine = engine;
    return engine->earlyInit(param);
  });
  // A failure is logged but not returned: the caller gets a non-null handle even then, and null
  // only when the handle itself could not be allocated.
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] Tnr earlyInit failed, ret = %d", ret);
  }
  TNR_API_EXIT("nerkTnrCreate");
  return handle;
}

NERK_TNR_API int32_t nerkTnrInit(TnrHandle *handle, const TnrInitParam *param) {
  TNR_API_ENTRY("nerkTnrInit");
  ScopeTimer timer("nerkTnrInit");
  if (handle == nullptr || param == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] input params are invalid, please check!");
    return 3;
  }
  TNR_LOGI("Tnr version: %s.", kVersionString);
  // Happens when nerkTnrCreate returned a handle but could not build its engine.
  if (handle->engine == nullptr) {
    TNR_LOG_NULL_ENGINE(handle->engine);
    TNR_API_EXIT("nerkTnrInit");
    return 5;
  }
  int32_t ret = guarded(__func__, [&] { return engineOf(handle)->init(param); });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] Tnr init failed, ret = %d", ret);
  }
  TNR_API_EXIT("nerkTnrInit");
  return ret;
}

NERK_TNR_API int32_t nerkTnrProcess(TnrHandle *handle, const TnrImage *src,
                                    const TnrProcessParam *param, TnrImage *dst) {
  TNR_API_ENTRY("nerkTnrProcess");
  ScopeTimer timer("nerkTnrProcess");
  if (handle == nullptr || src == nullptr || param == nullptr || dst == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] input paramters for process is invalid, please check!");
    return 3;
  }
  // All four planes are required for bypass as well, since this check comes before the choice
  // between the two paths.
  if (src->planeY == nullptr || dst->planeUV == nullptr || dst->planeY == nullptr ||
      src->planeUV == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] src/dst buffer for process is invalid, please check!");
    return 3;
  }
  if (handle->engine == nullptr) {
    TNR_LOG_NULL_ENGINE(handle->engine);
    TNR_API_EXIT("nerkTnrProcess");
    return 5;
  }
  TnrEngine *engine = engineOf(handle);
  // Any non-zero bypass value selects engine->bypass; either way an exception comes back as 8.
  int32_t ret = guarded(__func__, [&] {
    return param->bypass != 0 ? engine->bypass(src, param, dst) : engine->process(src, param, dst);
  });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] process failed, ret = %d!", ret);
  }
  TNR_API_EXIT("nerkTnrProcess");
  return ret;
}

// Leaves the engine and the handle allocated whatever unInit returns; nerkTnrDestroy is still
// needed to free them.
NERK_TNR_API int32_t nerkTnrUninit(TnrHandle *handle) {
  TNR_API_ENTRY("nerkTnrUninit");
  ScopeTimer timer("nerkTnrUninit");
  if (handle == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] input params are invalid, please check!");
    return 3;
  }
  if (handle->engine == nullptr) {
    TNR_LOG_NULL_ENGINE(handle->engine);
    TNR_API_EXIT("nerkTnrUninit");
    return 5;
  }
  int32_t ret = guarded(__func__, [&] { return engineOf(handle)->unInit(); });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] Tnr engine unint failed, ret = %d!", ret);
  }
  TNR_API_EXIT("nerkTnrUninit");
  return ret;
}

NERK_TNR_API int32_t nerkTnrDestroy(TnrHandle *handle) {
  TNR_API_ENTRY("nerkTnrDestroy");
  ScopeTimer timer("nerkTnrDestroy");
  if (handle == nullptr) {
    TNR_LOGE_AT("[%s][%d][%s] input params are invalid, please check!");
    return 3;
  }
  if (handle->engine == nullptr) {
    TNR_LOG_NULL_ENGINE(handle->engine);
    TNR_API_EXIT("nerkTnrDestroy");
    return 5;
  }
  TnrEngine *engine = engineOf(handle);
  // A failed lateUnInit does not stop the teardown: engine and handle are freed all the same and
  // ret only reports the failure, so the caller must not use the handle again or retry.
  int32_t ret = guarded(__func__, [&] { return engine->lateUnInit(); });
  if (ret != 0) {
    TNR_LOGE_AT("[%s][%d][%s] Tnr engine lateUnInit failed, ret = %d!", ret);
  }
  // The engine's destructor logs what it cannot report.
  delete engine;
  handle->engine = nullptr;
  // Pairs with the calloc in nerkTnrCreate, so delete would be the wrong call here.
  std::free(handle);
  TNR_API_EXIT("nerkTnrDestroy");
  return ret;
}

}  // extern "C"
