#include "camera_scenarios.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "synth.h"

namespace tunestudy {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Uniform in [0, 1) for the seed's choice of shake phases.
double unit(uint64_t seed, uint64_t k) {
  const uint64_t z = nerktool::mix64(seed ^ nerktool::mix64(k));
  return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

// A pan whose speed goes linearly from v0 to v1 px/frame over the clip, at the given angle.
void pan(std::vector<CameraPose>& poses, double v0, double v1, double angle) {
  const int n = static_cast<int>(poses.size());
  double x = 0, y = 0;
  for (int i = 0; i < n; ++i) {
    poses[i].dx = x;
    poses[i].dy = y;
    const double v = n > 2 ? v0 + (v1 - v0) * i / (n - 2) : v0;
    x += v * std::cos(angle);
    y += v * std::sin(angle);
  }
}

// Photograph pixels a border keeps free for the bilinear samples.
constexpr double kMargin = 2.0;

}  // namespace

const char* shotName(Shot s) {
  switch (s) {
    case Shot::Static:
      return "static";
    case Shot::SlowPan:
      return "slow-pan";
    case Shot::FastPan:
      return "fast-pan";
    case Shot::ZoomRoll:
      return "zoom-roll";
    case Shot::Handheld:
      return "handheld";
    case Shot::MovingObject:
      return "moving-object";
    case Shot::SceneCut:
      return "scene-cut";
    case Shot::ExposureRamp:
      return "exposure-ramp";
  }
  return "?";
}

const std::vector<Shot>& allShots() {
  static const std::vector<Shot> shots = {Shot::Static,   Shot::SlowPan,     Shot::FastPan,
                                          Shot::ZoomRoll, Shot::Handheld,    Shot::MovingObject,
                                          Shot::SceneCut, Shot::ExposureRamp};
  return shots;
}

ShotMotion shotMotion(Shot shot, int width, int height, int frames, uint64_t seed) {
  ShotMotion m;
  m.poses.resize(static_cast<size_t>(frames));
  switch (shot) {
    case Shot::Static:
      break;
    case Shot::SlowPan:
      pan(m.poses, 0.3, 1.5, 0.35);
      break;
    case Shot::FastPan:
      pan(m.poses, 10.0, 16.0, -0.12);
      break;
    case Shot::ZoomRoll:
      // About 0.5% of zoom and 0.14 degrees of roll per frame: 2 to 4 px at the corners.
      for (int i = 0; i < frames; ++i) {
        m.poses[i].zoom = std::pow(1.005, i);
        m.poses[i].roll = 0.0025 * i;
      }
      break;
    case Shot::Handheld:
      // Two shakes per axis (periods of about 9 and 5 frames, 3 and 1.5 px) and a roll of a
      // quarter of a degree: 1 to 4 px from frame to frame, never the same twice.
      for (int i = 0; i < frames; ++i) {
        double p[5];
        for (int k = 0; k < 5; ++k) p[k] = 2 * kPi * unit(seed, 10 + k);
        m.poses[i].dx =
            3.0 * std::sin(2 * kPi * i / 9.1 + p[0]) + 1.5 * std::sin(2 * kPi * i / 5.3 + p[1]);
        m.poses[i].dy =
            2.5 * std::sin(2 * kPi * i / 8.3 + p[2]) + 1.2 * std::sin(2 * kPi * i / 4.7 + p[3]);
        m.poses[i].roll = 0.004 * std::sin(2 * kPi * i / 12.7 + p[4]);
      }
      break;
    case Shot::MovingObject:
      // An ellipse of about a fifth of the frame height crossing at 7 px/frame to the right
      // and 1.5 px/frame up, its texture taken from another photograph.
      for (int i = 0; i < frames; ++i) {
        SceneObject o;
        o.rx = 0.14 * height;
        o.ry = 0.11 * height;
        o.cx = 0.15 * width + o.rx * 0.5 + 7.0 * i;
        o.cy = 0.6 * height - 1.5 * i;
        m.objects.push_back(o);
      }
      break;
    case Shot::SceneCut:
      pan(m.poses, 0.8, 0.8, 0.2);
      m.cutFrame = frames / 2;
      break;
    case Shot::ExposureRamp:
      // From 0.75 to 1.25 of the photograph's level: about 2% per frame at 24 frames.
      for (int i = 0; i < frames; ++i) {
        m.poses[i].exposure = frames > 1 ? 0.75 + 0.5 * i / (frames - 1) : 1.0;
      }
      break;
  }
  return m;
}

bool placeOn(const Photo& photo, const std::vector<CameraPose>& poses, int first, int last,
             int width, int height, double maxScale, Placement& place) {
  double minX = std::numeric_limits<double>::infinity(), maxX = -minX;
  double minY = minX, maxY = -minX;
  const double corners[4][2] = {
      {0, 0}, {1.0 * width, 0}, {0, 1.0 * height}, {1.0 * width, 1.0 * height}};
  for (int i = first; i < last; ++i) {
    for (const auto& c : corners) {
      double vx, vy;
      cameraPoint(poses[i], width, height, c[0], c[1], vx, vy);
      minX = std::min(minX, vx);
      maxX = std::max(maxX, vx);
      minY = std::min(minY, vy);
      maxY = std::max(maxY, vy);
    }
  }
  const double scale = std::min({maxScale, (photo.width - 2 * kMargin) / (maxX - minX),
                                 (photo.height - 2 * kMargin) / (maxY - minY)});
  if (scale < 1.0) return false;
  place.scale = scale;
  place.cx = photo.width / 2.0 - scale * (minX + maxX) / 2;
  place.cy = photo.height / 2.0 - scale * (minY + maxY) / 2;
  return true;
}

double photoDetail(const Photo& photo) {
  // Means of 2 x 2 blocks, then the mean absolute difference of each from its four
  // neighbours' mean, over the inner blocks.
  const int w = photo.width / 2, h = photo.height / 2;
  if (w < 3 || h < 3) return 0;
  std::vector<float> half(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float* p = photo.y.data() + static_cast<size_t>(2 * y) * photo.width + 2 * x;
      half[static_cast<size_t>(y) * w + x] =
          (p[0] + p[1] + p[photo.width] + p[photo.width + 1]) / 4;
    }
  }
  double sum = 0;
  for (int y = 1; y + 1 < h; ++y) {
    for (int x = 1; x + 1 < w; ++x) {
      const float* p = half.data() + static_cast<size_t>(y) * w + x;
      sum += std::fabs(p[0] - (p[-1] + p[1] + p[-w] + p[w]) / 4);
    }
  }
  return sum / (static_cast<double>(w - 2) * (h - 2));
}

