/*
 * Feeds the library's log lines into GStreamer's debug log and keeps the first error text of the
 * call in progress. The sink serves the whole process, so a thread-local pointer, set by begin and
 * cleared by end, tells it which element the line belongs to. Lines arriving outside such a pair
 * are logged without an object.
 */
#include "nerktnr_log.h"

#include <string.h>

#include "nerk_log_platform.h"

GST_DEBUG_CATEGORY(nerktnr_debug);

static _Thread_local NerkTnrLogCall* current_call;

static GstDebugLevel debug_level(int priority) {
  switch (priority) {
    case NERK_LOG_VERBOSE:
      return GST_LEVEL_LOG;
    case NERK_LOG_DEBUG:
      return GST_LEVEL_DEBUG;
    case NERK_LOG_INFO:
      return GST_LEVEL_INFO;
    case NERK_LOG_WARN:
      return GST_LEVEL_WARNING;
    default:
      /* Priorities above NERK_LOG_ERROR count as errors too; other unlisted values become debug
         lines. */
      return priority >= NERK_LOG_ERROR ? GST_LEVEL_ERROR : GST_LEVEL_DEBUG;
  }
}

static void library_line(int priority, const char* tag, const char* text, void* user) {
  (void)user;
  if (text == NULL) return;
  size_t len = strlen(text);
  while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) --len;
  NerkTnrLogCall* call = current_call;
  GST_CAT_LEVEL_LOG(nerktnr_debug, debug_level(priority), call ? call->object : NULL, "%s: %.*s",
                    tag ? tag : "", (int)len, text);
  if (call != NULL && priority >= NERK_LOG_ERROR && call->first_error[0] == '\0') {
    /* Its first line: some carry a trace after it. */
    const char* end = memchr(text, '\n', len);
    /* Leaves room for the terminator, so at most 511 bytes are kept. */
    const size_t n = MIN(end ? (size_t)(end - text) : len, sizeof call->first_error - 1);
    memcpy(call->first_error, text, n);
    call->first_error[n] = '\0';
  }
}

void nerktnr_log_install(void) { nerkLogSetSink(library_line, NULL); }

void nerktnr_log_begin(NerkTnrLogCall* call, GstObject* object) {
  call->object = object;
  call->first_error[0] = '\0';
  current_call = call;
}

void nerktnr_log_end(NerkTnrLogCall* call) {
  /* Leaves the pointer alone when another call has since become current. */
  if (current_call == call) current_call = NULL;
}
