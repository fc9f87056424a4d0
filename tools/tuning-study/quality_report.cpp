/*
 * Turns a flat list of clip results into Markdown tables, CSV rows and PASS or FAIL lines. The
 * depths and noise levels are gathered from the results themselves, in the order they first
 * appear, while the matrix columns come from allShots, so a scenario that was not run still has a
 * column, filled with dashes. The three public functions share the small formatting and lookup
 * helpers and keep nothing between calls.
 */
#include "quality_report.h"

#include <cmath>
#include <functional>
#include <limits>

namespace tunestudy {
namespace {

// NaN, which stands for a figure that could not be measured, prints as a dash. Infinity, the PSNR
// of an exact match, prints as snprintf writes it. With one digit and a sign, 0.456 becomes
// "+0.5".
std::string fixed(double v, int digits = 2, bool sign = false) {
  if (std::isnan(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", digits, v);
  return buf;
}

// Keeps the order of first appearance, which is the order the clips ran in, so a run with depths
// 8,16 puts its 8-bit table first.
std::vector<int> depthsOf(const std::vector<QualityResult>& results) {
  std::vector<int> depths;
  for (const QualityResult& r : results) {
    if (std::find(depths.begin(), depths.end(), r.depth) == depths.end()) depths.push_back(r.depth);
  }
  return depths;
}

std::vector<std::string> levelsOf(const std::vector<QualityResult>& results) {
  std::vector<std::string> levels;
  for (const QualityResult& r : results) {
    if (std::find(levels.begin(), levels.end(), r.level) == levels.end()) {
      levels.push_back(r.level);
    }
  }
  return levels;
}

// Returns the first match, or null if that combination was not run. The pointer leads into results
// and is valid only while that vector is left unchanged.
const QualityResult* find(const std::vector<QualityResult>& results, int depth,
                          const std::string& level, Shot shot) {
  for (const QualityResult& r : results) {
    if (r.depth == depth && r.level == level && r.shot == shot) return &r;
  }
  return nullptr;
}

std::string depthTitle(int depth) {
  return depth == 16 ? "16-bit samples (10-bit content)" : "8-bit samples";
}

// A region with 30 dB noisy and 33.5 dB denoised reads "30.00 / 33.50 (+3.50)".
std::string region(const RegionScore& s) {
  if (!s.present) return "-";
  return fixed(s.noisy) + " / " + fixed(s.denoised) + " (" + fixed(s.gain(), 2, true) + ")";
}

}  // namespace

std::string qualityMarkdown(const std::vector<QualityResult>& results) {
  std::string md;
  for (int depth : depthsOf(results)) {
    md += "**Gain in dB, " + depthTitle(depth) + "**\n\n| noise (σ at mid grey) |";
    // Grown in the same loop as the heading, so both have the same number of cells whatever
    // allShots returns.
    std::string rule = "|---|";
    for (Shot s : allShots()) {
      md += std::string(" ") + shotName(s) + " |";
      rule += "---|";
    }
    md += "\n" + rule + "\n";
    for (const std::string& level : levelsOf(results)) {
      // The row is built before its first cell is written, because that cell shows the level's
      // sigma, which is taken from the results met on the way. It stays 0 if the level has no
      // result at this depth.
      double sigma = 0;
      std::string row;
      for (Shot s : allShots()) {
        const QualityResult* r = find(results, depth, level, s);
        if (!r) {
          row += " - |";
          continue;
        }
        sigma = r->sigma8;
        row += " " + fixed(r->gain(), 1, true);
        // The trail is printed under the object's flag because runClip scores both together. A
        // trail region without pixels has NaN figures, which come out as a dash.
        if (r->object.present) {
          row += " (object " + fixed(r->object.gain(), 1, true) + ", trail " +
                 fixed(r->trail.gain(), 1, true) + ")";
        }
        if (r->afterCut.present) row += " (after cut " + fixed(r->afterCut.gain(), 1, true) + ")";
        row += " |";
      }
      md += "| " + level + " (" + fixed(sigma, 1) + ") |" + row + "\n";
    }
    md += "\n";
  }
  md +=
      "**Luma noise sigma on the 8-bit scale: true (rms of noisy - clean) / in use by the "
      "library (mean over the clip)**\n\n| depth | noise |";
  std::string rule = "|---|---|";
  for (Shot s : allShots()) {
    md += std::string(" ") + shotName(s) + " |";
    rule += "---|";
  }
  md += "\n" + rule + "\n";
  for (int depth : depthsOf(results)) {
    for (const std::string& level : levelsOf(results)) {
      md += "| " + std::to_string(depth) + "-bit | " + level + " |";
      for (Shot s : allShots()) {
        const QualityResult* r = find(results, depth, level, s);
        md += r ? " " + fixed(r->trueSigma) + " / " + fixed(r->librarySigma) + " |" : " - |";
      }
      md += "\n";
    }
  }
  md += "\n";
  for (int depth : depthsOf(results)) {
    md += "**Luma PSNR in dB against the clean frames, " + depthTitle(depth) +
          "** (regions: noisy / denoised (gain))\n\n"
          "| noise | scenario | noisy | denoised | gain | object region | trail region | "
          "after cut |\n|---|---|---|---|---|---|---|---|\n";
    // Lists the results in run order, one row per clip, so scenarios that were not run have no row
    // here, unlike the dashes in the matrices.
    for (const QualityResult& r : results) {
      if (r.depth != depth) continue;
      md += "| " + r.level + " | " + shotName(r.shot) + " | " + fixed(r.noisy) + " | " +
            fixed(r.denoised) + " | " + fixed(r.gain(), 2, true) + " | " + region(r.object) +
            " | " + region(r.trail) + " | " + region(r.afterCut) + " |\n";
    }
    md += "\n";
  }
  return md;
}

// The heading and the row below are written separately and must list the same 19 columns in the
// same order. An unknown library sigma is written as "-", so a reader of that column must expect
// text.
std::string qualityCsv(const std::vector<QualityResult>& results) {
  std::string csv =
      "depth,content_bits,noise,sigma8,scenario,noisy_psnr,denoised_psnr,gain,"
      "object_noisy_psnr,object_denoised_psnr,object_gain,trail_noisy_psnr,trail_denoised_psnr,"
      "trail_gain,after_cut_noisy_psnr,after_cut_denoised_psnr,after_cut_gain,true_sigma8,"
      "library_sigma8\n";
  // Yields three cells in either case: two commas alone make three empty cells, which keeps the
  // later columns in place.
  auto cells = [](const RegionScore& s) {
    if (!s.present) return std::string(",,");
    return fixed(s.noisy, 4) + "," + fixed(s.denoised, 4) + "," + fixed(s.gain(), 4);
  };
  for (const QualityResult& r : results) {
    csv += std::to_string(r.depth) + "," + std::to_string(contentBits(r.depth)) + "," + r.level +
           "," + fixed(r.sigma8, 2) + "," + shotName(r.shot) + "," + fixed(r.noisy, 4) + "," +
           fixed(r.denoised, 4) + "," + fixed(r.gain(), 4) + "," + cells(r.object) + "," +
           cells(r.trail) + "," + cells(r.afterCut) + "," + fixed(r.trueSigma, 4) + "," +
           fixed(r.librarySigma, 4) + "\n";
  }
  return csv;
}

int printQualityCheck(FILE* out, const std::vector<QualityResult>& results) {
  // applies picks the clips a target is judged on, and figure reads the value compared with limit.
  // Lower is worse for each target.
  struct Target {
    const char* text;
    double limit;
    std::function<bool(const QualityResult&)> applies;
    std::function<double(const QualityResult&)> figure;
  };
  auto gain = [](const QualityResult& r) { return r.gain(); };
  // Each limit is also written out in its text, so change both together.
  const Target targets[] = {
      {"gain at mid and high noise >= +0.5 dB on every scenario", 0.5,
       [](const QualityResult& r) { return r.level == "mid" || r.level == "high"; }, gain},
      {"gain at low noise >= -0.2 dB on every scenario", -0.2,
       [](const QualityResult& r) { return r.level == "low"; }, gain},
      {"static gain at mid noise >= +6 dB", 6.0,
       [](const QualityResult& r) { return r.level == "mid" && r.shot == Shot::Static; }, gain},
      {"moving-object region PSNR >= the noisy input's", 0.0,
       [](const QualityResult& r) { return r.object.present; },
       [](const QualityResult& r) { return r.object.gain(); }},
      {"trail region PSNR >= the noisy input's", 0.0,
       [](const QualityResult& r) { return r.trail.present; },
       [](const QualityResult& r) { return r.trail.gain(); }},
      {"after-cut PSNR >= the noisy input's - 0.3 dB", -0.3,
       [](const QualityResult& r) { return r.afterCut.present; },
       [](const QualityResult& r) { return r.afterCut.gain(); }},
  };
  int missed = 0;
  for (int depth : depthsOf(results)) {
    for (const Target& t : targets) {
      const QualityResult* worst = nullptr;
      double worstFigure = std::numeric_limits<double>::infinity();
      for (const QualityResult& r : results) {
        if (r.depth != depth || !t.applies(r)) continue;
        const double f = t.figure(r);
        // Testing worst first lets the first clip count even when its figure is infinite, so a
        // null worst after the loop means that no clip applied.
        if (!worst || f < worstFigure) {
          worst = &r;
          worstFigure = f;
        }
      }
      // A target without clips, such as the after-cut one when no scene cut was run, is reported
      // as n/a and not counted as missed.
      if (!worst) {
        std::fprintf(out, "check %2d-bit  n/a   %s: no clip measures it\n", depth, t.text);
        continue;
      }
      // A figure equal to the limit passes. The comparison uses the unrounded figure, so 0.496
      // against 0.5 is a FAIL although it prints as +0.50.
      const bool pass = worstFigure >= t.limit;
      if (!pass) ++missed;
      std::fprintf(out, "check %2d-bit  %s  %s: worst %+.2f dB (%s, %s noise)\n", depth,
                   pass ? "PASS" : "FAIL", t.text, worstFigure, shotName(worst->shot),
                   worst->level.c_str());
    }
  }
  return missed;
}

}  // namespace tunestudy
