// SIGINT and SIGTERM as a request to stop: the command finishes the frame at hand, flushes its
// outputs and ends with kExitInterrupted. A second signal ends the process at once.
#pragma once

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

}  // namespace nerktnr
