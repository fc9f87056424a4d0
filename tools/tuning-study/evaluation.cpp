/*
 * Runs the library over the study clips and reduces its output to luma gains in dB over the noisy
 * input. evaluate starts one handle, confirms which tuning values the engine holds, and feeds it
 * the selected clips in turn through runClip. The functions that take an Evaluation work on the
 * finished runs, to average the gain or to judge the masked motion pixels and the frames after a
 * cut.
 */
#include "evaluation.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "engine_tuning.h"
#include "metrics.h"
#include "tnr_engine_inspect.h"

namespace tunestudy {
namespace {

// Sum of squared luma errors over the pixels where mask is set (all pixels without a mask).
double squaredError(const nerktool::SemiPlanarFrame& a, const nerktool::SemiPlanarFrame& b,
                    const std::vector<uint8_t>* mask, size_t& count) {
  double se = 0;
  for (size_t i = 0; i < a.y.size(); ++i) {
    if (mask && !(*mask)[i]) continue;
    const double d = static_cast<double>(a.y[i]) - static_cast<double>(b.y[i]);
    se += d * d;
    ++count;
  }
  return se;
}

// Both sums must cover the same pixels, so the pixel count cancels: 400 against 100 is about +6
// dB, and a negative result means the output is worse than the input. A zero output error, which
// an empty region also gives, yields infinity.
double ratioDb(double noisySe, double outSe) {
  if (outSe <= 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(noisySe / outSe);
}

}  // namespace

double meanGain(const Evaluation& e, int depth) {
  double sum = 0;
  int n = 0;
  for (const RunResult& r : e.runs) {
    if (r.clip->depth != depth) continue;
    sum += r.gain;
    ++n;
  }
  // NaN marks a depth without runs, so it can't be mistaken for a gain of zero.
  return n ? sum / n : std::numeric_limits<double>::quiet_NaN();
}

// Adds up how far each gain falls below its tolerance, and is 0 when all are met. With a tolerance
// of 0.5 dB, a gain of -0.8 would add 0.3. A depth of 0 takes the runs of both depths.
double violation(const Evaluation& e, int depth) {
  double v = 0;
  for (const RunResult& r : e.runs) {
    if (depth != 0 && r.clip->depth != depth) continue;
    if (r.hasMotion && r.motionGain < -kTrailTolerance) v += -kTrailTolerance - r.motionGain;
    if (r.hasCut && r.cutGain < -kCutTolerance) v += -kCutTolerance - r.cutGain;
  }
  return v;
}

// Infinity when no run has motion, so such an evaluation passes any lower limit.
double worstMotionGain(const Evaluation& e) {
  double w = std::numeric_limits<double>::infinity();
  for (const RunResult& r : e.runs) {
    if (r.hasMotion) w = std::min(w, r.motionGain);
  }
  return w;
}

double worstCutGain(const Evaluation& e) {
  double w = std::numeric_limits<double>::infinity();
  for (const RunResult& r : e.runs) {
    if (r.hasCut) w = std::min(w, r.cutGain);
  }
  return w;
}

// Without a set the library gets a null config path, and reported tells which values it chose. On
// failure result may still hold the clips finished before the error.
bool Evaluator::evaluate(const TuningSet* set, int depth, Evaluation& result, TuningSet& reported,
                         std::string& err) {
  result.runs.clear();
  if (!frames_.ensure(width_, height_, err)) return false;
  std::string config;
  if (set) {
    // The name alternates between candidate0.xml and candidate1.xml, so candidates leave at most
    // two files behind and successive ones have different paths.
    config = workDir_ + "/candidate" + std::to_string(fileCount_++ % 2) + ".xml";
    if (!writeTuningFile(config, *set, "tnr_kernels.bin", err)) return false;
  }
  // Must come before the create call, so that the error count covers this evaluation from startup
  // on and nothing earlier.
  lines_.reset();
  TnrCreateParam create{};
  create.configPath = set ? config.c_str() : nullptr;
  create.workDir = workDir_.c_str();
  TnrHandle* handle = nerkTnrCreate(&create);
  // The order matters: the handle is tested before it is passed on, and reported is filled only
  // once the engine has started without error lines.
  bool ok = handle != nullptr && tnrEngineStarted(handle) && lines_.errorLines() == 0 &&
            engineTuning(handle, reported);
  if (!ok) {
    err = "the library could not start";
    if (!lines_.firstError().empty()) err += ": " + lines_.firstError();
  }
  if (ok) {
    // Compares what the engine read with what was written, so gains are not credited to values it
    // never used.
    if (set && !sameAsStored(*set, reported)) {
      err = "the library runs with " + describe(reported) + " instead of the tuning file's " +
            describe(*set);
      ok = false;
    }
  }
  if (ok) {
    const TnrInitParam init{width_, height_};
    const int32_t rc = nerkTnrInit(handle, &init);
    if (rc != 0) {
      err = "nerkTnrInit failed with status " + std::to_string(rc);
      ok = false;
    }
  }
  // Each sequence starts two or more indices after the last one, so the library restarts.
  int32_t index = 0;
  for (size_t c = 0; ok && c < clips_.size(); ++c) {
    const StudyClip& clip = clips_[c];
    if (depth != 0 && clip.depth != depth) continue;
    RunResult r;
    ok = runClip(handle, clip, index, r, err);
    // A 24-frame clip starting at 0 uses indices 0 to 23, and the next starts at 34.
    index += static_cast<int32_t>(clip.noisy.size()) + 10;
    if (ok) result.runs.push_back(r);
  }
  if (handle) {
    nerkTnrUninit(handle);
    nerkTnrDestroy(handle);
  }
  return ok;
}

bool Evaluator::runClip(TnrHandle* handle, const StudyClip& clip, int32_t firstIndex, RunResult& r,
                        std::string& err) {
  nerktool::ShareFrame& src = frames_.source(clip.depth == 16);
  nerktool::ShareFrame& dst = frames_.destination(clip.depth == 16);
  // Points into the evaluator's clips, so a result must not outlive them.
  r.clip = &clip;
  double noisySum = 0, outSum = 0;
  double motionNoisy = 0, motionOut = 0, cutNoisy = 0, cutOut = 0;
  int scored = 0;
  for (size_t i = 0; i < clip.noisy.size(); ++i) {
    if (!src.store(clip.noisy[i], err)) return false;
    TnrProcessParam param{};
    param.frameIndex = firstIndex + static_cast<int32_t>(i);
    const int32_t rc = nerkTnrProcess(handle, &src.image(), &param, dst.imagePtr());
    if (rc != 0) {
      err = std::string("nerkTnrProcess failed with status ") + std::to_string(rc) + " on " +
            scenarioName(clip.scenario) + " frame " + std::to_string(i);
      return false;
    }
    // Counted before the skip below, so the first frame can add to this although it is not scored.
    if (tnrFrameReport(handle)->branch == TnrFrameBranch::CutOff) ++r.cutOffFrames;
    dst.load(out_);
    if (i == 0) continue;  // passed through: nothing to score
    noisySum += nerktool::lumaPsnr(clip.noisy[i], clip.clean[i]);
    outSum += nerktool::lumaPsnr(out_, clip.clean[i]);
    ++scored;
    size_t n = 0;
    if (!clip.motionMask.empty()) {
      motionNoisy += squaredError(clip.noisy[i], clip.clean[i], &clip.motionMask[i], n);
      motionOut += squaredError(out_, clip.clean[i], &clip.motionMask[i], n);
    }
    // A cut at frame 12 takes frames 12, 13 and 14. The test of cutFrame is needed because -1
    // would otherwise make frame 1 count as two after a cut.
    const int sinceCut = static_cast<int>(i) - clip.cutFrame;
    if (clip.cutFrame >= 0 && sinceCut >= 0 && sinceCut < kFramesAfterCut) {
      cutNoisy += squaredError(clip.noisy[i], clip.clean[i], nullptr, n);
      cutOut += squaredError(out_, clip.clean[i], nullptr, n);
    }
  }
  // An error line fails the clip even when each process call returned 0.
  if (lines_.errorLines() != 0) {
    err = "the library reported an error: " + lines_.firstError();
    return false;
  }
  // The overall gain is a difference of mean per-frame PSNRs, whereas the motion and cut gains
  // pool squared errors over their frames first. The clip needs at least two frames, since the
  // first is not scored.
  r.noisyPsnr = noisySum / scored;
  r.outPsnr = outSum / scored;
  r.gain = r.outPsnr - r.noisyPsnr;
  r.hasMotion = !clip.motionMask.empty();
  if (r.hasMotion) r.motionGain = ratioDb(motionNoisy, motionOut);
  r.hasCut = clip.cutFrame >= 0;
  if (r.hasCut) r.cutGain = ratioDb(cutNoisy, cutOut);
  return true;
}

}  // namespace tunestudy
