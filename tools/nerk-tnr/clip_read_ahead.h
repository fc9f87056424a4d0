// Reading a clip one frame ahead of the library on a thread of its own: while the library
// denoises frame k from one share frame, the thread reads frame k + 1 and converts it into
// another.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clip_io.h"
#include "share_frame.h"

namespace nerktnr {

class ClipReadAhead {
 public:
  // reader has just read the first frame (readFrame() gave Frame); the thread stores it first,
  // then reads on.
  explicit ClipReadAhead(ClipReader& reader);
  ~ClipReadAhead();
  ClipReadAhead(const ClipReadAhead&) = delete;
  ClipReadAhead& operator=(const ClipReadAhead&) = delete;

  // Starts the thread, which waits for supply(): false with a one-line reason when it cannot be
  // made (nothing else is done then).
  bool start(std::string& err);
  // The frames the thread stores into, in turn; at least two keep it ahead. Given once.
  void supply(std::vector<nerktool::ShareFrame*> slots);

  // Waits for the next frame of the clip, in order: Frame with frame set to the slot that holds
  // it (the caller's until release()), End, or Error with the reader's message.
  ClipReader::Status next(nerktool::ShareFrame*& frame, std::string& err);
  // The frame of the last next() is done with; its slot may take a later frame.
  void release();
  // Ends the thread, cutting short a wait for input; the reader reads nothing more.
  void stop();

  // Milliseconds spent so far reading and converting (valid after stop()).
  double readMs() const { return readMs_; }
  double convertMs() const { return convertMs_; }

 private:
  void run();

  ClipReader& reader_;
  std::vector<nerktool::ShareFrame*> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t filled_ = 0, taken_ = 0, released_ = 0;  // frames counted from the start
  bool ended_ = false;                            // end reached: status_ and err_ say how
  bool stopping_ = false;
  ClipReader::Status status_ = ClipReader::Status::End;
  std::string err_;
  double readMs_ = 0, convertMs_ = 0;
  std::thread thread_;
};

}  // namespace nerktnr
