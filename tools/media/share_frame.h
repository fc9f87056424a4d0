// Frames in share buffers of the platform share-buffer service, described by a TnrImage the
// way a camera pipeline hands them to the library.
#pragma once

#include <memory>
#include <string>

#include "frame.h"
#include "nerk_tnr.h"

namespace nerktool {

// Owns one allocation handle of the share-buffer service. Frames made from it must be gone
// before it is destroyed.
class ShareAllocator {
 public:
  ShareAllocator();
  ~ShareAllocator();
  ShareAllocator(const ShareAllocator&) = delete;
  ShareAllocator& operator=(const ShareAllocator&) = delete;

  // Null when the service gave no handle.
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

enum class ShareLayout {
  OneBuffer,        // both planes in one buffer, fdUV = 0
  OneBufferSameFd,  // both planes in one buffer, fdUV = fdY
  TwoBuffers,       // a buffer per plane
};

// The one-buffer layouts add luma rows until the chroma plane's offset (sizeY) is a multiple of
// this many bytes, so that the library can wrap the chroma as a sub-buffer of the frame's buffer:
// 1024 bits, the smallest base-address alignment an OpenCL full-profile device may report.
constexpr int kChromaOffsetAlign = 128;

struct ShareGeometry {
  int width = 0;   // even
  int height = 0;  // even
  bool wide = false;
  int strideAlign = 1;    // row pitch in bytes rounded up to a multiple of this
  int scanlineAlign = 1;  // luma allocation rows rounded up to a multiple of this; the chroma
                          // rows to half of it
};

// A frame in share buffers; releases them on destruction. The TnrImage's chroma plane starts
// sizeY bytes after the luma one in the one-buffer layouts.
class ShareFrame {
 public:
  // Null on failure with a one-line reason; *code (when given) receives the service's status.
  static std::unique_ptr<ShareFrame> create(ShareAllocator& allocator,
                                            const ShareGeometry& geometry, ShareLayout layout,
                                            std::string& err, int* code = nullptr);
  ~ShareFrame();
  ShareFrame(const ShareFrame&) = delete;
  ShareFrame& operator=(const ShareFrame&) = delete;

  const TnrImage& image() const { return image_; }
  TnrImage* imagePtr() { return &image_; }  // for the destination argument
  int pitch() const { return pitch_; }      // bytes per row, both planes
  ShareLayout layout() const { return layout_; }

  // Copies a frame of the same size and sample width in (store) or out (load, which sizes the
  // frame), inside CPU access windows.
  bool store(const SemiPlanarFrame& frame, std::string& err);
  void load(SemiPlanarFrame& frame) const;

  // The planes' rows, for reading and writing them in place inside a CpuAccess window.
  SemiPlanarRows rows() const;

  // Writes a zero into every page of the frame's buffers, inside a CPU access window, so that
  // the pages are taken (and zero-filled by the system) here rather than at the first frame
  // written into them: the contents are lost. For a frame that is about to be written whole.
  void faultIn();

  // A CPU access window over the frame's buffers, for as long as it lives.
  class CpuAccess {
   public:
    explicit CpuAccess(const ShareFrame& frame) : frame_(frame) { frame_.syncStart(); }
    ~CpuAccess() { frame_.syncEnd(); }
    CpuAccess(const CpuAccess&) = delete;
    CpuAccess& operator=(const CpuAccess&) = delete;

   private:
    const ShareFrame& frame_;
  };

 private:
  ShareFrame(ShareAllocator& allocator, const ShareGeometry& geometry, ShareLayout layout);
  bool matches(const SemiPlanarFrame& frame, std::string& err) const;
  void syncStart() const;
  void syncEnd() const;

  ShareAllocator& allocator_;
  ShareGeometry geometry_;
  ShareLayout layout_;
  TnrImage image_{};
  int pitch_ = 0;
  // Service-side descriptors and addresses, as allocated (image_ may say fdUV = 0).
  int fd_[2] = {-1, -1};
  void* addr_[2] = {nullptr, nullptr};
  size_t size_[2] = {0, 0};
};

}  // namespace nerktool
