/*
 * Paints all panels into one RGB buffer and writes it as a PNG. Each frame gets a column of equal
 * width, with the colour picture on top and the enlarged luma crop below. The size check and the
 * clamping of the crop come first, because the pixel readers and the put lambda index without
 * checking.
 */
#include "side_by_side.h"

#include <algorithm>
#include <cmath>

#include "image_io.h"

namespace nerktnr {
namespace {

constexpr int kGap = 4;  // white separation between panels, in pixels

struct Rgb {
  uint8_t r, g, b;
};

// Clamps because the colour conversion can leave 0..255.
uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Each chroma sample covers 2x2 pixels, so pixel (5, 3) uses chroma column 2 of row 1. Scaling by
// maxValue brings the samples to 0..255 before chroma is centred on 128.
Rgb pixel(const nerktool::PlanarFrame& f, int x, int y) {
  const double scale = 255.0 / f.maxValue();
  const size_t ci = static_cast<size_t>(y / 2) * f.chromaWidth() + x / 2;
  const double yy = f.y[static_cast<size_t>(y) * f.width + x] * scale;
  const double u = f.u[ci] * scale - 128, v = f.v[ci] * scale - 128;
  return {toByte(yy + 1.402 * v), toByte(yy - 0.344136 * u - 0.714136 * v), toByte(yy + 1.772 * u)};
}

Rgb lumaPixel(const nerktool::PlanarFrame& f, int x, int y) {
  const uint8_t l = toByte(f.y[static_cast<size_t>(y) * f.width + x] * 255.0 / f.maxValue());
  return {l, l, l};
}

}  // namespace

bool writeSideBySide(const std::string& path,
                     const std::vector<const nerktool::PlanarFrame*>& frames, int cropX, int cropY,
                     int cropWidth, int cropHeight, int zoom, std::string& err) {
  if (frames.empty() || zoom < 1) {
    err = "nothing to compare";
    return false;
  }
  const int w = frames[0]->width, h = frames[0]->height;
  for (const auto* f : frames) {
    if (f->width != w || f->height != h || f->bitDepth != frames[0]->bitDepth) {
      err = "frames to compare differ in size or depth";
      return false;
    }
  }
  // The origin is clamped first so that at least one pixel remains for the size: in a frame 100
  // wide, x 90 with width 32 leaves a width of 10.
  cropX = std::clamp(cropX, 0, w - 1);
  cropY = std::clamp(cropY, 0, h - 1);
  cropWidth = std::clamp(cropWidth, 1, w - cropX);
  cropHeight = std::clamp(cropHeight, 1, h - cropY);
  const int n = static_cast<int>(frames.size());
  // The wider of the two rows sets the column: a frame 320 wide with a 128 crop at zoom 3 gives
  // 384, and two such panels make outW 772.
  const int panelW = std::max(w, cropWidth * zoom);
  const int outW = n * panelW + (n - 1) * kGap;
  const int outH = h + kGap + cropHeight * zoom;
  // Starting from white, the gaps and the space beside a narrower row need no drawing.
  std::vector<uint8_t> rgb(static_cast<size_t>(outW) * outH * 3, 255);
  auto put = [&](int x, int y, Rgb c) {
    uint8_t* p = &rgb[(static_cast<size_t>(y) * outW + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  };
  for (int i = 0; i < n; ++i) {
    const auto& f = *frames[static_cast<size_t>(i)];
    const int ox = i * (panelW + kGap);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) put(ox + x, y, pixel(f, x, y));
    }
    for (int y = 0; y < cropHeight * zoom; ++y) {
      for (int x = 0; x < cropWidth * zoom; ++x) {
        put(ox + x, h + kGap + y, lumaPixel(f, cropX + x / zoom, cropY + y / zoom));
      }
    }
  }
  return nerktool::writePngRgb8(path, outW, outH, rgb, err);
}

}  // namespace nerktnr
