// Renders clean camera frames from a photograph with a known camera motion: every output
// pixel is the mean of a supersampled grid of points mapped into the photograph (bilinear
// there), i.e. the area the pixel sees, so each frame is rendered from the photograph itself
// and none is resampled from another frame.
#pragma once

#include <cstdint>
#include <vector>

#include "photo_reader.h"

namespace tunestudy {

// Where the camera points in one frame, relative to the frame's placement on the photograph.
struct CameraPose {
  double dx = 0, dy = 0;  // camera offset in output pixels (the picture moves the other way)
  double roll = 0;        // radians, about the frame centre
  double zoom = 1;        // > 1 magnifies the picture
  double exposure = 1;    // scale of the picture level (and of the chroma's distance from grey)
};

// The photograph point under the frame centre at pose zero, and photograph pixels per output
// pixel.
struct Placement {
  double cx = 0, cy = 0;
  double scale = 1;
};

// A textured ellipse in front of the picture, in output pixels; its texture moves with it.
struct SceneObject {
  double cx = 0, cy = 0;
  double rx = 0, ry = 0;
  const Photo* texture = nullptr;
  double tx = 0, ty = 0;  // texture point under the object's centre
  double textureScale = 1;
};

// A clean frame at 16-bit precision (full scale 65535). Chroma is (width / 2) x (height / 2).
struct CleanFrame {
  int width = 0, height = 0;
  std::vector<uint16_t> y, cb, cr;
  std::vector<uint8_t> object;  // 1 where the object covers any part of the pixel; empty if none
};

struct RenderSettings {
  int width = 1280, height = 720;  // even
  int supersample = 4;             // points per pixel side
  int threads = 1;
};

void renderFrame(const Photo& photo, const Placement& place, const CameraPose& pose,
                 const SceneObject* object, const RenderSettings& settings, CleanFrame& out);

// The camera-plane point (output pixels from the placement's centre) that output point
// (qx, qy) of a frame of the given size sees under pose.
void cameraPoint(const CameraPose& pose, int width, int height, double qx, double qy, double& vx,
                 double& vy);

// Runs fn(first, last) over [0, count) split into contiguous bands, one per thread.
template <typename Fn>
void forEachBand(int count, int threads, Fn fn);

}  // namespace tunestudy

#include <algorithm>
#include <thread>

namespace tunestudy {

template <typename Fn>
void forEachBand(int count, int threads, Fn fn) {
  threads = std::max(1, std::min(threads, count));
  if (threads == 1) {
    fn(0, count);
    return;
  }
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    const int first = count * t / threads, last = count * (t + 1) / threads;
    pool.emplace_back([=] { fn(first, last); });
  }
  for (std::thread& th : pool) th.join();
}

}  // namespace tunestudy
