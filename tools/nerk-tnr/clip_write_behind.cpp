/*
 * Passes each submitted frame through two threads: the first converts it into one of the writer's
 * slots, the second writes that slot to the file. Three counts under one mutex, submitted, taken
 * and written, tell each side what it may touch, and a single condition variable announces every
 * change. After a failed write both threads go on counting without doing the work, so nobody waits
 * for good. The calls run in the order start, an optional prepare, submits with waits, then
 * finish.
 */
#include "clip_write_behind.h"

#include <algorithm>
#include <chrono>

#include "batch_scheduling.h"
#include "stop_signals.h"

namespace nerktnr {
namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

ClipWriteBehind::ClipWriteBehind(ClipWriter& writer) : writer_(writer) {}

ClipWriteBehind::~ClipWriteBehind() { finish(); }

bool ClipWriteBehind::start(std::string& err) {
  std::string why;
  if (startWithoutStopSignals([this] { convertLoop(); }, converter_, why) &&
      startWithoutStopSignals([this] { writeLoop(); }, fileWriter_, why)) {
    return true;
  }
  // When only the second thread could not be made, the first is already waiting and has to be
  // ended before returning.
  finish();
  err = "cannot start a thread that writes the output: " + why;
  return false;
}

void ClipWriteBehind::convertLoop() {
  takeBatchScheduling();
  for (;;) {
    const nerktool::ShareFrame* frame = nullptr;
    size_t index = 0;
    bool skip = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Converting waits for a free slot: with 2 slots, 5 taken and 3 written, both still hold
      // unwritten frames.
      changed_.wait(lock, [this] {
        return !toPrepare_.empty() || (finishing_ && submitted_ == taken_) ||
               (submitted_ > taken_ && taken_ - written_ < kSlots);
      });
      if (!toPrepare_.empty()) {
        std::vector<nerktool::ShareFrame*> frames;
        frames.swap(toPrepare_);
        // Faulting pages in can take long, so the lock is dropped meanwhile; the swapped-out list
        // keeps the work private to this thread.
        lock.unlock();
        for (nerktool::ShareFrame* f : frames) f->faultIn();
        lock.lock();
        preparing_ = false;
        changed_.notify_all();
        continue;
      }
      // With nothing to prepare, the wait ends with these counts equal only when finishing, so
      // frames still queued are converted first.
      if (submitted_ == taken_) return;
      index = taken_;
      frame = queue_[index % kQueue];
      skip = failedAt_ != kNone;
    }
    if (!skip) {
      const auto t0 = std::chrono::steady_clock::now();
      {
        const nerktool::ShareFrame::CpuAccess access(*frame);
        writer_.takeFrame(frame->rows(), static_cast<int>(index % kSlots));
      }
      convertMs_ += msSince(t0);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted even when skipped: this frees the share frame for the caller and lets the write
    // thread move past the frame.
    ++taken_;
    changed_.notify_all();
  }
}

void ClipWriteBehind::writeLoop() {
  takeBatchScheduling();
  std::string err;
  for (;;) {
    size_t index = 0;
    bool skip = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock,
                    [this] { return (finishing_ && written_ == submitted_) || taken_ > written_; });
      // Equal counts after the wait mean that finishing is set and every submitted frame has been
      // dealt with.
      if (written_ == taken_) return;
      index = written_;
      skip = failedAt_ != kNone;
    }
    bool ok = true;
    if (!skip) {
      const auto t0 = std::chrono::steady_clock::now();
      ok = writer_.writeFrame(err, static_cast<int>(index % kSlots));
      writeMs_ += msSince(t0);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) {
      // Set at most once, because later frames are skipped and keep ok true, so it stays the first
      // failure.
      failedAt_ = index;
      err_ = err;
    }
    ++written_;
    changed_.notify_all();
  }
}

void ClipWriteBehind::prepare(std::vector<nerktool::ShareFrame*> frames) {
  // Without a thread nobody would clear preparing_, and waitPrepared() would then never return.
  if (frames.empty() || !converter_.joinable()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  toPrepare_ = std::move(frames);
  preparing_ = true;
  changed_.notify_all();
}

void ClipWriteBehind::waitPrepared() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !preparing_; });
}

void ClipWriteBehind::submit(const nerktool::ShareFrame& frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return submitted_ - taken_ < kQueue; });
  queue_[submitted_++ % kQueue] = &frame;
  changed_.notify_all();
}

bool ClipWriteBehind::waitTaken(size_t count, std::string& err) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The second test ends the wait when count is larger than the number submitted.
  changed_.wait(lock, [this, count] { return taken_ >= count || taken_ == submitted_; });
  if (failedAt_ != kNone) {
    err = err_;
    return false;
  }
  return true;
}

size_t ClipWriteBehind::written() {
  std::lock_guard<std::mutex> lock(mutex_);
  // After a failure at frame 7, written_ may go on to 9, yet 7 is returned. kNone is the largest
  // size_t, so without a failure written_ wins.
  return std::min(written_, failedAt_);
}

bool ClipWriteBehind::waitWritten(size_t count, std::string& err) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this, count] { return written_ >= count || written_ == submitted_; });
  // Only a failure among the first count frames matters: with frame 3 failed, a count of 3
  // succeeds and 4 does not.
  if (failedAt_ < count) {
    err = err_;
    return false;
  }
  return true;
}

// May be called again, as the destructor does, since joined threads are no longer joinable.
void ClipWriteBehind::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
  }
  if (converter_.joinable()) converter_.join();
  if (fileWriter_.joinable()) fileWriter_.join();
}

}  // namespace nerktnr
