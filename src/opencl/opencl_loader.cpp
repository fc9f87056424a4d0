#include "opencl_loader.h"

#include <dlfcn.h>

#include <tuple>
#include <type_traits>

#include "nerk_log.h"

const std::array<const char*, 7>& OpenclSymbols::candidates() {
  static const std::array<const char*, 7> names = {
      "libOpenCL.so",
      "libGLES_mali.so",
      "libmali.so",
      "/system/vendor/lib64/libOpenCL.so",
      "/system/lib64/libOpenCL.so",
      "/system/vendor/lib64/egl/libGLES_mali.so",
      "/system/lib64/egl/libGLES_mali.so",
  };
  return names;
}

OpenclSymbols& OpenclSymbols::instance() {
  static OpenclSymbols symbols;
  return symbols;
}

OpenclSymbols::OpenclSymbols() { search(); }

// Runs at process exit: the handles are closed, the pointers and flags stay as they are.
OpenclSymbols::~OpenclSymbols() {
  for (void** handle : {&commonLibrary, &maliLibrary, &adrenoLibrary}) {
    if (*handle != nullptr) {
      ::dlclose(*handle);
      *handle = nullptr;
    }
  }
}

void OpenclSymbols::search() {
  for (const char* candidate : candidates()) {
    if (!commonLoaded && loadCommonSymbols(candidate)) {
      commonLoaded = true;
      TNR_LOGD("parse common opencl symbols successfully in [%s]", candidate);
    }
    if (!maliLoaded && loadMaliSymbols(candidate)) {
      maliLoaded = true;
      TNR_LOGD("parse mali-specific opencl symbols successfully in [%s]", candidate);
    }
    if (!adrenoLoaded && loadAdrenoSymbols(candidate)) {
      adrenoLoaded = true;
      TNR_LOGD("parse adreno-specific opencl symbols successfully in [%s]", candidate);
    }
    if (commonLoaded && maliLoaded && adrenoLoaded) break;
  }
}

namespace {

// Sanitizer builds keep the driver mapped after the exit-time close, so that LeakSanitizer can
// still name the driver in its report and the suppressions for the driver's own
// process-lifetime allocations (tests/lsan.supp) apply.
#if defined(NERK_SANITIZER_BUILD)
constexpr int kOpenFlags = RTLD_NOW | RTLD_NODELETE;
#else
constexpr int kOpenFlags = RTLD_NOW;
#endif

void* openLibrary(const char* path) {
  void* handle = ::dlopen(path, kOpenFlags);
  if (handle == nullptr) TNR_LOGD("Failed to dlopen %s", path);
  return handle;
}

void closeLibrary(void*& handle) {
  ::dlclose(handle);
  handle = nullptr;
}

template <typename Fn>
bool bindSymbol(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(::dlsym(library, name));
  return slot != nullptr;
}

}  // namespace

bool OpenclSymbols::loadCommonSymbols(const char* path) {
  commonLibrary = openLibrary(path);
  if (commonLibrary == nullptr) return false;
#define NERK_CL_BIND_REQUIRED(ret, name, params, args)       \
  if (!bindSymbol(commonLibrary, #name, name)) {             \
    TNR_LOGD("Failed to load symbol %s in %s", #name, path); \
    closeLibrary(commonLibrary);                             \
    return false;                                            \
  }
  NERK_CL_COMMON_ENTRIES(NERK_CL_BIND_REQUIRED)
#undef NERK_CL_BIND_REQUIRED
  // The optional entries come from the same library; a missing one stays null.
#define NERK_CL_BIND_OPTIONAL(ret, name, params, args) bindSymbol(commonLibrary, #name, name);
  NERK_CL_OPTIONAL_ENTRIES(NERK_CL_BIND_OPTIONAL)
#undef NERK_CL_BIND_OPTIONAL
  return true;
}

bool OpenclSymbols::loadMaliSymbols(const char* path) {
  maliLibrary = openLibrary(path);
  if (maliLibrary == nullptr) return false;
  if (!bindSymbol(maliLibrary, "clGetExtensionFunctionAddress", clGetExtensionFunctionAddress)) {
    TNR_LOGD("Failed to load symbol clGetExtensionFunctionAddress in %s", path);
    closeLibrary(maliLibrary);
    return false;
  }
  clImportMemoryARM = reinterpret_cast<decltype(clImportMemoryARM)>(
      clGetExtensionFunctionAddress("clImportMemoryARM"));
  if (clImportMemoryARM == nullptr) {
    TNR_LOGD("Failed to load symbol clImportMemoryARM in %s", path);
    closeLibrary(maliLibrary);
    return false;
  }
  return true;
}

bool OpenclSymbols::loadAdrenoSymbols(const char* path) {
  adrenoLibrary = openLibrary(path);
  if (adrenoLibrary == nullptr) return false;
  if (!bindSymbol(adrenoLibrary, "clGetDeviceImageInfoQCOM", clGetDeviceImageInfoQCOM)) {
    TNR_LOGD("Failed to load symbol %s in %s", "clGetDeviceImageInfoQCOM", path);
    closeLibrary(adrenoLibrary);
    return false;
  }
  return true;
}

namespace {

// Calls a bound entry point unchecked: the context refuses to exist without its set.
template <typename Fn, typename... Args>
auto callBound(Fn fn, Args... args) {
  return fn(args...);
}

// Calls an optional entry point; when the driver lacks it, reports CL_INVALID_OPERATION through
// the status or *errcode_ret (the last parameter of the object creators) instead of jumping to
// null.
template <typename Fn, typename... Args>
auto callOptional(Fn fn, Args... args) -> decltype(fn(args...)) {
  using Result = decltype(fn(args...));
  if (fn != nullptr) return fn(args...);
  if constexpr (sizeof...(Args) > 0) {
    auto last = std::get<sizeof...(Args) - 1>(std::make_tuple(args...));
    if constexpr (std::is_same_v<decltype(last), cl_int*>) {
      if (last != nullptr) *last = CL_INVALID_OPERATION;
    }
  }
  if constexpr (std::is_void_v<Result>) {
    return;
  } else if constexpr (std::is_same_v<Result, cl_int>) {
    return CL_INVALID_OPERATION;
  } else {
    return Result{};
  }
}

}  // namespace

// The forwarding functions carry the standard names; the library is built with hidden
// visibility and a version script, so none of them leaves libnerk_tnr.so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#define NERK_CL_FORWARD(ret, name, params, args)                            \
  ret CL_API_CALL name params {                                             \
    return callBound(OpenclSymbols::instance().name, NERK_CL_UNPAREN args); \
  }
#define NERK_CL_FORWARD_OPTIONAL(ret, name, params, args)                      \
  ret CL_API_CALL name params {                                                \
    return callOptional(OpenclSymbols::instance().name, NERK_CL_UNPAREN args); \
  }
#define NERK_CL_UNPAREN(...) __VA_ARGS__

extern "C" {
NERK_CL_COMMON_ENTRIES(NERK_CL_FORWARD)
NERK_CL_MALI_ENTRIES(NERK_CL_FORWARD_OPTIONAL)
NERK_CL_ADRENO_ENTRIES(NERK_CL_FORWARD_OPTIONAL)
NERK_CL_OPTIONAL_ENTRIES(NERK_CL_FORWARD_OPTIONAL)
}

#pragma GCC diagnostic pop
