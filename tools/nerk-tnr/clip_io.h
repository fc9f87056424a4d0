// The input and output clips of nerk-tnr: YUV4MPEG2 or raw semi-planar files, read and
// written as the semi-planar frames the library takes.
#pragma once

#include <memory>
#include <string>

#include "frame.h"
#include "raw_io.h"
#include "y4m_io.h"

namespace nerktnr {

// How a raw input is laid out; absent for y4m.
struct RawSpec {
  nerktool::RawFormat format = nerktool::RawFormat::Nv12;
  int width = 0;
  int height = 0;
};

class ClipReader {
 public:
  enum class Status { Frame, End, Error };

  // raw null: a YUV4MPEG2 file. Refuses sizes that semi-planar 4:2:0 cannot have. path "-"
  // reads standard input.
  bool open(const std::string& path, const RawSpec* raw, std::string& err);
  // 8-bit input gives 8-bit frames; deeper input 16-bit MSB-aligned ones.
  Status read(nerktool::SemiPlanarFrame& frame, std::string& err);
  // Reads the next frame's bytes as the file stores them, kept for storeFrame() until the next
  // read: the fast path, with no frame in between.
  Status readFrame(std::string& err);
  // The frame of the last readFrame() into rows of the reader's size, 8-bit for 8-bit input and
  // 16-bit MSB-aligned for deeper input (as read() gives them).
  void storeFrame(const nerktool::SemiPlanarRows& rows) const;
  // From another thread: a read waiting for a pipe ends at once, and nothing more is read.
  void cancel();

  bool isY4m() const { return !raw_; }
  const nerktool::Y4mHeader& y4mHeader() const { return y4m_.header(); }
  const RawSpec& rawSpec() const { return rawSpec_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int bitDepth() const { return bitDepth_; }  // of the file: 8, 10, 12 or 16
  bool wide() const { return bitDepth_ > 8; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  nerktool::Y4mReader y4m_;
  std::unique_ptr<nerktool::RawReader> raw_;
  RawSpec rawSpec_;
  int width_ = 0, height_ = 0, bitDepth_ = 8;
  nerktool::PlanarFrame planar_;
};

// A one-line warning for a y4m stream whose header says its frames are interlaced (the library
// filters every frame as one progressive picture); empty for a progressive stream or raw input.
std::string interlaceWarning(const ClipReader& reader);

// Writes frames in the container and depth of a reader's file.
class ClipWriter {
 public:
  bool open(const std::string& path, const ClipReader& like, std::string& err);
  // For y4m output of another origin (the demo): header given directly.
  bool openY4m(const std::string& path, const nerktool::Y4mHeader& header, std::string& err);
  bool write(const nerktool::SemiPlanarFrame& frame, std::string& err);
  // The fast path: a frame from rows of the library's layout (of the writer's size and sample
  // width) into the file's form in one of kFrameSlots buffers, then written whole by
  // writeFrame() of that slot. One slot may be filled while another is written.
  static constexpr int kFrameSlots = 2;
  void takeFrame(const nerktool::SemiPlanarRows& rows, int slot);
  bool writeFrame(std::string& err, int slot);
  bool close(std::string& err);

 private:
  nerktool::Y4mWriter y4m_;
  std::unique_ptr<nerktool::RawWriter> raw_;
  int bitDepth_ = 8;
  nerktool::PlanarFrame planar_;
};

}  // namespace nerktnr
