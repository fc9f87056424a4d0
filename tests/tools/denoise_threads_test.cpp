// nerk-tnr denoise when the system refuses it a thread: a real refusal, from a process limit of
// one (RLIMIT_NPROC) on an unprivileged user, so that the I/O threads cannot be made.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tnr_tool_run.h"

namespace {

using nerktest::TempDir;
using nerktest::writeBytes;
using nerktest::writeClip;

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(DenoiseThreads, AThreadRefusedIsAOneLineFailureThatKeepsEveryOutput) {
  if (kThreadSanitizer) GTEST_SKIP() << "the thread sanitizer's runtime needs threads of its own";
  if (std::string(NERK_TOOL_RUNNER).size() > 0) GTEST_SKIP() << "the emulator makes threads";
  TempDir dir;
  // The child may run as another user: the folder and its files are open to all.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  writeClip(dir.file("in.y4m"), 64, 48, 10, 3);
  writeBytes(dir.file("out.y4m"), "an earlier output");
  writeBytes(dir.file("out.y4m.log"), "an earlier log");
  for (const char* name : {"in.y4m", "out.y4m", "out.y4m.log"}) {
    ASSERT_EQ(::chmod(dir.file(name).c_str(), 0666), 0);
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int errFd = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (errFd < 0 || ::dup2(errFd, STDERR_FILENO) < 0 || ::chdir(dir.path().c_str()) != 0) {
      ::_exit(90);
    }
    // One process for the user: this one. Root is exempt from the limit, so the child becomes
    // nobody first (whose process count is then this one alone).
    const rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(91);
    if (::getuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(92);
    }
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check at exit needs a thread
    ::execl(NERK_TNR_EXE, NERK_TNR_EXE, "denoise", "in.y4m", "out.y4m", "--config",
            NERK_TUNING_FILE, "--cache-dir", "cache", static_cast<char*>(nullptr));
    ::_exit(93);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  const std::string err = readAll(dir.file("stderr"));
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_EQ(err,
            "nerk-tnr denoise: cannot start the thread that reads the input: Resource temporarily "
            "unavailable\n");
  EXPECT_EQ(readAll(dir.file("out.y4m")), "an earlier output");
  EXPECT_EQ(readAll(dir.file("out.y4m.log")), "an earlier log");
}

// The reader thread starts on the first frames while the library starts: a library that cannot
// start (no OpenCL platform) ends the run with its reason, the reader stopped before the share
// frames it fills are freed, and the input as it was.
TEST(DenoiseThreads, ALibraryThatCannotStartEndsTheRunWithTheReaderStoppedFirst) {
  if (std::string(NERK_TOOL_RUNNER).size() > 0) GTEST_SKIP() << "one emulated run is enough";
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("no-vendors").c_str(), 0755), 0);
  writeClip(dir.file("in.y4m"), 1920, 1080, 10, 6);
  const std::string input = readAll(dir.file("in.y4m"));
  for (int run = 0; run < 4; ++run) {
    const auto r =
        nerktest::runProgram(dir,
                             {NERK_TNR_EXE, "denoise", dir.file("in.y4m"), dir.file("out.y4m"),
                              "--config", NERK_TUNING_FILE, "--cache-dir", dir.file("cache")},
                             {"OCL_ICD_VENDORS=" + dir.file("no-vendors")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("nerk-tnr denoise: the library could not "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("frames before it"), std::string::npos) << r.err;
  }
  EXPECT_EQ(readAll(dir.file("in.y4m")), input);
}

}  // namespace
