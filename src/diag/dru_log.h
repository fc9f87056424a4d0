// Diagnostics of the image library and the flow estimator: lines under the tag "LOG_DBG" at
// error priority, to the platform log's formatted print and to standard output, not gated by
// the verbosity.
#pragma once

void druLogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%s %d ret=%d\n" and "%s %d ptr=%p\n" with the full source path and line.
#define DRU_LOG_RET(ret) druLogPrint("%s %d ret=%d\n", __FILE__, __LINE__, static_cast<int>(ret))
#define DRU_LOG_PTR(ptr) \
  druLogPrint("%s %d ptr=%p\n", __FILE__, __LINE__, static_cast<const void*>(ptr))
