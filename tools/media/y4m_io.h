// YUV4MPEG2 streams, 4:2:0 only: 8-bit (C420jpeg, C420paldv, C420mpeg2, C420, or no C tag)
// and 10/12/16-bit little-endian (C420p10, C420p12, C420p16), frame by frame.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "clip_file_output.h"
#include "frame.h"
#include "input_stream.h"

namespace nerktool {

struct Y4mHeader {
  int width = 0;
  int height = 0;
  int bitDepth = 8;
  std::string colorSpace = "420jpeg";  // the C tag without the C
  std::string frameRate = "30:1";      // the F tag without the F
  std::string interlace;               // the I tag without the I; empty when absent
  std::string aspect;                  // the A tag without the A; empty when absent
  std::vector<std::string> extras;     // X tags without the X, in stream order
};

// The colour-space tag for a depth: "420jpeg" for 8, "420p10" etc. above; empty for a depth
// the format cannot carry.
std::string y4mColorSpaceForDepth(int bitDepth);

// Reads a stream header, then one frame per read(). A stream that ends inside a frame is an
// error reported by the read that meets it; every earlier frame has been returned complete.
class Y4mReader {
 public:
  enum class Status { Frame, End, Error };

  Y4mReader() = default;
  ~Y4mReader();
  Y4mReader(const Y4mReader&) = delete;
  Y4mReader& operator=(const Y4mReader&) = delete;

  // path "-" reads standard input.
  bool open(const std::string& path, std::string& err);
  // Reads from f; the reader closes it when own is true. name is used in messages.
  bool open(FILE* f, bool own, const std::string& name, std::string& err);

  const Y4mHeader& header() const { return header_; }
  // Reads the next frame's samples as the stream stores them: the Y, U and V planes back to
  // back, 16-bit little-endian above 8 bits (frameData(), frameSize() bytes, valid until the
  // next read). Error messages are one line. The bytes are read before memory is taken for
  // them: a header that claims more than the stream holds fails as a truncated frame at the cost
  // of the bytes that are there. A sample above the header's depth is an error.
  Status readFrame(std::string& err);
  const uint8_t* frameData() const { return buffer_.data(); }
  size_t frameSize() const;
  // readFrame() into frame (geometry and depth from the header).
  Status read(PlanarFrame& frame, std::string& err);
  int framesRead() const { return frames_; }
  // From another thread: a read waiting for a pipe ends at once (as a truncated frame).
  void cancel() { in_.cancel(); }

 private:
  bool start(const std::string& name, std::string& err);
  bool readHeader(std::string& err);
  void close();

  InputStream in_;
  std::string name_;
  Y4mHeader header_;
  ByteBuffer buffer_;
  int frames_ = 0;
};

// Writes a stream header from Y4mHeader, then one frame per write(), flushed to the file each
// time so that the frames written stay complete whatever happens later.
class Y4mWriter {
 public:
  Y4mWriter() = default;
  Y4mWriter(const Y4mWriter&) = delete;
  Y4mWriter& operator=(const Y4mWriter&) = delete;

  // The colour-space tag is taken from the header when it matches the depth, else derived
  // from the depth. path "-" writes to standard output.
  bool open(const std::string& path, const Y4mHeader& header, std::string& err);
  // frame must have the header's geometry and depth.
  bool write(const PlanarFrame& frame, std::string& err);
  // The samples of a frame, laid out as Y4mReader::frameData() (frameSize() bytes), to be
  // filled by the caller and written by writeFrame(). There are kFrameSlots of them: one may be
  // filled on one thread while another is written on another.
  static constexpr int kFrameSlots = ClipFileOutput::kSlots;
  uint8_t* frameData(int slot = 0) { return out_.slot(slot).data() + kFrameTagBytes; }
  size_t frameSize() const { return out_.slot(0).size() - kFrameTagBytes; }
  // Writes the FRAME line and frameData(slot) in one write.
  bool writeFrame(std::string& err, int slot = 0);
  // Closes the file and reports a failed final write.
  bool close(std::string& err) { return out_.close(err); }

 private:
  static constexpr size_t kFrameTagBytes = 6;  // "FRAME\n" in front of the samples

  ClipFileOutput out_;
  Y4mHeader header_;
};

}  // namespace nerktool
