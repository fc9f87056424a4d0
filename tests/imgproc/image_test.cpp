// Image descriptor: layouts, validation, creation and release.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dru_image.h"
#include "log_capture.h"

namespace {

using nerktest::LogCapture;

// Inputs of one druImageGetSize call and its expected outputs. A size of 0 marks a refused layout,
// for which P and Q are not compared.
struct SizeCase {
  const char* name;
  int32_t w, h;
  uint32_t format;
  int32_t bx, by;
  int32_t P, Q, elem;
  float factor;
  int32_t size;
};

class ImageSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageSizeTest, Layout) {
  const SizeCase& c = GetParam();
  // elem and factor start at 1 because NoLayoutKeepsDefaults expects them unchanged for format 5.
  // size starts at -1, so a refusal has to write its 0.
  int32_t P = -1, Q = -1, elem = 1, size = -1;
  float factor = 1.0f;
  druImageGetSize(c.w, c.h, c.format, c.bx, c.by, &P, &Q, &elem, &factor, &size);
  EXPECT_EQ(size, c.size);
  EXPECT_EQ(elem, c.elem);
  EXPECT_EQ(factor, c.factor);
  if (c.size > 0) {
    EXPECT_EQ(P, c.P);
    EXPECT_EQ(Q, c.Q);
  }
}

