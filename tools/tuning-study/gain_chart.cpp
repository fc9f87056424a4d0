/*
 * Builds the chart as one SVG string in two passes over the results. The first pass collects the
 * depths, the noise levels and one gain scale; the second places the bars by them, so panels share
 * the scale and a level keeps its colour and slot throughout. The results may come in any order,
 * and a missing one leaves a gap.
 */
#include "gain_chart.h"

#include <algorithm>
#include <cmath>

namespace tunestudy {
namespace {

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Quotes pass through unchanged, which is enough for element text but not for an attribute value.
std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Indexed by level modulo 5, so a sixth level would get the first colour again.
const char* const kLevelColours[] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2"};

}  // namespace

std::string gainChartSvg(const std::vector<QualityResult>& results, const std::string& title) {
  std::vector<int> depths;
  std::vector<std::string> levels;
  // Starting from -1 and 1 keeps zero on the scale and hi - lo at 2 or more, so yOf never divides
  // by zero, even without results.
  double lo = -1, hi = 1;
  for (const QualityResult& r : results) {
    if (std::find(depths.begin(), depths.end(), r.depth) == depths.end()) depths.push_back(r.depth);
    if (std::find(levels.begin(), levels.end(), r.level) == levels.end()) levels.push_back(r.level);
    // An infinite or NaN gain would ruin the scale; its depth and level still count.
    if (std::isfinite(r.gain())) {
      lo = std::min(lo, r.gain());
      hi = std::max(hi, r.gain());
    }
  }
  lo = std::floor(lo), hi = std::ceil(hi);
  const int shots = kShots;
  const double panelW = 900, panelH = 300, left = 60, top = 50, gap = 70;
  const double width = left + panelW + 20;
  const double height = top + depths.size() * (panelH + gap) + 10;
  const double groupW = panelW / shots;
  // The bars fill 80% of a group, leaving 10% free on either side; the max avoids a division by
  // zero when there are no levels.
  const double barW = groupW * 0.8 / std::max<size_t>(1, levels.size());
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) +
                    "\" height=\"" + num(height) +
                    "\" font-family=\"sans-serif\" font-size=\"12\">\n"
                    "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
                    "<text x=\"" +
                    num(left) + "\" y=\"22\" font-size=\"15\">" + escaped(title) + "</text>\n";
  for (size_t l = 0; l < levels.size(); ++l) {
    const double x = left + panelW - 90.0 * (levels.size() - l);
    svg += "<rect x=\"" + num(x) + "\" y=\"30\" width=\"12\" height=\"12\" fill=\"" +
           kLevelColours[l % 5] + "\"/><text x=\"" + num(x + 16) + "\" y=\"40\">" +
           escaped(levels[l]) + " noise</text>\n";
  }
  for (size_t d = 0; d < depths.size(); ++d) {
    const double y0 = top + d * (panelH + gap) + 20;
    // SVG's y grows downwards, so hi maps to the panel's top. With lo -1 and hi 4, a gain of 3
    // lies 60 units below the top and zero lies 240 below.
    auto yOf = [&](double v) { return y0 + (hi - v) / (hi - lo) * panelH; };
    svg += "<text x=\"" + num(left) + "\" y=\"" + num(y0 - 6) + "\">gain in dB, " +
           (depths[d] == 16 ? "16-bit (10-bit content)" : "8-bit") + "</text>\n";
    const double step = hi - lo > 20 ? 5 : (hi - lo > 8 ? 2 : 1);
    // Ticks are multiples of step, so zero is among them: for -3 to 7 the step is 2 and the ticks
    // run -2, 0, 2, 4, 6.
    for (double v = std::ceil(lo / step) * step; v <= hi; v += step) {
      svg += "<line x1=\"" + num(left) + "\" x2=\"" + num(left + panelW) + "\" y1=\"" +
             num(yOf(v)) + "\" y2=\"" + num(yOf(v)) + "\" stroke=\"" + (v == 0 ? "#000" : "#ddd") +
             "\"/><text x=\"" + num(left - 6) + "\" y=\"" + num(yOf(v) + 4) +
             "\" text-anchor=\"end\">" + num(v) + "</text>\n";
    }
    for (const QualityResult& r : results) {
      if (r.depth != depths[d] || !std::isfinite(r.gain())) continue;
      // The shot's numeric value picks the group, while the label below comes from allShots() at
      // that index, so both orders must agree.
      const size_t s = static_cast<size_t>(r.shot);
      const size_t l =
          static_cast<size_t>(std::find(levels.begin(), levels.end(), r.level) - levels.begin());
      const double x = left + s * groupW + groupW * 0.1 + l * barW;
      // A positive bar stands on the zero line and a negative one hangs from it, which keeps the
      // height non-negative.
      const double ya = yOf(std::max(0.0, r.gain())), yb = yOf(std::min(0.0, r.gain()));
      svg += "<rect x=\"" + num(x) + "\" y=\"" + num(ya) + "\" width=\"" + num(barW - 1) +
             "\" height=\"" + num(std::max(0.5, yb - ya)) + "\" fill=\"" + kLevelColours[l % 5] +
             "\"><title>" + shotName(r.shot) + ", " + escaped(r.level) + ": " + num(r.gain()) +
             " dB</title></rect>\n";
    }
    for (int s = 0; s < shots; ++s) {
      svg += "<text x=\"" + num(left + (s + 0.5) * groupW) + "\" y=\"" + num(y0 + panelH + 16) +
             "\" text-anchor=\"middle\">" + shotName(allShots()[static_cast<size_t>(s)]) +
             "</text>\n";
    }
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace tunestudy
