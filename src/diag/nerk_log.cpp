/*
 * Formats tag and message into stack buffers, cutting the tag to 27 characters after its prefix
 * and the message to 2047.
 */
#include "nerk_log.h"

#include <cstdarg>
#include <cstdio>

#include "nerk_log_platform.h"

int tnrLogLevel = 4;
const char tnrLogTag[] = "TNR";

extern "C" int ektAndroidLogPrint(int priority, const char* tag, const char* format, ...) {
  char prefixed[32];
  std::snprintf(prefixed, sizeof prefixed, "EKT_%s", tag ? tag : "");
  char message[2048];
  // Keeps the message a valid empty string when format is null.
  message[0] = '\0';
  if (format != nullptr) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
  }
  std::printf("_N_%s: %s\n", prefixed, message);
  return nerkLogWrite(priority, prefixed, message);
}
