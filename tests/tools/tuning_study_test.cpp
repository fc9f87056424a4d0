// nerk-tuning-study in its quick mode: the real library and OpenCL driver on small synthetic
// sequences.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <map>
#include <sstream>

#include "temp_dir.h"

// POSIX leaves this declaration to the program. runStudy passes it on so that the child gets the
// test's own environment.
extern char** environ;

namespace {

using nerktest::TempDir;

// exitCode stays -1 when the tool could not be started. Otherwise it is the tool's exit code, or
// 128 plus the signal number if a signal ended it.
struct StudyRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs the tool to its end with stdout and stderr sent to two files in dir, which are read back
// afterwards. With files the child cannot block on a full pipe while the test waits. Repeated
// calls with one dir truncate the files, so each result holds its own run's text.
StudyRun runStudy(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argvStrings = {NERK_TUNING_STUDY_EXE};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argvStrings, which must be complete by now: a later insertion could
  // move the strings and leave argv dangling.
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string outPath = dir.file("study.stdout"), errPath = dir.file("study.stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  StudyRun run;
  pid_t pid = 0;
  // The return value is the error number itself, and pid is meaningful only when it is 0.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << NERK_TUNING_STUDY_EXE;
  if (rc != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  // A crash by signal 11 becomes 139, so it cannot pass for success or for the refusal code 2.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = nerktest::readBytes(outPath);
  run.err = nerktest::readBytes(errPath);
  return run;
}

using Fields = std::map<std::string, std::string>;

// The name=value fields of every output line that starts with kind.
std::vector<Fields> linesOf(const std::string& out, const std::string& kind) {
  std::vector<Fields> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string word;
    // The whole first word has to match, so a line starting with "runs" is not taken for "run".
    // Blank lines have no first word and drop out here too.
    if (!(words >> word) || word != kind) continue;
    Fields f;
    while (words >> word) {
      // Splits at the first '=', so a=b=c gives key a and value b=c.
      const size_t eq = word.find('=');
      if (eq != std::string::npos) f[word.substr(0, eq)] = word.substr(eq + 1);
    }
    lines.push_back(f);
  }
  return lines;
}

// A missing key or trailing text gives NAN. NAN fails the greater-than and near checks below, so a
// lost field cannot slip through.
double number(const Fields& f, const std::string& key) {
  auto it = f.find(key);
  if (it == f.end()) return NAN;
  char* end = nullptr;
  const double v = std::strtod(it->second.c_str(), &end);
  return *end == '\0' ? v : NAN;
}

TEST(TuningStudy, QuickRunScoresTheBuiltInTuningAndAnInertCandidate) {
  TempDir dir;
  // A ratio of 0 gives the previous frame no weight: the output must equal the noisy input.
  const StudyRun run = runStudy(dir, {"--quick", "--candidate", "inert:sdr=0,hdr=0"});
  // Only this start-up message turns a failure into a skip; other failures reach the assertion
  // below.
  if (run.exitCode != 0 && run.err.find("could not start") != std::string::npos) {
    GTEST_SKIP() << "no OpenCL device: " << run.err;
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  // The library's own log lines stay out of the study's output.
  EXPECT_EQ(run.out.find("EKT_"), std::string::npos);

  const auto runs = linesOf(run.out, "run");
  const auto summaries = linesOf(run.out, "summary");
  ASSERT_EQ(summaries.size(), 2u) << run.out;
  // Four scenarios at one noise level and two depths, for each of the two tunings.
  ASSERT_EQ(runs.size(), 16u) << run.out;

  for (const Fields& r : runs) {
    const double noisy = number(r, "noisy"), out = number(r, "denoised"), gain = number(r, "gain");
    ASSERT_TRUE(std::isfinite(noisy) && std::isfinite(out) && std::isfinite(gain));
    // With noisy 30.000 and denoised 31.250, a gain of 1.251 passes and 1.253 fails.
    EXPECT_NEAR(gain, out - noisy, 0.002);
    EXPECT_GT(noisy, 20.0);
    EXPECT_LT(noisy, 45.0);
    const std::string scenario = r.at("scenario");
    // Comparing two conditions checks both directions: object lines must carry a value here, and
    // the other scenarios must show "-".
    EXPECT_EQ(r.at("motion") != "-", scenario == "object");
    EXPECT_EQ(r.at("cut") != "-", scenario == "cut");
    if (r.at("name") == "builtin") {
      EXPECT_GT(gain, 0.0) << scenario << " at depth " << r.at("depth");
    } else {
      EXPECT_EQ(r.at("name"), "inert");
      EXPECT_NEAR(gain, 0.0, 1e-9) << scenario << " at depth " << r.at("depth");
    }
  }
  // The order of the summaries matters: the built-in tuning comes before the candidate.
  const Fields& builtin = summaries[0];
  EXPECT_EQ(builtin.at("name"), "builtin");
  EXPECT_GT(number(builtin, "gain16"), 0.5);
  EXPECT_GT(number(builtin, "gain8"), 0.5);
  EXPECT_EQ(builtin.at("checks"), "pass") << run.out;
}

TEST(TuningStudy, RefusesUnknownValuesAndOptions) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--candidate", "x:ratio=0.5"}, "unknown tuning value"},
      {{"--candidate", "x:hdr=abc"}, "not a non-negative number"},
      {{"--start", "skip=-3"}, "not a non-negative number"},
      {{"--size", "320"}, "--size needs WxH"},
      {{"--frobnicate"}, "unknown option"},
  };
  // A refused command line must exit with 2 and name its reason, without printing a summary. The
  // failure text uses args[0], so each row needs at least one argument.
  for (const auto& c : cases) {
    const StudyRun run = runStudy(dir, c.args);
    EXPECT_EQ(run.exitCode, 2) << c.args[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("summary"), std::string::npos);
  }
}

}  // namespace