// In U8Bordered 100 + 2 x 4 = 108 is rounded up to a multiple of 8, 112, and 112 x 58 = 6496.
// Without a column border nothing is rounded: 100 stays 100. The size also takes in elem and
// factor, as in 64 x 32 x 2 x 1.5 = 6144. A result above int32_t gives 0: 32760 x 32760 x 16 is
// about 17 billion.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageSizeTest,
    ::testing::Values(
        SizeCase{"U8Bordered", 100, 50, 9, 4, 4, 112, 58, 1, 1.0f, 6496},
        SizeCase{"U8RowsOnlyBorderNoRounding", 100, 50, 9, 0, 8, 100, 66, 1, 1.0f, 6600},
        SizeCase{"U8ColumnBorderRoundsTo8", 3, 2, 9, 1, 0, 8, 2, 1, 1.0f, 16},
        SizeCase{"ThreePlane420", 64, 32, 8, 0, 0, 64, 32, 1, 1.5f, 3072},
        SizeCase{"TwoPlane420OddWidth", 641, 480, 18, 0, 0, 641, 480, 1, 1.5f, 0},
        SizeCase{"TwoPlane420OddHeight", 640, 479, 17, 0, 0, 640, 479, 1, 1.5f, 0},
        SizeCase{"TwoPlane420U16", 64, 32, 8193, 0, 0, 64, 32, 2, 1.5f, 6144},
        SizeCase{"ThreeFullPlanes", 10, 10, 19, 0, 0, 10, 10, 1, 3.0f, 300},
        SizeCase{"FourChannelU16", 10, 3, 52, 0, 0, 10, 3, 8, 1.0f, 240},
        SizeCase{"NoLayoutKeepsDefaults", 10, 3, 5, 0, 0, 10, 3, 1, 1.0f, 30},
        SizeCase{"SizeBeyondInt32Refused", 32760, 32760, 39, 0, 0, 32760, 32760, 16, 1.0f, 0},
        SizeCase{"Factor1p5BeyondInt32Refused", 32760, 32760, 40, 0, 0, 32760, 32760, 4, 1.5f, 0},
        SizeCase{"NegativeBorderRefused", 100, 50, 9, -2, 0, 0, 0, 1, 1.0f, 0},
        SizeCase{"ZeroWidth", 0, 50, 9, 0, 0, 0, 50, 1, 1.0f, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Builds a descriptor with only the first planes pointers set. The storage is static because the
// case table keeps these pointers after the call. It has 16 bytes per plane whatever the stated
// size, so the descriptors suit checks of the fields, not access to pixels.
druImage makeDesc(uint32_t format, int32_t w, int32_t h, int32_t s0, int32_t s1, int32_t s2,
                  int planes) {
  static uint8_t storage[3][16];
  druImage d;
  std::memset(&d, 0, sizeof d);
  d.format = format;
  d.width = w;
  d.height = h;
  d.stride[0] = s0;
  d.stride[1] = s1;
  d.stride[2] = s2;
  for (int p = 0; p < planes; ++p) d.data[p] = storage[p];
  return d;
}

struct CheckCase {
  const char* name;
  druImage image;
  int32_t expected;
};

class ImageCheckTest : public ::testing::TestWithParam<CheckCase> {};

// A valid image is accepted silently. A refused one gives exactly one line, which starts with the
// function's name and holds the format, width and height.
TEST_P(ImageCheckTest, ResultAndLogLine) {
  const CheckCase& c = GetParam();
  LogCapture cap;
  EXPECT_EQ(druImageCheck(&c.image), c.expected);
  auto lines = cap.lines();
  if (c.expected == 0) {
    EXPECT_TRUE(lines.empty());
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "LOG_DBG");
    const std::string prefix = "druImageCheck ";
    EXPECT_EQ(lines[0].text.compare(0, prefix.size(), prefix), 0) << lines[0].text;
    char fields[128];
    std::snprintf(fields, sizeof fields, ",druImage.format = %d,width = %d,height = %d,",
                  static_cast<int>(c.image.format), c.image.width, c.image.height);
    EXPECT_NE(lines[0].text.find(fields), std::string::npos) << lines[0].text;
  }
}

// Strides are in bytes: 16 pixels of S16 need 32, so 31 fails. For two-plane formats the chroma
// stride must match the luma row, and TwoPlaneU16 needs 64 x 2 = 128 in both. ThreePlane420 halves
// it, 64 to 32, for each chroma plane. The largest width is 32760. Formats 3 and 12289 are checked
// for dimensions alone, so they pass without data or strides.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageCheckTest,
    ::testing::Values(CheckCase{"U8MaxWidth", makeDesc(9, 32760, 1, 32760, 0, 0, 1), 0},
                      CheckCase{"U8WidthTooLarge", makeDesc(9, 32761, 1, 32761, 0, 0, 1), 3},
                      CheckCase{"U8ZeroHeight", makeDesc(9, 16, 0, 16, 0, 0, 1), 3},
                      CheckCase{"U8NullData", makeDesc(9, 16, 4, 16, 0, 0, 0), 3},
                      CheckCase{"S16StrideCountsBytes", makeDesc(22, 16, 4, 31, 0, 0, 1), 3},
                      CheckCase{"S16StrideExact", makeDesc(22, 16, 4, 32, 0, 0, 1), 0},
                      CheckCase{"DimensionsOnlyWithoutPlanes", makeDesc(3, 16, 4, 0, 0, 0, 0), 0},
                      CheckCase{"DimensionsOnly12289", makeDesc(12289, 16, 4, 0, 0, 0, 0), 0},
                      CheckCase{"TwoPlaneOddWidth", makeDesc(18, 641, 480, 641, 641, 0, 2), 3},
                      CheckCase{"TwoPlaneNeedsChroma", makeDesc(18, 640, 480, 640, 640, 0, 1), 3},
                      CheckCase{"TwoPlaneChromaStride", makeDesc(17, 640, 480, 640, 639, 0, 2), 3},
                      CheckCase{"TwoPlaneU16", makeDesc(8193, 64, 2, 128, 128, 0, 2), 0},
                      CheckCase{"TwoPlaneU16StrideInBytes", makeDesc(8193, 64, 2, 64, 64, 0, 2), 3},
                      CheckCase{"ThreePlane420", makeDesc(8, 64, 2, 64, 32, 32, 3), 0},
                      CheckCase{"ThreePlane420ShortChromaStride", makeDesc(8, 64, 2, 64, 32, 31, 3),
                                3},
                      CheckCase{"ThreePlane420MissingPlane", makeDesc(20, 64, 2, 64, 32, 32, 2), 3},
                      CheckCase{"ThreeFull", makeDesc(19, 8, 2, 8, 8, 8, 3), 0},
                      CheckCase{"ThreeFullShortStride", makeDesc(35, 8, 2, 8, 7, 8, 3), 3}),
    [](const auto& p) { return std::string(p.param.name); });

