/*
 * Builds a frame by asking, for each output sample, what a small grid of points inside it sees. A
 * point within the object's ellipse reads the object's texture; any other goes through cameraPoint
 * and the placement into the photograph. The luma pass also fills the object mask, and a second
 * pass renders chroma at half size. Both passes split their rows into bands that write separate
 * elements of vectors sized beforehand, so they need no locks.
 */
#include "camera_render.h"

#include <cmath>

namespace tunestudy {
namespace {

// Bilinear sample of a plane at a continuous position (pixel centres at integer + 0.5),
// clamped to the edge.
float sampleAt(const std::vector<float>& plane, int width, int height, double x, double y) {
  x = std::clamp(x - 0.5, 0.0, width - 1.0);
  y = std::clamp(y - 0.5, 0.0, height - 1.0);
  // Stopping at width - 2 keeps the right and lower neighbours inside the plane; at the far edge
  // the fraction becomes 1 and the last sample is taken whole. The plane must be at least 2 x 2.
  const int x0 = std::min(static_cast<int>(x), width - 2);
  const int y0 = std::min(static_cast<int>(y), height - 2);
  const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
  const float* r0 = plane.data() + static_cast<size_t>(y0) * width + x0;
  const float* r1 = r0 + width;
  const float top = r0[0] + (r0[1] - r0[0]) * fx;
  const float bottom = r1[0] + (r1[1] - r1[0]) * fx;
  return top + (bottom - top) * fy;
}

uint16_t toSample(double v) {
  return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535.0));
}

// Renders one plane: pixel (x, y) of a plane `step` output pixels per sample covers
// [x * step, (x + 1) * step) and averages n x n points over it.
struct PlaneJob {
  const Photo& photo;
  const Placement& place;
  const CameraPose& pose;
  const SceneObject* object;
  int frameWidth, frameHeight;
  int n;
  int step;

  // Only called with an object set; points exactly on the ellipse count as inside.
  bool inside(double qx, double qy) const {
    const double ex = (qx - object->cx) / object->rx, ey = (qy - object->cy) / object->ry;
    return ex * ex + ey * ey <= 1.0;
  }

  // Mean of the luma (chroma = false) or the two chroma planes over the pixel; covered is set
  // when any point fell on the object.
  void pixel(int x, int y, bool chroma, double& a, double& b, bool& covered) const {
    double sa = 0, sb = 0;
    covered = false;
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        // The integer part is summed first, so a whole-pixel pan moves every point exactly.
        const double qx = static_cast<double>(x * step) + (i + 0.5) * step / n;
        // With n = 4 and step = 1 the points lie at 0.125, 0.375, 0.625 and 0.875 of the pixel,
        // symmetric about its centre.
        const double qy = static_cast<double>(y * step) + (j + 0.5) * step / n;
        const std::vector<float>* pa = chroma ? &photo.cb : &photo.y;
        const std::vector<float>* pb = &photo.cr;
        // One size serves all three planes, so a photo's chroma planes must be as large as its
        // luma.
        int w = photo.width, h = photo.height;
        double px, py;
        if (object && inside(qx, qy)) {
          covered = true;
          const Photo& t = *object->texture;
          pa = chroma ? &t.cb : &t.y;
          pb = &t.cr;
          w = t.width;
          h = t.height;
          // The offset is taken from the object's own centre and skips the camera pose, so the
          // texture stays fixed to the ellipse whatever the camera does.
          px = object->tx + (qx - object->cx) * object->textureScale;
          py = object->ty + (qy - object->cy) * object->textureScale;
        } else {
          double vx, vy;
          cameraPoint(pose, frameWidth, frameHeight, qx, qy, vx, vy);
          px = place.cx + vx * place.scale;
          py = place.cy + vy * place.scale;
        }
        sa += sampleAt(*pa, w, h, px, py);
        if (chroma) sb += sampleAt(*pb, w, h, px, py);
      }
    }
    a = sa / (n * n);
    b = sb / (n * n);
  }
};

}  // namespace

// Rolls about the frame centre, divides by the zoom and then adds the offset, so dx and dy are
// neither rotated nor scaled. With width 1280, zoom 2, no roll and dx = 3, the right edge qx =
// 1280 gives vx = 640 / 2 + 3 = 323.
void cameraPoint(const CameraPose& pose, int width, int height, double qx, double qy, double& vx,
                 double& vy) {
  const double ux = qx - width / 2, uy = qy - height / 2;
  const double c = std::cos(pose.roll), s = std::sin(pose.roll);
  vx = (c * ux - s * uy) / pose.zoom + pose.dx;
  vy = (s * ux + c * uy) / pose.zoom + pose.dy;
}

void renderFrame(const Photo& photo, const Placement& place, const CameraPose& pose,
                 const SceneObject* object, const RenderSettings& settings, CleanFrame& out) {
  const int w = settings.width, h = settings.height, cw = w / 2, ch = h / 2;
  out.width = w;
  out.height = h;
  out.y.resize(static_cast<size_t>(w) * h);
  out.cb.resize(static_cast<size_t>(cw) * ch);
  out.cr.resize(out.cb.size());
  if (object) {
    out.object.assign(out.y.size(), 0);
  } else {
    // Cleared because out may be reused and still hold the mask of an earlier frame.
    out.object.clear();
  }
  const double e = pose.exposure;
  const PlaneJob luma{photo, place, pose, object, w, h, settings.supersample, 1};
  forEachBand(h, settings.threads, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      for (int x = 0; x < w; ++x) {
        double v, unused;
        bool covered;
        luma.pixel(x, y, false, v, unused, covered);
        const size_t i = static_cast<size_t>(y) * w + x;
        // Exposure scales the mean before clamping, so bright areas clip: 0.9 at exposure 1.25 is
        // 1.125 and is stored as 65535.
        out.y[i] = toSample(v * e);
        if (object) out.object[i] = covered ? 1 : 0;
      }
    }
  });
  // Half the points per side over a sample twice as wide: a supersample of 4 gives 2 x 2 points at
  // offsets 0.5 and 1.5. The max keeps at least one point when supersample is 1.
  const PlaneJob chroma{photo, place, pose, object, w, h, std::max(1, settings.supersample / 2), 2};
  forEachBand(ch, settings.threads, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      for (int x = 0; x < cw; ++x) {
        double u, v;
        bool covered;
        chroma.pixel(x, y, true, u, v, covered);
        const size_t i = static_cast<size_t>(y) * cw + x;
        // Scaling about 0.5 leaves grey unchanged; 0.6 at exposure 1.25 becomes 0.625.
        out.cb[i] = toSample(0.5 + (u - 0.5) * e);
        out.cr[i] = toSample(0.5 + (v - 0.5) * e);
      }
    }
  });
}

}  // namespace tunestudy
