/*
 * Helpers that the subcommands share for turning a command line into checked settings. They fall
 * into two kinds: some print the error themselves and leave the caller only an exit status to
 * return, the others fill err and leave the reporting to the caller. Paths given as options win
 * over the defaults, and a missing tuning file is accepted where a missing cache directory is not.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "clip_io.h"
#include "commands.h"
#include "tool_paths.h"

namespace nerktnr {

bool parseCommandLine(const char* command, const char* help, const std::vector<std::string>& args,
                      const std::vector<OptionSpec>& specs, ParsedOptions& opts, int& exitCode) {
  std::string err;
  if (!parseOptions(args, specs, opts, err)) {
    reportError(command, err + " (see nerk-tnr " + command + " --help)");
    exitCode = kExitUsage;
    return false;
  }
  // Help is looked at only after the options have parsed, so --help beside an unknown option ends
  // as a usage error.
  if (opts.has("help")) {
    std::fputs(help, stdout);
    exitCode = kExitOk;
    return false;
  }
  return true;
}

bool parseRawOptions(const ParsedOptions& opts, RawSpec& raw, bool& isRaw, std::string& err) {
  // Either option alone marks the input as raw, so that a forgotten partner is reported and the
  // file is not taken for y4m.
  isRaw = opts.has("size") || opts.has("format");
  if (!isRaw) return true;
  if (!opts.has("size") || !opts.has("format")) {
    err = "a raw file needs both --size WxH and --format nv12|p010";
    return false;
  }
  if (!nerktool::parseSize(opts.get("size"), raw.width, raw.height)) {
    err = "--size wants WxH, e.g. 1920x1080, not '" + opts.get("size") + "'";
    return false;
  }
  if (!nerktool::parseRawFormat(opts.get("format"), raw.format)) {
    err = "--format is nv12 or p010, not '" + opts.get("format") + "'";
    return false;
  }
  return true;
}

// value is overwritten even when the result is false, so a caller must not go on using its default
// after a failure.
bool parseNumber(const std::string& text, long lo, long hi, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  // "12x" fails because end stops at the x. Empty text needs its own test, since there end already
  // points at the terminator. Too many digits make strtol return the limit of long, which the
  // range check refuses for smaller bounds.
  return !text.empty() && end && *end == '\0' && value >= lo && value <= hi;
}

void reportError(const char* command, const std::string& message) {
  std::fprintf(stderr, "nerk-tnr %s: %s\n", command, message.c_str());
}

bool checkFiles(const char* command, const std::vector<nerktool::FileRole>& inputs,
                const std::vector<nerktool::FileRole>& outputs,
                const std::vector<nerktool::OutputFolder>& folders) {
  std::string err;
  if (nerktool::checkDistinctFiles(inputs, outputs, err, folders)) return true;
  reportError(command, err);
  return false;
}

bool resolveConfig(const char* command, const ParsedOptions& opts, std::string& path,
                   std::string& err) {
  if (opts.has("config")) {
    path = opts.get("config");
    // The library takes an unreadable file for "no file" and runs on its defaults; a path the
    // user typed must not fail that quietly.
    if (::access(path.c_str(), R_OK) != 0) {
      err = "cannot read the tuning file " + path;
      return false;
    }
    return true;
  }
  // Finding no default file is no failure: path stays empty, a note goes to standard error and the
  // result is true.
  path = defaultConfigPath();
  if (path.empty()) {
    std::fprintf(stderr,
                 "nerk-tnr %s: no tuning file found (give one with --config); the library's "
                 "built-in tuning applies\n",
                 command);
  }
  return true;
}

bool resolveCacheDir(const ParsedOptions& opts, std::string& dir, std::string& err) {
  // An empty --cache-dir value counts as given and does not fall back to the default; it ends in
  // the error below.
  dir = opts.has("cache-dir") ? opts.get("cache-dir") : defaultCacheDir();
  if (dir.empty()) {
    err = "no cache directory: set HOME or XDG_CACHE_HOME, or give --cache-dir";
    return false;
  }
  return ensureDirectory(dir, err);
}

}  // namespace nerktnr
