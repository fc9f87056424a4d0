// The quality harness's sequences: that the renderer moves the picture exactly as the
// scenario says, that the noise has the deviation asked for, that the scored regions are
// where the object is and was, and that photographs are read as Y'CbCr.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "camera_noise.h"
#include "camera_render.h"
#include "camera_scenarios.h"
#include "image_io.h"
#include "photo_reader.h"
#include "temp_dir.h"

namespace {

using namespace tunestudy;

// A photograph-sized picture with detail at every scale, from a fixed hash.
Photo texturePhoto(int width, int height, uint32_t salt) {
  Photo p;
  p.name = "texture" + std::to_string(salt);
  p.width = width;
  p.height = height;
  const size_t n = static_cast<size_t>(width) * height;
  p.y.resize(n);
  p.cb.resize(n);
  p.cr.resize(n);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The hash needs only unsigned arithmetic, which wraps by definition, so the fine grain
      // depends on x, y and salt alone and a test can compare frames without storing a picture.
      uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
      h ^= salt * 0xC2B2AE3Du;
      h = (h ^ (h >> 15)) * 0x2C1B3C6Du;
      h ^= h >> 13;
      const size_t i = static_cast<size_t>(y) * width + x;
      // The wave swings luma by at most 0.3 and the grain by at most 0.075 around 0.5, so samples
      // stay within 0.125 to 0.875. Nothing reaches black or white, where clipping would flatten
      // the detail that the motion tests rely on.
      p.y[i] = static_cast<float>(0.5 + 0.3 * std::sin(x * 0.05 + salt) * std::cos(y * 0.07) +
                                  0.15 * ((h & 0xFFFF) / 65535.0 - 0.5));
      p.cb[i] = static_cast<float>(0.5 + 0.1 * std::sin(y * 0.02));
      p.cr[i] = static_cast<float>(0.5 + 0.1 * std::cos(x * 0.03));
    }
  }
  return p;
}

// One thread: threads of this program hang under qemu-aarch64 here.
const RenderSettings kSmall{96, 64, 4, 1};

TEST(QualityRender, StaticShotRendersTheSameFrameEveryTime) {
  const std::vector<Photo> photos = {texturePhoto(300, 220, 1), texturePhoto(300, 220, 2)};
  RenderedShot shot;
  std::string err;
  ASSERT_TRUE(renderShot(Shot::Static, photos, kSmall, 6, 1, shot, err)) << err;
  ASSERT_EQ(shot.frames.size(), 6u);
  // The frames are compared sample for sample without a tolerance, which works because renderShot
  // delivers clean frames; noise is added separately by makeStreamFrames.
  EXPECT_EQ(shot.frames[0].y, shot.frames[5].y);
  EXPECT_EQ(shot.frames[0].cb, shot.frames[5].cb);
  EXPECT_EQ(shot.frames[0].cr, shot.frames[5].cr);
  // The slow pan of the same photographs does move.
  RenderedShot pan;
  // This is the counter-check: a renderer that ignored the poses altogether would pass the static
  // comparison, but not this one.
  ASSERT_TRUE(renderShot(Shot::SlowPan, photos, kSmall, 6, 1, pan, err)) << err;
  EXPECT_NE(pan.frames[0].y, pan.frames[5].y);
}

