// nerk-tnr report: a folder with a page for a browser that shows how test clips compare with
// a reference clip: the score table, the PSNR chart and enlarged crops of one frame.
#include <algorithm>
#include <cstdio>

#include "clip_io.h"
#include "commands.h"
#include "comparison.h"
#include "image_io.h"
#include "psnr_plot.h"
#include "report_page.h"
#include "text_file.h"
#include "tool_paths.h"

namespace nerktnr {
namespace {

constexpr const char* kName = "report";
// Bare file name: joined to the output directory for writing, but used alone as the link in the
// page, which lies beside it.
constexpr const char* kPlotFile = "psnr.svg";

const char kHelp[] =
    "usage: nerk-tnr report --out DIR [options] REF TEST [TEST2 ...]\n"
    "\n"
    "Writes DIR/index.html for a browser: the scores of nerk-tnr compare (luma PSNR and SSIM,\n"
    "chroma PSNR per frame and their means), the chart of the luma PSNR per frame\n"
    "(DIR/psnr.svg) and the same luma crop of one frame of REF and of every TEST, enlarged\n"
    "(DIR/crop_ref.png, DIR/crop_test1.png, ...). The pictures are linked by relative names:\n"
    "the folder can be moved or copied as a whole and needs no network. Typical clips: the\n"
    "clean REF, the noisy clip and the denoised one (before and after).\n"
    "\n"
    "options:\n"
    "  --out DIR            the folder to write (created when missing; required)\n"
    "  --frame N            frame of the crops (default: the middle compared frame)\n"
    "  --crop WxH           crop size, clipped to the frame, centred (default 128x128)\n"
    "  --zoom N             enlargement of the crops, 1 to 8 (default 3)\n"
    "  --size WxH           frame size of raw clips (all of them raw)\n"
    "  --format nv12|p010   sample layout of raw clips\n"
    "  -h, --help           this text\n"
    "\n"
    "example:\n"
    "  nerk-tnr report --out report clean.y4m noisy.y4m denoised.y4m\n";

// Luma of frame `index` of a clip at 8 bits.
bool readLuma(const std::string& path, const RawSpec* raw, int index, nerktool::Gray8& out,
              std::string& err) {
  ClipReader reader;
  if (!reader.open(path, raw, err)) return false;
  nerktool::SemiPlanarFrame frame;
  // Earlier frames are read and overwritten on the way, so index 4 takes five reads. An early end
  // gets its message here, while for an error the reader's err is passed on.
  for (int i = 0; i <= index; ++i) {
    const ClipReader::Status s = reader.read(frame, err);
    if (s == ClipReader::Status::Error) return false;
    if (s == ClipReader::Status::End) {
      err = path + " ends before frame " + std::to_string(index);
      return false;
    }
  }
  out.width = frame.width;
  out.height = frame.height;
  out.pixels.resize(frame.y.size());
  // Wide samples keep their upper byte, so 0x8000 becomes 128.
  const int shift = frame.wide ? 8 : 0;
  for (size_t i = 0; i < frame.y.size(); ++i) {
    out.pixels[i] = static_cast<uint8_t>(frame.y[i] >> shift);
  }
  return true;
}

// The crop of clip i of the command line: 0 is REF.
std::string cropFile(size_t i) {
  return i == 0 ? "crop_ref.png" : "crop_test" + std::to_string(i) + ".png";
}

// Enlarges by repeating pixels: with zoom 3, output columns 0 to 2 all read source column 0.
// Nothing is checked here, so the w x h rectangle at (x, y) must lie inside luma and zoom must be
// at least 1.
nerktool::Gray8 cropOf(const nerktool::Gray8& luma, int x, int y, int w, int h, int zoom) {
  nerktool::Gray8 c;
  c.width = w * zoom;
  c.height = h * zoom;
  c.pixels.resize(static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
  for (int r = 0; r < c.height; ++r) {
    const uint8_t* src = &luma.pixels[static_cast<size_t>(y + r / zoom) * luma.width + x];
    uint8_t* dst = &c.pixels[static_cast<size_t>(r) * c.width];
    for (int col = 0; col < c.width; ++col) dst[col] = src[col / zoom];
  }
  return c;
}

}  // namespace

// Checks the options before comparing the clips, and creates the directory and writes chart, crops
// and page only after the comparison has succeeded. Usage mistakes return kExitUsage, failures of
// the work kExitFailed. A failure midway leaves the files already written in place.
int runReport(const std::vector<std::string>& args) {
  ParsedOptions opts;
  int exitCode = kExitOk;
  const std::vector<OptionSpec> specs = {{"out", true},  {"frame", true}, {"crop", true},
                                         {"zoom", true}, {"size", true},  {"format", true},
                                         {"help", false}};
  if (!parseCommandLine(kName, kHelp, args, specs, opts, exitCode)) return exitCode;
  if (!opts.has("out") || opts.get("out").empty()) {
    reportError(kName, "needs --out DIR (see nerk-tnr report --help)");
    return kExitUsage;
  }
  if (opts.positionals.size() < 2) {
    reportError(kName, "needs REF and at least one TEST (see nerk-tnr report --help)");
    return kExitUsage;
  }
  std::string err;
  RawSpec raw;
  bool isRaw = false;
  if (!parseRawOptions(opts, raw, isRaw, err)) {
    reportError(kName, err);
    return kExitUsage;
  }
  // -1 stands for no --frame given; parsed numbers start at 0, so the two cannot clash. The zoom
  // and crop defaults are also stated in kHelp, so change both together.
  long frame = -1, zoom = 3;
  int cropW = 128, cropH = 128;
  if (opts.has("frame") && !parseNumber(opts.get("frame"), 0, 1L << 30, frame)) {
    reportError(kName, "--frame wants a frame number, not '" + opts.get("frame") + "'");
    return kExitUsage;
  }
  if (opts.has("zoom") && !parseNumber(opts.get("zoom"), 1, 8, zoom)) {
    reportError(kName, "--zoom is a whole number from 1 to 8, not '" + opts.get("zoom") + "'");
    return kExitUsage;
  }
  if (opts.has("crop") && !nerktool::parseSize(opts.get("crop"), cropW, cropH)) {
    reportError(kName, "--crop wants WxH, e.g. 128x96, not '" + opts.get("crop") + "'");
    return kExitUsage;
  }

  const std::vector<std::string> tests(opts.positionals.begin() + 1, opts.positionals.end());
  const std::string dir = opts.get("out");
  // The files to be written are listed beside the clips to be read, so that checkFiles can refuse
  // before the report is begun. Crop names come from cropFile both here and in the writing loop,
  // which keeps this list true.
  std::vector<nerktool::FileRole> inputs,
      outputs = {{"--out", dir + "/index.html"}, {"--out", dir + "/" + kPlotFile}};
  for (size_t i = 0; i < opts.positionals.size(); ++i) {
    const std::string& path = opts.positionals[i];
    // compareClips goes through the clips first and readLuma opens them again by path, which a
    // consumed stream cannot offer.
    if (nerktool::isStdStream(path)) {
      reportError(kName, "reads every clip twice, so standard input ('-') cannot be one");
      return kExitUsage;
    }
    inputs.push_back({i == 0 ? "REF" : "TEST", path});
    outputs.push_back({"--out", dir + "/" + cropFile(i)});
  }
  if (!checkFiles(kName, inputs, outputs)) return kExitUsage;
  const RawSpec* rawSpec = isRaw ? &raw : nullptr;
  Comparison c;
  if (!compareClips(opts.positionals[0], tests, rawSpec, c, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  // The default has to wait until the number of compared frames is known: 30 frames give frame 15,
  // 9 give frame 4.
  if (frame < 0) frame = c.frames / 2;
  // Also catches a comparison of zero frames, where the default is 0. Past this point frame is
  // below c.frames, so the later cast to int loses nothing.
  if (frame >= c.frames) {
    reportError(kName, "--frame " + std::to_string(frame) + " is past the " +
                           std::to_string(c.frames) + " compared frames");
    return kExitUsage;
  }
  for (const auto& note : c.notes) std::fprintf(stderr, "nerk-tnr report: %s\n", note.c_str());

  if (!ensureDirectory(dir, err) || !writePsnrPlot(dir + "/" + kPlotFile, c, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  ReportPage page;
  // The page only borrows c, which outlives it in this function.
  page.comparison = &c;
  page.plotFile = kPlotFile;
  page.cropFrame = static_cast<int>(frame);
  // Shrinking the crop to the frame first keeps the centred offsets from going negative, which
  // cropOf relies on. A 1920x1080 clip with the default crop gives (896, 476).
  page.cropWidth = std::min(cropW, c.width);
  page.cropHeight = std::min(cropH, c.height);
  page.cropX = (c.width - page.cropWidth) / 2;
  page.cropY = (c.height - page.cropHeight) / 2;
  page.zoom = static_cast<int>(zoom);
  for (size_t i = 0; i < opts.positionals.size(); ++i) {
    const std::string& path = opts.positionals[i];
    ReportCrop crop;
    crop.file = cropFile(i);
    crop.caption =
        (i == 0 ? std::string("reference: ") : "test " + std::to_string(i) + ": ") + path;
    nerktool::Gray8 luma;
    if (!readLuma(path, rawSpec, page.cropFrame, luma, err) ||
        !nerktool::writePngGray8(
            dir + "/" + crop.file,
            cropOf(luma, page.cropX, page.cropY, page.cropWidth, page.cropHeight, page.zoom),
            err)) {
      reportError(kName, err);
      return kExitFailed;
    }
    // A crop joins the page only after its picture has been written.
    page.crops.push_back(crop);
  }
  const std::string index = dir + "/index.html";
  // Written last, so this run's page is not made when one of its pictures failed.
  if (!nerktool::writeTextFile(index, reportHtml(page), err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  // The scores go to standard output and the notes above to standard error, so redirecting one
  // leaves the other out.
  printComparison(stdout, c);
  std::printf("\nreport     %s\n", index.c_str());
  return kExitOk;
}

}  // namespace nerktnr
