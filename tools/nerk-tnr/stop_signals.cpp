#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

namespace nerktnr {
namespace {

volatile sig_atomic_t gStop = 0;
struct sigaction gPrevious[2];
constexpr int kSignals[2] = {SIGINT, SIGTERM};

void onSignal(int) { gStop = 1; }

}  // namespace

StopSignals::StopSignals() {
  gStop = 0;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // Reads and writes carry on after the handler, so a frame is never cut in half; the handler
  // runs once, then the default action is back for a second signal.
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &sa, &gPrevious[i]);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
}

bool StopSignals::requested() { return gStop != 0; }

bool startWithoutStopSignals(std::function<void()> fn, std::thread& thread, std::string& err) {
  // The new thread inherits the mask in force when it is made.
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int s : kSignals) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  bool started = true;
  try {
    thread = std::thread(std::move(fn));
  } catch (const std::system_error& e) {
    err = e.code().message();
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

}  // namespace nerktnr
