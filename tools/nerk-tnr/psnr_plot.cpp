/*
 * Builds the chart as one SVG string and hands it to the text file writer. A first pass over the
 * scores fixes the dB range, from which two lambdas map frame numbers and dB values to pixels for
 * the grid, the labels and the curves. Later elements paint over earlier ones, so the background
 * comes first and the curves follow the grid.
 */
#include "psnr_plot.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "markup_escape.h"
#include "text_file.h"

namespace nerktnr {
namespace {

constexpr double kWidth = 800, kHeight = 420;
constexpr double kLeft = 60, kRight = 20, kTop = 30, kBottom = 90;
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                "#9467bd", "#8c564b", "#e377c2", "#17becf"};

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

}  // namespace

std::string psnrPlotSvg(const Comparison& c) {
  // The axis spans the finite values, widened to whole 5 dB steps.
  double lo = INFINITY, hi = -INFINITY;
  for (const auto& t : c.tests) {
    for (const auto& f : t.frames) {
      if (std::isfinite(f.lumaPsnr)) {
        lo = std::min(lo, f.lumaPsnr);
        hi = std::max(hi, f.lumaPsnr);
      }
    }
  }
  // No finite value at all, as when every frame equals the reference or there are no tests: the
  // axis becomes 40 to 45 dB.
  if (!std::isfinite(lo)) lo = hi = 40;
  lo = std::floor(lo / 5) * 5;
  // Scores from 33.2 to 41.7 give an axis from 30 to 45. When all are exactly 40, floor and ceil
  // agree, and the extra 5 keeps hi above lo, whose difference yAt divides by.
  hi = std::max(std::ceil(hi / 5) * 5, lo + 5);
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  // At least 1, so that xAt does not divide by zero for a single frame, which lands on the left
  // edge.
  const int last = std::max(c.frames - 1, 1);
  auto xAt = [&](int frame) { return kLeft + plotW * frame / last; };
  auto yAt = [&](double db) {
    const double v = std::isfinite(db) ? db : hi;
    // SVG's y grows downwards, hence the 1 minus: hi maps to 30 (kTop) and lo to 330.
    return kTop + plotH * (1 - (std::clamp(v, lo, hi) - lo) / (hi - lo));
  };

  std::string s;
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" +
       num(kHeight) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) +
       "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += "<text x=\"" + num(kLeft) + "\" y=\"18\" font-size=\"14\">Luma PSNR per frame against " +
       escapeMarkup(std::filesystem::path(c.referencePath).filename().string()) + "</text>\n";
  for (double db = lo; db <= hi + 1e-9; db += 5) {
    const std::string y = num(yAt(db));
    s += "<line x1=\"" + num(kLeft) + "\" y1=\"" + y + "\" x2=\"" + num(kWidth - kRight) +
         "\" y2=\"" + y + "\" stroke=\"#ddd\"/>\n";
    s += "<text x=\"" + num(kLeft - 6) + "\" y=\"" + num(yAt(db) + 4) + "\" text-anchor=\"end\">" +
         num(db) + "</text>\n";
  }
  // Rounded up to allow at most ten labels: 95 frames give a step of 10 and labels 0 to 90.
  const int step = std::max(1, (c.frames + 9) / 10);
  for (int f = 0; f < c.frames; f += step) {
    s += "<text x=\"" + num(xAt(f)) + "\" y=\"" + num(kTop + plotH + 16) +
         "\" text-anchor=\"middle\">" + std::to_string(f) + "</text>\n";
  }
  s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(plotW) +
       "\" height=\"" + num(plotH) + "\" fill=\"none\" stroke=\"black\"/>\n";
  s += "<text x=\"" + num(kLeft + plotW / 2) + "\" y=\"" + num(kTop + plotH + 34) +
       "\" text-anchor=\"middle\">frame</text>\n";
  s += "<text transform=\"translate(14 " + num(kTop + plotH / 2) +
       ") rotate(-90)\" text-anchor=\"middle\">dB</text>\n";
  for (size_t t = 0; t < c.tests.size(); ++t) {
    // Colours repeat from the ninth test on.
    const char* colour = kColours[t % (sizeof kColours / sizeof kColours[0])];
    const auto& frames = c.tests[t].frames;
    std::string points;
    for (size_t f = 0; f < frames.size(); ++f) {
      points += num(xAt(static_cast<int>(f))) + "," + num(yAt(frames[f].lumaPsnr)) + " ";
    }
    s += "<polyline class=\"series\" fill=\"none\" stroke=\"" + std::string(colour) +
         "\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
    // A polyline with one point has no segment to draw, so a dot marks the value.
    if (frames.size() == 1) {
      s += "<circle cx=\"" + num(xAt(0)) + "\" cy=\"" + num(yAt(frames[0].lumaPsnr)) +
           "\" r=\"3\" fill=\"" + colour + "\"/>\n";
    }
    // The legend fills two rows, then moves 360 to the right: the fourth test (t = 3) sits at x
    // 420, y 398.
    const double ly = kTop + plotH + 52 + 16.0 * static_cast<double>(t % 2);
    const double lx = kLeft + 360.0 * static_cast<double>(t / 2);
    s += "<line x1=\"" + num(lx) + "\" y1=\"" + num(ly - 4) + "\" x2=\"" + num(lx + 20) +
         "\" y2=\"" + num(ly - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n";
    s += "<text x=\"" + num(lx + 26) + "\" y=\"" + num(ly) + "\">" + std::to_string(t + 1) + ": " +
         escapeMarkup(std::filesystem::path(c.tests[t].path).filename().string()) + " (mean " +
         formatDb(c.tests[t].mean().lumaPsnr) + " dB)</text>\n";
  }
  s += "</svg>\n";
  return s;
}

bool writePsnrPlot(const std::string& path, const Comparison& c, std::string& err) {
  return nerktool::writeTextFile(path, psnrPlotSvg(c), err);
}

}  // namespace nerktnr
