// Helper process for the cache recovery tests: one handle over the tuning file and work directory
// named on the command line, a short temporal sequence of 16-bit frames in share buffers through
// the public interface, and one line per step. The program binaries are obtained once per
// process, hence a process per start.
// Usage: frames_probe <tuning.xml> <work dir>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "nerk_share_buffer.h"
#include "nerk_tnr.h"

namespace {

constexpr int32_t kWidth = 192;
constexpr int32_t kHeight = 128;
constexpr int32_t kFrames = 5;
constexpr int32_t kSizeY = kWidth * kHeight * 2;
constexpr int32_t kSizeUV = kWidth * (kHeight / 2) * 2;

struct Frame {
  int fd[2] = {-1, -1};
  void* addr[2] = {nullptr, nullptr};
  TnrImage img{};
};

bool allocFrame(void** pool, Frame& f) {
  const int32_t sizes[2] = {kSizeY, kSizeUV};
  for (int i = 0; i < 2; ++i) {
    if (nerkShareBufAlloc(pool, static_cast<uint64_t>(sizes[i]), &f.fd[i], &f.addr[i]) != 0) {
      return false;
    }
  }
  f.img.format = NERK_TNR_FORMAT_16BIT;
  f.img.width = kWidth;
  f.img.height = kHeight;
  f.img.planeY = f.addr[0];
  f.img.planeUV = f.addr[1];
  f.img.rowsY = kHeight;
  f.img.rowsUV = kHeight / 2;
  f.img.sizeY = kSizeY;
  f.img.sizeUV = kSizeUV;
  f.img.fdY = f.fd[0];
  f.img.fdUV = f.fd[1];
  return true;
}

// A gradient that drifts one sample per frame, with a fixed pseudo-random grain of 10-bit samples.
void fillFrame(Frame& f, int32_t index) {
  auto* y = static_cast<uint16_t*>(f.addr[0]);
  uint32_t state = 12345u + static_cast<uint32_t>(index) * 7919u;
  for (int32_t row = 0; row < kHeight; ++row) {
    for (int32_t col = 0; col < kWidth; ++col) {
      state = state * 1664525u + 1013904223u;
      int32_t grain = static_cast<int32_t>(state >> 28) - 8;
      y[row * kWidth + col] = static_cast<uint16_t>(200 + 8 * (col + index) + 4 * row + grain);
    }
  }
  std::memset(f.addr[1], 0x80, kSizeUV);
}

uint64_t fnv1a(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

bool allZero(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: frames_probe <tuning.xml> <work dir>\n");
    return 2;
  }
  // Whole lines, so that the library's log on standard error cannot split one.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TnrCreateParam cp{argv[1], argv[2]};
  TnrHandle* h = nerkTnrCreate(&cp);
  if (h == nullptr) {
    std::printf("RESULT create=null\n");
    return 1;
  }
  TnrInitParam ip{kWidth, kHeight};
  std::printf("RESULT init=%d\n", nerkTnrInit(h, &ip));

  void* pool = nerkCreateShareBufAllocHandler();
  Frame src, dst;
  if (!allocFrame(&pool, src) || !allocFrame(&pool, dst)) {
    std::printf("RESULT share buffers failed\n");
    return 1;
  }
  for (int32_t i = 1; i <= kFrames; ++i) {
    fillFrame(src, i);
    std::memset(dst.addr[0], 0, kSizeY);
    TnrProcessParam pp{};
    pp.frameIndex = i;
    int32_t ret = nerkTnrProcess(h, &src.img, &pp, &dst.img);
    std::printf("RESULT frame=%d ret=%d zero=%d luma=%016" PRIx64 "\n", i, ret,
                allZero(dst.addr[0], kSizeY) ? 1 : 0, fnv1a(dst.addr[0], kSizeY));
  }
  std::printf("RESULT uninit=%d\n", nerkTnrUninit(h));
  std::printf("RESULT destroy=%d\n", nerkTnrDestroy(h));
  for (Frame* f : std::initializer_list<Frame*>{&src, &dst}) {
    for (int i = 0; i < 2; ++i) nerkShareBufRelease(&pool, &f->fd[i], &f->addr[i]);
  }
  nerkReleaseShareBufAllocHandler(&pool);
  std::fflush(stdout);
  return 0;
}
