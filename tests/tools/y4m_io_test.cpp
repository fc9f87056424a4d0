/*
 * Checks reading and writing of YUV4MPEG2 files through temporary files. Writer and reader are
 * first tested against each other, then the reader alone on hand-written, shortened and malformed
 * streams, and last the writer's refusals. Expected frames are not stored: patterned rebuilds the
 * same samples from the same size, depth and seed. readAll gathers frames until the reader reports
 * something other than a frame, which lets a test check both what was delivered and how the stream
 * ended.
 */
#include "y4m_io.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using nerktest::TempDir;
using nerktool::PlanarFrame;
using nerktool::Y4mHeader;
using nerktool::Y4mReader;
using nerktool::Y4mWriter;

// A frame whose samples use the whole depth, different in every plane and frame.
PlanarFrame patterned(int w, int h, int depth, int seed) {
  PlanarFrame f;
  f.allocate(w, h, depth);
  // Used as a bit mask, so the largest value must have all its low bits set, as 1023 has at 10
  // bits.
  const unsigned mask = static_cast<unsigned>(f.maxValue());
  // The state runs on from plane to plane, which makes the planes differ, while the seed makes the
  // frames differ.
  unsigned state = 2166136261u ^ static_cast<unsigned>(seed);
  for (auto* plane : {&f.y, &f.u, &f.v}) {
    for (auto& s : *plane) {
      // Unsigned arithmetic wraps by definition, so the sequence is the same on every run. The
      // shift below drops the lowest bits, which repeat after few steps in a generator of this
      // kind.
      state = state * 16777619u + 12345u;
      s = static_cast<uint16_t>((state >> 7) & mask);
    }
  }
  f.y[0] = static_cast<uint16_t>(mask);  // the largest value survives
  // Zero next to the maximum puts both ends of the range into each frame. The two writes need at
  // least two luma samples.
  f.y[1] = 0;
  return f;
}

// Returns the frames read before the stream ended or failed, with the final status in last. A
// failed open also counts as Error with no frames, so callers treat header faults and frame faults
// alike.
std::vector<PlanarFrame> readAll(const std::string& path, Y4mReader::Status& last,
                                 std::string& err) {
  Y4mReader reader;
  std::vector<PlanarFrame> frames;
  if (!reader.open(path, err)) {
    last = Y4mReader::Status::Error;
    return frames;
  }
  PlanarFrame f;
  while ((last = reader.read(f, err)) == Y4mReader::Status::Frame) frames.push_back(f);
  return frames;
}

struct DepthCase {
  int depth;
  const char* colorSpace;
};

class Y4mRoundTrip : public ::testing::TestWithParam<DepthCase> {};

TEST_P(Y4mRoundTrip, FramesAndHeaderSurviveWriteAndRead) {
  const auto [depth, colorSpace] = GetParam();
  TempDir dir;
  Y4mHeader h;
  // A 34x18 frame has 17x9 chroma planes, so odd chroma sides are covered too.
  h.width = 34;
  h.height = 18;
  h.bitDepth = depth;
  h.colorSpace = colorSpace;
  h.frameRate = "30000:1001";
  h.interlace = "p";
  h.aspect = "1:1";
  // Entries stand without the X that marks them in the header line. They are carried as plain
  // text: the 420P10 here comes back unchanged at the other depths as well.
  h.extras = {"YSCSS=420P10", "COLORRANGE=LIMITED"};
  std::string err;
  {
    Y4mWriter w;
    ASSERT_TRUE(w.open(dir.file("a.y4m"), h, err)) << err;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.write(patterned(34, 18, depth, i), err)) << err;
    // An explicit close lets a failed final write show up as a test failure before the file is
    // read.
    ASSERT_TRUE(w.close(err)) << err;
  }
  Y4mReader r;
  ASSERT_TRUE(r.open(dir.file("a.y4m"), err)) << err;
  EXPECT_EQ(r.header().width, 34);
  EXPECT_EQ(r.header().height, 18);
  EXPECT_EQ(r.header().bitDepth, depth);
  EXPECT_EQ(r.header().colorSpace, colorSpace);
  EXPECT_EQ(r.header().frameRate, "30000:1001");
  EXPECT_EQ(r.header().interlace, "p");
  EXPECT_EQ(r.header().aspect, "1:1");
  EXPECT_EQ(r.header().extras, h.extras);
  PlanarFrame f;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(r.read(f, err), Y4mReader::Status::Frame) << err;
    const auto want = patterned(34, 18, depth, i);
    EXPECT_EQ(f.y, want.y) << "frame " << i;
    EXPECT_EQ(f.u, want.u) << "frame " << i;
    EXPECT_EQ(f.v, want.v) << "frame " << i;
  }
  // Running out of data exactly between frames is a normal end, not an error, and the attempt does
  // not add to framesRead.
  EXPECT_EQ(r.read(f, err), Y4mReader::Status::End);
  EXPECT_EQ(r.framesRead(), 3);
}

