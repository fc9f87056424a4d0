// One library handle driven through the public C interface, with a source and a destination
// frame in share buffers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frame.h"
#include "library_log.h"
#include "nerk_tnr.h"
#include "share_frame.h"
#include "tnr_frame_report.h"

namespace nerktnr {

struct RunnerSettings {
  std::string configPath;  // empty: the library's built-in tuning
  std::string cacheDir;
  int width = 0;
  int height = 0;
  bool wide = false;  // 16-bit samples
  nerktool::ShareLayout layout = nerktool::ShareLayout::OneBuffer;
};

class TnrRunner {
 public:
  explicit TnrRunner(LibraryLog& log) : log_(log) {}
  ~TnrRunner();
  TnrRunner(const TnrRunner&) = delete;
  TnrRunner& operator=(const TnrRunner&) = delete;

  // Allocates the source and destination frames of the settings' geometry and layout, so that
  // they (and newFrame()) can be filled before the library starts. false with a reason.
  bool allocateFrames(const RunnerSettings& settings, std::string& err);
  // Creates and initialises the handle, allocating the two frames first unless allocateFrames()
  // has.
  bool start(const RunnerSettings& settings, std::string& err);
  // Denoises one frame; false with a reason when the library returns a non-zero status.
  // ms receives the time spent in nerkTnrProcess. bypass asks the library to copy the frame.
  bool process(const nerktool::SemiPlanarFrame& in, int32_t frameIndex,
               nerktool::SemiPlanarFrame& out, double& ms, std::string& err, bool bypass = false);
  // The same on frames already in share buffers of the run's geometry (the runner's own or
  // from newFrame()): no copy on either side.
  bool process(const nerktool::ShareFrame& in, int32_t frameIndex, nerktool::ShareFrame& out,
               double& ms, std::string& err, bool bypass = false);
  // The source and destination frames made by start().
  nerktool::ShareFrame& source() { return *src_; }
  nerktool::ShareFrame& destination() { return *dst_; }
  // One more share frame of the run's geometry and layout, kept until finish() (after the
  // library has let go of the frames). Null with a reason.
  nerktool::ShareFrame* newFrame(std::string& err);
  // What the library did on the last frame (an empty report when there is no handle).
  const TnrFrameReport& lastFrame() const;
  // The handle while started (null otherwise).
  TnrHandle* handle() const { return handle_; }
  // Uninitialises and destroys the handle, keeping the share frames: what the library wrote
  // into them can still be read (e.g. by a writer thread) while the library shuts down. false
  // when the library reports a failure; a second call does nothing.
  bool stopLibrary(std::string& err);
  // stopLibrary(), then frees the share frames; false when the library reports a failure.
  bool finish(std::string& err);

 private:
  LibraryLog& log_;
  TnrHandle* handle_ = nullptr;
  bool initialised_ = false;
  std::unique_ptr<nerktool::ShareAllocator> allocator_;
  nerktool::ShareGeometry geometry_;
  nerktool::ShareLayout layout_ = nerktool::ShareLayout::OneBuffer;
  std::unique_ptr<nerktool::ShareFrame> src_, dst_;
  std::vector<std::unique_ptr<nerktool::ShareFrame>> more_;
};

}  // namespace nerktnr