TEST(QualityRender, WholePixelPanEqualsAShiftedCropAndAHalfPixelOneDoesNot) {
  const Photo photo = texturePhoto(300, 220, 3);
  // The centre of the 300x220 photograph, at 1.7 photograph pixels per frame pixel. The 96x64
  // frame then covers about 163x109 photograph pixels, which leaves room for the few pixels of
  // motion below. As the scale is not whole, a 3 pixel move is 5.1 photograph pixels, so equal
  // samples show that the pose is applied in frame pixels.
  const Placement place{150, 110, 1.7};
  CleanFrame a, b, c;
  renderFrame(photo, place, CameraPose{}, nullptr, kSmall, a);
  CameraPose moved;
  moved.dx = 3;
  moved.dy = -2;
  renderFrame(photo, place, moved, nullptr, kSmall, b);
  CameraPose half;
  half.dx = 3.5;
  half.dy = -2;
  renderFrame(photo, place, half, nullptr, kSmall, c);
  const int w = kSmall.width, h = kSmall.height;
  int same = 0, differentHalf = 0, compared = 0;
  // The loop bounds keep (x + 3, y - 2) inside the first frame: y starts at 2 and x ends at 91,
  // which gives 92 x 62 = 5704 compared samples.
  for (int y = 2; y < h; ++y) {
    for (int x = 0; x + 4 < w; ++x) {
      // The camera moved by (3, -2): what was at (x + 3, y - 2) is now at (x, y).
      const uint16_t before = a.y[static_cast<size_t>(y - 2) * w + x + 3];
      same += b.y[static_cast<size_t>(y) * w + x] == before;
      differentHalf += c.y[static_cast<size_t>(y) * w + x] != before;
      ++compared;
    }
  }
  EXPECT_EQ(same, compared);
  // Interpolated neighbours can round to the same 16-bit value by chance, so the half-pixel frame
  // only has to differ in more than nine tenths of the samples, here 5133.
  EXPECT_GT(differentHalf, compared * 9 / 10);
}

TEST(QualityRender, ScenarioSpeedsAreTheStatedOnes) {
  struct Case {
    Shot shot;
    double lo, hi;  // frame-to-frame motion at the frame centre, px
  } cases[] = {
      {Shot::Static, 0, 0},        {Shot::SlowPan, 0.3, 1.5},  {Shot::FastPan, 10, 16},
      {Shot::MovingObject, 0, 0},  {Shot::SceneCut, 0.8, 0.8}, {Shot::ExposureRamp, 0, 0},
      {Shot::Handheld, 0.05, 4.5},
  };
  for (const Case& c : cases) {
    const ShotMotion m = shotMotion(c.shot, 1280, 720, 24, 1);
    ASSERT_EQ(m.poses.size(), 24u);
    for (size_t i = 1; i < m.poses.size(); ++i) {
      // Speed is the distance between the offsets of neighbouring poses, so only camera motion
      // counts: the moving-object shot must show 0 here although its object moves. The loop also
      // steps over the cut at frame 12, so the scene-cut shot has to keep its 0.8 px there as
      // well.
      const double d =
          std::hypot(m.poses[i].dx - m.poses[i - 1].dx, m.poses[i].dy - m.poses[i - 1].dy);
      // The slack absorbs rounding in the subtraction and is needed where both bounds are equal,
      // as with 0.8 for the scene cut.
      EXPECT_GE(d, c.lo - 1e-9) << shotName(c.shot) << " frame " << i;
      EXPECT_LE(d, c.hi + 1e-9) << shotName(c.shot) << " frame " << i;
    }
  }
  const ShotMotion ramp = shotMotion(Shot::ExposureRamp, 1280, 720, 24, 1);
  EXPECT_LT(ramp.poses.front().exposure, ramp.poses.back().exposure);
  EXPECT_EQ(shotMotion(Shot::SceneCut, 1280, 720, 24, 1).cutFrame, 12);
}

