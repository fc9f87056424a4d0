/*
 * Logs the time between construction and destruction of an object.
 */
#include "scope_timer.h"

#include "nerk_log.h"

ScopeTimer::ScopeTimer(std::string name) : name_(std::move(name)) {
  gettimeofday(&start_, nullptr);
}

ScopeTimer::~ScopeTimer() {
  gettimeofday(&end_, nullptr);
  TNR_LOGI("%s cost: %f ms", name_.c_str(), static_cast<double>(elapsedMs(start_, end_)));
}

float ScopeTimer::elapsedMs(const timeval& start, const timeval& end) {
  // A negative microsecond part corrects the seconds: 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
  return static_cast<float>(end.tv_sec - start.tv_sec) * 1000.0f +
         static_cast<float>(end.tv_usec - start.tv_usec) / 1000.0f;
}
