/*
 * Reads and writes YUV4MPEG2 streams of planar 4:2:0 video: one text header line, then frames that
 * each start with a FRAME line. The reader parses the header once on opening, and from then on the
 * size and depth in it decide how many bytes each frame takes. readFrame() leaves the stored bytes
 * in a buffer, and read() unpacks them into planes. The writer settles its header first, puts the
 * frame tag into every output slot, and then fills in samples frame by frame. Samples above 8 bits
 * take two bytes, low byte first.
 */
#include "y4m_io.h"

#include <cerrno>
#include <cstring>

#include "distinct_files.h"
#include "sample_rows.h"

namespace nerktool {
namespace {

constexpr char kMagic[] = "YUV4MPEG2";
// Longest header or frame-header line accepted; real streams use well under 200 bytes.
constexpr size_t kMaxLine = 4096;
// Largest side accepted; keeps every plane size well inside 32 bits.
constexpr long kMaxSide = 16384;

// Pairs the text after the C of a header tag with its bits per sample.
struct ColorSpace {
  const char* tag;
  int depth;
};
constexpr ColorSpace kColorSpaces[] = {
    {"420jpeg", 8}, {"420paldv", 8}, {"420mpeg2", 8}, {"420", 8},
    {"420p10", 10}, {"420p12", 12},  {"420p16", 16},
};

// The match is on the whole tag, so "420" does not catch "420p10". The result 0 makes the reader
// refuse the stream and the writer choose another tag.
int depthOfColorSpace(const std::string& tag) {
  for (const auto& cs : kColorSpaces) {
    if (tag == cs.tag) return cs.depth;
  }
  return 0;
}

bool parseInt(const std::string& s, long& value) {
  // Nine digits reach at most 999999999, which fits a 32-bit long, so the loop cannot overflow.
  // Signs fail the digit test.
  if (s.empty() || s.size() > 9) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Only the form is checked and the numbers are dropped, so "0:0" passes. The header keeps the
// original text.
bool parseRatio(const std::string& s) {
  const auto colon = s.find(':');
  long n = 0, d = 0;
  return colon != std::string::npos && parseInt(s.substr(0, colon), n) &&
         parseInt(s.substr(colon + 1), d);
}

// Runs of spaces produce no empty entries, which is why readHeader() can look at the first
// character of each token unchecked.
std::vector<std::string> splitSpaces(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Chroma sides round up, so odd frames keep their last column and row: 5x3 at 8 bits takes 15 + 2
// * (3 * 2) = 27 bytes.
size_t frameBytes(const Y4mHeader& h) {
  const size_t bps = h.bitDepth > 8 ? 2 : 1;
  const size_t luma = static_cast<size_t>(h.width) * static_cast<size_t>(h.height);
  const size_t chroma =
      static_cast<size_t>((h.width + 1) / 2) * static_cast<size_t>((h.height + 1) / 2);
  return (luma + 2 * chroma) * bps;
}

}  // namespace

// An empty result means that no tag exists for the depth; Y4mWriter::open() turns it into an
// error.
std::string y4mColorSpaceForDepth(int bitDepth) {
  switch (bitDepth) {
    case 8:
      return "420jpeg";
    case 10:
      return "420p10";
    case 12:
      return "420p12";
    case 16:
      return "420p16";
    default:
      return "";
  }
}

// ---- reader ----

Y4mReader::~Y4mReader() { close(); }

void Y4mReader::close() { in_.close(); }

bool Y4mReader::open(const std::string& path, std::string& err) {
  // Lets one reader be opened again for another stream.
  close();
  if (!in_.open(path)) {
    err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  return start(isStdStream(path) ? "standard input" : path, err);
}

bool Y4mReader::open(FILE* f, bool own, const std::string& name, std::string& err) {
  in_.adopt(f, own);
  // A bad header closes the input here too, since start() does so for both ways of opening.
  return start(name, err);
}

bool Y4mReader::start(const std::string& name, std::string& err) {
  name_ = name;
  frames_ = 0;
  // Starts from the defaults, so that tags of an earlier stream do not linger where the new header
  // is silent.
  header_ = Y4mHeader();
  if (!readHeader(err)) {
    close();
    return false;
  }
  return true;
}

size_t Y4mReader::frameSize() const { return frameBytes(header_); }

bool Y4mReader::readHeader(std::string& err) {
  std::string line;
  if (in_.readLine(line, kMaxLine) != 1) {
    err = name_ + ": not a YUV4MPEG2 stream (no header line)";
    return false;
  }
  auto tokens = splitSpaces(line);
  if (tokens.empty() || tokens[0] != kMagic) {
    err = name_ + ": not a YUV4MPEG2 stream (header does not start with YUV4MPEG2)";
    return false;
  }
  // Until the checks after the loop, -1 means the tag was absent and -2 that its number did not
  // parse, so each case gets its own message.
  long w = -1, h = -1;
  bool haveColor = false;
  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    const std::string value = t.substr(1);
    switch (t[0]) {
      case 'W':
        if (!parseInt(value, w)) w = -2;
        break;
      case 'H':
        if (!parseInt(value, h)) h = -2;
        break;
      case 'F':
        if (!parseRatio(value)) {
          err = name_ + ": bad frame rate '" + t + "'";
          return false;
        }
        header_.frameRate = value;
        break;
      case 'A':
        if (!parseRatio(value)) {
          err = name_ + ": bad aspect ratio '" + t + "'";
          return false;
        }
        header_.aspect = value;
        break;
      case 'I':
        // The length is tested first, so value[0] is read only when there is exactly one
        // character.
        if (value.size() != 1 || std::strchr("ptbm?", value[0]) == nullptr) {
          err = name_ + ": bad interlacing tag '" + t + "'";
          return false;
        }
        header_.interlace = value;
        break;
      case 'C':
        // Stored without a check; the depth is looked up after the loop, so a repeated tag counts
        // with its last value.
        header_.colorSpace = value;
        haveColor = true;
        break;
      case 'X':
        header_.extras.push_back(value);
        break;
      default:
        // The tag is cut to 32 characters because a header line may run to thousands.
        err = name_ + ": unknown header tag '" + t.substr(0, 32) + "'";
        return false;
    }
  }
  if (w == -1 || h == -1) {
    err = name_ + ": header lacks the W or H tag";
    return false;
  }
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
    err = name_ + ": frame size W" + std::to_string(w) + " H" + std::to_string(h) +
          " is not a size between 1 and " + std::to_string(kMaxSide);
    // Zero and oversized sides keep the message with the numbers. A negative side can only be the
    // -2 of a failed parse, which would mean nothing to a user.
    if (w < 0 || h < 0) err = name_ + ": bad W or H tag";
    return false;
  }
  header_.width = static_cast<int>(w);
  header_.height = static_cast<int>(h);
  // A header without a C tag is taken as 8-bit.
  const int depth = haveColor ? depthOfColorSpace(header_.colorSpace) : 8;
  if (depth == 0) {
    err = name_ + ": unsupported y4m colour space 'C" + header_.colorSpace.substr(0, 32) +
          "' (4:2:0 only: C420jpeg, C420paldv, C420mpeg2, C420, C420p10, C420p12, C420p16)";
    return false;
  }
  header_.bitDepth = depth;
  return true;
}

Y4mReader::Status Y4mReader::readFrame(std::string& err) {
  if (!in_.isOpen()) {
    err = name_ + ": stream is not open";
    return Status::Error;
  }
  const std::string where = name_ + ": frame " + std::to_string(frames_);
  std::string line;
  const int got = in_.readLine(line, kMaxLine);
  // Nothing read and no error, at the point where a frame would begin, is the normal end of the
  // stream.
  if (got == 0 && in_.error() == 0) return Status::End;
  if (got <= 0) {
    err = where + " is truncated (incomplete FRAME header)";
    // When the stream reports an error, its reason replaces the guess that the file was cut short.
    if (in_.error() != 0) err = where + ": read failed: " + std::strerror(in_.error());
    return Status::Error;
  }
  // Parameters after a space are accepted and ignored, while a longer word such as "FRAMES" is
  // refused.
  if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
    err = where + ": expected a FRAME header";
    return Status::Error;
  }
  // The header's claim is checked against what the stream holds before memory is spent on it.
  const size_t bytes = frameBytes(header_);
  // Measured after the FRAME line has been consumed, so only sample bytes are counted. A regular
  // file that is too short then fails without being read.
  const long long left = in_.bytesLeft();
  const size_t n = left >= 0 && static_cast<unsigned long long>(left) < bytes
                       ? static_cast<size_t>(left)
                       : in_.readGrowing(buffer_, bytes);
  if (n != bytes) {
    err =
        where + " is truncated (" + std::to_string(n) + " of " + std::to_string(bytes) + " bytes)";
    if (in_.error() != 0) err = where + ": read failed: " + std::strerror(in_.error());
    return Status::Error;
  }
  // Any bit above the depth means the stream is not what its header says.
  if (header_.bitDepth > 8 && header_.bitDepth < 16 &&
      orOfFileSamples(buffer_.data(), bytes / 2) >> header_.bitDepth != 0) {
    err = where + ": sample values exceed the " + std::to_string(header_.bitDepth) +
          "-bit range of the header";
    return Status::Error;
  }
  // Reached only after the range check, so a frame with samples out of range is not counted.
  ++frames_;
  return Status::Frame;
}

Y4mReader::Status Y4mReader::read(PlanarFrame& frame, std::string& err) {
  const Status got = readFrame(err);
  if (got != Status::Frame) return got;
  frame.allocate(header_.width, header_.height, header_.bitDepth);
  const size_t luma = frame.y.size();
  const size_t chroma = frame.u.size();
  uint16_t* planes[3] = {frame.y.data(), frame.u.data(), frame.v.data()};
  // The planes lie back to back in the order Y, U, V, so src moves on by each plane's byte count:
  // the sample count at 8 bits, twice that above.
  const size_t counts[3] = {luma, chroma, chroma};
  const uint8_t* src = buffer_.data();
  for (int p = 0; p < 3; ++p) {
    if (header_.bitDepth == 8) {
      for (size_t i = 0; i < counts[p]; ++i) planes[p][i] = src[i];
      src += counts[p];
    } else {
      for (size_t i = 0; i < counts[p]; ++i) {
        // The bytes 0xAC, 0x03 give 0x03AC, which is 940, whatever the host's byte order.
        planes[p][i] = static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8));
      }
      src += 2 * counts[p];
    }
  }
  return Status::Frame;
}

