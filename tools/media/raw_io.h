// Raw semi-planar dumps without a header: frames of a luma plane followed by the interleaved
// U,V plane at half height. nv12: 8-bit samples. p010: 16-bit little-endian samples with the
// value in the most significant bits (10 significant bits, the low 6 zero).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "clip_file_output.h"
#include "frame.h"
#include "input_stream.h"

namespace nerktool {

enum class RawFormat { Nv12, P010 };

// "nv12" or "p010"; false for anything else.
bool parseRawFormat(const std::string& name, RawFormat& format);
const char* rawFormatName(RawFormat format);
// "WxH" with both sides positive; odd sides are refused later by the reader and writer.
bool parseSize(const std::string& text, int& width, int& height);

// Bytes of one frame; 0 when the size is not one that the format can have (odd or not
// positive sides).
size_t rawFrameBytes(RawFormat format, int width, int height);

class RawReader {
 public:
  enum class Status { Frame, End, Error };

  RawReader() = default;
  ~RawReader();
  RawReader(const RawReader&) = delete;
  RawReader& operator=(const RawReader&) = delete;

  // path "-" reads standard input.
  bool open(const std::string& path, RawFormat format, int width, int height, std::string& err);
  // Reads the next frame's bytes as stored (frameData(), rawFrameBytes() of them, valid until
  // the next read). A file that ends inside a frame is reported as an error on that frame.
  Status readFrame(std::string& err);
  const uint8_t* frameData() const { return buffer_.data(); }
  // readFrame() into frame.
  Status read(SemiPlanarFrame& frame, std::string& err);
  int framesRead() const { return frames_; }
  // From another thread: a read waiting for a pipe ends at once (as a truncated frame).
  void cancel() { in_.cancel(); }

 private:
  InputStream in_;
  std::string path_;
  RawFormat format_ = RawFormat::Nv12;
  int width_ = 0, height_ = 0;
  ByteBuffer buffer_;
  int frames_ = 0;
};

// Writes frames one by one, each flushed to the file when written.
class RawWriter {
 public:
  RawWriter() = default;
  RawWriter(const RawWriter&) = delete;
  RawWriter& operator=(const RawWriter&) = delete;

  // path "-" writes to standard output.
  bool open(const std::string& path, RawFormat format, int width, int height, std::string& err);
  // frame must have the writer's size; wide samples for p010, 8-bit ones for nv12.
  bool write(const SemiPlanarFrame& frame, std::string& err);
  // The bytes of a frame as stored, to be filled by the caller and written by writeFrame() in
  // one write. There are kFrameSlots of them: one may be filled on one thread while another is
  // written on another.
  static constexpr int kFrameSlots = ClipFileOutput::kSlots;
  uint8_t* frameData(int slot = 0) { return out_.slot(slot).data(); }
  bool writeFrame(std::string& err, int slot = 0);
  bool close(std::string& err) { return out_.close(err); }

 private:
  ClipFileOutput out_;
  RawFormat format_ = RawFormat::Nv12;
  int width_ = 0, height_ = 0;
};

}  // namespace nerktool
