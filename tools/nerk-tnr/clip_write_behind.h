// Writing a clip behind the library on two threads of its own: while the library denoises
// frame k into one share frame, one thread converts frame k - 1 from another share frame into
// the file's form and the other writes frame k - 2, so that the file's write and the
// conversion each get a frame's time.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clip_io.h"
#include "share_frame.h"

namespace nerktnr {

class ClipWriteBehind {
 public:
  explicit ClipWriteBehind(ClipWriter& writer);
  ~ClipWriteBehind();
  ClipWriteBehind(const ClipWriteBehind&) = delete;
  ClipWriteBehind& operator=(const ClipWriteBehind&) = delete;

  // Starts both threads, which wait for frames: false with a one-line reason when one cannot be
  // made (nothing is written then). The writer need not be open before the first submit().
  bool start(std::string& err);
  // Before the first submit(): the conversion thread faults in the pages of these share frames
  // (ShareFrame::faultIn, their contents lost), so that the library's first frames into them do
  // not take the faults. The caller leaves them alone until waitPrepared() has returned.
  void prepare(std::vector<nerktool::ShareFrame*> frames);
  void waitPrepared();
  // Queues a frame to be written after the ones before it. It must stay untouched until
  // waitTaken() has seen it converted; at most kQueue frames wait for conversion at a time.
  void submit(const nerktool::ShareFrame& frame);
  // Waits until the first count frames submitted are converted, so that their share frames may
  // be used again. false with the writer's reason once a write has failed.
  bool waitTaken(size_t count, std::string& err);
  // How many of the frames submitted are in the file, in order, without waiting.
  size_t written();  // the frames before the first failed write at most
  // Waits until the first count frames submitted are written. false with the writer's reason
  // when one of them failed; the frames after a failed one are not written.
  bool waitWritten(size_t count, std::string& err);
  // Writes what is queued and ends the threads.
  void finish();

  // Milliseconds spent so far converting and writing (valid after finish()).
  double convertMs() const { return convertMs_; }
  double writeMs() const { return writeMs_; }

  static constexpr size_t kQueue = 4;

 private:
  static constexpr size_t kNone = ~size_t{0};
  static constexpr size_t kSlots = ClipWriter::kFrameSlots;

  void convertLoop();
  void writeLoop();

  ClipWriter& writer_;
  std::array<const nerktool::ShareFrame*, kQueue> queue_{};
  std::vector<nerktool::ShareFrame*> toPrepare_;
  bool preparing_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Frames counted from the start: submitted >= taken (converted into a slot) >= written.
  size_t submitted_ = 0, taken_ = 0, written_ = 0;
  bool finishing_ = false;
  size_t failedAt_ = kNone;  // the first frame whose write failed
  std::string err_;
  double convertMs_ = 0, writeMs_ = 0;
  std::thread converter_, fileWriter_;
};

}  // namespace nerktnr
