#include "scope_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace ekt {
namespace {

// The marker file is opened once per process; -1 when neither location is writable.
int markerFd() {
  static const int fd = [] {
    for (const char* path :
         {"/sys/kernel/tracing/trace_marker", "/sys/kernel/debug/tracing/trace_marker"}) {
      int f = ::open(path, O_WRONLY | O_CLOEXEC);
      if (f >= 0) return f;
    }
    return -1;
  }();
  return fd;
}

void writeMarker(const char* text, int len) {
  if (len <= 0) return;
  // A full tracer buffer must not stall or fail the caller; the result is deliberately ignored.
  ssize_t ignored = ::write(markerFd(), text, static_cast<size_t>(len));
  (void)ignored;
}

}  // namespace

ScopeTrace::ScopeTrace(const std::string& name) : open_(markerFd() >= 0) {
  if (!open_) return;
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, "B|%d|%s", static_cast<int>(::getpid()), name.c_str());
  writeMarker(buf, n < static_cast<int>(sizeof buf) ? n : static_cast<int>(sizeof buf) - 1);
}

ScopeTrace::~ScopeTrace() {
  if (!open_) return;
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "E|%d", static_cast<int>(::getpid()));
  writeMarker(buf, n);
}

}  // namespace ekt
