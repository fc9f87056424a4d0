/*
 * Fills a ring of share frames from the clip on one thread while the caller takes them in order.
 * Three running counts under one mutex steer it: frames filled, taken and released, with a count
 * modulo the number of slots giving the slot. The thread sleeps while every slot is filled and
 * unreleased, and the caller sleeps while nothing new is filled. The end of the clip or an error
 * is stored once and handed out after the frames before it.
 */
#include "clip_read_ahead.h"

#include <chrono>

#include "batch_scheduling.h"
#include "stop_signals.h"

namespace nerktnr {
namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

ClipReadAhead::ClipReadAhead(ClipReader& reader) : reader_(reader) {}

bool ClipReadAhead::start(std::string& err) {
  std::string why;
  if (startWithoutStopSignals([this] { run(); }, thread_, why)) return true;
  err = "cannot start the thread that reads the input: " + why;
  return false;
}

void ClipReadAhead::supply(std::vector<nerktool::ShareFrame*> slots) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_ = std::move(slots);
  changed_.notify_all();
}

ClipReadAhead::~ClipReadAhead() { stop(); }

void ClipReadAhead::run() {
  takeBatchScheduling();
  std::string err;
  for (bool first = true;; first = false) {
    size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Before supply() there are no slots, so 0 < 0 holds the thread here. With 3 slots, 5 filled
      // and 2 released it waits as well, until a release frees the oldest slot.
      changed_.wait(lock, [this] { return stopping_ || filled_ - released_ < slots_.size(); });
      if (stopping_) return;
      index = filled_;
    }
    auto t0 = std::chrono::steady_clock::now();
    // The first frame's bytes are already in the reader, so reading again here would lose that
    // frame.
    const ClipReader::Status got = first ? ClipReader::Status::Frame : reader_.readFrame(err);
    readMs_ += msSince(t0);
    if (got != ClipReader::Status::Frame) {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      status_ = got;
      err_ = err;
      changed_.notify_all();
      return;
    }
    t0 = std::chrono::steady_clock::now();
    {
      // The slot is used without the lock, which holds only because supply() is given once and
      // this slot is not yet counted as filled.
      nerktool::ShareFrame& slot = *slots_[index % slots_.size()];
      const nerktool::ShareFrame::CpuAccess access(slot);
      reader_.storeFrame(slot.rows());
    }
    convertMs_ += msSince(t0);
    std::lock_guard<std::mutex> lock(mutex_);
    ++filled_;
    changed_.notify_all();
  }
}

ClipReader::Status ClipReadAhead::next(nerktool::ShareFrame*& frame, std::string& err) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return filled_ > taken_ || ended_; });
  // Filled frames go out before the end is reported, so an error late in the clip does not swallow
  // good frames.
  if (filled_ > taken_) {
    frame = slots_[taken_++ % slots_.size()];
    return ClipReader::Status::Frame;
  }
  err = err_;
  return status_;
}

void ClipReadAhead::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The test keeps released_ from passing taken_ when release() is called without a frame in hand.
  if (released_ < taken_) ++released_;
  changed_.notify_all();
}

void ClipReadAhead::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  // The thread may be blocked in a read, where it does not see stopping_; cancel() ends that read
  // so that join() can return.
  reader_.cancel();
  if (thread_.joinable()) thread_.join();
}

}  // namespace nerktnr
