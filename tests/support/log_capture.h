// Captures the lines that reach the platform log library, through its sink.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "nerk_log_platform.h"

namespace nerktest {

struct LogLine {
  int priority;
  std::string tag;
  std::string text;
};

// Installs itself as the sink while alive; restores the default sink on destruction.
class LogCapture {
 public:
  LogCapture() { nerkLogSetSink(&LogCapture::sink, this); }
  ~LogCapture() { nerkLogSetSink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // True when some line's text contains needle (and, when tag is given, has that tag).
  bool contains(const std::string& needle, const char* tag = nullptr) const {
    for (const auto& l : lines()) {
      if (l.text.find(needle) != std::string::npos && (!tag || l.tag == tag)) return true;
    }
    return false;
  }
  int count(const std::string& needle) const {
    int n = 0;
    for (const auto& l : lines()) n += l.text.find(needle) != std::string::npos;
    return n;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static void sink(int priority, const char* tag, const char* text, void* user) {
    auto* self = static_cast<LogCapture*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({priority, tag, text});
  }
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace nerktest