// ---- writer ----

bool Y4mWriter::open(const std::string& path, const Y4mHeader& header, std::string& err) {
  // Checked before header_ is replaced, because frames of the open stream are still compared with
  // it.
  if (out_.isOpen()) {
    err = out_.name() + ": writer already open";
    return false;
  }
  if (header.width < 1 || header.height < 1 || header.width > kMaxSide ||
      header.height > kMaxSide) {
    err = path + ": cannot write a " + std::to_string(header.width) + "x" +
          std::to_string(header.height) + " stream";
    return false;
  }
  header_ = header;
  // A tag that fits the depth is kept, such as 420mpeg2 at 8 bits. One that does not, such as
  // 420p10 with 8-bit samples, is replaced by the default for the depth.
  if (depthOfColorSpace(header_.colorSpace) != header_.bitDepth) {
    header_.colorSpace = y4mColorSpaceForDepth(header_.bitDepth);
  }
  // A depth of 9, for instance, ends here, before the output is opened and an existing file could
  // be replaced.
  if (header_.colorSpace.empty()) {
    err = path + ": YUV4MPEG2 cannot carry " + std::to_string(header.bitDepth) + "-bit samples";
    return false;
  }
  if (!out_.open(path, err)) return false;
  std::string line = std::string(kMagic) + " W" + std::to_string(header_.width) + " H" +
                     std::to_string(header_.height) + " F" + header_.frameRate;
  // Interlacing and aspect are optional tags, and an empty value would give a bare letter that the
  // reader above refuses.
  if (!header_.interlace.empty()) line += " I" + header_.interlace;
  if (!header_.aspect.empty()) line += " A" + header_.aspect;
  line += " C" + header_.colorSpace;
  for (const auto& x : header_.extras) line += " X" + x;
  line += "\n";
  if (!out_.write(line.data(), line.size(), err)) return false;
  static const char kFrame[] = "FRAME\n";
  // The tag is laid down once per slot and stays there, so each later frame needs only its samples
  // and one slot write sends both. Code that fills a slot must leave the tag bytes alone, as
  // nothing restores them.
  for (int i = 0; i < kFrameSlots; ++i) {
    ByteBuffer& buffer = out_.slot(i);
    buffer.resize(kFrameTagBytes + frameBytes(header_));
    std::memcpy(buffer.data(), kFrame, kFrameTagBytes);
  }
  return true;
}

