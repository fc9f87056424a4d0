/*
 * Assembles the HTML page as one string, with style and script inline and the pictures linked by
 * file name. Paths, notes and captions pass through escapeMarkup before they join the markup,
 * while numbers and the constants here go in as they are. The score table is built row by row, its
 * frame rows and its mean row sharing one cell formatter.
 */
#include "report_page.h"

#include <cstdio>

#include "markup_escape.h"

namespace nerktnr {

namespace {

// The pixelated rendering keeps the browser from smoothing the enlarged crops, and tabular digits
// line up the score columns.
const char kStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;font-variant-numeric:tabular-nums}"
    "th,td{border:1px solid #bbb;padding:2px 8px;text-align:right}"
    "th{background:#eee}tr.mean td{font-weight:bold;background:#f6f6f6}"
    "figure{display:inline-block;margin:0 1em 1em 0;vertical-align:top}"
    "figure img{image-rendering:pixelated;border:1px solid #888}"
    "figcaption{font-size:90%;max-width:40em;overflow-wrap:anywhere}";

// Marks the result of decoding every picture on <body> once the page has loaded.
const char kScript[] =
    "window.addEventListener('load', function () {\n"
    "  var imgs = document.getElementsByTagName('img'), missing = [];\n"
    "  for (var i = 0; i < imgs.length; ++i) {\n"
    "    if (!imgs[i].complete || imgs[i].naturalWidth === 0) {\n"
    "      missing.push(imgs[i].getAttribute('src'));\n"
    "    }\n"
    "  }\n"
    "  document.body.dataset.images = missing.length === 0 ? 'ok ' + imgs.length\n"
    "                                                      : 'missing: ' + missing.join(' ');\n"
    "});\n";

// Gives exactly three cells, matching the colspan and the three column heads per test in
// comparisonTable; a new score has to be added in all of these places.
std::string scoreCells(const FrameScore& s) {
  char ssim[32];
  std::snprintf(ssim, sizeof ssim, "%.4f", s.lumaSsim);
  return "<td>" + formatDb(s.lumaPsnr) + "</td><td>" + ssim + "</td><td>" + formatDb(s.chromaPsnr) +
         "</td>";
}

std::string comparisonTable(const Comparison& c) {
  // The frame heading spans both header rows, so the second row holds only score heads: two tests
  // make 1 + 2 * 3 = 7 columns.
  std::string t = "<table id=\"scores\">\n<tr><th rowspan=\"2\">frame</th>";
  for (size_t i = 0; i < c.tests.size(); ++i) {
    t += "<th colspan=\"3\">test " + std::to_string(i + 1) + "</th>";
  }
  t += "</tr>\n<tr>";
  for (size_t i = 0; i < c.tests.size(); ++i) {
    t += "<th>Y PSNR dB</th><th>Y SSIM</th><th>UV PSNR dB</th>";
  }
  t += "</tr>\n";
  for (int f = 0; f < c.frames; ++f) {
    t += "<tr><td>" + std::to_string(f) + "</td>";
    // Indexed without a check: each clip needs at least c.frames scores.
    for (const auto& clip : c.tests) t += scoreCells(clip.frames[static_cast<size_t>(f)]);
    t += "</tr>\n";
  }
  t += "<tr class=\"mean\"><td>mean</td>";
  for (const auto& clip : c.tests) t += scoreCells(clip.mean());
  return t + "</tr>\n</table>\n";
}

}  // namespace

// page.comparison is null by default and is dereferenced at once, so the caller must set it and
// keep it alive for the call.
std::string reportHtml(const ReportPage& page) {
  const Comparison& c = *page.comparison;
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>nerk-tnr report</title>\n<style>";
  h += kStyle;
  h += "</style>\n<script>\n";
  h += kScript;
  h += "</script>\n</head>\n<body>\n<h1>Denoising report</h1>\n<p>Reference <code>" +
       escapeMarkup(c.referencePath) + "</code>, " + std::to_string(c.width) + "x" +
       std::to_string(c.height) + ", " + std::to_string(c.bitDepth) + "-bit, " +
       std::to_string(c.frames) + " frames compared.</p>\n<ol>\n";
  // The browser numbers this list from 1 in the order of c.tests, so its numbers match the "test
  // N" column heads.
  for (const auto& clip : c.tests) h += "<li><code>" + escapeMarkup(clip.path) + "</code></li>\n";
  h += "</ol>\n";
  for (const auto& note : c.notes) h += "<p class=\"note\">" + escapeMarkup(note) + "</p>\n";
  h += "<h2>Scores per frame</h2>\n" + comparisonTable(c);
  h += "<h2>Luma PSNR per frame</h2>\n<img id=\"plot\" src=\"" + escapeMarkup(page.plotFile) +
       "\" alt=\"luma PSNR per frame of every test clip\">\n";
  h += "<h2>Crops of frame " + std::to_string(page.cropFrame) + "</h2>\n<p>Luma, " +
       std::to_string(page.cropWidth) + "x" + std::to_string(page.cropHeight) + " at (" +
       std::to_string(page.cropX) + ", " + std::to_string(page.cropY) + "), enlarged " +
       std::to_string(page.zoom) + "x.</p>\n";
  // The caption serves twice, as the picture's alt text and as the line below it.
  for (const auto& crop : page.crops) {
    h += "<figure><img class=\"crop\" src=\"" + escapeMarkup(crop.file) + "\" alt=\"" +
         escapeMarkup(crop.caption) + "\"><figcaption>" + escapeMarkup(crop.caption) +
         "</figcaption></figure>\n";
  }
  return h + "</body>\n</html>\n";
}

}  // namespace nerktnr
