// The input of the video readers: a file or standard input read through a buffer of its own,
// large blocks straight into the caller's memory (one read(2) per block), and a wait for a pipe
// that another thread can cut short.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "byte_buffer.h"

namespace nerktool {

class InputStream {
 public:
  InputStream() = default;
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // path "-" reads standard input (left open at the end). false with errno set when the file
  // cannot be opened.
  bool open(const std::string& path);
  // Reads from f, closed at the end when own is true. A stream without a descriptor (a memory
  // stream) is read through stdio.
  void adopt(FILE* f, bool own);
  void close();
  bool isOpen() const { return fd_ >= 0 || file_ != nullptr; }

  // Reads up to and without the next '\n'. Returns 1 for a line, 0 for the end of the stream
  // before any byte, -1 for a line cut by the end of the stream or longer than maxLine.
  int readLine(std::string& line, size_t maxLine);
  // Bytes left to the end when the input is a regular file; -1 for a pipe, a device or a memory
  // stream, whose length is unknown.
  long long bytesLeft() const;
  // Reads up to n bytes into the front of buffer and returns how many it got (fewer at the end
  // of the stream, on a read error or once cancelled). buffer grows as the bytes arrive, never
  // past n, and keeps its size for the next call: a stream that claims a huge frame but holds a
  // few bytes costs a few bytes, and steady reading allocates nothing. A regular file that holds
  // the n bytes gets its n-byte buffer at once.
  size_t readGrowing(ByteBuffer& buffer, size_t n);

  // The end of the stream was met.
  bool atEnd() const { return atEnd_; }
  // errno of a failed read; 0 when none failed.
  int error() const { return error_; }

  // From any thread: a read waiting for a pipe returns at once, and no later read gets a byte.
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  // One read of up to n bytes into dst: 0 at the end, on an error or once cancelled.
  size_t readSome(uint8_t* dst, size_t n);
  // Refills the line buffer; false when nothing came.
  bool refill();

  int fd_ = -1;
  bool ownFd_ = false;
  FILE* file_ = nullptr;  // a stream without a descriptor
  bool ownFile_ = false;
  FILE* adopted_ = nullptr;  // a stream whose descriptor is read directly, closed at the end
  bool waitable_ = false;    // a pipe or a device: reads wait through poll() with the wake pipe
  int wake_[2] = {-1, -1};
  std::atomic<bool> cancelled_{false};
  std::vector<uint8_t> lineBuffer_;
  size_t pos_ = 0, end_ = 0;  // unread bytes of lineBuffer_
  bool atEnd_ = false;
  int error_ = 0;
};

}  // namespace nerktool