// The four 8-bit names share one depth, so they show that the tag itself is kept and not replaced
// by a common one.
INSTANTIATE_TEST_SUITE_P(Depths, Y4mRoundTrip,
                         ::testing::Values(DepthCase{8, "420jpeg"}, DepthCase{8, "420paldv"},
                                           DepthCase{8, "420mpeg2"}, DepthCase{8, "420"},
                                           DepthCase{10, "420p10"}, DepthCase{12, "420p12"},
                                           DepthCase{16, "420p16"}));

// Fixed bytes test the reader without the writer; a mistake shared by both would cancel out in the
// round trip.
TEST(Y4mReader, ReadsHandWrittenStreamsByteForByte) {
  TempDir dir;
  // 2x2 10-bit: four luma samples, one U, one V, little-endian.
  std::string s = "YUV4MPEG2 W2 H2 F25:1 C420p10 XYSCSS=420P10\nFRAME\n";
  // The length is given because the data contains zero bytes, which would otherwise end the string
  // after \x01. Low bytes come first: ff 03 is 0x03ff, or 1023, and 23 01 is 0x123.
  s += std::string("\x01\x00\xff\x03\x23\x01\x00\x02\x10\x00\x20\x00", 12);
  nerktest::writeBytes(dir.file("p10.y4m"), s);
  // 3x3 8-bit without a C tag (4:2:0 by default): chroma 2x2 per plane.
  std::string odd = "YUV4MPEG2 W3 H3\nFRAME Ixyz\n" + std::string("ABCDEFGHI") + "uuuu" + "vvvv";
  nerktest::writeBytes(dir.file("odd.y4m"), odd);

  Y4mReader::Status last;
  std::string err;
  auto frames = readAll(dir.file("p10.y4m"), last, err);
  ASSERT_EQ(frames.size(), 1u) << err;
  EXPECT_EQ(last, Y4mReader::Status::End);
  EXPECT_EQ(frames[0].bitDepth, 10);
  EXPECT_EQ(frames[0].y, (std::vector<uint16_t>{1, 1023, 0x123, 0x200}));
  EXPECT_EQ(frames[0].u, (std::vector<uint16_t>{0x10}));
  EXPECT_EQ(frames[0].v, (std::vector<uint16_t>{0x20}));

  frames = readAll(dir.file("odd.y4m"), last, err);
  ASSERT_EQ(frames.size(), 1u) << err;
  EXPECT_EQ(frames[0].bitDepth, 8);
  // The ninth luma sample is the last one. Finding 'I' here shows that the parameter after FRAME
  // was skipped, and the chroma checks below show that 3 / 2 rounds up to 2 on each side.
  EXPECT_EQ(frames[0].y[8], 'I');
  EXPECT_EQ(frames[0].u, (std::vector<uint16_t>(4, 'u')));
  EXPECT_EQ(frames[0].v, (std::vector<uint16_t>(4, 'v')));
}

TEST(Y4mReader, TruncatedLastFrameIsAnErrorAfterTheCompleteOnes) {
  TempDir dir;
  Y4mHeader h;
  h.width = 8;
  h.height = 4;
  h.bitDepth = 10;
  std::string err;
  {
    Y4mWriter w;
    ASSERT_TRUE(w.open(dir.file("full.y4m"), h, err)) << err;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.write(patterned(8, 4, 10, i), err)) << err;
  }
  const std::string full = nerktest::readBytes(dir.file("full.y4m"));
  const size_t frameSize = 6 + 8 * 4 * 3;  // "FRAME\n" + 48 samples of 2 bytes
  // Taking the header size from the file length keeps the test independent of the header's exact
  // text.
  const size_t headerSize = full.size() - 3 * frameSize;
  struct Cut {
    size_t keep;
    const char* reason;
  };
  // The cuts fall inside a sample (47 is odd), right after the FRAME line, and inside the word
  // FRAME. Frames count from 0 in the messages, so frame 2 is the third.
  const Cut cuts[] = {
      {headerSize + 2 * frameSize + 6 + 47, "frame 2 is truncated (47 of 96 bytes)"},
      {headerSize + 2 * frameSize + 6, "frame 2 is truncated (0 of 96 bytes)"},
      {headerSize + 2 * frameSize + 3, "frame 2 is truncated (incomplete FRAME header)"},
  };
  for (const auto& cut : cuts) {
    nerktest::writeBytes(dir.file("cut.y4m"), full.substr(0, cut.keep));
    Y4mReader::Status last;
    const auto frames = readAll(dir.file("cut.y4m"), last, err);
    // A damaged tail must not cost the two complete frames before it.
    ASSERT_EQ(frames.size(), 2u) << cut.keep;
    EXPECT_EQ(frames[1].y, patterned(8, 4, 10, 1).y);
    EXPECT_EQ(last, Y4mReader::Status::Error);
    EXPECT_NE(err.find(cut.reason), std::string::npos) << err;
  }
}