TEST(QualityRender, PlacementKeepsEveryFrameInsideThePhotographOrRefuses) {
  const Photo big = texturePhoto(2000, 900, 4), small = texturePhoto(900, 500, 5);
  const ShotMotion m = shotMotion(Shot::FastPan, 640, 360, 24, 1);
  Placement place;
  // The range 0 to 24 takes in all poses of the shot, so a single placement has to serve the whole
  // pan.
  ASSERT_TRUE(placeOn(big, m.poses, 0, 24, 640, 360, kMaxPhotoScale, place));
  // A scale of at least 1 means that a frame pixel spans one photograph pixel or more, so the
  // photograph is not enlarged.
  EXPECT_GE(place.scale, 1.0);
  EXPECT_LE(place.scale, kMaxPhotoScale);
  for (const CameraPose& pose : m.poses) {
    double vx, vy;
    // The corners are the outer edges of the frame, 0 and 640, not the pixel centres at 0.5 and
    // 639.5, so the check is slightly stricter than the samples themselves need.
    for (double qx : {0.0, 640.0}) {
      for (double qy : {0.0, 360.0}) {
        cameraPoint(pose, 640, 360, qx, qy, vx, vy);
        // cameraPoint gives a position in frame pixels relative to the placement's centre; the
        // scale turns it into photograph pixels.
        const double px = place.cx + vx * place.scale, py = place.cy + vy * place.scale;
        EXPECT_GE(px, 0);
        EXPECT_LE(px, big.width);
        EXPECT_GE(py, 0);
        EXPECT_LE(py, big.height);
      }
    }
  }
  // 640 + 23 pans of 10 to 16 px do not fit 900 photograph pixels without enlarging.
  EXPECT_FALSE(placeOn(small, m.poses, 0, 24, 640, 360, kMaxPhotoScale, place));
}

TEST(QualityNoise, MeasuredDeviationIsTheRequestedOne) {
  // The levels keep many sigmas away from both ends, 25.5 steps above black and 38.25 below white
  // on the 8-bit scale. Clipping there would narrow the spread and shift the mean.
  for (double level : {0.1, 0.5, 0.85}) {
    CleanFrame flat;
    flat.width = 512;
    flat.height = 256;
    flat.y.assign(512 * 256, static_cast<uint16_t>(std::lround(level * 65535)));
    // Chroma has half the luma size in both directions, and 32768 is the neutral middle of the
    // 16-bit range.
    flat.cb.assign(256 * 128, 32768);
    flat.cr = flat.cb;
    for (double sigma8 : {0.6, 2.0, 3.5}) {
      const CameraNoise noise = CameraNoise::atMidGrey(sigma8);
      nerktool::SemiPlanarFrame clean, noisy, again, other;
      // The first two calls have equal arguments and must give equal noise; the third changes one
      // argument from 3 to 4 and must give different noise. All three write to the same clean
      // frame, which is not read here.
      makeStreamFrames(flat, noise, 16, 5, 3, 1, clean, noisy);
      makeStreamFrames(flat, noise, 16, 5, 3, 1, clean, again);
      makeStreamFrames(flat, noise, 16, 5, 4, 1, clean, other);
      double sum = 0, sum2 = 0;
      for (size_t i = 0; i < noisy.y.size(); ++i) {
        // 10-bit content in the top bits, measured on the 8-bit scale.
        // Against the unquantised level, which the clean stream frame is rounded from.
        const double d = (noisy.y[i] >> 6) * 255.0 / 1023.0 - flat.y[i] * 255.0 / 65535.0;
        sum += d;
        sum2 += d * d;
      }
      const double n = static_cast<double>(noisy.y.size());
      // The deviation is the root of the mean square less the squared mean, so a constant offset
      // does not count as noise; it is checked separately through the mean.
      const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
      const double expected = noise.sigma(level) * 255.0;
      // With 131072 samples the standard error of a measured deviation is about 0.2 percent, so 3
      // percent does not fail by chance. The rest leaves room for the 10-bit rounding: its step of
      // about 0.25 adds some 0.005 to the variance, which at a sigma of 0.6 raises the deviation
      // by about 0.7 percent.
      EXPECT_NEAR(sd, expected, expected * 0.03) << "sigma " << sigma8 << " at " << level;
      EXPECT_NEAR(mean, 0.0, expected * 0.02) << "sigma " << sigma8 << " at " << level;
      // The exact comparison is sound because 0.5 has an exact binary form and the level comes
      // straight from the list. Only here must the model return the requested sigma itself; at
      // other levels it follows the brightness.
      if (level == 0.5) {
        EXPECT_NEAR(expected, sigma8, 1e-9);
      }
      EXPECT_EQ(noisy.y, again.y);
      EXPECT_NE(noisy.y, other.y);
    }
  }
  // Shot noise: brighter is noisier, darker keeps the read noise.
  const CameraNoise mid = CameraNoise::atMidGrey(2.0);
  EXPECT_GT(mid.sigma(0.9), mid.sigma(0.5));
  EXPECT_NEAR(mid.sigma(0.0) * 255, 1.0, 1e-9);  // a quarter of the variance: half the sigma
}

