/*
 * Checks reading and writing of small pictures through real files in a temporary folder. Gray
 * pictures are written as PNG and read back, while PGM files are built by hand as bytes, since
 * they are only read here. Failures must return false with a reason in the error string, and for
 * malformed files that reason must be a single line.
 */
#include "image_io.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using nerktest::TempDir;

// Steps by 7 along a row and 31 down a column, modulo 256, so that mixed-up rows or columns change
// the picture. The pixel at x = 2, y = 1 is 14 + 31 = 45.
nerktool::Gray8 ramp(int w, int h) {
  nerktool::Gray8 g;
  g.width = w;
  g.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g.pixels.push_back(static_cast<uint8_t>((x * 7 + y * 31) & 255));
  return g;
}

TEST(ImageIo, PgmWithCommentsIsRead) {
  TempDir dir;
  std::string bytes = "P5\n# made by hand\n3 2\n# another\n255\n";
  // The length is given because the first sample is a zero byte, at which a plain C string would
  // end.
  bytes += std::string("\x00\x10\x20\x30\x40\xff", 6);
  nerktest::writeBytes(dir.file("a.pgm"), bytes);
  nerktool::Gray8 g;
  std::string err;
  ASSERT_TRUE(nerktool::readGray8(dir.file("a.pgm"), g, err)) << err;
  EXPECT_EQ(g.width, 3);
  EXPECT_EQ(g.height, 2);
  EXPECT_EQ(g.pixels, (std::vector<uint8_t>{0x00, 0x10, 0x20, 0x30, 0x40, 0xff}));
}

TEST(ImageIo, GrayPngRoundTripKeepsEverySample) {
  TempDir dir;
  // The sizes go from a single pixel through odd sides to a larger picture, and each write
  // replaces the file of the round before.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{17, 5}, std::pair{64, 48}}) {
    const auto g = ramp(w, h);
    std::string err;
    ASSERT_TRUE(nerktool::writePngGray8(dir.file("g.png"), g, err)) << err;
    nerktool::Gray8 back;
    ASSERT_TRUE(nerktool::readGray8(dir.file("g.png"), back, err)) << err;
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.pixels, g.pixels);
  }
}

TEST(ImageIo, RgbPngIsWrittenButNotReadAsGray) {
  TempDir dir;
  // 4 x 3 pixels of 3 bytes each. All channels are equal, so the picture looks gray, yet the
  // reader must refuse it for its colour type.
  std::vector<uint8_t> rgb(4 * 3 * 3, 200);
  std::string err;
  ASSERT_TRUE(nerktool::writePngRgb8(dir.file("c.png"), 4, 3, rgb, err)) << err;
  EXPECT_EQ(nerktest::readBytes(dir.file("c.png")).substr(1, 3), "PNG");
  nerktool::Gray8 g;
  EXPECT_FALSE(nerktool::readGray8(dir.file("c.png"), g, err));
  EXPECT_NE(err.find("not 8-bit grayscale"), std::string::npos) << err;
}

TEST(ImageIo, BadInputsGiveOneLineReasons) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // Each file is meant to fail for one reason. truncated.pgm has 10 of its 16 samples, whereas
  // maxval.pgm has all 2 x 2 x 2 bytes that two-byte samples need, so only its maximum value is at
  // fault.
  const Case cases[] = {
      {"truncated.pgm", std::string("P5 4 4 255\n") + std::string(10, 'x'), "truncated"},
      {"maxval.pgm", "P5 2 2 65535\n" + std::string(8, 'x'), "not 8-bit"},
      {"zero.pgm", "P5 0 2 255\n", "out of range"},
      {"header.pgm", "P5 2 two 255\n", "malformed"},
      {"ascii.pgm", "P2 2 2 255\n1 2 3 4\n", "neither"},
      {"cut.png", "\x89PNG\r\n\x1a\n\x00\x00", "PNG"},
  };
  for (const auto& c : cases) {
    nerktest::writeBytes(dir.file(c.name), c.bytes);
    nerktool::Gray8 g;
    std::string err;
    EXPECT_FALSE(nerktool::readGray8(dir.file(c.name), g, err)) << c.name;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << c.name;
  }
  nerktool::Gray8 g;
  std::string err;
  EXPECT_FALSE(nerktool::readGray8(dir.file("missing.pgm"), g, err));
  EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
}

TEST(ImageIo, WriteRefusesMismatchedSizeAndUnwritablePath) {
  TempDir dir;
  auto g = ramp(4, 4);
  // Leaves 15 samples for a picture that still claims 4x4.
  g.pixels.pop_back();
  std::string err;
  EXPECT_FALSE(nerktool::writePngGray8(dir.file("x.png"), g, err));
  EXPECT_NE(err.find("does not match"), std::string::npos) << err;
  // The picture itself is valid here, so the refusal can only come from the missing folder.
  EXPECT_FALSE(nerktool::writePngGray8(dir.file("no/such/dir/x.png"), ramp(2, 2), err));
  EXPECT_NE(err.find("cannot open for writing"), std::string::npos) << err;
}

}  // namespace
