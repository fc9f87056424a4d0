/*
 * Prints the evaluation of one tuning set, either as a Markdown table or as lines of key=value
 * fields. The summary figures are worked out once at the top, and each form then walks the same
 * runs and closes with its own summary.
 */
#include "report.h"

#include <cmath>

namespace tunestudy {
namespace {

// The caller decides whether a figure exists; without one a dash keeps the table cell or field
// filled.
std::string figure(bool present, double v) {
  if (!present) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

void printEvaluation(FILE* out, const std::string& name, const TuningSet& set, const Evaluation& e,
                     bool markdown) {
  const double g16 = meanGain(e, 16), g8 = meanGain(e, 8);
  // A worst gain that is not finite is printed as a dash in the summary line, as is a NaN mean
  // gain. The Markdown form does not show these two.
  const double motion = worstMotionGain(e), cut = worstCutGain(e);
  const double v = violation(e);
  if (markdown) {
    std::fprintf(out, "\n**%s**: `%s`\n\n", name.c_str(), describe(set).c_str());
    std::fprintf(out,
                 "| depth | noise | scenario | noisy PSNR | denoised PSNR | gain | motion region "
                 "| after cut | cut-off frames |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const RunResult& r : e.runs) {
      std::fprintf(out, "| %d | %s | %s | %.2f | %.2f | %.2f | %s | %s | %d |\n", r.clip->depth,
                   r.clip->noise.c_str(), scenarioName(r.clip->scenario), r.noisyPsnr, r.outPsnr,
                   r.gain, figure(r.hasMotion, r.motionGain).c_str(),
                   figure(r.hasCut, r.cutGain).c_str(), r.cutOffFrames);
    }
    // The checks count as passed only at a violation of exactly 0. The temporary strings live
    // until the call returns, so their c_str() pointers hold.
    std::fprintf(out, "\nMean gain: 16-bit %s dB, 8-bit %s dB; checks %s.\n",
                 figure(!std::isnan(g16), g16).c_str(), figure(!std::isnan(g8), g8).c_str(),
                 v == 0 ? "passed" : ("missed by " + figure(true, v) + " dB").c_str());
    return;
  }
  std::fprintf(out, "candidate name=%s %s\n", name.c_str(), describe(set).c_str());
  for (const RunResult& r : e.runs) {
    // PSNR and gain have three decimals here and two in the table; motion and cut go through
    // figure and keep two.
    std::fprintf(out,
                 "run name=%s depth=%d noise=%s scenario=%s noisy=%.3f denoised=%.3f gain=%.3f "
                 "motion=%s cut=%s cutoff_frames=%d\n",
                 name.c_str(), r.clip->depth, r.clip->noise.c_str(), scenarioName(r.clip->scenario),
                 r.noisyPsnr, r.outPsnr, r.gain, figure(r.hasMotion, r.motionGain).c_str(),
                 figure(r.hasCut, r.cutGain).c_str(), r.cutOffFrames);
  }
  std::fprintf(out,
               "summary name=%s gain16=%s gain8=%s worst_motion=%s worst_cut=%s violation=%.3f "
               "checks=%s\n",
               name.c_str(), figure(!std::isnan(g16), g16).c_str(),
               figure(!std::isnan(g8), g8).c_str(), figure(std::isfinite(motion), motion).c_str(),
               figure(std::isfinite(cut), cut).c_str(), v, v == 0 ? "pass" : "fail");
  std::fflush(out);
}

}  // namespace tunestudy