TEST(QualityRegions, ObjectMaskIsTheEllipseAndTrailIsWhereItWas) {
  const std::vector<Photo> photos = {texturePhoto(400, 300, 6), texturePhoto(400, 300, 7)};
  const RenderSettings settings{160, 120, 4, 1};
  RenderedShot shot;
  std::string err;
  ASSERT_TRUE(renderShot(Shot::MovingObject, photos, settings, 8, 1, shot, err)) << err;
  // Size, frame count and the last argument must be the same as in the renderShot call above,
  // otherwise these ellipses are not the ones that were rendered.
  const ShotMotion m = shotMotion(Shot::MovingObject, 160, 120, 8, 1);
  ASSERT_EQ(shot.objectMask.size(), 8u);
  ASSERT_EQ(shot.trailMask.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    const SceneObject& o = m.objects[i];
    size_t area = 0;
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 160; ++x) {
        const size_t p = static_cast<size_t>(y) * 160 + x;
        // Pixel centres lie at +0.5. Dividing by the radii maps the ellipse to the unit circle, so
        // r is 1 on its rim whatever its proportions.
        const double ex = (x + 0.5 - o.cx) / o.rx, ey = (y + 0.5 - o.cy) / o.ry;
        const double r = std::sqrt(ex * ex + ey * ey);
        // Pixels well inside or well outside the ellipse; the rim may go either way.
        if (r < 0.9) {
          EXPECT_EQ(shot.objectMask[i][p], 1) << x << "," << y;
        }
        if (r > 1.1) {
          EXPECT_EQ(shot.objectMask[i][p], 0) << x << "," << y;
        }
        area += shot.objectMask[i][p];
        // No pixel may be in both regions, so that one error is not scored as object and as trail
        // at once.
        EXPECT_FALSE(shot.objectMask[i][p] && shot.trailMask[i][p]);
      }
    }
    // The checks per pixel leave the rim open and alone would accept 0.81 to 1.21 times the true
    // area. The sum closes that gap to 10 percent.
    EXPECT_NEAR(static_cast<double>(area), M_PI * o.rx * o.ry, 0.1 * M_PI * o.rx * o.ry);
  }
  // Frame 0 has no earlier frame, so the object cannot have left a trail yet.
  EXPECT_EQ(std::count(shot.trailMask[0].begin(), shot.trailMask[0].end(), 1), 0);
  EXPECT_GT(std::count(shot.trailMask[3].begin(), shot.trailMask[3].end(), 1), 0);

  // The trail's reach, on one-pixel masks: set at frames 0, 1, 2, 6 of a 7-frame run.
  std::vector<std::vector<uint8_t>> masks(7, std::vector<uint8_t>(7, 0));
  // Frame f marks pixel f alone, so the position of each set pixel in a trail names the frame it
  // came from.
  for (int f = 0; f < 7; ++f) masks[f][f] = 1;
  const auto trails = trailMasks(masks);
  // The trail reaches four frames back: at frame 6 pixels 0 and 1 are already too old, and pixel 6
  // is left out because the object covers it now.
  const std::vector<uint8_t> expectTrail6 = {0, 0, 1, 1, 1, 1, 0};  // frames 2..5, not 6 itself
  EXPECT_EQ(trails[6], expectTrail6);
  // Near the start the reach is cut short: frame 1 has only frame 0 behind it.
  const std::vector<uint8_t> expectTrail1 = {1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(trails[1], expectTrail1);
}

