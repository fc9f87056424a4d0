/*
 * Gives the rest of the tool one way to read and write clips, whether the file is y4m or raw. Both
 * classes hold a y4m object and an optional raw one, and whether raw_ is set decides which of them
 * serves a call. Frames travel by one of two routes: through a whole semi-planar frame, with a
 * planar buffer in between for y4m, or as file bytes converted directly to or from rows. The
 * writer takes its container and sample depth from an already opened reader.
 */
#include "clip_io.h"

#include "frame_convert.h"

namespace nerktnr {

bool ClipReader::open(const std::string& path, const RawSpec* raw, std::string& err) {
  path_ = path;
  if (raw) {
    // raw_ is set before the file is opened, so after a failed open the reader still counts as
    // raw.
    raw_ = std::make_unique<nerktool::RawReader>();
    if (!raw_->open(path, raw->format, raw->width, raw->height, err)) return false;
    rawSpec_ = *raw;
    width_ = raw->width;
    height_ = raw->height;
    // p010 is already the MSB-aligned 16-bit layout; its depth for conversions is 16.
    bitDepth_ = raw->format == nerktool::RawFormat::P010 ? 16 : 8;
    return true;
  }
  // Dropping an earlier raw reader matters when the object is opened again: a leftover one would
  // take the later reads.
  raw_.reset();
  if (!y4m_.open(path, err)) return false;
  const auto& h = y4m_.header();
  // 4:2:0 keeps one chroma sample for two luma samples each way, so 1921x1080 is refused here,
  // before any frame is read.
  if (h.width % 2 != 0 || h.height % 2 != 0 || h.width < 2 || h.height < 2) {
    err = path + ": " + std::to_string(h.width) + "x" + std::to_string(h.height) +
          " frames cannot be semi-planar 4:2:0 (width and height must be even)";
    return false;
  }
  width_ = h.width;
  height_ = h.height;
  bitDepth_ = h.bitDepth;
  return true;
}

namespace {

// The status of the y4m or raw reader as the clip reader's.
template <typename Status>
ClipReader::Status clipStatus(Status s) {
  // Whatever is neither Frame nor End becomes Error, so a further status in either reader would be
  // reported as a failure.
  return s == Status::Frame ? ClipReader::Status::Frame
         : s == Status::End ? ClipReader::Status::End
                            : ClipReader::Status::Error;
}

}  // namespace

ClipReader::Status ClipReader::read(nerktool::SemiPlanarFrame& frame, std::string& err) {
  if (raw_) return clipStatus(raw_->read(frame, err));
  // planar_ is a member so that one buffer serves successive y4m frames. End and Error return
  // before the conversion, leaving frame untouched.
  const Status got = clipStatus(y4m_.read(planar_, err));
  if (got != Status::Frame) return got;
  return nerktool::planarToSemiPlanar(planar_, wide(), frame, err) ? Status::Frame : Status::Error;
}

ClipReader::Status ClipReader::readFrame(std::string& err) {
  return raw_ ? clipStatus(raw_->readFrame(err)) : clipStatus(y4m_.readFrame(err));
}

// Needs a readFrame() that gave Frame, since it converts the bytes that call left in the file
// reader.
void ClipReader::storeFrame(const nerktool::SemiPlanarRows& rows) const {
  if (raw_) {
    nerktool::rawSamplesToRows(raw_->frameData(), rows);
  } else {
    nerktool::y4mSamplesToRows(y4m_.frameData(), bitDepth_, rows);
  }
}

void ClipReader::cancel() {
  if (raw_) {
    raw_->cancel();
  } else {
    y4m_.cancel();
  }
}

std::string interlaceWarning(const ClipReader& reader) {
  if (!reader.isY4m()) return "";
  const std::string& tag = reader.y4mHeader().interlace;
  const char* kind = tag == "t"   ? "top field first"
                     : tag == "b" ? "bottom field first"
                     : tag == "m" ? "mixed progressive and interlaced frames"
                                  : nullptr;
  // A y4m tag other than t, b or m gives no warning, a missing tag included.
  if (!kind) return "";
  return "warning: " + reader.path() + " is interlaced (I" + tag + ": " + kind +
         "); its frames are filtered as progressive pictures, so the motion between the two " +
         "fields of a frame is blended";
}

// like must be open already: its header or raw layout is copied into the new file's.
bool ClipWriter::open(const std::string& path, const ClipReader& like, std::string& err) {
  if (like.isY4m()) return openY4m(path, like.y4mHeader(), err);
  raw_ = std::make_unique<nerktool::RawWriter>();
  bitDepth_ = like.bitDepth();
  const RawSpec& s = like.rawSpec();
  return raw_->open(path, s.format, s.width, s.height, err);
}

bool ClipWriter::openY4m(const std::string& path, const nerktool::Y4mHeader& header,
                         std::string& err) {
  raw_.reset();
  bitDepth_ = header.bitDepth;
  return y4m_.open(path, header, err);
}

bool ClipWriter::write(const nerktool::SemiPlanarFrame& frame, std::string& err) {
  if (raw_) return raw_->write(frame, err);
  // The && keeps a frame that failed to convert from being written, and err then holds the
  // conversion's reason.
  return nerktool::semiPlanarToPlanar(frame, bitDepth_, planar_, err) && y4m_.write(planar_, err);
}

// Slot numbers are handed on unchanged to whichever file writer is in use, so raising kFrameSlots
// past either one's count must not compile.
static_assert(ClipWriter::kFrameSlots <= nerktool::Y4mWriter::kFrameSlots &&
                  ClipWriter::kFrameSlots <= nerktool::RawWriter::kFrameSlots,
              "every slot of the clip writer is one of the file writer's");

void ClipWriter::takeFrame(const nerktool::SemiPlanarRows& rows, int slot) {
  if (raw_) {
    nerktool::rowsToRawSamples(rows, raw_->frameData(slot));
  } else {
    nerktool::rowsToY4mSamples(rows, bitDepth_, y4m_.frameData(slot));
  }
}

bool ClipWriter::writeFrame(std::string& err, int slot) {
  return raw_ ? raw_->writeFrame(err, slot) : y4m_.writeFrame(err, slot);
}

bool ClipWriter::close(std::string& err) {
  if (raw_) return raw_->close(err);
  return y4m_.close(err);
}

}  // namespace nerktnr
