// Wall-clock timing of a scope, logged as "<name> cost: <ms> ms" at info priority.
#pragma once

#include <sys/time.h>

#include <string>

class ScopeTimer {
 public:
  explicit ScopeTimer(std::string name);
  ~ScopeTimer();
  ScopeTimer(const ScopeTimer&) = delete;
  ScopeTimer& operator=(const ScopeTimer&) = delete;

  // Milliseconds between two wall-clock readings, in single precision as the log shows them.
  static float elapsedMs(const timeval& start, const timeval& end);

 private:
  timeval start_{};
  timeval end_{};
  std::string name_;
};
