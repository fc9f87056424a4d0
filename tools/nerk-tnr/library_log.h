// Keeps the library's log lines off the terminal: they go through the platform log sink into
// a log file, and the library's echo of the same lines on standard output is discarded while
// the log is open. The lines are only written and counted by priority, never read: what a frame
// did comes from the engine's frame report (tnr_engine_inspect.h).
#pragma once

#include <cstdio>
#include <string>

namespace nerktnr {

class LibraryLog {
 public:
  LibraryLog() = default;
  ~LibraryLog();
  LibraryLog(const LibraryLog&) = delete;
  LibraryLog& operator=(const LibraryLog&) = delete;

  // Opens (truncates) the log file ("-": standard output), installs the sink and moves
  // standard output aside.
  bool open(const std::string& path, std::string& err);
  // Writes the lines so far to the file: whole lines, so the log of the frames done survives
  // whatever ends the process. false with a reason when a write failed (now or before).
  bool flush(std::string& err);
  // Restores standard output and the default sink, closes the file. Safe to call twice.
  void close();

  // The terminal's standard output while the log is open (stdout itself otherwise).
  FILE* terminal() const { return terminal_ ? terminal_ : stdout; }
  const std::string& path() const { return path_; }

  int errorLines() const { return errorLines_; }
  // The first error line, to quote in a message.
  const std::string& firstError() const { return firstError_; }

 private:
  static void sink(int priority, const char* tag, const char* text, void* user);
  void onLine(int priority, const char* tag, const char* text);

  FILE* file_ = nullptr;
  FILE* terminal_ = nullptr;
  int savedStdout_ = -1;
  std::string path_;
  int errorLines_ = 0;
  std::string firstError_;
};

}  // namespace nerktnr
