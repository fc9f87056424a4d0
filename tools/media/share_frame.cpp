/*
 * Places the luma and chroma planes of a frame in share buffers and describes them in a TnrImage.
 * Validation, padding and allocation all happen in create(); afterwards store() and load() copy
 * samples through the described plane addresses, between a sync start and a sync end. The layouts
 * differ only in create(), since later steps go by those addresses and skip descriptors that were
 * not allocated. The allocator's handle is needed again for syncing and release, so it must
 * outlive the frames.
 */
#include "share_frame.h"

#include <unistd.h>

#include <cstring>

#include "nerk_share_buffer.h"

namespace nerktool {
namespace {

// Passed to both the start and the end call, so the two name the same access.
constexpr int kCpuReadWrite = 3;

int alignUp(int value, int align) {
  // Rounds 1082 up to 1088 for an alignment of 64. An alignment of 0 or 1 returns the value
  // unchanged, which also avoids a division by zero.
  return align <= 1 ? value : (value + align - 1) / align * align;
}

// The source rows are packed with width samples each, while the destination rows lie pitch bytes
// apart; the padding after each row is left untouched. A chroma row also has width samples, as
// width / 2 pairs.
template <typename T>
void copyRowsIn(uint8_t* base, int pitch, const std::vector<uint16_t>& src, int width, int rows) {
  for (int r = 0; r < rows; ++r) {
    T* row = reinterpret_cast<T*>(base + static_cast<size_t>(r) * pitch);
    const uint16_t* s = src.data() + static_cast<size_t>(r) * width;
    for (int x = 0; x < width; ++x) row[x] = static_cast<T>(s[x]);
  }
}

// The reverse of copyRowsIn(): padding is skipped, so dst ends up packed and must already hold
// width * rows samples.
template <typename T>
void copyRowsOut(const uint8_t* base, int pitch, std::vector<uint16_t>& dst, int width, int rows) {
  for (int r = 0; r < rows; ++r) {
    const T* row = reinterpret_cast<const T*>(base + static_cast<size_t>(r) * pitch);
    uint16_t* d = dst.data() + static_cast<size_t>(r) * width;
    for (int x = 0; x < width; ++x) d[x] = row[x];
  }
}

}  // namespace

ShareAllocator::ShareAllocator() : handle_(nerkCreateShareBufAllocHandler()) {}

ShareAllocator::~ShareAllocator() {
  if (handle_) nerkReleaseShareBufAllocHandler(&handle_);
}

ShareFrame::ShareFrame(ShareAllocator& allocator, const ShareGeometry& geometry, ShareLayout layout)
    : allocator_(allocator), geometry_(geometry), layout_(layout) {}

ShareFrame::~ShareFrame() {
  // The service takes the address of the handle, so it is given a local copy and the allocator's
  // own pointer stays out of its reach.
  void* handle = allocator_.handle();
  for (int i = 0; i < 2; ++i) {
    // A descriptor of -1 was never allocated, which lets this run on a frame that create() gave up
    // halfway.
    if (fd_[i] >= 0) nerkShareBufRelease(&handle, &fd_[i], &addr_[i]);
  }
}

std::unique_ptr<ShareFrame> ShareFrame::create(ShareAllocator& allocator,
                                               const ShareGeometry& geometry, ShareLayout layout,
                                               std::string& err, int* code) {
  // Cleared first, so a failure before the allocation step reports 0 and a nonzero value comes
  // from the service.
  if (code) *code = 0;
  const ShareGeometry& g = geometry;
  // These limits also keep the int arithmetic on pitch and rows below from overflowing.
  if (g.width < 2 || g.height < 2 || g.width % 2 != 0 || g.height % 2 != 0 || g.width > 16384 ||
      g.height > 16384 || g.strideAlign < 1 || g.strideAlign > 4096 || g.scanlineAlign < 1 ||
      g.scanlineAlign > 4096) {
    err = "share frame: unsupported geometry " + std::to_string(g.width) + "x" +
          std::to_string(g.height);
    return nullptr;
  }
  if (!allocator.handle()) {
    err = "share frame: the share-buffer service gave no allocation handle";
    return nullptr;
  }
  // Owned from before the first allocation, so that every early return below runs the destructor.
  std::unique_ptr<ShareFrame> frame(new ShareFrame(allocator, geometry, layout));
  const int bps = g.wide ? 2 : 1;
  // A whole number of samples per row, so 16-bit rows stay 2-byte aligned.
  const int pitch = alignUp(alignUp(g.width * bps, g.strideAlign), bps);
  const bool two = layout == ShareLayout::TwoBuffers;
  int rowsY = alignUp(g.height, g.scanlineAlign);
  // With a pitch of 1000, 100 rows and an alignment of 1, this stops at 112 rows, where 112000 is
  // a multiple of 128. It ends within 127 steps because rowsY starts as a multiple of
  // scanlineAlign.
  while (!two && static_cast<int64_t>(pitch) * rowsY % kChromaOffsetAlign != 0)
    rowsY += g.scanlineAlign;
  // A scanlineAlign of 1 halves to 0 here, which alignUp() treats as no alignment.
  const int rowsUV = alignUp(g.height / 2, g.scanlineAlign / 2);
  const int64_t sizeY = static_cast<int64_t>(pitch) * rowsY;
  const int64_t sizeUV = static_cast<int64_t>(pitch) * rowsUV;
  // The TnrImage holds the plane sizes as 32-bit signed values, so a larger sum is refused before
  // the casts below.
  if (sizeY + sizeUV > INT32_MAX) {
    err = "share frame: planes larger than 2 GiB";
    return nullptr;
  }

  void* handle = allocator.handle();
  const uint64_t sizes[2] = {static_cast<uint64_t>(two ? sizeY : sizeY + sizeUV),
                             static_cast<uint64_t>(sizeUV)};
  for (int i = 0; i < (two ? 2 : 1); ++i) {
    const int rc = nerkShareBufAlloc(&handle, sizes[i], &frame->fd_[i], &frame->addr_[i]);
    // This is the length faultIn() walks. In the one-buffer layouts the second entry stays 0, so
    // the chroma is covered through the first.
    frame->size_[i] = rc == 0 ? static_cast<size_t>(sizes[i]) : 0;
    if (rc != 0) {
      if (code) *code = rc;
      err = "share frame: share-buffer allocation of " + std::to_string(sizes[i]) +
            " bytes failed (" + std::to_string(rc) + ")";
      return nullptr;  // the destructor releases what was allocated
    }
  }

  TnrImage& im = frame->image_;
  im.format = g.wide ? NERK_TNR_FORMAT_16BIT : 0;
  im.width = g.width;
  im.height = g.height;
  im.planeY = frame->addr_[0];
  im.planeUV = two ? frame->addr_[1] : static_cast<uint8_t*>(frame->addr_[0]) + sizeY;
  im.rowsY = rowsY;
  im.rowsUV = rowsUV;
  im.sizeY = static_cast<int32_t>(sizeY);
  im.sizeUV = static_cast<int32_t>(sizeUV);
  im.fdY = frame->fd_[0];
  // Only the description differs between the one-buffer layouts. fd_[1] stays -1 in both, so the
  // shared buffer is synced and released once.
  im.fdUV = two ? frame->fd_[1] : layout == ShareLayout::OneBufferSameFd ? frame->fd_[0] : 0;
  frame->pitch_ = pitch;
  return frame;
}

bool ShareFrame::matches(const SemiPlanarFrame& frame, std::string& err) const {
  if (frame.width != geometry_.width || frame.height != geometry_.height ||
      frame.wide != geometry_.wide) {
    err = "share frame is " + std::to_string(geometry_.width) + "x" +
          std::to_string(geometry_.height) + (geometry_.wide ? " 16" : " 8") + "-bit, the frame " +
          std::to_string(frame.width) + "x" + std::to_string(frame.height) +
          (frame.wide ? " 16" : " 8") + "-bit";
    return false;
  }
  return true;
}

void ShareFrame::syncStart() const {
  // Goes by fd_ and not by the image, whose fdUV may repeat fdY or be 0.
  for (int fd : fd_) {
    if (fd >= 0) nerkShareBufCPUSyncStart(allocator_.handle(), fd, kCpuReadWrite, 0, 0);
  }
}

void ShareFrame::syncEnd() const {
  for (int fd : fd_) {
    if (fd >= 0) nerkShareBufCPUSyncEnd(allocator_.handle(), fd, kCpuReadWrite, 0, 0);
  }
}

// Opens no access window itself; the pointers are good only while this frame lives.
SemiPlanarRows ShareFrame::rows() const {
  SemiPlanarRows r;
  r.y = static_cast<uint8_t*>(image_.planeY);
  r.uv = static_cast<uint8_t*>(image_.planeUV);
  r.pitch = pitch_;
  r.width = geometry_.width;
  r.height = geometry_.height;
  r.wide = geometry_.wide;
  return r;
}

void ShareFrame::faultIn() {
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t step = page > 0 ? static_cast<size_t>(page) : 4096;
  // Lives until the function returns, so the window closes after the last write.
  const CpuAccess access(*this);
  for (int i = 0; i < 2; ++i) {
    // Volatile keeps the compiler from dropping or merging these writes.
    auto* bytes = static_cast<volatile uint8_t*>(addr_[i]);
    for (size_t at = 0; at < size_[i]; at += step) bytes[at] = 0;
    // The buffer need not start on a page boundary. With 4096-byte pages, 5000 bytes starting 4000
    // into a page are touched at 0 and 4096, which misses the third page; the last byte reaches
    // it.
    if (size_[i] > 0) bytes[size_[i] - 1] = 0;
  }
}

bool ShareFrame::store(const SemiPlanarFrame& frame, std::string& err) {
  if (!matches(frame, err)) return false;
  const size_t luma = static_cast<size_t>(frame.width) * frame.height;
  // The copies trust the stated size, so vectors of another length are refused before the window
  // opens.
  if (frame.y.size() != luma || frame.uv.size() != luma / 2) {
    err = "semi-planar frame planes do not match its size";
    return false;
  }
  // There is no return between here and syncEnd(), so the pair stays balanced.
  syncStart();
  auto* y = static_cast<uint8_t*>(image_.planeY);
  auto* uv = static_cast<uint8_t*>(image_.planeUV);
  if (frame.wide) {
    copyRowsIn<uint16_t>(y, pitch_, frame.y, frame.width, frame.height);
    copyRowsIn<uint16_t>(uv, pitch_, frame.uv, frame.width, frame.height / 2);
  } else {
    copyRowsIn<uint8_t>(y, pitch_, frame.y, frame.width, frame.height);
    copyRowsIn<uint8_t>(uv, pitch_, frame.uv, frame.width, frame.height / 2);
  }
  syncEnd();
  return true;
}

void ShareFrame::load(SemiPlanarFrame& frame) const {
  // Allocating before the window opens means that an allocation that throws cannot leave it open.
  frame.allocate(geometry_.width, geometry_.height, geometry_.wide);
  syncStart();
  const auto* y = static_cast<const uint8_t*>(image_.planeY);
  const auto* uv = static_cast<const uint8_t*>(image_.planeUV);
  if (frame.wide) {
    copyRowsOut<uint16_t>(y, pitch_, frame.y, frame.width, frame.height);
    copyRowsOut<uint16_t>(uv, pitch_, frame.uv, frame.width, frame.height / 2);
  } else {
    copyRowsOut<uint8_t>(y, pitch_, frame.y, frame.width, frame.height);
    copyRowsOut<uint8_t>(uv, pitch_, frame.uv, frame.width, frame.height / 2);
  }
  syncEnd();
}

}  // namespace nerktool
