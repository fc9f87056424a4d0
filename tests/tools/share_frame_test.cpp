/*
 * Tests frames whose luma and chroma planes live in shared buffers reached through file
 * descriptors. The parameterised test checks the geometry for each way of placing the planes,
 * sends a pattern through store and load, then reads samples back through a second mapping. The
 * other tests cover page residency, clean-up after a failed allocation, and refused sizes or
 * frames. Each test declares its ShareAllocator before its frames, so the frames are destroyed
 * first, and the live-buffer count shows whether anything was left behind.
 */
#include "share_frame.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "nerk_share_buffer.h"

namespace {

using nerktool::SemiPlanarFrame;
using nerktool::ShareAllocator;
using nerktool::ShareFrame;
using nerktool::ShareGeometry;
using nerktool::ShareLayout;

// One counter runs through luma and then chroma, so a swapped plane or a shifted row shows up as a
// mismatch. The product wraps at 32 bits and its top bits are kept: n = 1 gives 0x9E3779B1, stored
// as 0x9E37 when wide and as 0x9E otherwise.
SemiPlanarFrame pattern(int w, int h, bool wide) {
  SemiPlanarFrame f;
  f.allocate(w, h, wide);
  unsigned n = 1;
  for (auto* plane : {&f.y, &f.uv}) {
    for (auto& s : *plane) s = static_cast<uint16_t>((n++ * 2654435761u) >> (wide ? 16 : 24));
  }
  return f;
}

// Reads a sample through a fresh mapping of the buffer's descriptor, independent of the
// mapping the frame holds.
uint16_t sampleViaFd(int fd, size_t offset, bool wide) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // mmap takes only page-aligned file offsets. With 4096-byte pages, offset 5500 maps from 4096
  // and the sample is read 1404 bytes in.
  const size_t base = offset / page * page;
  // Two pages, because a two-byte sample at the end of the first page could run into the next.
  void* m = mmap(nullptr, page * 2, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(base));
  EXPECT_NE(m, MAP_FAILED) << std::strerror(errno);
  // EXPECT_NE does not leave the function, so this keeps the failed mapping from being read.
  if (m == MAP_FAILED) return 0;
  const auto* p = static_cast<const uint8_t*>(m) + (offset - base);
  // Built from single bytes, low byte first, so the read needs no alignment.
  const uint16_t v = wide ? static_cast<uint16_t>(p[0] | p[1] << 8) : p[0];
  munmap(m, page * 2);
  return v;
}

// One way of placing the planes, with the alignments asked for: strideAlign is in bytes, as
// pitch() is, and scanlineAlign is in rows.
struct LayoutCase {
  ShareLayout layout;
  bool wide;
  int strideAlign;
  int scanlineAlign;
};

class ShareFrameLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ShareFrameLayouts, DescribesItsBuffersAsACameraWould) {
  const LayoutCase c = GetParam();
  ShareAllocator alloc;
  ASSERT_NE(alloc.handle(), nullptr);
  std::string err;
  // Chosen so that alignment has to pad: 140 bytes per wide row must grow to at least 192 for an
  // alignment of 64, and 38 rows to at least 64 for one of 32.
  const int w = 70, h = 38;
  {
    auto frame =
        ShareFrame::create(alloc, {w, h, c.wide, c.strideAlign, c.scanlineAlign}, c.layout, err);
    ASSERT_TRUE(frame) << err;
    const TnrImage& im = frame->image();
    EXPECT_EQ(im.width, w);
    EXPECT_EQ(im.height, h);
    EXPECT_EQ(im.format == NERK_TNR_FORMAT_16BIT, c.wide);
    // Descriptor 0 has to stay unused, since a zero fdUV marks chroma that shares the luma buffer.
    EXPECT_GE(im.fdY, 1);
    const int bps = c.wide ? 2 : 1;
    EXPECT_EQ(frame->pitch() % c.strideAlign, 0);
    EXPECT_GE(frame->pitch(), w * bps);
    EXPECT_EQ(im.rowsY % c.scanlineAlign, 0);
    EXPECT_GE(im.rowsY, h);
    EXPECT_GE(im.rowsUV, h / 2);
    // The library derives the pitch from size and rows.
    EXPECT_EQ(im.sizeY / std::max(im.rowsY, im.height), frame->pitch());
    // Both divisions round down, so padding after the last row is harmless only while it is
    // smaller than the row count. With 38 rows of 140 bytes, sizes 5320 to 5357 give 140, but 5358
    // gives 141.
    EXPECT_EQ(im.sizeUV / std::max(im.rowsUV, im.height / 2), frame->pitch());
    switch (c.layout) {
      case ShareLayout::OneBuffer:
        EXPECT_EQ(im.fdUV, 0);
        break;
      case ShareLayout::OneBufferSameFd:
        EXPECT_EQ(im.fdUV, im.fdY);
        break;
      case ShareLayout::TwoBuffers:
        EXPECT_GE(im.fdUV, 1);
        EXPECT_NE(im.fdUV, im.fdY);
        break;
    }
    if (c.layout != ShareLayout::TwoBuffers) {
      EXPECT_EQ(static_cast<uint8_t*>(im.planeUV), static_cast<uint8_t*>(im.planeY) + im.sizeY);
      // Padded so that the chroma offset suits any device's sub-buffers.
      EXPECT_EQ(im.sizeY % nerktool::kChromaOffsetAlign, 0) << im.sizeY;
    }
    EXPECT_EQ(nerkShareBufLiveCount(alloc.handle()), c.layout == ShareLayout::TwoBuffers ? 2 : 1);

    const auto in = pattern(w, h, c.wide);
    ASSERT_TRUE(frame->store(in, err)) << err;
    SemiPlanarFrame out;
    frame->load(out);
    EXPECT_EQ(out.y, in.y);
    EXPECT_EQ(out.uv, in.uv);

    // The samples are in the shared memory behind the descriptors, where the GPU reads them.
    const size_t pitch = static_cast<size_t>(frame->pitch());
    // The last visible sample depends on the pitch and on every row before it. For a pitch of 140
    // and two-byte samples it is 37 * 140 + 69 * 2 = 5318.
    const size_t lastY = (h - 1) * pitch + (w - 1) * bps;
    EXPECT_EQ(sampleViaFd(im.fdY, lastY, c.wide), in.y.back());
    // With OneBuffer fdUV is 0, so the luma descriptor is used and the chroma offset starts at
    // sizeY.
    const int fdUV = c.layout == ShareLayout::TwoBuffers ? im.fdUV : im.fdY;
    const size_t uvBase = c.layout == ShareLayout::TwoBuffers ? 0 : static_cast<size_t>(im.sizeY);
    // A chroma row holds w interleaved samples, as wide as a luma row, but there are only h / 2
    // rows.
    const size_t lastUV = uvBase + (h / 2 - 1) * pitch + (w - 1) * bps;
    EXPECT_EQ(sampleViaFd(fdUV, lastUV, c.wide), in.uv.back());
  }
  // The frame went out of scope with the block above, so its buffers must be gone while the
  // allocator is still alive.
  EXPECT_EQ(nerkShareBufLiveCount(alloc.handle()), 0);
}

// The alignment of 3 covers one that is not a power of two: 70 bytes must become at least 72.
INSTANTIATE_TEST_SUITE_P(Layouts, ShareFrameLayouts,
                         ::testing::Values(LayoutCase{ShareLayout::OneBuffer, true, 1, 1},
                                           LayoutCase{ShareLayout::OneBufferSameFd, true, 64, 32},
                                           LayoutCase{ShareLayout::TwoBuffers, true, 1, 1},
                                           LayoutCase{ShareLayout::TwoBuffers, false, 128, 16},
                                           LayoutCase{ShareLayout::OneBuffer, false, 3, 1}));

