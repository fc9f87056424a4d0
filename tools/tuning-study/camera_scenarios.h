// The quality harness's eight scenarios, each a known camera motion (or object motion,
// cut, exposure change) over photographs, rendered into clean frames with the regions the
// harness scores apart: the moving object, the trail behind it, the frames after a cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera_render.h"
#include "photo_reader.h"

namespace tunestudy {

enum class Shot {
  Static,
  SlowPan,       // 0.3 to 1.5 px/frame, speeding up
  FastPan,       // 10 to 16 px/frame
  ZoomRoll,      // zooming in and rolling about the centre
  Handheld,      // smooth random shake of a few pixels and a fraction of a degree
  MovingObject,  // a textured ellipse crossing a static picture
  SceneCut,      // a slow pan, then another photograph
  ExposureRamp,  // static, the level rising steadily
};
constexpr int kShots = 8;
const char* shotName(Shot s);
const std::vector<Shot>& allShots();

// Frames behind the moving object that count as its trail, and the frames from the cut on
// that the after-cut figure takes.
constexpr int kTrailFrames = 4;
constexpr int kFramesAfterCut = 3;

// The motion of a shot, frame by frame.
struct ShotMotion {
  std::vector<CameraPose> poses;
  int cutFrame = -1;                 // first frame of the second photograph; -1: none
  std::vector<SceneObject> objects;  // per frame, for the moving object (texture left null)
};
ShotMotion shotMotion(Shot shot, int width, int height, int frames, uint64_t seed);

// The placement that keeps every frame of poses[first, last) inside the photograph, at most
// maxScale photograph pixels per output pixel; false when the photograph would have to be
// enlarged (less than one photograph pixel per output pixel).
bool placeOn(const Photo& photo, const std::vector<CameraPose>& poses, int first, int last,
             int width, int height, double maxScale, Placement& place);

struct RenderedShot {
  Shot shot = Shot::Static;
  int cutFrame = -1;
  std::string photos;  // the photographs it shows, for the report
  std::vector<CleanFrame> frames;
  // Moving object, per frame: where the object is (1) and where it was in the last
  // kTrailFrames frames but is not now (the trail). Empty for the other shots.
  std::vector<std::vector<uint8_t>> objectMask, trailMask;
};

// Photograph pixels per output pixel the harness aims for (the frames show detail a little
// finer than the photograph's own sharpness, as a camera's sensor does).
constexpr double kMaxPhotoScale = 2.0;

// Renders a shot from photos (the seed picks which photographs, and the shake of the
// handheld shot); false with a reason when no photograph is large enough.
bool renderShot(Shot shot, const std::vector<Photo>& photos, const RenderSettings& settings,
                int frames, uint64_t seed, RenderedShot& out, std::string& err);

// Fine detail of a photograph: the mean absolute high-pass of its luma at half size.
double photoDetail(const Photo& photo);

// trail[i] of object masks: set where any of masks[i - kTrailFrames .. i - 1] is set and
// masks[i] is not.
std::vector<std::vector<uint8_t>> trailMasks(const std::vector<std::vector<uint8_t>>& masks);

}  // namespace tunestudy
