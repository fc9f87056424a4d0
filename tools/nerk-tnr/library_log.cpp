/*
 * Sends the library's log lines to a file and keeps its echo off the terminal. open points
 * descriptor 1 at /dev/null, keeps two duplicates of the old one, and installs a sink that passes
 * each line to onLine; close undoes this in reverse. A non-null file_ marks the log as open, and
 * the object must stay at its address until close, because the sink holds a pointer to it.
 */
#include "library_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nerk_log_platform.h"
#include "stream_io.h"

namespace nerktnr {
namespace {

char priorityLetter(int priority) {
  switch (priority) {
    case NERK_LOG_VERBOSE:
      return 'V';
    case NERK_LOG_DEBUG:
      return 'D';
    case NERK_LOG_INFO:
      return 'I';
    case NERK_LOG_WARN:
      return 'W';
    case NERK_LOG_ERROR:
      return 'E';
    case NERK_LOG_FATAL:
      return 'F';
    default:
      return '?';
  }
}

}  // namespace

LibraryLog::~LibraryLog() { close(); }

bool LibraryLog::open(const std::string& path, std::string& err) {
  close();
  FILE* f = nerktool::openOutput(path);
  if (!f) {
    err = "cannot write the log file " + path + ": " + std::strerror(errno);
    return false;
  }
  // The library echoes every line on standard output; that copy goes to /dev/null and the
  // terminal keeps a descriptor of its own for the tool's messages.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  // A second duplicate, because fclose on the terminal stream closes its descriptor while saved is
  // still needed to restore stdout.
  const int terminalFd = saved >= 0 ? ::dup(saved) : -1;
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  FILE* terminal = terminalFd >= 0 ? ::fdopen(terminalFd, "w") : nullptr;
  // dup2 comes last, so a failure of an earlier step leaves standard output untouched.
  if (saved < 0 || !terminal || devnull < 0 || ::dup2(devnull, STDOUT_FILENO) < 0) {
    err = std::string("cannot redirect standard output: ") + std::strerror(errno);
    if (terminal) {
      // fclose also closes terminalFd, so the descriptor is closed directly just when fdopen
      // failed.
      std::fclose(terminal);
    } else if (terminalFd >= 0) {
      ::close(terminalFd);
    }
    if (devnull >= 0) ::close(devnull);
    if (saved >= 0) ::close(saved);
    std::fclose(f);
    return false;
  }
  ::close(devnull);
  // The members are set before the sink is installed, since onLine writes to file_.
  file_ = f;
  terminal_ = terminal;
  savedStdout_ = saved;
  path_ = path;
  errorLines_ = 0;
  firstError_.clear();
  nerkLogSetSink(&LibraryLog::sink, this);
  return true;
}

void LibraryLog::close() {
  if (!file_) return;
  nerkLogSetSink(nullptr, nullptr);
  // Flushed while descriptor 1 still leads to /dev/null, so buffered echo does not surface on the
  // terminal.
  std::fflush(stdout);
  if (savedStdout_ >= 0) {
    ::dup2(savedStdout_, STDOUT_FILENO);
    ::close(savedStdout_);
    savedStdout_ = -1;
  }
  if (terminal_) {
    std::fclose(terminal_);
    terminal_ = nullptr;
  }
  std::fclose(file_);
  file_ = nullptr;
}

bool LibraryLog::flush(std::string& err) {
  if (!file_) return true;
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    err = "cannot write the log file " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void LibraryLog::sink(int priority, const char* tag, const char* text, void* user) {
  static_cast<LibraryLog*>(user)->onLine(priority, tag ? tag : "", text ? text : "");
}

void LibraryLog::onLine(int priority, const char* tag, const char* text) {
  // Trailing line breaks are dropped because the format adds its own: "x\r\n" is logged as "x".
  size_t len = std::strlen(text);
  while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) --len;
  std::fprintf(file_, "%c/%s: %.*s\n", priorityLetter(priority), tag, static_cast<int>(len), text);

  // The count rises just for errors and worse, and the old value 0 picks out the first one.
  if (priority >= NERK_LOG_ERROR && errorLines_++ == 0) firstError_.assign(text, len);
}

}  // namespace nerktnr
