// nerk-tnr compare: quality of test clips against a reference clip, frame by frame.
#include <cstdio>

#include "commands.h"
#include "comparison.h"
#include "psnr_plot.h"

namespace nerktnr {
namespace {

// Runs one comparison from the command line. The arguments are parsed and checked before a clip is
// opened, then compareClips fills a single Comparison from which the table, the chart and the CSV
// are all made. Mistakes in the arguments end with kExitUsage, failures while reading clips or
// writing results with kExitFailed. Notes about longer clips go to standard error, which keeps
// them out of a redirected table.
constexpr const char* kName = "compare";

const char kHelp[] =
    "usage: nerk-tnr compare [options] REF TEST [TEST2 ...]\n"
    "\n"
    "Measures every TEST clip against the reference clip REF, frame by frame: luma PSNR and\n"
    "SSIM (11x11 Gaussian windows) and chroma PSNR (U and V together), with their means over\n"
    "the frames, printed as a table. PSNR peaks are those of the clips' depth (255 for 8-bit,\n"
    "1023 for 10-bit, ...). The clips must have the same size and depth; frames past the\n"
    "shortest clip are left out (and said so).\n"
    "\n"
    "options:\n"
    "  --plot FILE.svg      a chart of the luma PSNR per frame of every TEST\n"
    "  --csv FILE.csv       the figures as CSV: frame,test,luma_psnr,luma_ssim,chroma_psnr\n"
    "  --size WxH           frame size of raw clips (all of them raw)\n"
    "  --format nv12|p010   sample layout of raw clips\n"
    "  -h, --help           this text\n"
    "\n"
    "example:\n"
    "  nerk-tnr compare clean.y4m noisy.y4m denoised.y4m --plot psnr.svg\n";

}  // namespace

int runCompare(const std::vector<std::string>& args) {
  ParsedOptions opts;
  int exitCode = kExitOk;
  const std::vector<OptionSpec> specs = {
      {"plot", true}, {"csv", true}, {"size", true}, {"format", true}, {"help", false}};
  if (!parseCommandLine(kName, kHelp, args, specs, opts, exitCode)) return exitCode;
  std::string err;
  if (opts.positionals.size() < 2) {
    reportError(kName, "needs REF and at least one TEST (see nerk-tnr compare --help)");
    return kExitUsage;
  }
  RawSpec raw;
  bool isRaw = false;
  if (!parseRawOptions(opts, raw, isRaw, err)) {
    reportError(kName, err);
    return kExitUsage;
  }
  // The order given here is kept to the end: the second TEST is c.tests[1], and number 2 in both
  // the table and the CSV.
  const std::vector<std::string> tests(opts.positionals.begin() + 1, opts.positionals.end());
  std::vector<nerktool::FileRole> inputs = {{"REF", opts.positionals[0]}}, outputs;
  for (const auto& t : tests) inputs.push_back({"TEST", t});
  for (const char* option : {"plot", "csv"}) {
    if (opts.has(option)) outputs.push_back({std::string("--") + option, opts.get(option)});
  }
  // Runs before the clips are scored, so a refused path does not cost a full read of them.
  if (!checkFiles(kName, inputs, outputs)) return kExitUsage;
  Comparison c;
  if (!compareClips(opts.positionals[0], tests, isRaw ? &raw : nullptr, c, err)) {
    reportError(kName, err);
    return kExitFailed;
  }
  for (const auto& note : c.notes) std::fprintf(stderr, "nerk-tnr compare: %s\n", note.c_str());
  printComparison(stdout, c);
  // The table is already printed, so a failure here still leaves the figures on screen. A failed
  // plot skips the CSV, and err then holds the reason of the one that failed.
  if ((opts.has("plot") && !writePsnrPlot(opts.get("plot"), c, err)) ||
      (opts.has("csv") && !writeComparisonCsv(opts.get("csv"), c, err))) {
    reportError(kName, err);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace nerktnr
