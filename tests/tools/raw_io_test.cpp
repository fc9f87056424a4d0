/*
 * Sends small synthetic frames through the raw file writer and reader and checks the stored bytes
 * in between, so that a mistake shared by both sides cannot cancel out. Frames come from a ramp
 * whose seed makes each one recognisable. The other tests cover refusals, which return a failure
 * status and put the reason in an error string, and the parsing of size and format arguments.
 */
#include "raw_io.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using nerktest::TempDir;
using nerktool::RawFormat;
using nerktool::RawReader;
using nerktool::RawWriter;
using nerktool::SemiPlanarFrame;

SemiPlanarFrame ramp(int w, int h, bool wide, int seed) {
  SemiPlanarFrame f;
  f.allocate(w, h, wide);
  int i = seed;
  for (auto* plane : {&f.y, &f.uv}) {
    for (auto& s : *plane) {
      // Both multipliers are odd, so values repeat only after 1024 or 256 samples and a misplaced
      // sample shows. Wide samples hold 10 bits in the top of the word: sample 1 of seed 0 is 977
      // << 6 = 62528, against 7 in the 8-bit case. The counter runs on from luma into chroma.
      s = static_cast<uint16_t>(wide ? ((i * 977) & 0x3ff) << 6 : (i * 7) & 0xff);
      ++i;
    }
  }
  return f;
}

TEST(RawIo, Nv12AndP010FramesAreStoredAsTheLayoutSays) {
  TempDir dir;
  std::string err;
  for (RawFormat format : {RawFormat::Nv12, RawFormat::P010}) {
    const bool wide = format == RawFormat::P010;
    {
      RawWriter w;
      ASSERT_TRUE(w.open(dir.file("a.raw"), format, 6, 4, err)) << err;
      // Seeds 0 and 100 make the two frames differ, so a reader that returned the first one twice
      // would fail below.
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(w.write(ramp(6, 4, wide, i * 100), err)) << err;
      ASSERT_TRUE(w.close(err)) << err;
    }
    const std::string bytes = nerktest::readBytes(dir.file("a.raw"));
    ASSERT_EQ(bytes.size(), 2 * nerktool::rawFrameBytes(format, 6, 4));
    const auto first = ramp(6, 4, wide, 0);
    // Luma sample 1, then the V of the first chroma pair (luma is 24 samples).
    if (wide) {
      // Samples are stored low byte first. The second chroma sample is number 25 of the frame,
      // hence bytes 50 and 51.
      EXPECT_EQ(static_cast<uint8_t>(bytes[2]) | static_cast<uint8_t>(bytes[3]) << 8, first.y[1]);
      EXPECT_EQ(static_cast<uint8_t>(bytes[50]) | static_cast<uint8_t>(bytes[51]) << 8,
                first.uv[1]);
    } else {
      EXPECT_EQ(static_cast<uint8_t>(bytes[1]), first.y[1]);
      EXPECT_EQ(static_cast<uint8_t>(bytes[25]), first.uv[1]);
    }
    RawReader r;
    ASSERT_TRUE(r.open(dir.file("a.raw"), format, 6, 4, err)) << err;
    SemiPlanarFrame f;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(r.read(f, err), RawReader::Status::Frame) << err;
      const auto want = ramp(6, 4, wide, i * 100);
      EXPECT_EQ(f.wide, wide);
      EXPECT_EQ(f.y, want.y);
      EXPECT_EQ(f.uv, want.uv);
    }
    // A file that ends on a frame boundary is a normal end, not an error.
    EXPECT_EQ(r.read(f, err), RawReader::Status::End);
  }
}

TEST(RawIo, TruncatedLastFrameAndImpossibleSizesAreRefused) {
  TempDir dir;
  std::string err;
  const size_t frame = nerktool::rawFrameBytes(RawFormat::P010, 4, 2);
  ASSERT_EQ(frame, 24u);
  nerktest::writeBytes(dir.file("cut.raw"), std::string(frame * 2 + 5, '\0'));
  RawReader r;
  // Opening succeeds although the length is no multiple of 24; the five spare bytes are reported
  // only when the third frame, number 2 counted from zero, is read.
  ASSERT_TRUE(r.open(dir.file("cut.raw"), RawFormat::P010, 4, 2, err)) << err;
  SemiPlanarFrame f;
  EXPECT_EQ(r.read(f, err), RawReader::Status::Frame);
  EXPECT_EQ(r.read(f, err), RawReader::Status::Frame);
  EXPECT_EQ(r.read(f, err), RawReader::Status::Error);
  EXPECT_NE(err.find("frame 2 is truncated (5 of 24 bytes)"), std::string::npos) << err;

  // An odd width, an odd height, a zero and an excessive width: a size of 0 bytes marks each as
  // unusable, and open refuses them with one message.
  for (auto [w, h] : {std::pair{5, 4}, std::pair{4, 3}, std::pair{0, 4}, std::pair{20000, 2}}) {
    EXPECT_EQ(nerktool::rawFrameBytes(RawFormat::Nv12, w, h), 0u);
    RawReader bad;
    EXPECT_FALSE(bad.open(dir.file("cut.raw"), RawFormat::Nv12, w, h, err));
    EXPECT_NE(err.find("both sides must be even"), std::string::npos) << err;
  }
  RawWriter w;
  ASSERT_TRUE(w.open(dir.file("o.raw"), RawFormat::Nv12, 4, 2, err));
  // A 16-bit frame must not go into an NV12 file, even though its dimensions fit.
  EXPECT_FALSE(w.write(ramp(4, 2, true, 0), err));
  EXPECT_NE(err.find("does not match"), std::string::npos) << err;
  RawReader missing;
  EXPECT_FALSE(missing.open(dir.file("none.raw"), RawFormat::Nv12, 4, 2, err));
  EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
}

TEST(RawIo, SizeAndFormatArgumentsParse) {
  int w = 0, h = 0;
  EXPECT_TRUE(nerktool::parseSize("1920x1080", w, h));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  for (const char* bad : {"1920", "x1080", "1920x", "19a0x1080", "0x4", "4x0", "-4x4", "4x4x4"}) {
    EXPECT_FALSE(nerktool::parseSize(bad, w, h)) << bad;
  }
  RawFormat f;
  EXPECT_TRUE(nerktool::parseRawFormat("p010", f));
  EXPECT_EQ(f, RawFormat::P010);
  EXPECT_TRUE(nerktool::parseRawFormat("nv12", f));
  EXPECT_EQ(f, RawFormat::Nv12);
  // Format names are matched with their case.
  EXPECT_FALSE(nerktool::parseRawFormat("NV12", f));
  EXPECT_FALSE(nerktool::parseRawFormat("yuv420p", f));
}

}  // namespace
