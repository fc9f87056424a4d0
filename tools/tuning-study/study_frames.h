// The share-buffer frames a study hands to the library: a source and a destination for 8-bit
// and for 16-bit samples, from one allocation handle.
#pragma once

#include <memory>
#include <string>

#include "share_frame.h"

namespace tunestudy {

class StudyFrames {
 public:
  StudyFrames() = default;
  ~StudyFrames();
  StudyFrames(const StudyFrames&) = delete;
  StudyFrames& operator=(const StudyFrames&) = delete;

  // Allocates the four frames on the first call; false with a reason.
  bool ensure(int width, int height, std::string& err);
  nerktool::ShareFrame& source(bool wide) { return *src_[wide ? 1 : 0]; }
  nerktool::ShareFrame& destination(bool wide) { return *dst_[wide ? 1 : 0]; }

 private:
  std::unique_ptr<nerktool::ShareAllocator> allocator_;
  std::unique_ptr<nerktool::ShareFrame> src_[2], dst_[2];  // [0] 8-bit, [1] 16-bit
};

}  // namespace tunestudy
