// The subcommands of nerk-tnr and what they share.
#pragma once

#include <string>
#include <vector>

#include "distinct_files.h"
#include "options.h"

namespace nerktnr {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;         // bad input, a library failure, an unwritable output
constexpr int kExitUsage = 2;          // a wrong command line, an output that is an input
constexpr int kExitInterrupted = 130;  // stopped by SIGINT or SIGTERM after a whole frame

int runDenoise(const std::vector<std::string>& args);
int runDemo(const std::vector<std::string>& args);
int runCompare(const std::vector<std::string>& args);
int runInfo(const std::vector<std::string>& args);
int runBench(const std::vector<std::string>& args);
int runReport(const std::vector<std::string>& args);
int runTune(const std::vector<std::string>& args);

struct RawSpec;

// Parses a subcommand's options. false when the command is over: --help was printed (exit
// kExitOk) or the options were wrong (reported, kExitUsage); exitCode says which.
bool parseCommandLine(const char* command, const char* help, const std::vector<std::string>& args,
                      const std::vector<OptionSpec>& specs, ParsedOptions& opts, int& exitCode);
// --size and --format of a raw input. isRaw false when neither is given; false with a reason
// when only one is or either is malformed.
bool parseRawOptions(const ParsedOptions& opts, RawSpec& raw, bool& isRaw, std::string& err);
// A whole number in [lo, hi].
bool parseNumber(const std::string& text, long lo, long hi, long& value);

// One line on standard error: "nerk-tnr <command>: <message>".
void reportError(const char* command, const std::string& message);

// The files a command writes against those it reads and each other (nerktool::
// checkDistinctFiles), before anything is opened for writing. false, with the clash reported,
// when the command must end with kExitUsage.
bool checkFiles(const char* command, const std::vector<nerktool::FileRole>& inputs,
                const std::vector<nerktool::FileRole>& outputs,
                const std::vector<nerktool::OutputFolder>& folders = {});

// --config, else the default tuning file; empty with a note printed once when there is none
// (the library then runs on its built-in values). false when --config names no readable file.
bool resolveConfig(const char* command, const ParsedOptions& opts, std::string& path,
                   std::string& err);
// --cache-dir, else the per-user cache directory; created when missing.
bool resolveCacheDir(const ParsedOptions& opts, std::string& dir, std::string& err);

}  // namespace nerktnr
