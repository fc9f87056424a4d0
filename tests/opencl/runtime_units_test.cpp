// Parts of the OpenCL runtime that need no driver: status names, the device hash function, the
// cache-file image and the DMA layout rules. These also run under emulation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cache_file.h"
#include "city_hash.h"
#include "dma_tables.h"
#include "dma_types.h"
#include "opencl_context.h"
#include "program_cache.h"

namespace {

// The table takes both edges of each run of codes: -19 is named and -20 is not, -29 is not and -30
// is, -68 is named and -69 is not. A positive code and INT32_MIN check that a lookup by negated
// code stays in range.
TEST(ErrorName, NamesTheOpenclCodesAndNothingElse) {
  struct Case {
    int32_t code;
    const char* name;
  };
  const Case cases[] = {
      {0, "CL_SUCCESS"},
      {-1, "CL_DEVICE_NOT_FOUND"},
      {-5, "CL_OUT_OF_RESOURCES"},
      {-12, "CL_MAP_FAILURE"},
      {-13, "CL_MISALIGNED_SUB_BUFFER_OFFSET"},
      {-14, "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST"},
      {-15, "CL_COMPILE_PROGRAM_FAILURE"},
      {-16, "CL_LINKER_NOT_AVAILABLE"},
      {-17, "CL_LINK_PROGRAM_FAILURE"},
      {-18, "CL_DEVICE_PARTITION_FAILED"},
      {-19, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"},
      {-20, "Unknown CL error"},
      {-29, "Unknown CL error"},
      {-30, "CL_INVALID_VALUE"},
      {-46, "CL_INVALID_KERNEL_NAME"},
      {-52, "CL_INVALID_KERNEL_ARGS"},
      {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
      {-69, "Unknown CL error"},
      {1, "Unknown CL error"},
      {INT32_MIN, "Unknown CL error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(OpenclContext::errorName(c.code), c.name) << c.code;
}

// The other hash tests check only how the result reacts to changes, which a different hash
// function could also satisfy; this fixed value ties the function to CityHash64.
TEST(CityHash64, EmptyInputGivesThePublishedValue) {
  EXPECT_EQ(nerk::cityHash64("", 0), 0x9ae16a3b2f90404fULL);
}

// Every length class (0-16, 17-32, 33-64, longer with whole and partial 64-byte blocks) must
// depend on every byte and on the length, and must not depend on the buffer's alignment.
TEST(CityHash64, EveryByteAndTheLengthMatterInEveryLengthClass) {
  std::vector<uint8_t> data(300);
  // As 131 is odd, the pattern repeats only after 256 bytes (7, 138, 13, ...). The longest input
  // hashed is 201 bytes, so no two of its bytes are equal and mixing up two positions changes the
  // input.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
  for (size_t len : {1u, 3u, 4u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 200u}) {
    SCOPED_TRACE(len);
    const uint64_t h = nerk::cityHash64(data.data(), len);
    for (size_t i = 0; i < len; ++i) {
      std::vector<uint8_t> flipped(data.begin(), data.begin() + static_cast<ptrdiff_t>(len));
      // One flipped bit is the smallest change a byte can have; a byte that the hash skipped would
      // leave the result equal to h.
      flipped[i] ^= 0x01;
      ASSERT_NE(nerk::cityHash64(flipped.data(), len), h) << "byte " << i;
    }
    // Reads one byte past the prefix, which the 300-byte buffer allows even for the longest length
    // of 200.
    EXPECT_NE(nerk::cityHash64(data.data(), len + 1), h);
    // Starting one byte into the allocation puts the same content at an odd address, so wide loads
    // that assumed alignment would show up here.
    std::vector<uint8_t> shifted(len + 1);
    std::memcpy(shifted.data() + 1, data.data(), len);
    EXPECT_EQ(nerk::cityHash64(shifted.data() + 1, len), h);
  }
}

// The shared input of the cache tests. It includes an entry with no bytes, and the tests below
// rely on its sizes and on the sorted order aa, tnr, zz when they patch fixed offsets.
class CacheImage : public ::testing::Test {
 protected:
  const std::string key_ = std::string(64, 'a');
  const uint64_t device_ = 0x0123456789abcdefULL;
  nerk::ProgramBinaries binaries_ = {{"tnr", {1, 2, 3, 4, 5}}, {"aa", {}}, {"zz", {9}}};
};

TEST_F(CacheImage, RoundTripKeepsEveryEntryInNameOrder) {
  std::vector<uint8_t> image = nerk::serializeCacheImage(binaries_, key_, device_);
  // A 144-byte header, 72 bytes for each of the three entries, and 5, 0 and 1 bytes of binaries:
  // 366 in all. The header holds the digest at 0, the key at 64, the device at 128 and the entry
  // count at 136.
  ASSERT_EQ(image.size(), 144u + 3 * 72 + 5 + 0 + 1);
  // The leading 64 characters are the hex digest of all that follows them, so the digest does not
  // cover itself.
  EXPECT_EQ(std::string(image.begin(), image.begin() + 64),
            nerk::sha3Hex(image.data() + 64, image.size() - 64));
  // The first entry starts at 144 with an 8-byte length, so its name is at 152. Reading it as a C
  // string also checks that the name is terminated.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + 152)), "aa");
  nerk::ProgramBinaries parsed;
  ASSERT_EQ(nerk::parseCacheImage(image.data(), image.size(), key_, device_, parsed),
            nerk::CacheImageStatus::Ok);
  EXPECT_EQ(parsed, binaries_);
}

// Also fixes that a null pointer is accepted when the length is 0.
TEST_F(CacheImage, Sha3OfTheEmptyInputIsTheStandardValue) {
  EXPECT_EQ(nerk::sha3Hex(nullptr, 0),
            "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

// Each case changes one thing in a good image. Cases aimed at a check other than the digest sign
// the image again, as they would otherwise end in BadDigest and never show the status they are
// meant for.
TEST_F(CacheImage, DamagedImagesAreRefusedWithTheirReason) {
  using S = nerk::CacheImageStatus;
  std::vector<uint8_t> good = nerk::serializeCacheImage(binaries_, key_, device_);
  // Recomputes the digest over the changed body and stores its 64 hex characters at the front. It
  // needs at least 64 bytes, which is why the empty image is left unsigned.
  auto resign = [](std::vector<uint8_t>& b) {
    std::string d = nerk::sha3Hex(b.data() + 64, b.size() - 64);
    std::memcpy(b.data(), d.data(), 64);
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    S status;
  };
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }, S::BadSize},
      {"143 bytes", [](auto& b) { b.resize(143); }, S::BadSize},
      {"truncated entry",
       [&](auto& b) {
         // Removes the single byte of zz, the last entry in name order, leaving 365 bytes where
         // the entries call for 366.
         b.pop_back();
         resign(b);
       },
       S::BadSize},
      {"count past end",
       [&](auto& b) {
         // Claims four entries where three exist; 144 + 4 * 72 is 432, already past the 366 bytes
         // present.
         b[136] = 4;
         resign(b);
       },
       S::BadSize},
      {"length past end",
       [&](auto& b) {
         // Raises the low byte of the length of aa from 0 to 200, more than the image has left.
         b[144] = 200;
         resign(b);
       },
       S::BadSize},
      {"length wraps",
       [&](auto& b) {
         // The length becomes 2^64 - 1. Added to an offset such as 216 it wraps round to 215, so a
         // check that adds first and compares afterwards would let it through.
         std::memset(b.data() + 144, 0xff, 8);
         resign(b);
       },
       S::BadSize},
      {"digest", [](auto& b) { b[0] ^= 1; }, S::BadDigest},
      {"body", [](auto& b) { b[b.size() / 2] ^= 1; }, S::BadDigest},
      {"key",
       [&](auto& b) {
         // Offset 100 lies within the key at 64 to 127, which is otherwise all 'a'.
         b[100] = 'b';
         resign(b);
       },
       S::OldSources},
      {"device",
       [&](auto& b) {
         // Offset 130 lies within the 8-byte device value at 128.
         b[130] ^= 1;
         resign(b);
       },
       S::OtherDevice},
      {"duplicate",
       [&](auto& b) {
         // Renames the first entry from aa to zz, terminator included, so it clashes with the last
         // one.
         std::memcpy(b.data() + 152, "zz", 3);
         resign(b);
       },
       S::DuplicateName},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so that damage does not add up.
    std::vector<uint8_t> b = good;
    c.damage(b);
    nerk::ProgramBinaries parsed;
    EXPECT_EQ(nerk::parseCacheImage(b.data(), b.size(), key_, device_, parsed), c.status) << c.name;
  }
  // Here the image is intact and the caller's key differs, as after a change of the kernel
  // sources.
  nerk::ProgramBinaries parsed;
  EXPECT_EQ(nerk::parseCacheImage(good.data(), good.size(), std::string(64, 'b'), device_, parsed),
            S::OldSources);
}

// Because the key is computed from the source text, an edit to that text gives a new key without a
// version number to maintain.
TEST(BuildKey, IsTheDigestOfTheEmbeddedSource) {
  const auto& sources = KernelSourceRegistry::sources();
  ASSERT_EQ(sources.size(), 1u);
  const std::string_view source = sources.at("tnr");
  // Makes sure the registry holds the real kernel text, since the digest comparison alone would
  // also hold for an empty source.
  EXPECT_NE(source.find("_kernel_tnr_warpBlendDiff_u8"), std::string_view::npos);
  EXPECT_EQ(std::string(programBuildKey()),
            nerk::sha3Hex(reinterpret_cast<const uint8_t*>(source.data()), source.size()));
}

// The kernels a loaded program binary must hold: those its source declares.
// A binary built on a device without doubles lacks the fused adaptive kernels and still counts
// as complete; every other kernel of the source must be there.
TEST(DeclaredKernelNames, OnlyTheKernelsForDoublesAreOptional) {
  // Twelve kernels of the source contain "AdaptBuf_u", so the name test alone is too broad. The
  // count of four and the two names refused below narrow it down.
  int optional = 0;
  for (const std::string& name : declaredKernelNames(KernelSourceRegistry::sources().at("tnr"))) {
    if (optionalKernel(name)) {
      ++optional;
      EXPECT_TRUE(name.find("AdaptBuf_u") != std::string::npos) << name;
    }
  }
  EXPECT_EQ(optional, 4);
  EXPECT_FALSE(optionalKernel("_kernel_tnr_blendAdaptBuf_u16"));
  EXPECT_FALSE(optionalKernel("_kernel_tnr_warpDiffAdaptBuf_u8"));
}

TEST(DeclaredKernelNames, FindsEveryKernelOfTheSourceAndNothingInComments) {
  using Names = std::vector<std::string>;
  // Compares the whole list in source order, so adding, renaming or moving a kernel in the source
  // means changing this list too.
  EXPECT_EQ(declaredKernelNames(KernelSourceRegistry::sources().at("tnr")),
            (Names{"_kernel_tnr_warpBlendDiff_u8",
                   "_kernel_tnr_warpBlendDiff_u16",
                   "_kernel_tnr_diffSum",
                   "_kernel_tnr_resizeSelect",
                   "_kernel_tnr_box9x9",
                   "_kernel_tnr_threshBlend_u8",
                   "_kernel_tnr_threshBlend_u16",
                   "_kernel_tnr_weightBlend_u8",
                   "_kernel_tnr_weightBlend_u16",
                   "_kernel_tnr_warpDiffAdapt_u8",
                   "_kernel_tnr_warpDiffAdapt_u16",
                   "_kernel_tnr_cellMean",
                   "_kernel_tnr_boxAdapt",
                   "_kernel_tnr_boxSelectAdapt",
                   "_kernel_tnr_blendAdapt_u8",
                   "_kernel_tnr_blendAdapt_u16",
                   "_kernel_tnr_warpBlendDiffBuf_u8",
                   "_kernel_tnr_warpBlendDiffBuf_u16",
                   "_kernel_tnr_warpBlendDiffSumBuf_u8",
                   "_kernel_tnr_warpBlendDiffSumBuf_u16",
                   "_kernel_tnr_warpCutBlendBuf_u8",
                   "_kernel_tnr_warpCutBlendBuf_u16",
                   "_kernel_tnr_diffSumBuf_u8",
                   "_kernel_tnr_diffSumBuf_u16",
                   "_kernel_tnr_resizeSelectBuf_u8",
                   "_kernel_tnr_resizeSelectBuf_u16",
                   "_kernel_tnr_box9x9Buf_u8",
                   "_kernel_tnr_box9x9Buf_u16",
                   "_kernel_tnr_threshBlendBuf_u8",
                   "_kernel_tnr_threshBlendBuf_u16",
                   "_kernel_tnr_weightBlendBuf_u8",
                   "_kernel_tnr_weightBlendBuf_u16",
                   "_kernel_tnr_warpDiffAdaptBuf_u8",
                   "_kernel_tnr_warpDiffAdaptBuf_u16",
                   "_kernel_tnr_cellMeanBuf",
                   "_kernel_tnr_boxAdaptBuf_u8",
                   "_kernel_tnr_boxAdaptBuf_u16",
                   "_kernel_tnr_boxSelectAdaptBuf_u8",
                   "_kernel_tnr_boxSelectAdaptBuf_u16",
                   "_kernel_tnr_blendAdaptBuf_u8",
                   "_kernel_tnr_blendAdaptBuf_u16",
                   "_kernel_tnr_warpCellAdaptBuf_u8",
                   "_kernel_tnr_warpCellAdaptBuf_u16",
                   "_kernel_tnr_mapBlendAdaptBuf_u8",
                   "_kernel_tnr_mapBlendAdaptBuf_u16",
                   "_kernel_tnr_finalBlendBuf_u8",
                   "_kernel_tnr_finalBlendBuf_u16"}));
  // Small sources, one rule or more each: both keyword spellings and any white space count,
  // attributes are skipped, comments hide what they hold, and an unclosed comment hides the rest.
  // A longer word such as kernel_count is not the keyword, and a kernel must return void and have
  // a name followed by a parenthesis. A macro whose parameter is the kernel name yields one name
  // per use, so K(int, first) gives first, while NAME outside the macro is taken literally.
  const struct {
    const char* source;
    Names names;
  } cases[] = {
      {"__kernel void a(int x) {}\nkernel\tvoid\nb (void) {}", {"a", "b"}},
      {"// __kernel void gone(int x)\n/* __kernel void gone2(int x) */ __kernel void kept() {}",
       {"kept"}},
      {"__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void sized(__global int* p) {}",
       {"sized"}},
      {"void helper(int k) {} int kernel_count; __kernel void last(", {"last"}},
      {"__kernel int notAKernel(); __kernel void", {}},
      {"/* unterminated comment __kernel void x() {}", {}},
      {"#define K(T, NAME) \\\n __kernel void NAME(__global T* p) {}\nK(int, first)\n"
       "K(float, second)\n#pragma x\n__kernel void NAME() {}",
       {"first", "second", "NAME"}},
  };
  for (const auto& c : cases) EXPECT_EQ(declaredKernelNames(c.source), c.names) << c.source;
}

TEST(DmaLayout, TypesChannelsAndLimits) {
  struct Case {
    int32_t w, h, type, channels;
    bool ok;
    int32_t pixel;
  };
  // The pixel size is the bytes of the type times the channels, so F32 with 3 channels gives 12.
  // Refused are unknown types, channel counts outside 1 to 4 and sides that are not positive. The
  // last case needs 32768 * 16384 * 4 = 2^31 bytes, one more than an int32_t can hold.
  const Case cases[] = {
      {16, 2, U8, 1, true, 1},   {16, 2, U16, 2, true, 4},        {16, 2, F32, 3, true, 12},
      {16, 2, F16, 4, true, 8},  {16, 2, 12, 1, false, 0},        {16, 2, -1, 1, false, 0},
      {16, 2, U8, 0, false, 0},  {16, 2, U8, 5, false, 0},        {0, 2, U8, 1, false, 0},
      {16, -2, U8, 1, false, 0}, {32768, 16384, U8, 4, false, 0},
  };
  for (const Case& c : cases) {
    nerk::DmaLayout layout;
    ASSERT_EQ(nerk::dmaLayout(c.w, c.h, c.type, c.channels, layout), c.ok) << c.type << c.channels;
    // The layout is checked only on success, which also keeps the overflowing case out of the int
    // product below.
    if (c.ok) {
      EXPECT_EQ(layout.pixelSize, c.pixel);
      EXPECT_EQ(layout.size, c.w * c.h * c.pixel);
    }
  }
  cl_channel_order order{};
  ASSERT_TRUE(nerk::dmaChannelOrder(3, order));
  EXPECT_EQ(order, cl_channel_order{CL_RGBA});
  ASSERT_TRUE(nerk::dmaChannelOrder(4, order));
  EXPECT_EQ(order, cl_channel_order{CL_BGRA});
  nerk::DmaTypeInfo info{};
  ASSERT_TRUE(nerk::dmaTypeInfo(SNORM16, info));
  EXPECT_EQ(info.channelType, cl_channel_type{CL_SNORM_INT16});
  // 1001 rounds up to 16 * 64 = 1024. An alignment of 0 leaves the value as it is, and INT32_MAX
  // would round up to 2^31, which does not fit, so the result is -1.
  EXPECT_EQ(nerk::alignUp(1001, 64), 1024);
  EXPECT_EQ(nerk::alignUp(1001, 0), 1001);
  EXPECT_EQ(nerk::alignUp(INT32_MAX, 64), -1);
}

}  // namespace
