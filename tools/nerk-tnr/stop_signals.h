// SIGINT and SIGTERM as a request to stop: the command finishes the frame at hand, flushes its
// outputs and ends with kExitInterrupted. A second signal ends the process at once.
#pragma once

#include <functional>
#include <string>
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

// Runs fn on a new thread (into thread) that never takes SIGINT or SIGTERM, so that the signals
// reach the command's own thread and its frame loop. false with the system's reason when no
// thread could be made; the calling thread's signal mask is as before either way.
bool startWithoutStopSignals(std::function<void()> fn, std::thread& thread, std::string& err);

}  // namespace nerktnr
