/*
 * Builds the study's clips by walking depth, noise level and scenario in nested loops, with a
 * fresh generator for each combination. For each frame the clean picture is made first, the noisy
 * one is derived from it, and both are converted to semi-planar form at the clip's sample width.
 * Moving-object clips then get masks, computed by comparing their clean frames. The first failure
 * ends the build with the reason in err.
 */
#include "scenarios.h"

#include <algorithm>
#include <cstdlib>

#include "frame_convert.h"

namespace tunestudy {
namespace {

// How many earlier frames the motion region looks back over, and the clean change (fraction
// of full scale) that marks a pixel as part of it.
constexpr int kMotionHistory = 4;
constexpr double kMotionChange = 0.02;

nerktool::SynthParams paramsFor(const StudyPlan& plan, Scenario s, const NoiseLevel& noise,
                                int depth) {
  nerktool::SynthParams p;
  p.width = plan.width;
  p.height = plan.height;
  p.frames = plan.frames;
  p.bitDepth = depth;
  p.seed = plan.seed;
  p.lumaNoise = noise.luma;
  // Chroma passes through the library unchanged; its noise only has to look plausible.
  p.chromaNoise = {noise.luma.a * 0.3, noise.luma.b * 0.5};
  p.panX = 0;
  p.panY = 0;
  p.movingObject = false;
  switch (s) {
    case Scenario::Static:
      break;
    case Scenario::Pan:
      p.panX = 1.25;
      p.panY = 0.5;
      break;
    case Scenario::MovingObject:
      p.movingObject = true;
      break;
    case Scenario::SceneCut:
      // A slow pan on both sides of the cut, so the new scene is not static either.
      p.panX = 0.5;
      p.panY = 0.25;
      p.sceneCut = plan.frames / 2;
      break;
  }
  return p;
}

// Marks a luma sample as soon as one of up to four earlier frames differs from it by more than the
// limit, so ground the object has just left stays marked for a while. Frame 0 has nothing before
// it and gets all zeros. The frames must have equal luma sizes, since old is read at cur's
// indices.
std::vector<uint8_t> motionMask(const std::vector<nerktool::SemiPlanarFrame>& clean, int index) {
  const auto& cur = clean[index].y;
  std::vector<uint8_t> mask(cur.size(), 0);
  // For 8-bit samples the limit is 0.02 * 255 = 5.1, so a change of 6 counts and 5 does not; for
  // 16-bit samples it is 1310.7.
  const double limit = kMotionChange * (clean[index].wide ? 65535.0 : 255.0);
  for (int back = 1; back <= kMotionHistory && back <= index; ++back) {
    const auto& old = clean[index - back].y;
    for (size_t i = 0; i < cur.size(); ++i) {
      if (std::abs(static_cast<int>(cur[i]) - static_cast<int>(old[i])) > limit) mask[i] = 1;
    }
  }
  return mask;
}

}  // namespace

const char* scenarioName(Scenario s) {
  switch (s) {
    case Scenario::Static:
      return "static";
    case Scenario::Pan:
      return "pan";
    case Scenario::MovingObject:
      return "object";
    case Scenario::SceneCut:
      return "cut";
  }
  return "?";
}

bool buildClips(const StudyPlan& plan, std::vector<StudyClip>& clips, std::string& err) {
  clips.clear();
  // The minimum is 2 + 3 * 2 = 8 frames: the cut then falls on frame 4, and frames 4 to 7 cover
  // the three that the cut check scores.
  if (plan.frames < 2 + kFramesAfterCut * 2) {
    err = "a study clip needs at least " + std::to_string(2 + kFramesAfterCut * 2) + " frames";
    return false;
  }
  for (int depth : plan.depths) {
    for (const NoiseLevel& noise : plan.noise) {
      for (Scenario s : plan.scenarios) {
        nerktool::SynthClip synth;
        if (!synth.configure(paramsFor(plan, s, noise, depth), err)) return false;
        StudyClip clip;
        clip.scenario = s;
        clip.noise = noise.name;
        clip.depth = depth;
        clip.cutFrame = synth.params().sceneCut;
        nerktool::PlanarFrame clean, noisy;
        for (int i = 0; i < plan.frames; ++i) {
          synth.clean(i, clean);
          synth.noisy(i, clean, noisy);
          clip.clean.emplace_back();
          clip.noisy.emplace_back();
          if (!nerktool::planarToSemiPlanar(clean, depth == 16, clip.clean.back(), err) ||
              !nerktool::planarToSemiPlanar(noisy, depth == 16, clip.noisy.back(), err)) {
            return false;
          }
        }
        if (s == Scenario::MovingObject) {
          for (int i = 0; i < plan.frames; ++i)
            clip.motionMask.push_back(motionMask(clip.clean, i));
        }
        clips.push_back(std::move(clip));
      }
    }
  }
  return true;
}

}  // namespace tunestudy