// Pages of [addr, addr + bytes) that are in memory.
size_t residentPages(const void* addr, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // mincore fills one byte per page, so the count rounds up: 5000 bytes need two entries for
  // 4096-byte pages. The address itself must be page-aligned.
  std::vector<unsigned char> in((bytes + page - 1) / page);
  EXPECT_EQ(mincore(const_cast<void*>(addr), bytes, in.data()), 0) << std::strerror(errno);
  size_t n = 0;
  // Only the lowest bit tells residency; the other bits are not defined for use.
  for (unsigned char c : in) n += c & 1u;
  return n;
}

TEST(ShareFrame, FaultInTakesEveryPageOfItsBuffers) {
  ShareAllocator alloc;
  std::string err;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (ShareLayout layout : {ShareLayout::OneBuffer, ShareLayout::TwoBuffers}) {
    auto frame = ShareFrame::create(alloc, {1920, 1080, true, 1, 1}, layout, err);
    ASSERT_TRUE(frame) << err;
    const TnrImage& im = frame->image();
    const bool two = layout == ShareLayout::TwoBuffers;
    // In one buffer chroma follows luma, so a single range from planeY covers both and no query
    // has to start at a chroma address inside a page.
    const size_t sizeY = two ? static_cast<size_t>(im.sizeY) : im.sizeY + im.sizeUV;
    const size_t pagesY = (sizeY + page - 1) / page;
    const size_t pagesUV = two ? (im.sizeUV + page - 1) / page : 0;
    // New buffers take their pages as they are first written.
    EXPECT_LT(residentPages(im.planeY, sizeY) + (two ? residentPages(im.planeUV, im.sizeUV) : 0),
              (pagesY + pagesUV) / 2);
    frame->faultIn();
    EXPECT_EQ(residentPages(im.planeY, sizeY), pagesY);
    if (two) {
      EXPECT_EQ(residentPages(im.planeUV, im.sizeUV), pagesUV);
    }
    // Still a working frame.
    const auto in = pattern(1920, 1080, true);
    ASSERT_TRUE(frame->store(in, err)) << err;
    SemiPlanarFrame out;
    frame->load(out);
    EXPECT_EQ(out.y, in.y);
  }
}

TEST(ShareFrame, FailedAllocationReleasesWhatWasTaken) {
  ShareAllocator alloc;
  std::string err;
  int code = 0;
  nerkShareBufFailAfter(1);  // the luma buffer succeeds, the chroma one fails
  auto frame = ShareFrame::create(alloc, {16, 8, true}, ShareLayout::TwoBuffers, err, &code);
  // Reset straight after the create call, so that the forced failure does not carry over to later
  // allocations.
  nerkShareBufFailAfter(-1);
  EXPECT_FALSE(frame);
  EXPECT_EQ(code, -ENOMEM);
  EXPECT_NE(err.find("allocation"), std::string::npos) << err;
  // The luma buffer had been allocated before the chroma one failed; create must have given it
  // back.
  EXPECT_EQ(nerkShareBufLiveCount(alloc.handle()), 0);
}

TEST(ShareFrame, RefusesOddSizesAndMismatchedFrames) {
  ShareAllocator alloc;
  std::string err;
  EXPECT_FALSE(ShareFrame::create(alloc, {15, 8, true}, ShareLayout::OneBuffer, err));
  EXPECT_FALSE(ShareFrame::create(alloc, {16, 7, true}, ShareLayout::OneBuffer, err));
  // err holds the message of the latest refusal, here the one for the odd height.
  EXPECT_NE(err.find("unsupported geometry"), std::string::npos) << err;
  auto frame = ShareFrame::create(alloc, {16, 8, true}, ShareLayout::OneBuffer, err);
  ASSERT_TRUE(frame) << err;
  // Right size but wrong sample width; the next call has the right width but two rows too many.
  EXPECT_FALSE(frame->store(pattern(16, 8, false), err));
  EXPECT_FALSE(frame->store(pattern(16, 10, true), err));
  EXPECT_NE(err.find("share frame is 16x8 16-bit"), std::string::npos) << err;
}

}  // namespace