bool Y4mWriter::write(const PlanarFrame& frame, std::string& err) {
  if (!out_.isOpen()) {
    err = "y4m writer is not open";
    return false;
  }
  const size_t luma = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  const size_t chroma = static_cast<size_t>(frame.chromaWidth()) * frame.chromaHeight();
  // The plane lengths are compared too, because the loops below copy by those lengths into a slot
  // sized from the header.
  if (frame.width != header_.width || frame.height != header_.height ||
      frame.bitDepth != header_.bitDepth || frame.y.size() != luma || frame.u.size() != chroma ||
      frame.v.size() != chroma) {
    err = out_.name() + ": frame " + std::to_string(frame.width) + "x" +
          std::to_string(frame.height) + " " + std::to_string(frame.bitDepth) +
          "-bit does not match the stream";
    return false;
  }
  const uint16_t* planes[3] = {frame.y.data(), frame.u.data(), frame.v.data()};
  const size_t counts[3] = {frame.y.size(), frame.u.size(), frame.v.size()};
  // Uses slot 0, which the writeFrame(err) at the end sends by default. A caller filling slots on
  // its own must not have slot 0 in use at that time.
  uint8_t* dst = frameData();
  for (int p = 0; p < 3; ++p) {
    if (frame.bitDepth == 8) {
      // Values above 255 would lose their high bits here.
      for (size_t i = 0; i < counts[p]; ++i) dst[i] = static_cast<uint8_t>(planes[p][i]);
      dst += counts[p];
    } else {
      for (size_t i = 0; i < counts[p]; ++i) {
        dst[2 * i] = static_cast<uint8_t>(planes[p][i] & 0xff);
        dst[2 * i + 1] = static_cast<uint8_t>(planes[p][i] >> 8);
      }
      dst += 2 * counts[p];
    }
  }
  return writeFrame(err);
}

// Sends the slot as it stands, with no check of the samples, so a caller that filled it directly
// answers for their range.
bool Y4mWriter::writeFrame(std::string& err, int slot) {
  if (!out_.isOpen()) {
    err = "y4m writer is not open";
    return false;
  }
  return out_.writeSlot(slot, err);
}

}  // namespace nerktool
