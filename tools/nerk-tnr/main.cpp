// nerk-tnr: temporal noise reduction of video files with libnerk_tnr.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "nerk_tnr.h"

namespace {

// Printed whole by the help command, by a call without a command and after an unknown command.
const char kUsage[] =
    "usage: nerk-tnr COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  denoise [options] IN OUT   denoise a y4m or raw nv12/p010 clip\n"
    "  demo [options]             denoise a synthetic clip and measure the gain\n"
    "  compare REF TEST [...]     luma PSNR and SSIM, chroma PSNR of clips against a reference\n"
    "  info [options]             library build, OpenCL device, kernel cache state\n"
    "  bench [options]            time per pipeline stage on synthetic frames\n"
    "  report --out DIR REF TEST  a page for a browser: scores, PSNR chart, crops\n"
    "  tune --clean C --noisy N   search the tuning values for the best PSNR of a clip pair\n"
    "  version                    print the library version\n"
    "\n"
    "nerk-tnr COMMAND --help shows the options of a command.\n";

// Picks the command by an exact match on the first argument and returns its exit status. Usage
// text that was asked for goes to stdout with kExitOk; after a mistake it goes to stderr with
// kExitUsage, so it does not mix with piped output.
int runCommand(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return nerktnr::kExitUsage;
  }
  const std::string command = argv[1];
  // The command sees just what follows its name; with argc 2 the list is empty.
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "denoise") return nerktnr::runDenoise(args);
  if (command == "demo") return nerktnr::runDemo(args);
  if (command == "compare") return nerktnr::runCompare(args);
  if (command == "info") return nerktnr::runInfo(args);
  if (command == "bench") return nerktnr::runBench(args);
  if (command == "report") return nerktnr::runReport(args);
  if (command == "tune") return nerktnr::runTune(args);
  if (command == "version" || command == "--version") {
    const TnrVersion v = nerkTnrGetVersion();
    std::printf("nerk-tnr with %s (%s)\n", v.versionString, v.buildDate);
    return nerktnr::kExitOk;
  }
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return nerktnr::kExitOk;
  }
  std::fprintf(stderr, "nerk-tnr: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return nerktnr::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // PoCL's worker threads pinned one per core (read when the driver loads); the user's own
  // setting stays.
  setenv("POCL_AFFINITY", "1", 0);
  // The status is held back until stdout has been flushed, because small outputs may sit in the
  // buffer until then. For "nerk-tnr version" writing to a full disk, printf can succeed and the
  // flush is what fails.
  const int status = runCommand(argc, argv);
  // Tables and summaries on standard output are outputs too: a failed write is a failure.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == nerktnr::kExitOk) {
    // Reached just when the command itself succeeded, so a command's own failure status is not
    // replaced.
    std::fprintf(stderr, "nerk-tnr: cannot write standard output: %s\n", std::strerror(errno));
    return nerktnr::kExitFailed;
  }
  return status;
}
