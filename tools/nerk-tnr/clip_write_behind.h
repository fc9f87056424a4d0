// Writing a clip one frame behind the library on a thread of its own: while the library
// denoises frame k into one share frame, the thread converts frame k - 1 from another and
// writes it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "clip_io.h"
#include "share_frame.h"

namespace nerktnr {

class ClipWriteBehind {
 public:
  explicit ClipWriteBehind(ClipWriter& writer);
  ~ClipWriteBehind();
  ClipWriteBehind(const ClipWriteBehind&) = delete;
  ClipWriteBehind& operator=(const ClipWriteBehind&) = delete;

  // Queues a frame to be written after the ones before it. It must stay untouched until
  // waitWritten() has seen it written; at most kQueue frames wait at a time.
  void submit(const nerktool::ShareFrame& frame);
  // Waits until the first count frames submitted are written. false with the writer's reason
  // when one of them failed; the frames after a failed one are not written.
  bool waitWritten(size_t count, std::string& err);
  // Writes what is queued and ends the thread.
  void finish();

  // Milliseconds spent so far converting and writing (valid after finish()).
  double convertMs() const { return convertMs_; }
  double writeMs() const { return writeMs_; }

  static constexpr size_t kQueue = 4;

 private:
  static constexpr size_t kNone = ~size_t{0};

  void run();

  ClipWriter& writer_;
  std::array<const nerktool::ShareFrame*, kQueue> queue_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t submitted_ = 0, written_ = 0;
  bool finishing_ = false;
  size_t failedAt_ = kNone;  // the first frame whose write failed
  std::string err_;
  double convertMs_ = 0, writeMs_ = 0;
  std::thread thread_;
};

}  // namespace nerktnr
