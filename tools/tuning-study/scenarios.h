// The synthetic sequences the study scores a tuning on: each scenario at each noise level and
// sample depth, with its clean frames, its noisy input and the regions the checks look at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame.h"
#include "synth.h"

namespace tunestudy {

enum class Scenario { Static, Pan, MovingObject, SceneCut };
const char* scenarioName(Scenario s);

struct NoiseLevel {
  std::string name;
  nerktool::NoiseModel luma;
};

struct StudyPlan {
  int width = 320;
  int height = 180;
  int frames = 20;
  std::vector<Scenario> scenarios;
  std::vector<NoiseLevel> noise;
  std::vector<int> depths;  // 16 and/or 8
  uint64_t seed = 7;
};

// One sequence: frame 0 starts it (the library passes it through), the rest are scored.
struct StudyClip {
  Scenario scenario = Scenario::Static;
  std::string noise;
  int depth = 16;
  std::vector<nerktool::SemiPlanarFrame> clean, noisy;
  // Moving object: per frame, 1 where the clean picture changed within the last few frames
  // (the object and the background it just uncovered), 0 elsewhere. Empty otherwise.
  std::vector<std::vector<uint8_t>> motionMask;
  int cutFrame = -1;  // scene cut: the first frame of the new scene
};

// Frames the scene-cut check scores: the cut frame and the ones right after it.
constexpr int kFramesAfterCut = 3;

bool buildClips(const StudyPlan& plan, std::vector<StudyClip>& clips, std::string& err);

}  // namespace tunestudy
