/*
 * Drives the denoising library through its life: create, initialise, process frame by frame,
 * uninitialise, destroy. The runner owns the handle and the shared frames passed to the library.
 * start must succeed before process; stopLibrary ends only the library, so frames can still be
 * read after it, while finish also frees them.
 */
#include "tnr_runner.h"

#include <chrono>

#include "tnr_engine_inspect.h"

namespace nerktnr {

// After an explicit finish this second call finds nothing left to do. An error here has nowhere to
// go.
TnrRunner::~TnrRunner() {
  std::string ignored;
  finish(ignored);
}

bool TnrRunner::allocateFrames(const RunnerSettings& s, std::string& err) {
  allocator_ = std::make_unique<nerktool::ShareAllocator>();
  geometry_ = nerktool::ShareGeometry{s.width, s.height, s.wide};
  layout_ = s.layout;
  src_ = nerktool::ShareFrame::create(*allocator_, geometry_, layout_, err);
  if (src_) dst_ = nerktool::ShareFrame::create(*allocator_, geometry_, layout_, err);
  return src_ && dst_;
}

bool TnrRunner::start(const RunnerSettings& s, std::string& err) {
  // Frames from an earlier allocateFrames call are kept, so s should then have the same size and
  // layout.
  if (!src_ && !allocateFrames(s, err)) return false;

  TnrCreateParam create{};
  // An empty path is passed as null, not as an empty string.
  create.configPath = s.configPath.empty() ? nullptr : s.configPath.c_str();
  create.workDir = s.cacheDir.c_str();
  handle_ = nerkTnrCreate(&create);
  // The handle comes back even when the early initialisation failed.
  if (!handle_ || !tnrEngineStarted(handle_)) {
    // handle_ is kept on failure for stopLibrary to destroy; initialised_ is still false, so
    // uninitialising is skipped.
    err = "the library could not start (no OpenCL device or program?)";
    if (!log_.firstError().empty()) err += ": " + log_.firstError();
    return false;
  }
  const TnrInitParam init{s.width, s.height};
  const int32_t rc = nerkTnrInit(handle_, &init);
  if (rc != 0) {
    err = "the library could not initialise " + std::to_string(s.width) + "x" +
          std::to_string(s.height) + " frames (status " + std::to_string(rc) + ")";
    return false;
  }
  initialised_ = true;
  return true;
}

nerktool::ShareFrame* TnrRunner::newFrame(std::string& err) {
  if (!allocator_) {
    err = "the runner is not started";
    return nullptr;
  }
  auto frame = nerktool::ShareFrame::create(*allocator_, geometry_, layout_, err);
  if (!frame) return nullptr;
  // The runner keeps ownership, so the returned pointer is valid only until finish clears more_.
  more_.push_back(std::move(frame));
  return more_.back().get();
}

bool TnrRunner::process(const nerktool::SemiPlanarFrame& in, int32_t frameIndex,
                        nerktool::SemiPlanarFrame& out, double& ms, std::string& err, bool bypass) {
  if (!initialised_) {
    err = "the library is not initialised";
    return false;
  }
  // Copies the input into src_, runs the overload below and copies dst_ out. ms covers only the
  // library call, not these copies.
  if (!src_->store(in, err) || !process(*src_, frameIndex, *dst_, ms, err, bypass)) return false;
  dst_->load(out);
  return true;
}

bool TnrRunner::process(const nerktool::ShareFrame& in, int32_t frameIndex,
                        nerktool::ShareFrame& out, double& ms, std::string& err, bool bypass) {
  if (!initialised_) {
    err = "the library is not initialised";
    return false;
  }
  TnrProcessParam param{};
  param.frameIndex = frameIndex;
  param.bypass = bypass ? 1 : 0;
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t rc = nerkTnrProcess(handle_, &in.image(), &param, out.imagePtr());
  ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (rc != 0) {
    err = "the library failed on frame " + std::to_string(frameIndex) + " (status " +
          std::to_string(rc) + ")";
    return false;
  }
  return true;
}

const TnrFrameReport& TnrRunner::lastFrame() const {
  // Static because it is returned by reference and has to outlive the call.
  static const TnrFrameReport kNone;
  const TnrFrameReport* report = tnrFrameReport(handle_);
  return report != nullptr ? *report : kNone;
}

bool TnrRunner::stopLibrary(std::string& err) {
  bool ok = true;
  if (handle_) {
    if (initialised_) {
      const int32_t rc = nerkTnrUninit(handle_);
      if (rc != 0) {
        err = "the library failed to uninitialise (status " + std::to_string(rc) + ")";
        ok = false;
      }
    }
    // Destroying goes ahead even when uninitialising failed, and err keeps the first failure.
    const int32_t rc = nerkTnrDestroy(handle_);
    if (rc != 0 && ok) {
      err = "the library failed to shut down (status " + std::to_string(rc) + ")";
      ok = false;
    }
    // Clearing both makes a repeated call do nothing and return true, and makes process refuse
    // further frames.
    handle_ = nullptr;
    initialised_ = false;
  }
  return ok;
}

bool TnrRunner::finish(std::string& err) {
  const bool ok = stopLibrary(err);
  // The library has let go of the frames: their buffers can go, then their allocator.
  src_.reset();
  dst_.reset();
  more_.clear();
  allocator_.reset();
  return ok;
}

}  // namespace nerktnr
