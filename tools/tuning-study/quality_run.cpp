/*
 * Feeds the rendered shots through one library handle, clip by clip, and scores the noisy input
 * and the library's output against the clean frames. run creates the handle, walks shots, depths
 * and levels and takes the handle down again; runClip makes the noisy frames, processes them in
 * order and gathers the errors into one QualityResult. The frame buffers are members reused by all
 * clips, so clips must run one after another. The library's error lines are checked as well as its
 * status codes.
 */
#include "quality_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine_tuning.h"
#include "metrics.h"
#include "tnr_engine_inspect.h"

namespace tunestudy {
namespace {

// Squared luma error and sample count over the pixels where mask is set.
struct ErrorSum {
  double se = 0;
  size_t count = 0;

  // Adds to the sums already held, so calls for several frames pool their pixels. A null mask
  // takes the whole frame; otherwise the mask needs one entry per luma sample of a.
  void add(const nerktool::SemiPlanarFrame& a, const nerktool::SemiPlanarFrame& b,
           const std::vector<uint8_t>* mask) {
    for (size_t i = 0; i < a.y.size(); ++i) {
      if (mask && !(*mask)[i]) continue;
      const double d = static_cast<double>(a.y[i]) - static_cast<double>(b.y[i]);
      se += d * d;
      ++count;
    }
  }
  // One ratio over all pooled samples, not a mean of per-frame values. At 8 bits a mean squared
  // error of 4 gives 10 * log10(65025 / 4), about 42.11 dB. No samples give NaN, and a perfect
  // match gives infinity instead of a division by zero.
  double psnr(bool wide) const {
    const double peak = wide ? 65535.0 : 255.0;
    if (count == 0) return std::nan("");
    if (se <= 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(peak * peak * static_cast<double>(count) / se);
  }
};

// The noisy and output sums are fed with the same masks and frames, so the noisy count alone tells
// whether the region had any pixels.
void finish(RegionScore& r, const ErrorSum& noisy, const ErrorSum& out, bool wide) {
  r.present = noisy.count > 0;
  r.noisy = noisy.psnr(wide);
  r.denoised = out.psnr(wide);
}

// A noise stream per shot, level and depth, so that no two clips share noise.
uint64_t clipSeed(uint64_t seed, Shot shot, size_t level, int depth) {
  // With three levels the offsets within a shot are 8, 15 and 22 at 8 bits and 16, 23 and 30 at 16
  // bits: all different, and below the step of 101 between shot values.
  return seed * 1000003ull + static_cast<uint64_t>(shot) * 101 + level * 7 +
         static_cast<uint64_t>(depth);
}

}  // namespace

const std::vector<HarnessLevel>& harnessLevels() {
  static const std::vector<HarnessLevel> levels = {{"low", 0.6}, {"mid", 2.0}, {"high", 3.5}};
  return levels;
}

// results is emptied first; after a failure during the clips it holds those finished before it.
bool QualityRunner::run(const std::string& tuningPath, std::vector<QualityResult>& results,
                        FILE* progress, std::string& err) {
  results.clear();
  if (shots_.empty() || shots_[0].frames.empty()) {
    err = "no rendered shots to run";
    return false;
  }
  // The buffers take their size from the very first frame, and so does the library below, so all
  // shots must have that size.
  if (!frames_.ensure(shots_[0].frames[0].width, shots_[0].frames[0].height, err)) return false;
  lines_.reset();
  haveReported_ = false;
  TnrCreateParam create{};
  // Both pointers lead into strings that outlive the handle: the caller's tuningPath and the
  // member workDir_.
  create.configPath = tuningPath.empty() ? nullptr : tuningPath.c_str();
  create.workDir = workDir_.c_str();
  TnrHandle* handle = nerkTnrCreate(&create);
  // A handle alone is not enough: the engine must have started and no error line may have come in.
  // The null test comes first to guard the call after it.
  bool ok = handle != nullptr && tnrEngineStarted(handle) && lines_.errorLines() == 0;
  if (!ok) {
    err = "the library could not start";
    if (!lines_.firstError().empty()) err += ": " + lines_.firstError();
  }
  if (ok) haveReported_ = engineTuning(handle, reported_);
  if (ok) {
    const CleanFrame& f = shots_[0].frames[0];
    const TnrInitParam init{f.width, f.height};
    const int32_t rc = nerkTnrInit(handle, &init);
    if (rc != 0) {
      err = "nerkTnrInit failed with status " + std::to_string(rc);
      ok = false;
    }
  }
  // Each clip starts ten indices after the last one ended, so the library starts afresh.
  int32_t index = 0;
  for (const RenderedShot& shot : shots_) {
    for (int depth : setup_.depths) {
      // The break below leaves only this loop. Testing ok here keeps the remaining shots and
      // depths from running, and skips all clips when the start or init failed.
      for (size_t l = 0; ok && l < setup_.levels.size(); ++l) {
        const auto t0 = std::chrono::steady_clock::now();
        QualityResult r;
        ok = runClip(handle, shot, setup_.levels[l], depth, index, r, err);
        // With 24 frames the first clip uses indices 0 to 23 and the second starts at 34.
        index += static_cast<int32_t>(shot.frames.size()) + 10;
        if (!ok) break;
        results.push_back(r);
        if (progress) {
          const double s =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          std::fprintf(progress, "quality: %-13s %-4s %2d-bit gain %+6.2f dB (%.1f s)\n",
                       shotName(shot.shot), r.level.c_str(), depth, r.gain(), s);
          std::fflush(progress);
        }
      }
    }
  }
  // Also reached after a failed start, init or clip, so a handle that was created is always taken
  // down.
  if (handle) {
    nerkTnrUninit(handle);
    nerkTnrDestroy(handle);
  }
  return ok;
}

bool QualityRunner::runClip(TnrHandle* handle, const RenderedShot& shot, const HarnessLevel& level,
                            int depth, int32_t firstIndex, QualityResult& r, std::string& err) {
  const bool wide = depth == 16;
  nerktool::ShareFrame& src = frames_.source(wide);
  nerktool::ShareFrame& dst = frames_.destination(wide);
  const CameraNoise noise = CameraNoise::atMidGrey(level.sigma8);
  // level must be a reference to an element of setup_.levels, because its index is found from its
  // address; a copy would give a meaningless index and seed.
  const size_t levelIndex = static_cast<size_t>(&level - setup_.levels.data());
  const uint64_t seed = clipSeed(setup_.seed, shot.shot, levelIndex, depth);
  r.shot = shot.shot;
  r.level = level.name;
  r.sigma8 = level.sigma8;
  r.depth = depth;
  double noisySum = 0, outSum = 0;
  int scored = 0;
  ErrorSum objectNoisy, objectOut, trailNoisy, trailOut, cutNoisy, cutOut, noise8;
  // Brings a sigma in sample units to the 8-bit scale: 514 at 16 bits becomes 2.0.
  const double toEightBit = wide ? 255.0 / 65535.0 : 1.0;
  double sigmaSum = 0;
  int sigmaCount = 0;
  for (size_t i = 0; i < shot.frames.size(); ++i) {
    makeStreamFrames(shot.frames[i], noise, depth, seed, static_cast<int>(i), setup_.threads,
                     clean_, noisy_);
    if (!src.store(noisy_, err)) return false;
    TnrProcessParam param{};
    param.frameIndex = firstIndex + static_cast<int32_t>(i);
    ErrorSum frameNoise;
    frameNoise.add(noisy_, clean_, nullptr);
    noise8.se += frameNoise.se;
    noise8.count += frameNoise.count;
    if (setup_.callerSigma) {
      // The caller's sigma: 1/256 steps of a level in two little-endian bytes.
      const double sigma = std::sqrt(frameNoise.se / static_cast<double>(frameNoise.count));
      // A sigma of 2.0 gives 512 steps, stored as the bytes 0 and 2. The cap keeps the value
      // within two bytes.
      const long steps = std::lround(std::min(sigma * toEightBit * 256.0, 65535.0));
      param.reserved[0] = static_cast<uint8_t>(steps & 0xff);
      param.reserved[1] = static_cast<uint8_t>(steps >> 8);
    }
    const int32_t rc = nerkTnrProcess(handle, &src.image(), &param, dst.imagePtr());
    if (rc != 0) {
      err = std::string("nerkTnrProcess failed with status ") + std::to_string(rc) + " on " +
            shotName(shot.shot) + " frame " + std::to_string(i);
      return false;
    }
    const TnrFrameReport* report = tnrFrameReport(handle);
    // Only frames reported as adaptive enter the mean, so the divisor is their count and not the
    // clip's length.
    if (report->adaptive) {
      sigmaSum += report->sigma;
      ++sigmaCount;
    }
    dst.load(out_);
    // By this point the frame's noise and reported sigma are already counted, so the sigma figures
    // include frame 0 while the PSNR figures do not.
    if (i == 0) continue;  // the first frame of a run passes through: nothing to score
    // The whole-frame figures are means of per-frame PSNR, whereas the regions below pool their
    // errors first, so the two kinds are not computed alike.
    noisySum += nerktool::lumaPsnr(noisy_, clean_);
    outSum += nerktool::lumaPsnr(out_, clean_);
    ++scored;
    if (!shot.objectMask.empty()) {
      objectNoisy.add(noisy_, clean_, &shot.objectMask[i]);
      objectOut.add(out_, clean_, &shot.objectMask[i]);
      trailNoisy.add(noisy_, clean_, &shot.trailMask[i]);
      trailOut.add(out_, clean_, &shot.trailMask[i]);
    }
    // A negative cutFrame means the shot has no cut. Otherwise the cut frame itself is the first
    // of the kFramesAfterCut frames scored.
    const int sinceCut = static_cast<int>(i) - shot.cutFrame;
    if (shot.cutFrame >= 0 && sinceCut >= 0 && sinceCut < kFramesAfterCut) {
      cutNoisy.add(noisy_, clean_, nullptr);
      cutOut.add(out_, clean_, nullptr);
    }
  }
  // Catches errors that the library logged while its calls still returned 0.
  if (lines_.errorLines() != 0) {
    err = "the library reported an error: " + lines_.firstError();
    return false;
  }
  r.trueSigma = std::sqrt(noise8.se / static_cast<double>(noise8.count)) * toEightBit;
  r.librarySigma = sigmaCount > 0 ? sigmaSum / sigmaCount : std::nan("");
  // scored is one less than the number of frames, so a shot needs at least two.
  r.noisy = noisySum / scored;
  r.denoised = outSum / scored;
  if (!shot.objectMask.empty()) {
    finish(r.object, objectNoisy, objectOut, wide);
    finish(r.trail, trailNoisy, trailOut, wide);
  }
  if (shot.cutFrame >= 0) finish(r.afterCut, cutNoisy, cutOut, wide);
  return true;
}

}  // namespace tunestudy
