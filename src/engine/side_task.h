// One thread of the engine's own that runs a single CPU step while the caller does something
// else (the chroma copy during the flow). post() hands it the step, wait() returns once the
// step has run. Neither allocates; when the thread cannot be created, post() runs the step on
// the caller.
//
// One caller at a time, and every post() is followed by a wait() before the next post().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class SideTask {
 public:
  using Call = void (*)(void*);

  SideTask() = default;
  ~SideTask() { stop(); }
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // Starts the thread if it is not running. False when the system refuses it.
  bool start();
  // Joins the thread. Safe to call repeatedly.
  void stop();
  bool running() const { return thread_.joinable(); }

  // Runs call(ctx) on the thread, or here when it is not running.
  void post(Call call, void* ctx);
  // Returns once the step of the last post() has returned.
  void wait();

 private:
  void loop();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  Call call_ = nullptr;  // the step posted and not yet finished, under mutex_
  void* ctx_ = nullptr;
  bool stopping_ = false;
};