// Without a descriptor there are no fields to print, so this refusal logs nothing, unlike those in
// the table.
TEST(ImageCheck, NullDescriptorIsSilent) {
  LogCapture cap;
  EXPECT_EQ(druImageCheck(nullptr), 3);
  EXPECT_TRUE(cap.lines().empty());
}

TEST(ImageCreate, BorderedU8InteriorAndFullDescriptor) {
  druImage full;
  // Both descriptors point into one allocation: img shows the 100 x 50 interior, full the 108 x 58
  // area with its border. Both use the rounded stride of 112.
  druImage img = nerkCV_3_1_41_2_druImageCreateV2(nullptr, 100, 50, 9, 4, 4, &full);
  ASSERT_NE(img.data[0], nullptr);
  EXPECT_EQ(img.width, 100);
  EXPECT_EQ(img.height, 50);
  EXPECT_EQ(img.stride[0], 112);
  EXPECT_EQ(full.width, 108);
  EXPECT_EQ(full.height, 58);
  EXPECT_EQ(full.stride[0], 112);
  // Skips 4 border rows of 112 bytes and 4 border columns, 452 bytes in all.
  EXPECT_EQ(img.data[0], full.data[0] + 4 + 4 * 112);
  // The whole block is usable: write its first and last byte (guards would report otherwise).
  full.data[0][0] = 1;
  // Index 6495 is the last byte of 112 x 58 = 6496.
  full.data[0][6495] = 1;
  LogCapture cap;
  // Release takes full because its data[0] is the start of the allocation; img.data[0] lies 452
  // bytes further in. The interior's pointers are dead from here on.
  EXPECT_EQ(druImageRelease(nullptr, &full), 0);
  EXPECT_TRUE(cap.lines().empty());
  EXPECT_EQ(full.data[0], nullptr);
  EXPECT_EQ(full.width, 108);  // only data[0] is cleared
  // The cleared data[0] is what turns a second release into a refusal with 3.
  EXPECT_EQ(druImageRelease(nullptr, &full), 3);
  EXPECT_EQ(druImageRelease(nullptr, nullptr), 3);
}

// Luma takes 64 x 32 = 2048 bytes and each chroma plane 32 x 16 = 512, so the planes start at 0,
// 2048 and 2560 and the block ends at 3072.
TEST(ImageCreate, ThreePlane420Planes) {
  druImage img = druImageCreate(nullptr, 64, 32, 8);
  ASSERT_NE(img.data[0], nullptr);
  EXPECT_EQ(img.stride[0], 64);
  EXPECT_EQ(img.stride[1], 32);
  EXPECT_EQ(img.stride[2], 32);
  EXPECT_EQ(img.data[1], img.data[0] + 2048);
  EXPECT_EQ(img.data[2], img.data[0] + 2560);
  EXPECT_EQ(druImageCheck(&img), 0);
  // Fills the whole computed size; a block that was too small would have its tail guard
  // overwritten and reported on release.
  std::memset(img.data[0], 0, 3072);
  LogCapture cap;
  // Without a border img starts at the block itself, so it can be released directly.
  EXPECT_EQ(druImageRelease(nullptr, &img), 0);
  EXPECT_TRUE(cap.lines().empty());
}

// druImageFill lays planes over the caller's buffer, so nothing here is released.
TEST(ImageFill, BorderedPlanesPerLayout) {
  static uint8_t buf[8192];
  struct Case {
    uint32_t format;
    ptrdiff_t off[3];  // interior offsets from the buffer start
    // A stride of 0 marks a plane the format does not have, whose pointer must be null.
    int32_t stride[3];
  };
  // 16 x 8 visible, border 4 x 2: P = 24, Q = 12.
  const Case cases[] = {
      {18, {4 + 2 * 24, 12 * 24 + 4 + 1 * 24, 0}, {24, 24, 0}},
      {8, {4 + 2 * 24, 12 * 24 + 2 + 1 * 12, 12 * 24 + 72 + 2 + 1 * 12}, {24, 12, 12}},
      {19, {4 + 48, 288 + 52, 576 + 52}, {24, 24, 24}},
      {22, {8 + 2 * 48, 0, 0}, {48, 0, 0}},
  };
  // For format 18 chroma starts after 12 x 24 = 288 luma bytes, then skips one row of 24 and 4
  // bytes: the border is halved in rows, but not in bytes, as samples come in pairs. Format 8
  // halves both, so plane 1 is at 288 + 2 + 12 = 302, and plane 2 lies 72 bytes further. Format 22
  // has two bytes per pixel, so its column border is 8 bytes.
  for (const Case& c : cases) {
    druImage full;
    druImage img = druImageFill(16, 8, c.format, 4, 2, &full, buf, sizeof buf);
    for (int p = 0; p < 3; ++p) {
      if (c.stride[p] == 0) {
        EXPECT_EQ(img.data[p], nullptr) << c.format << " plane " << p;
        continue;
      }
      EXPECT_EQ(img.data[p] - buf, c.off[p]) << c.format << " plane " << p;
      EXPECT_EQ(img.stride[p], c.stride[p]) << c.format << " plane " << p;
    }
    EXPECT_EQ(full.data[0], buf);
    EXPECT_EQ(full.width, 24);
    EXPECT_EQ(full.height, 12);
  }
}

