// Engine and runtime logging: ektAndroidLogPrint, the process-wide verbosity and the message
// patterns shared by the engine and the OpenCL runtime.
#pragma once

#include <cstring>

// The library's log function: prefixes the tag with "EKT_", echoes the line on standard output
// and hands it to the platform log library. libnerk_tnr.so exports it; the public header
// declares it for callers.
extern "C" __attribute__((visibility("default"), format(printf, 3, 4))) int ektAndroidLogPrint(
    int priority, const char* tag, const char* format, ...);

// Android log priorities.
enum NerkLogPriority { kLogDebug = 3, kLogInfo = 4, kLogWarn = 5, kLogError = 6 };

// Verbosity of the process; every call site tests it before formatting. The library never writes it
// (initial value 4); tests may.
extern int tnrLogLevel;
// Tag of the library's lines ("TNR"), logged as EKT_TNR.
extern const char tnrLogTag[];

namespace nerk {

// The text after the last '/' of a compiled-in path (the whole path when it has none).
constexpr const char* fileBase(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

}  // namespace nerk

#define NERK_FILE_BASE nerk::fileBase(__FILE__)

#define TNR_LOG_AT(level, prio, fmt, ...)                        \
  do {                                                           \
    if (tnrLogLevel >= (level)) {                                \
      ektAndroidLogPrint((prio), tnrLogTag, fmt, ##__VA_ARGS__); \
    }                                                            \
  } while (0)

// Plain lines at each priority, gated by tnrLogLevel.
#define TNR_LOGD(fmt, ...) TNR_LOG_AT(4, kLogDebug, fmt, ##__VA_ARGS__)
#define TNR_LOGI(fmt, ...) TNR_LOG_AT(3, kLogInfo, fmt, ##__VA_ARGS__)
#define TNR_LOGW(fmt, ...) TNR_LOG_AT(2, kLogWarn, fmt, ##__VA_ARGS__)
#define TNR_LOGE(fmt, ...) TNR_LOG_AT(1, kLogError, fmt, ##__VA_ARGS__)

// Lines whose format begins with "[%s][%d][%s]": file base name, line and function are filled
// in here, so the format passed is the whole message including that prefix.
#define TNR_LOGE_AT(fmt, ...) TNR_LOGE(fmt, NERK_FILE_BASE, __LINE__, __func__, ##__VA_ARGS__)
#define TNR_LOGI_AT(fmt, ...) TNR_LOGI(fmt, NERK_FILE_BASE, __LINE__, __func__, ##__VA_ARGS__)
#define TNR_LOGD_AT(fmt, ...) TNR_LOGD(fmt, NERK_FILE_BASE, __LINE__, __func__, ##__VA_ARGS__)
#define TNR_LOGW_AT(fmt, ...) TNR_LOGW(fmt, NERK_FILE_BASE, __LINE__, __func__, ##__VA_ARGS__)

// Entry and exit banners of engine operations (name = the operation).
#define TNR_ENGINE_ENTRY(name) \
  TNR_LOGD(">>>>>> %s[%d] %s entry  >>>>>>\n", NERK_FILE_BASE, __LINE__, name)
#define TNR_ENGINE_EXIT(name) \
  TNR_LOGD("<<<<<< %s[%d] %s exit  <<<<<<\n", NERK_FILE_BASE, __LINE__, name)
