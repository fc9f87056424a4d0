/*
 * Reads and writes headerless nv12 and p010 frame dumps, for which the caller must supply the size
 * and format because the stream carries neither. Both directions check the size in open(), and
 * rawFrameBytes() then fixes how many bytes make one frame. The reader fills one buffer per frame,
 * which read() can unpack into 16-bit sample planes. The writer packs such planes into an output
 * slot and hands the slot on. Reading or writing before a successful open() gives an error.
 */
#include "raw_io.h"

#include <cerrno>
#include <cstring>

#include "distinct_files.h"

namespace nerktool {
namespace {

// At this limit a p010 frame takes 16384 * 16384 * 3 = 805306368 bytes, which still fits in 32
// bits.
constexpr int kMaxSide = 16384;

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

bool checkSize(const std::string& path, RawFormat format, int w, int h, std::string& err) {
  // A frame size of 0 stands for a refused size, so this one test covers parity and range for both
  // reader and writer.
  if (rawFrameBytes(format, w, h) == 0) {
    err = path + ": " + rawFormatName(format) + " frames cannot be " + sizeText(w, h) +
          " (both sides must be even, between 2 and " + std::to_string(kMaxSide) + ")";
    return false;
  }
  return true;
}

}  // namespace

bool parseRawFormat(const std::string& name, RawFormat& format) {
  if (name == "nv12") {
    format = RawFormat::Nv12;
    return true;
  }
  if (name == "p010") {
    format = RawFormat::P010;
    return true;
  }
  return false;
}

const char* rawFormatName(RawFormat format) { return format == RawFormat::P010 ? "p010" : "nv12"; }

bool parseSize(const std::string& text, int& width, int& height) {
  const auto x = text.find('x');
  // Both sides of the separator need text, so "x720" and "1280x" stop here. A second 'x' ends up
  // in the height part and fails the digit test.
  if (x == std::string::npos || x == 0 || x + 1 >= text.size() || text.size() > 16) return false;
  long values[2] = {0, 0};
  const std::string parts[2] = {text.substr(0, x), text.substr(x + 1)};
  for (int i = 0; i < 2; ++i) {
    for (char c : parts[i]) {
      if (c < '0' || c > '9') return false;
      values[i] = values[i] * 10 + (c - '0');
    }
    if (values[i] < 1 || values[i] > 1000000) return false;
  }
  // The outputs are set only after both numbers pass, so a failed parse leaves the caller's values
  // as they were.
  width = static_cast<int>(values[0]);
  height = static_cast<int>(values[1]);
  return true;
}

size_t rawFrameBytes(RawFormat format, int width, int height) {
  if (width < 2 || height < 2 || width > kMaxSide || height > kMaxSide || width % 2 != 0 ||
      height % 2 != 0) {
    return 0;
  }
  const size_t bps = format == RawFormat::P010 ? 2 : 1;
  // The chroma plane adds half the luma samples: 1920x1080 gives 3110400 bytes as nv12 and 6220800
  // as p010. Even sides make the division by 2 exact.
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2 * bps;
}

// ---- reader ----

RawReader::~RawReader() = default;

bool RawReader::open(const std::string& path, RawFormat format, int width, int height,
                     std::string& err) {
  if (!checkSize(path, format, width, height, err)) return false;
  if (!in_.open(path)) {
    err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  path_ = isStdStream(path) ? "standard input" : path;
  format_ = format;
  width_ = width;
  height_ = height;
  frames_ = 0;
  return true;
}

RawReader::Status RawReader::readFrame(std::string& err) {
  if (!in_.isOpen()) {
    err = "raw reader is not open";
    return Status::Error;
  }
  // A regular file is measured before memory is spent on the size the command line claims.
  const size_t bytes = rawFrameBytes(format_, width_, height_);
  const long long left = in_.bytesLeft();
  // A file with less than a frame left is not read at all: n takes the short count and fails the
  // comparison below. A negative count means the length is unknown, and reading goes ahead.
  const size_t n = left >= 0 && static_cast<unsigned long long>(left) < bytes
                       ? static_cast<size_t>(left)
                       : in_.readGrowing(buffer_, bytes);
  // Only an empty read on a frame boundary is a normal end. Zero bytes without an error and
  // without the end being reached falls through to the truncation report.
  if (n == 0 && in_.error() == 0 && (left == 0 || in_.atEnd())) return Status::End;
  if (n != bytes) {
    err = path_ + ": frame " + std::to_string(frames_) + " is truncated (" + std::to_string(n) +
          " of " + std::to_string(bytes) + " bytes)";
    // A read error also leaves n short, so its reason replaces the truncation message.
    if (in_.error() != 0) err = path_ + ": read failed: " + std::strerror(in_.error());
    return Status::Error;
  }
  // Counted only on success, so the number in an error message is the zero-based index of the
  // frame that failed.
  ++frames_;
  return Status::Frame;
}

RawReader::Status RawReader::read(SemiPlanarFrame& frame, std::string& err) {
  const Status got = readFrame(err);
  if (got != Status::Frame) return got;
  const bool wide = format_ == RawFormat::P010;
  frame.allocate(width_, height_, wide);
  const uint8_t* src = buffer_.data();
  for (auto* plane : {&frame.y, &frame.uv}) {
    if (wide) {
      for (auto& s : *plane) {
        // Joining the bytes by hand gives the same value on any host: 0x40 then 0x12 becomes
        // 0x1240. The sample stays in its top bits, unshifted.
        s = static_cast<uint16_t>(src[0] | (src[1] << 8));
        src += 2;
      }
    } else {
      for (auto& s : *plane) s = *src++;
    }
  }
  return Status::Frame;
}

// ---- writer ----

bool RawWriter::open(const std::string& path, RawFormat format, int width, int height,
                     std::string& err) {
  // Refused before any member changes, so the stream already open keeps its format and size.
  if (out_.isOpen()) {
    err = out_.name() + ": writer already open";
    return false;
  }
  if (!checkSize(path, format, width, height, err)) return false;
  if (!out_.open(path, err)) return false;
  format_ = format;
  width_ = width;
  height_ = height;
  // The slots get their full size here because write() and callers of frameData() fill them
  // through a bare pointer.
  for (int i = 0; i < kFrameSlots; ++i) out_.slot(i).resize(rawFrameBytes(format, width, height));
  return true;
}

bool RawWriter::write(const SemiPlanarFrame& frame, std::string& err) {
  if (!out_.isOpen()) {
    err = "raw writer is not open";
    return false;
  }
  const bool wide = format_ == RawFormat::P010;
  const size_t luma = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  // The packing loops below have no bounds of their own, so the plane lengths are checked as well
  // as the stated size. A 4x4 frame needs 16 luma and 8 chroma samples.
  if (frame.width != width_ || frame.height != height_ || frame.wide != wide ||
      frame.y.size() != luma || frame.uv.size() != luma / 2) {
    err = out_.name() + ": frame " + sizeText(frame.width, frame.height) +
          (frame.wide ? " 16" : " 8") + "-bit does not match the " + rawFormatName(format_) + " " +
          sizeText(width_, height_) + " stream";
    return false;
  }
  // This is slot 0, the same default that writeFrame(err) sends below; whatever a caller had put
  // there is overwritten.
  uint8_t* dst = frameData();
  for (const auto* plane : {&frame.y, &frame.uv}) {
    if (wide) {
      for (uint16_t s : *plane) {
        *dst++ = static_cast<uint8_t>(s & 0xff);
        *dst++ = static_cast<uint8_t>(s >> 8);
      }
    } else {
      // Only the low byte is stored, so narrow samples have to lie between 0 and 255.
      for (uint16_t s : *plane) *dst++ = static_cast<uint8_t>(s);
    }
  }
  return writeFrame(err);
}

bool RawWriter::writeFrame(std::string& err, int slot) {
  if (!out_.isOpen()) {
    err = "raw writer is not open";
    return false;
  }
  return out_.writeSlot(slot, err);
}

}  // namespace nerktool