TEST(QualityPhotos, PngIsReadAsFullRangeYCbCr) {
  nerktest::TempDir dir;
  // Four pixels in row order: white, black, red, blue. The greys must give neutral chroma, while
  // red and blue each drive one chroma channel to its upper end of 1.0.
  const std::vector<uint8_t> rgb = {255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255};
  std::string err;
  ASSERT_TRUE(nerktool::writePngRgb8(dir.file("p.png"), 2, 2, rgb, err)) << err;
  Photo photo;
  ASSERT_TRUE(readPhoto(dir.file("p.png"), photo, err)) << err;
  ASSERT_EQ(photo.width, 2);
  ASSERT_EQ(photo.height, 2);
  const float y[] = {1.0f, 0.0f, 0.299f, 0.114f};
  const float cb[] = {0.5f, 0.5f, 0.5f - 0.168736f, 1.0f};
  const float cr[] = {0.5f, 0.5f, 1.0f, 0.5f - 0.081312f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(photo.y[i], y[i], 1e-5) << i;
    EXPECT_NEAR(photo.cb[i], cb[i], 1e-5) << i;
    EXPECT_NEAR(photo.cr[i], cr[i], 1e-5) << i;
  }
  EXPECT_EQ(photo.name, "p.png");

  // A photograph of the package the harness uses, when this machine has it.
  const std::string dune = "/usr/share/backgrounds/mate/nature/Dune.jpg";
  // The skip returns from the test, so it stands after the PNG checks, which need neither a JPEG
  // reader nor an installed photograph.
  if (!readsJpeg() || !std::filesystem::exists(dune)) GTEST_SKIP() << "no JPEG reader or photo";
  ASSERT_TRUE(readPhoto(dune, photo, err)) << err;
  EXPECT_EQ(photo.width, 1680);
  EXPECT_EQ(photo.height, 1050);
  // The wide bounds only catch a picture decoded as nearly black or white, or one not scaled to
  // 0..1.
  double mean = 0;
  for (float v : photo.y) mean += v;
  mean /= static_cast<double>(photo.y.size());
  EXPECT_GT(mean, 0.1);
  EXPECT_LT(mean, 0.9);
}

TEST(QualityPhotos, MissingOrEmptyPhotoDirectorySaysHowToGetThePhotographs) {
  nerktest::TempDir dir;
  // A directory that holds only other files must count as one without photographs.
  nerktest::writeBytes(dir.file("notes.txt"), "not a picture");
  std::vector<std::string> paths;
  std::string err;
  EXPECT_FALSE(listPhotos(dir.path(), paths, err));
  EXPECT_NE(err.find("mate-backgrounds"), std::string::npos) << err;
  EXPECT_FALSE(listPhotos(dir.file("absent"), paths, err));
  EXPECT_NE(err.find("--photos"), std::string::npos) << err;
  Photo photo;
  EXPECT_FALSE(readPhoto(dir.file("notes.txt"), photo, err));
  // The eight signature bytes are those of a real PNG, so the refusal has to come from decoding
  // and not from an unknown file type.
  nerktest::writeBytes(dir.file("broken.png"), "\x89PNG\r\n\x1a\n garbage");
  EXPECT_FALSE(readPhoto(dir.file("broken.png"), photo, err));
  EXPECT_NE(err.find("broken.png"), std::string::npos) << err;
  // Without a JPEG reader this file would be refused for that reason already, and the test would
  // say nothing about damaged data.
  if (readsJpeg()) {
    nerktest::writeBytes(dir.file("broken.jpg"), "\xff\xd8\xff\xe0 garbage");
    EXPECT_FALSE(readPhoto(dir.file("broken.jpg"), photo, err));
    EXPECT_NE(err.find("broken.jpg"), std::string::npos) << err;
  }
}

}  // namespace
