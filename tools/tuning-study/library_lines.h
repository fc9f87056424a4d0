// Keeps the library's log off the study's output while it runs: the lines arrive through the
// platform log sink, where only the error lines are counted (the first one is kept to quote);
// the library's echo of the same lines on standard output is discarded, and the study writes
// its own output to a descriptor of its own. What the frames did comes from the engine's frame
// report, not from the lines.
#pragma once

#include <cstdio>
#include <string>

namespace tunestudy {

class LibraryLines {
 public:
  LibraryLines() = default;
  ~LibraryLines();
  LibraryLines(const LibraryLines&) = delete;
  LibraryLines& operator=(const LibraryLines&) = delete;

  // Installs the sink and moves standard output aside; false with a reason.
  bool open(std::string& err);
  void close();

  // Where the study writes (the real standard output while open).
  FILE* out() const { return out_ ? out_ : stdout; }

  // Counters since the last reset.
  void reset();
  int errorLines() const { return errors_; }
  const std::string& firstError() const { return firstError_; }

 private:
  static void sink(int priority, const char* tag, const char* text, void* user);
  void onLine(int priority, const char* text);

  FILE* out_ = nullptr;
  int savedStdout_ = -1;
  int errors_ = 0;
  std::string firstError_;
};

}  // namespace tunestudy
