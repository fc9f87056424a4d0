/*
 * Runs posted calls one at a time on a single long-lived thread. call_ is both the request and the
 * busy mark: post() sets it, loop() clears it once the call has returned, and wait() sleeps until
 * it is null.
 */
#include "side_task.h"

#include <system_error>

bool SideTask::start() {
  if (thread_.joinable()) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    call_ = nullptr;
  }
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void SideTask::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SideTask::post(Call call, void* ctx) {
  if (!thread_.joinable()) {
    // call_ stays null here, so the following wait() returns at once.
    call(ctx);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = call;
    ctx_ = ctx;
  }
  wake_.notify_one();
}

void SideTask::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return call_ == nullptr; });
}

void SideTask::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A step posted before stop() still runs, so that a wait() never hangs.
    wake_.wait(lock, [this] { return call_ != nullptr || stopping_; });
    if (call_ == nullptr) return;
    const Call call = call_;
    void* ctx = ctx_;
    // The step runs unlocked, so wait() and stop() can take the mutex meanwhile.
    lock.unlock();
    call(ctx);
    lock.lock();
    call_ = nullptr;
    done_.notify_all();
  }
}
