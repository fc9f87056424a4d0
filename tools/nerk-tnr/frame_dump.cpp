/*
 * Turns what the engine holds for one frame into 8-bit PNG pictures and logs the fitted global
 * motion as text. dumpFramePictures writes the result's luma first, then takes a view of the
 * engine's planes and lets the frame report decide which further pictures follow, returning at the
 * first stage the frame did not reach. It reads the engine's current planes, so the handle must
 * still hold the frame that the report describes. MotionDump is separate: it keeps one text file
 * open across frames and shares nothing with the pictures but the report.
 */
#include "frame_dump.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "dma_types.h"
#include "flow_color.h"
#include "image_io.h"
#include "tnr_engine_inspect.h"

namespace nerktnr {
namespace {

// width x height of a normalised U8 or U16 plane as 8-bit grey.
nerktool::Gray8 toGray(const TnrPlaneView& p, int width, int height) {
  // Rows are found through rowPitch, which may exceed the visible width, while the grey picture is
  // packed without padding. The caller must keep width and height within the plane.
  nerktool::Gray8 g;
  g.width = width;
  g.height = height;
  g.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = p.data + static_cast<size_t>(y) * p.rowPitch;
    for (int x = 0; x < width; ++x) {
      uint8_t v;
      if (p.dataType == U16 || p.dataType == UNORM16) {
        uint16_t s;
        std::memcpy(&s, row + 2 * x, 2);
        // Rescales 0..65535 to 0..255 with rounding: half the divisor is added before the
        // division. 32768 gives 8388607 / 65535 = 128, and 65535 gives 255. The largest sum,
        // 16744192, fits in 32 bits.
        v = static_cast<uint8_t>((s * 255u + 32767u) / 65535u);
      } else {
        v = row[x];
      }
      g.pixels[static_cast<size_t>(y) * width + x] = v;
    }
  }
  return g;
}

// The frame count plane as grey: count / cap on the 8-bit scale, the cap and above white.
nerktool::Gray8 countToGray(const TnrPlaneView& p, int width, int height, float scale, float cap) {
  nerktool::Gray8 g;
  g.width = width;
  g.height = height;
  g.pixels.resize(static_cast<size_t>(width) * height);
  // A sample s stands for the count s / 65535 * scale, so this factor takes it straight to a
  // fraction of the cap. With scale 5 and cap 5, the sample 13107 is count 1, level 0.2 and grey
  // 51. A cap of zero or less gives a black picture instead of a division by zero.
  const double perSample = cap > 0 ? static_cast<double>(scale) / 65535.0 / cap : 0.0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = p.data + static_cast<size_t>(y) * p.rowPitch;
    for (int x = 0; x < width; ++x) {
      uint16_t s;
      std::memcpy(&s, row + 2 * x, 2);
      const double level = std::min(1.0, s * perSample);
      g.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::lround(level * 255));
    }
  }
  return g;
}

// Copies a float plane into a packed array, dropping the row padding, because flowToRgb is given a
// width and a height but no pitch.
std::vector<float> floats(const TnrPlaneView& p) {
  std::vector<float> out(static_cast<size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y) {
    std::memcpy(&out[static_cast<size_t>(y) * p.width],
                p.data + static_cast<size_t>(y) * p.rowPitch,
                sizeof(float) * static_cast<size_t>(p.width));
  }
  return out;
}

}  // namespace

bool dumpFramePictures(const std::string& dir, int frame, TnrHandle* handle,
                       const TnrFrameReport& report, const nerktool::SemiPlanarFrame& result,
                       std::vector<std::string>& written, std::string& err) {
  written.clear();
  const std::string stem = "frame" + std::to_string(frame) + "_";
  // The name is recorded before the write, so after a failure the last entry of written is the
  // file that failed.
  auto save = [&](const std::string& what, const nerktool::Gray8& g) {
    written.push_back(stem + what + ".png");
    return nerktool::writePngGray8(dir + "/" + written.back(), g, err);
  };
  nerktool::Gray8 luma;
  luma.width = result.width;
  luma.height = result.height;
  luma.pixels.resize(result.y.size());
  for (size_t i = 0; i < result.y.size(); ++i) {
    // Wide samples keep their upper byte, without rounding: 0x80FF becomes 0x80.
    luma.pixels[i] = static_cast<uint8_t>(result.wide ? result.y[i] >> 8 : result.y[i]);
  }
  if (!save("dst_luma", luma)) return false;
  // A bypassed frame ends here, before the engine is asked for planes.
  if (report.path == TnrFramePath::Bypass) return true;

  TnrEngineView view;
  if (!tnrInspectEngine(handle, view)) {
    err = "the engine's planes cannot be read";
    return false;
  }
  // A null count plane is skipped and is no error. The smaller of the two sizes keeps the picture
  // to the frame's part and the reads inside the plane.
  if (view.count.data != nullptr &&
      !save("count", countToGray(view.count, std::min(view.width, view.count.width),
                                 std::min(view.height, view.count.height), view.countScale,
                                 view.countMax))) {
    return false;
  }
  if (!report.temporal()) return true;
  const std::vector<float> u = floats(view.flowX), v = floats(view.flowY);
  // The flow is an RGB picture, so it cannot go through save; the name is recorded by hand in the
  // same order.
  written.push_back(stem + "flow.png");
  if (!nerktool::writePngRgb8(
          dir + "/" + written.back(), view.flowX.width, view.flowX.height,
          nerktool::flowToRgb(u.data(), v.data(), view.flowX.width, view.flowX.height), err)) {
    return false;
  }
  // The difference image is padded to the engine's aligned size; the frame's part is shown.
  if (!save("diff", toGray(view.difference, std::min(view.width, view.difference.width),
                           std::min(view.height, view.difference.height)))) {
    return false;
  }
  if (report.branch != TnrFrameBranch::ThreshMap) return true;
  // The && stops at the first failed write, so err keeps that picture's reason.
  return save("thresh", toGray(view.thresh, view.thresh.width, view.thresh.height)) &&
         save("thresh_box", toGray(view.threshBox, view.threshBox.width, view.threshBox.height));
}

// Closes a file that close() did not, with no way to report a failure. close() clears file_, so
// the stream is not closed twice.
MotionDump::~MotionDump() {
  if (file_) std::fclose(file_);
}

bool MotionDump::add(int frame, const TnrFrameReport& report, std::string& err) {
  // Other frames count as success and do not create the file.
  if (!report.temporal() || !report.adaptive) return true;
  const std::string path = dir_ + "/" + kFileName;
  if (!file_) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
      err = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    std::fprintf(file_,
                 "# frame fitted a0 a1 a2 a3 a4 a5: u = a0 + a1 x + a2 y, v = a3 + a4 x + a5 y "
                 "in pixels of the halved luma\n");
  }
  std::fprintf(file_, "%d %d", frame, report.motionFitted ? 1 : 0);
  for (float a : report.motion) std::fprintf(file_, " %.6g", static_cast<double>(a));
  std::fputc('\n', file_);
  // The flush brings a full disk to light on this frame, and ferror also catches an earlier failed
  // print, such as the header's.
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    err = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool MotionDump::close(std::string& err) {
  if (!file_) return true;
  // The error flag has to be read before fclose, after which the stream may not be touched. The
  // stream is closed even when the flag is set.
  const bool ok = std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!ok || !closed) {
    err = "cannot write " + dir_ + "/" + kFileName;
    return false;
  }
  return true;
}

}  // namespace nerktnr
