// The file side of a clip writer: an unbuffered output file (or standard output) and the bytes
// of kSlots frames, each written whole in one write. One slot may be filled on one thread while
// another is written on another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "byte_buffer.h"

namespace nerktool {

class ClipFileOutput {
 public:
  static constexpr int kSlots = 2;

  ClipFileOutput() = default;
  ~ClipFileOutput();
  ClipFileOutput(const ClipFileOutput&) = delete;
  ClipFileOutput& operator=(const ClipFileOutput&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  // The path, or "standard output" for "-": what messages name.
  const std::string& name() const { return name_; }

  // Opens path ("-": standard output) without a stream buffer; false with the reason.
  bool open(const std::string& path, std::string& err);
  // Writes size bytes at once; false with the reason.
  bool write(const void* data, size_t size, std::string& err);
  ByteBuffer& slot(int i) { return slots_[i]; }
  const ByteBuffer& slot(int i) const { return slots_[i]; }
  bool writeSlot(int i, std::string& err) { return write(slots_[i].data(), slots_[i].size(), err); }
  // Closes the file and reports a failed final write; true when it was not open.
  bool close(std::string& err);

 private:
  FILE* file_ = nullptr;
  std::string name_;
  ByteBuffer slots_[kSlots];
};

}  // namespace nerktool