TEST(ImageFill, RefusesShortBufferAndFormatsWithoutLayout) {
  static uint8_t buf[64];
  druImage full;
  // 16 x 8 needs 128 bytes, so 127 is one too few. The pointers stay null, but the format is still
  // recorded.
  druImage img = druImageFill(16, 8, 9, 0, 0, &full, buf, 127);
  EXPECT_EQ(img.data[0], nullptr);
  EXPECT_EQ(img.format, 9u);
  EXPECT_EQ(full.data[0], nullptr);
  // A format without a layout is treated differently: the returned image is emptied, while full
  // keeps the requested width.
  img = druImageFill(2, 2, 16387, 0, 0, &full, buf, sizeof buf);
  EXPECT_EQ(img.data[0], nullptr);
  EXPECT_EQ(img.format, 0u);  // cleared to the empty record
  EXPECT_EQ(full.data[0], nullptr);
  EXPECT_EQ(full.width, 2);
}

TEST(ImageCreate, NoPlanesForImpossibleLayouts) {
  struct Case {
    int32_t w, h;
    uint32_t format;
  };
  // Odd width for a 4:2:0 format, zero width, negative height, a format without planes, and a size
  // beyond int32_t.
  const Case cases[] = {{641, 480, 18}, {0, 10, 9}, {10, -1, 9}, {8, 8, 3}, {32760, 32760, 39}};
  for (const Case& c : cases) {
    druImage full;
    // The filler makes data[0] non-null beforehand, so the null checked below must come from the
    // call.
    std::memset(&full, 0x5A, sizeof full);
    druImage img = nerkCV_3_1_41_2_druImageCreateV2(nullptr, c.w, c.h, c.format, 0, 0, &full);
    EXPECT_EQ(img.data[0], nullptr) << c.w << "x" << c.h << " format " << c.format;
    EXPECT_EQ(full.data[0], nullptr) << c.w << "x" << c.h << " format " << c.format;
  }
  druImage full;
  // Even with no planes, both descriptors report the requested format and dimensions, so a caller
  // has to test data[0] to detect failure.
  druImage img = nerkCV_3_1_41_2_druImageCreateV2(nullptr, 0, 10, 9, 0, 0, &full);
  EXPECT_EQ(img.format, 9u);
  EXPECT_EQ(img.width, 0);
  EXPECT_EQ(img.height, 10);
  EXPECT_EQ(full.format, 9u);
  EXPECT_EQ(full.height, 10);
}

// Ranges exclude their end, so [9, 10) is the last row of ten. An empty range such as [5, 5) is
// refused here, although druImageCopyRows accepts one.
TEST(RowRange, Bounds) {
  struct Case {
    int32_t height, first, end, expected;
  };
  // The last two cases bound the end itself: 32760 passes and 32761 fails, though both lie within
  // a height of 40000.
  const Case cases[] = {{10, 0, 10, 0}, {10, 9, 10, 0}, {10, 5, 3, 3},        {10, 5, 5, 3},
                        {10, -1, 4, 3}, {10, 0, 11, 3}, {40000, 0, 32761, 3}, {40000, 0, 32760, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(druCheckRowRange(c.height, c.first, c.end), c.expected)
        << c.height << " [" << c.first << ", " << c.end << ")";
  }
}

}  // namespace