TEST(Y4mReader, RefusesWhatItCannotReadWithOneLine) {
  TempDir dir;
  struct Case {
    std::string bytes;
    const char* reason;
  };
  // Most rows fail in the header; the last two have a good header and fail on the frame. The final
  // row holds all 12 bytes of a 2x2 frame, so it is not truncated: its first sample, 00 04, is
  // 1024, one above the 10-bit maximum of 1023.
  const Case cases[] = {
      {"YUV4MPEG2 W4 H4 C422\n", "unsupported y4m colour space 'C422'"},
      {"YUV4MPEG2 W4 H4 C444p10\n", "unsupported y4m colour space 'C444p10'"},
      {"YUV4MPEG2 W4 H4 Cmono\n", "unsupported y4m colour space 'Cmono'"},
      {"YUV4MPEG2 W4 H4 C420p14\n", "unsupported y4m colour space 'C420p14'"},
      {"YUV4MPEG2 H4 C420\n", "lacks the W or H"},
      {"YUV4MPEG2 W0 H4\n", "not a size"},
      {"YUV4MPEG2 W99999 H4\n", "not a size"},
      {"YUV4MPEG2 W-4 H4\n", "bad W or H"},
      {"YUV4MPEG2 W4 H4 F30\n", "bad frame rate"},
      {"YUV4MPEG2 W4 H4 Iq\n", "bad interlacing"},
      {"YUV4MPEG2 W4 H4 Z1\n", "unknown header tag"},
      {"YUV4MPEG W4 H4\n", "not a YUV4MPEG2 stream"},
      {"YUV4MPEG2 W4 H4", "not a YUV4MPEG2 stream"},
      {"", "not a YUV4MPEG2 stream"},
      {"YUV4MPEG2 W2 H2\nFRAMEX\n" + std::string(6, 'a'), "expected a FRAME header"},
      {"YUV4MPEG2 W2 H2 C420p10\nFRAME\n" + std::string("\x00\x04", 2) + std::string(10, '\0'),
       "exceed the 10-bit range"},
  };
  for (const auto& c : cases) {
    nerktest::writeBytes(dir.file("bad.y4m"), c.bytes);
    Y4mReader::Status last;
    std::string err;
    const auto frames = readAll(dir.file("bad.y4m"), last, err);
    EXPECT_TRUE(frames.empty()) << c.bytes;
    EXPECT_EQ(last, Y4mReader::Status::Error) << c.bytes;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.bytes << " -> " << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  }
  Y4mReader r;
  std::string err;
  EXPECT_FALSE(r.open(dir.file("missing.y4m"), err));
  EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
}

TEST(Y4mWriter, RefusesMismatchedFramesAndUnwritablePaths) {
  TempDir dir;
  Y4mHeader h;
  h.width = 4;
  h.height = 4;
  h.bitDepth = 12;
  h.colorSpace = "420jpeg";  // does not fit 12 bits: the writer derives C420p12
  std::string err;
  Y4mWriter w;
  ASSERT_TRUE(w.open(dir.file("o.y4m"), h, err)) << err;
  // The size agrees and only the depth differs, so this covers the depth check by itself.
  EXPECT_FALSE(w.write(patterned(4, 4, 10, 0), err));
  EXPECT_NE(err.find("does not match"), std::string::npos) << err;
  auto broken = patterned(4, 4, 12, 0);
  // Size and depth now match, but one V sample is gone, so the plane lengths have to be checked as
  // well.
  broken.v.pop_back();
  EXPECT_FALSE(w.write(broken, err));
  ASSERT_TRUE(w.close(err));
  // Only the header is in the file, so neither refused frame left any bytes behind. The text also
  // fixes the defaults: F30:1 when no rate is set, and no interlacing or aspect tag.
  EXPECT_EQ(nerktest::readBytes(dir.file("o.y4m")), "YUV4MPEG2 W4 H4 F30:1 C420p12\n");

  Y4mWriter bad;
  EXPECT_FALSE(bad.open(dir.file("no/dir/o.y4m"), h, err));
  EXPECT_NE(err.find("cannot open for writing"), std::string::npos) << err;
  h.bitDepth = 9;
  EXPECT_FALSE(bad.open(dir.file("o9.y4m"), h, err));
  EXPECT_NE(err.find("cannot carry 9-bit"), std::string::npos) << err;
}

}  // namespace