std::vector<std::vector<uint8_t>> trailMasks(const std::vector<std::vector<uint8_t>>& masks) {
  std::vector<std::vector<uint8_t>> trails(masks.size());
  for (size_t i = 0; i < masks.size(); ++i) {
    trails[i].assign(masks[i].size(), 0);
    for (size_t back = 1; back <= kTrailFrames && back <= i; ++back) {
      const std::vector<uint8_t>& old = masks[i - back];
      for (size_t p = 0; p < old.size(); ++p) {
        if (old[p] && !masks[i][p]) trails[i][p] = 1;
      }
    }
  }
  return trails;
}

bool renderShot(Shot shot, const std::vector<Photo>& photos, const RenderSettings& settings,
                int frames, uint64_t seed, RenderedShot& out, std::string& err) {
  if (photos.empty()) {
    err = "no photographs to render from";
    return false;
  }
  const int w = settings.width, h = settings.height;
  ShotMotion motion = shotMotion(shot, w, h, frames, seed);
  out = RenderedShot{};
  out.shot = shot;
  out.cutFrame = motion.cutFrame;
  const size_t n = photos.size();
  // The most detailed photographs first (soft, out-of-focus pictures hide what the filter
  // does to detail); the seed and the shot pick where a shot starts in that order, and a
  // photograph too small for the motion passes the turn to the next.
  std::vector<double> detail(n);
  for (size_t i = 0; i < n; ++i) detail[i] = photoDetail(photos[i]);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return detail[a] > detail[b]; });
  const size_t startAt = static_cast<size_t>(shot) + static_cast<size_t>(seed - 1) * kShots;
  const int parts = motion.cutFrame > 0 ? 2 : 1;
  Placement place[2];
  size_t chosen[2] = {n, n};
  for (int part = 0; part < parts; ++part) {
    const int first = part == 0 ? 0 : motion.cutFrame;
    const int last = part == 0 && parts == 2 ? motion.cutFrame : frames;
    for (size_t k = 0; k < n && chosen[part] == n; ++k) {
      const size_t candidate = order[(startAt + part + k) % n];
      if (part == 1 && candidate == chosen[0]) continue;
      if (placeOn(photos[candidate], motion.poses, first, last, w, h, kMaxPhotoScale,
                  place[part])) {
        chosen[part] = candidate;
      }
    }
    if (chosen[part] == n) {
      err = std::string("no photograph is large enough for the ") + shotName(shot) + " at " +
            std::to_string(w) + "x" + std::to_string(h) +
            (part == 1 ? " (the scene cut needs two)" : "");
      return false;
    }
  }
  out.photos = photos[chosen[0]].name;
  if (parts == 2) out.photos += " / " + photos[chosen[1]].name;
  const Photo* texture = nullptr;
  if (!motion.objects.empty()) {
    // The next photograph in the order that is not the background.
    for (size_t k = 1; k <= n && !texture; ++k) {
      const size_t candidate = order[(startAt + k) % n];
      if (candidate != chosen[0] || n == 1) texture = &photos[candidate];
    }
    out.photos += " + " + texture->name;
  }
  out.frames.resize(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const int part = parts == 2 && i >= motion.cutFrame ? 1 : 0;
    SceneObject object;
    if (texture) {
      object = motion.objects[i];
      object.texture = texture;
      object.textureScale = 1.5;
      object.tx = texture->width / 2.0;
      object.ty = texture->height / 2.0;
    }
    renderFrame(photos[chosen[part]], place[part], motion.poses[i], texture ? &object : nullptr,
                settings, out.frames[i]);
    if (texture) out.objectMask.push_back(out.frames[i].object);
  }
  if (texture) out.trailMask = trailMasks(out.objectMask);
  return true;
}

}  // namespace tunestudy
