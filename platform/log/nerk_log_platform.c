/*
 * Delivers log lines to one process-wide sink, or to standard error while none is set.
 * nerkLogPrint formats and passes on to nerkLogWrite, which picks the destination. The mutex keeps
 * the sink and its user pointer a matching pair.
 */
#include "nerk_log_platform.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static NerkLogSink g_sink;
static void* g_user;

static char priorityLetter(int priority) {
  /* Indexed by priority: 4 gives 'I', while 0, 1 and values outside the table give '?'. */
  static const char kLetters[] = "??VDIWEF";
  return (priority >= 0 && priority < 8) ? kLetters[priority] : '?';
}

static void stderrSink(int priority, const char* tag, const char* text) {
  size_t n = strlen(text);
  /* Lines carry their own newline most of the time; add one only where it is missing. */
  fprintf(stderr, "%c/%s: %s%s", priorityLetter(priority), tag, text,
          (n > 0 && text[n - 1] == '\n') ? "" : "\n");
}

int nerkLogWrite(int priority, const char* tag, const char* text) {
  if (tag == NULL) tag = "";
  if (text == NULL) return -EINVAL;
  pthread_mutex_lock(&g_lock);
  NerkLogSink sink = g_sink;
  void* user = g_user;
  /* Unlocked before the call, so a sink may itself log or replace the sink without deadlocking. A
     line already under way can therefore still reach the previous sink. */
  pthread_mutex_unlock(&g_lock);
  if (sink != NULL) {
    sink(priority, tag, text, user);
  } else {
    stderrSink(priority, tag, text);
  }
  return (int)strlen(text);
}

int nerkLogPrint(int priority, const char* tag, const char* format, ...) {
  /* Longer text is cut to 4095 bytes, and the returned length is that of the cut text. */
  char buf[4096];
  buf[0] = '\0';
  if (format != NULL) {
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
  }
  return nerkLogWrite(priority, tag, buf);
}

void nerkLogSetSink(NerkLogSink sink, void* user) {
  pthread_mutex_lock(&g_lock);
  g_sink = sink;
  g_user = user;
  pthread_mutex_unlock(&g_lock);
}
