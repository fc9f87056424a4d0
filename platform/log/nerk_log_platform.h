/* Platform log library (libnerklog.so): a write entry, a formatted-print entry and a sink
 * that the host program can install to route or capture the lines. */
#ifndef NERK_LOG_PLATFORM_H_
#define NERK_LOG_PLATFORM_H_

#ifdef __cplusplus
extern "C" {
#endif

/* Android log priorities. */
enum {
  NERK_LOG_VERBOSE = 2,
  NERK_LOG_DEBUG = 3,
  NERK_LOG_INFO = 4,
  NERK_LOG_WARN = 5,
  NERK_LOG_ERROR = 6,
  NERK_LOG_FATAL = 7
};

/* Receives every line. text has no trailing newline added; it is the caller's text as is. */
typedef void (*NerkLogSink)(int priority, const char* tag, const char* text, void* user);

/* Writes one line. Returns the number of bytes of text written (>= 0), or a negative errno. */
int nerkLogWrite(int priority, const char* tag, const char* text);

/* Formats (at most 4095 characters kept) and writes like nerkLogWrite. */
int nerkLogPrint(int priority, const char* tag, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Installs sink for all later lines of the process; null restores the default, which writes
 * "P/TAG: text" lines to standard error (P the priority letter, as logcat shows them). */
void nerkLogSetSink(NerkLogSink sink, void* user);

#ifdef __cplusplus
}
#endif

#endif /* NERK_LOG_PLATFORM_H_ */
