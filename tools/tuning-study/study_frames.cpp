/*
 * Creates a source and a destination frame per sample width from one share allocator, and releases
 * them before that allocator.
 */
#include "study_frames.h"

namespace tunestudy {

StudyFrames::~StudyFrames() {
  // The frames go back to the allocation handle before it closes.
  for (int i = 0; i < 2; ++i) {
    src_[i].reset();
    dst_[i].reset();
  }
  allocator_.reset();
}

bool StudyFrames::ensure(int width, int height, std::string& err) {
  if (allocator_) return true;
  allocator_ = std::make_unique<nerktool::ShareAllocator>();
  if (!allocator_->handle()) {
    err = "the share-buffer service gave no allocation handle";
    // Dropped so that the early return above does not take an allocator without a handle for a
    // finished setup.
    allocator_.reset();
    return false;
  }
  for (int wide = 0; wide < 2; ++wide) {
    const nerktool::ShareGeometry g{width, height, wide == 1};
    src_[wide] =
        nerktool::ShareFrame::create(*allocator_, g, nerktool::ShareLayout::TwoBuffers, err);
    // The destination is tried only after the source succeeded, so err keeps the reason of the
    // first failure.
    if (src_[wide]) {
      dst_[wide] =
          nerktool::ShareFrame::create(*allocator_, g, nerktool::ShareLayout::TwoBuffers, err);
    }
    if (!src_[wide] || !dst_[wide]) return false;
  }
  return true;
}

}  // namespace tunestudy
