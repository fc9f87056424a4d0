#include "clip_write_behind.h"

#include <chrono>

#include "stop_signals.h"

namespace nerktnr {
namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

ClipWriteBehind::ClipWriteBehind(ClipWriter& writer) : writer_(writer) {
  thread_ = startWithoutStopSignals([this] { run(); });
}

ClipWriteBehind::~ClipWriteBehind() { finish(); }

void ClipWriteBehind::run() {
  std::string err;
  for (;;) {
    const nerktool::ShareFrame* frame = nullptr;
    bool skip = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return finishing_ || submitted_ > written_; });
      if (submitted_ == written_) return;
      frame = queue_[written_ % kQueue];
      skip = failedAt_ != kNone;
    }
    bool ok = true;
    if (!skip) {
      auto t0 = std::chrono::steady_clock::now();
      {
        const nerktool::ShareFrame::CpuAccess access(*frame);
        writer_.takeFrame(frame->rows());
      }
      convertMs_ += msSince(t0);
      t0 = std::chrono::steady_clock::now();
      ok = writer_.writeFrame(err);
      writeMs_ += msSince(t0);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) {
      failedAt_ = written_;
      err_ = err;
    }
    ++written_;
    changed_.notify_all();
  }
}

void ClipWriteBehind::submit(const nerktool::ShareFrame& frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return submitted_ - written_ < kQueue; });
  queue_[submitted_++ % kQueue] = &frame;
  changed_.notify_all();
}

bool ClipWriteBehind::waitWritten(size_t count, std::string& err) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this, count] { return written_ >= count || written_ == submitted_; });
  if (failedAt_ < count) {
    err = err_;
    return false;
  }
  return true;
}

void ClipWriteBehind::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace nerktnr
