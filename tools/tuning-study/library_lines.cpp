/*
 * Swaps descriptor 1 for /dev/null while the library runs and restores it afterwards. open() and
 * close() are a pair, and the log sink holds a pointer to this object in between, so the object
 * must stay alive until close() has removed the sink.
 */
#include "library_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nerk_log_platform.h"

namespace tunestudy {

LibraryLines::~LibraryLines() { close(); }

bool LibraryLines::open(std::string& err) {
  close();
  // Text already buffered must reach the real output before the descriptor changes.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  // A second duplicate, because fclose(out_) closes its descriptor while the saved one is still
  // needed for the restore.
  const int mine = saved >= 0 ? ::dup(saved) : -1;
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  FILE* out = mine >= 0 ? ::fdopen(mine, "w") : nullptr;
  if (!out || devnull < 0 || ::dup2(devnull, STDOUT_FILENO) < 0) {
    err = std::string("cannot move standard output aside: ") + std::strerror(errno);
    if (out) {
      std::fclose(out);
    } else if (mine >= 0) {
      ::close(mine);
    }
    if (devnull >= 0) ::close(devnull);
    if (saved >= 0) ::close(saved);
    return false;
  }
  ::close(devnull);
  out_ = out;
  savedStdout_ = saved;
  reset();
  nerkLogSetSink(&LibraryLines::sink, this);
  return true;
}

void LibraryLines::close() {
  if (!out_) return;
  nerkLogSetSink(nullptr, nullptr);
  // Flushed before the restore, so that leftover library output still goes to /dev/null.
  std::fflush(stdout);
  ::dup2(savedStdout_, STDOUT_FILENO);
  ::close(savedStdout_);
  savedStdout_ = -1;
  std::fclose(out_);
  out_ = nullptr;
}

void LibraryLines::reset() {
  errors_ = 0;
  firstError_.clear();
}

void LibraryLines::sink(int priority, const char* /*tag*/, const char* text, void* user) {
  static_cast<LibraryLines*>(user)->onLine(priority, text ? text : "");
}

void LibraryLines::onLine(int priority, const char* text) {
  // The count rises only for error lines, and the text is kept when it was still zero.
  if (priority >= NERK_LOG_ERROR && errors_++ == 0) {
    firstError_ = text;
    while (!firstError_.empty() && firstError_.back() == '\n') firstError_.pop_back();
  }
}

}  // namespace tunestudy
