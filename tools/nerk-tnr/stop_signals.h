// SIGINT and SIGTERM as a request to stop: the command finishes the frame at hand, flushes its
// outputs and ends with kExitInterrupted. A second signal ends the process at once.
#pragma once

#include <functional>
#include <thread>

namespace nerktnr {

class StopSignals {
 public:
  StopSignals();   // installs the handlers
  ~StopSignals();  // restores the previous ones
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Whether a signal has asked to stop since the handlers were installed.
  static bool requested();
};

// Runs fn on a new thread that never takes SIGINT or SIGTERM, so that the signals reach the
// command's own thread and its frame loop.
std::thread startWithoutStopSignals(std::function<void()> fn);

}  // namespace nerktnr
