// Keeps the library's log lines off the terminal: they go through the platform log sink into
// a log file, and the library's echo of the same lines on standard output is discarded while
// the log is open. The lines are also read for what each frame did.
#pragma once

#include <cstdio>
#include <string>

namespace nerktnr {

// What the library's lines said about one nerkTnrProcess call.
struct FrameTrace {
  bool firstFrame = false;  // "firstFrame cost": copied through, a new sequence starts
  bool cutOff = false;      // "blendingWeight cost": the cut-off blend ran
  bool threshMap = false;   // "threshMap cost": the threshold-map blend ran
  bool bypass = false;      // "tev bypass process": copied without filtering
  bool haveDiff = false;
  unsigned long globalDiffSum = 0;  // from "globalDiffSum %u diffValue %f."
  double diffValue = 0;

  // The temporal path ran: the global difference was measured or a final blend logged.
  bool temporal() const { return !firstFrame && !bypass && (haveDiff || cutOff || threshMap); }
};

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

  void beginFrame() { frame_ = FrameTrace(); }
  const FrameTrace& frame() const { return frame_; }

  int errorLines() const { return errorLines_; }
  const std::string& firstError() const { return firstError_; }
  // Number of lines so far containing needle.
  int linesWith(const std::string& needle) const;

 private:
  static void sink(int priority, const char* tag, const char* text, void* user);
  void onLine(int priority, const char* tag, const char* text);

  FILE* file_ = nullptr;
  FILE* terminal_ = nullptr;
  int savedStdout_ = -1;
  std::string path_;
  FrameTrace frame_;
  int errorLines_ = 0;
  std::string firstError_;
  std::string watched_;  // lines kept for linesWith(): only the failure banners of the library
};

}  // namespace nerktnr
