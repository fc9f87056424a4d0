/*
 * Formats each message once into a stack buffer, cut at 2047 characters, and sends it to both
 * outputs.
 */
#include "dru_log.h"

#include <cstdarg>
#include <cstdio>

#include "nerk_log_platform.h"

void druLogPrint(const char* format, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  nerkLogPrint(NERK_LOG_ERROR, "LOG_DBG", "%s", line);
  std::fputs(line, stdout);
}
