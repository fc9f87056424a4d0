// nerk-tnr denoise on the standard streams, in an FFmpeg pipeline, stopped by a signal, and on
// interlaced input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "temp_dir.h"
#include "tnr_tool_run.h"

namespace {

using nerktest::readBytes;
using nerktest::readClip;
using nerktest::runProgram;
using nerktest::runTool;
using nerktest::TempDir;
using nerktest::ToolRun;
using nerktest::writeClip;

// A shell command line word.
std::string quoted(const std::string& s) {
  // Inside single quotes the shell takes every character literally except the quote itself. That
  // one is written by closing the quotes, adding an escaped quote and opening them again: it's
  // becomes 'it'\''s'.
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs script under bash in dir (pipefail: any failing stage fails the run).
ToolRun runScript(const TempDir& dir, const std::string& script) {
  // Changing the folder first lets scripts use plain names such as in.y4m and cache. Bash is named
  // outright because pipefail is not offered by every sh, and without it only the exit code of the
  // last stage would count.
  return runProgram(
      dir, {"/bin/bash", "-c", "set -o pipefail; cd " + quoted(dir.path()) + " && " + script});
}

// A run from file to file gives the expected bytes, and each run on the standard streams must
// reproduce them exactly. A single message printed to standard output would land in piped.y4m and
// break the comparison.
TEST(DenoiseStreams, StandardOutputCarriesOnlyTheClipAndNoLogIsNamedAfterIt) {
  TempDir dir;
  writeClip(dir.file("in.y4m"), 64, 48, 10, 4);
  const std::string tool = quoted(NERK_TNR_EXE) + " denoise --cache-dir cache ";
  ToolRun run = runTool(
      dir, {"denoise", "--cache-dir", dir.file("cache"), dir.file("in.y4m"), dir.file("ref.y4m")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string expected = readBytes(dir.file("ref.y4m"));
  // A log once named after the device path; one left by an earlier program must stay untouched.
  const char* kDeviceLog = "/dev/stdout.log";
  // Combines the content with the time of the last write, so that a rewrite with the same text is
  // noticed too. A missing file gives "absent", which also reveals a log that the runs create.
  auto deviceLog = [&] {
    std::error_code ec;
    const auto when = std::filesystem::last_write_time(kDeviceLog, ec);
    return ec ? std::string("absent")
              : readBytes(kDeviceLog) + std::to_string(when.time_since_epoch().count());
  };
  const std::string deviceLogBefore = deviceLog();
  for (const char* out : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(out);
    // The log of the round before would otherwise satisfy the check below.
    std::filesystem::remove(dir.file("nerk-tnr-denoise.log"));
    run = runScript(dir, tool + "in.y4m " + out + " > piped.y4m");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binary clips.
    EXPECT_TRUE(readBytes(dir.file("piped.y4m")) == expected) << "not the clip of a file run";
    // Standard output is taken by the clip, so the summary has to appear on standard error.
    EXPECT_NE(run.err.find("frames          4"), std::string::npos) << "summary: " << run.err;
    const std::string log = readBytes(dir.file("nerk-tnr-denoise.log"));
    EXPECT_NE(log.find("firstFrame cost"), std::string::npos) << "the log beside the run";
    EXPECT_FALSE(std::filesystem::exists(dir.file("-"))) << "a file named '-'";
    EXPECT_FALSE(std::filesystem::exists(dir.file("-.log")));
  }
  EXPECT_EQ(deviceLog(), deviceLogBefore) << kDeviceLog << " was written";
  // Standard input too, for y4m and raw clips.
  run = runScript(dir, tool + "- - < in.y4m > piped.y4m");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(readBytes(dir.file("piped.y4m")) == expected);
}

// Looks in three fixed folders and not in PATH. The first file that may be executed wins, and an
// empty string means none was found.
std::string findFfmpeg() {
  for (const char* d : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string p = std::string(d) + "/ffmpeg";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// Compares two ways to the same frames: through pipes between two FFmpeg processes, and from a
// 10-bit file without pipes. FFV1 is lossless, so storing the clip before and the result after the
// filter changes no sample.
TEST(DenoiseStreams, RunsBetweenTwoFfmpegs) {
  const std::string ffmpeg = findFfmpeg();
  ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed (scripts/setup.sh installs it); this "
                                  "test runs nerk-tnr in an FFmpeg pipeline";
  TempDir dir;
  writeClip(dir.file("clip.y4m"), 96, 64, 8, 5);
  // With -nostdin FFmpeg does not take standard input for interactive commands, and with -loglevel
  // error it stays quiet unless something fails.
  const std::string ff = quoted(ffmpeg) + " -nostdin -loglevel error ";
  // The clip through a lossless container, then the pipeline of the documentation; the
  // denoised frames must be those of a run on the same 10-bit frames in a file.
  ToolRun run = runScript(dir, ff + "-i clip.y4m -c:v ffv1 clip.mkv && " + ff +
                                   "-i clip.mkv -f yuv4mpegpipe -strict -1 -pix_fmt yuv420p10le "
                                   "ten.y4m");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // FFmpeg writes 10-bit y4m only with -strict -1, as the format is not an official one. Thanks to
  // pipefail, a failure in any of the three stages reaches the exit code.
  run = runScript(dir, ff + "-i clip.mkv -f yuv4mpegpipe -strict -1 -pix_fmt yuv420p10le - | " +
                           quoted(NERK_TNR_EXE) + " denoise --cache-dir cache - - | " + ff +
                           "-f yuv4mpegpipe -i - -c:v ffv1 out.mkv && " + ff +
                           "-i out.mkv -f yuv4mpegpipe -strict -1 out.y4m");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = runTool(
      dir, {"denoise", "--cache-dir", dir.file("cache"), dir.file("ten.y4m"), dir.file("ref.y4m")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto piped = readClip(dir.file("out.y4m")), ref = readClip(dir.file("ref.y4m"));
  // Both counts are asserted before the loop, which indexes the two clips together.
  ASSERT_EQ(piped.size(), 5u);
  ASSERT_EQ(ref.size(), 5u);
  for (size_t i = 0; i < ref.size(); ++i) {
    // The tool must pass on the 10 bits it was given, since equal samples alone would not show a
    // wrong depth in the header.
    EXPECT_EQ(piped[i].bitDepth, 10);
    EXPECT_TRUE(piped[i].y == ref[i].y && piped[i].u == ref[i].u && piped[i].v == ref[i].v)
        << "frame " << i;
  }
}

// Takes one progressive clip and adds each interlacing tag to its header in turn. The samples stay
// the same, so only the tag can cause the warning.
TEST(DenoiseStreams, InterlacedInputIsFilteredWithAWarning) {
  TempDir dir;
  writeClip(dir.file("p.y4m"), 32, 16, 8, 2);
  const std::string clip = readBytes(dir.file("p.y4m"));
  // The header is the first line of a y4m file, so the first newline is where another tag can be
  // added.
  const size_t tagEnd = clip.find('\n');
  ASSERT_NE(tagEnd, std::string::npos);
  struct Case {
    const char* tag;
    const char* said;  // nullptr: no warning
  };
  for (const Case c : {Case{"It", "It: top field first"}, Case{"Ib", "Ib: bottom field first"},
                       Case{"Im", "Im: mixed"}, Case{"Ip", nullptr}}) {
    SCOPED_TRACE(c.tag);
    // A space and the tag go in just before the newline, and the frames follow unchanged.
    nerktest::writeBytes(dir.file("in.y4m"),
                         clip.substr(0, tagEnd) + " " + c.tag + clip.substr(tagEnd));
    const ToolRun run = runTool(dir, {"denoise", "--cache-dir", dir.file("cache"),
                                      dir.file("in.y4m"), dir.file("out.y4m")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The warning does not stop the run: both frames must still come out.
    EXPECT_EQ(readClip(dir.file("out.y4m")).size(), 2u);
    if (c.said) {
      EXPECT_NE(
          run.err.find(std::string("warning: ") + dir.file("in.y4m") + " is interlaced (" + c.said),
          std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("filtered as progressive"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err.find("interlaced"), std::string::npos) << run.err;
    }
  }
}

// Waits until path holds at least bytes bytes; false after the timeout.
bool waitForSize(const std::string& path, size_t bytes) {
  // Tries 600 times at intervals of 100 ms, so it gives up after about a minute.
  for (int i = 0; i < 600; ++i) {
    std::error_code ec;
    // On an error file_size returns the largest possible number, which would pass the comparison.
    // The error code must therefore be checked too, or a file that does not exist yet would count
    // as complete.
    if (std::filesystem::file_size(path, ec) >= bytes && !ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The run is fed through a pipe: three frames, the signal, then a fourth frame in case the tool
// waits for it. The pipe stays open, so only the signal can end the run: after the third frame
// (the signal came while it was done) or the fourth (it came while the tool waited).
TEST(DenoiseStreams, ASignalEndsTheRunAfterAWholeFrameWithEveryOutputWhole) {
  TempDir dir;
  writeClip(dir.file("clip.y4m"), 64, 48, 16, 4);
  const std::string clip = readBytes(dir.file("clip.y4m"));
  // The first frame starts right after the newline of the header.
  const size_t header = clip.find('\n') + 1;
  // The four frames are equally long, each with its own frame line, so any number of whole frames
  // can be cut from the clip by its byte count.
  const size_t frameBytes = (clip.size() - header) / 4;
  // A tool that ended early fails the writes below instead of this program.
  ::signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    for (const char* name : {"out.y4m", "out.csv", "out.y4m.log"})
      std::remove(dir.file(name).c_str());
    // Index 0 is the end the tool reads from, index 1 the end this test writes to.
    int feed[2];
    ASSERT_EQ(::pipe(feed), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    // The child must not keep a copy of the writing end, since a pipe reports its end only after
    // every writer has closed it.
    posix_spawn_file_actions_addclose(&actions, feed[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string errPath = dir.file("run.stderr");
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> args = {
        NERK_TNR_EXE, "denoise",           "--cache-dir", dir.file("cache"),
        "--stats",    dir.file("out.csv"), "-",           dir.file("out.y4m")};
    // The pointers refer to the strings in args, which must stay unchanged until the process has
    // been started. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(feed[0]);
    // Serves twice: as the number of bytes to send, and as the size the output must reach, since
    // the denoised clip is expected to be as long as its input.
    const size_t three = header + 3 * frameBytes;
    ASSERT_EQ(::write(feed[1], clip.data(), three), static_cast<ssize_t>(three));
    // The result is kept and asserted only after the clean-up. An ASSERT here would leave the test
    // with the child still running and the pipe open.
    const bool threeDone = waitForSize(dir.file("out.y4m"), three);
    ::kill(pid, sig);
    // Gives a tool that is between frames time to stop before the fourth frame arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // If the tool has already gone, this write returns -1, which the frame count check below takes
    // into account.
    const ssize_t fed = ::write(feed[1], clip.data() + three, frameBytes);
    int status = 0;
    bool ended = false;
    // Polls without blocking for about a minute, so that a tool which ignores the signal fails the
    // test instead of hanging it.
    for (int i = 0; i < 600 && !ended; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A tool that did not stop is killed and waited for, so no process outlives the test.
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ::close(feed[1]);
    ASSERT_TRUE(threeDone) << "three frames were not written: " << readBytes(errPath);
    ASSERT_TRUE(ended) << "the run did not stop";
    const std::string err = readBytes(errPath);
    // The tool has to catch the signal and exit by itself. A process ended by the signal would not
    // have finished its files.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
    // 130 is 128 + 2, the shell's convention for SIGINT. The same code is expected after SIGTERM.
    EXPECT_EQ(WEXITSTATUS(status), 130) << err;
    const int frames = static_cast<int>(readClip(dir.file("out.y4m")).size());
    // Four frames are accepted only if the whole fourth frame was sent.
    EXPECT_TRUE(frames == 3 || (frames == 4 && fed == static_cast<ssize_t>(frameBytes))) << frames;
    EXPECT_NE(err.find("interrupted after " + std::to_string(frames) + " frames"),
              std::string::npos)
        << err;
    const std::string csv = readBytes(dir.file("out.csv"));
    std::istringstream rows(csv);
    // Counts the header line too, hence frames + 1 below. Six commas make seven columns, so a row
    // that was cut short shows up.
    int n = 0;
    for (std::string row; std::getline(rows, row); ++n) {
      EXPECT_EQ(std::count(row.begin(), row.end(), ','), 6) << row;
    }
    EXPECT_EQ(n, frames + 1) << csv;
    ASSERT_FALSE(csv.empty());
    // A closing newline shows that the last row was written to its end.
    EXPECT_EQ(csv.back(), '\n');
    const std::string log = readBytes(dir.file("out.y4m.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    // A frame logs one of these three lines, depending on how it was blended, so together they
    // must add up to the number of frames in the clip.
    int blends = 0;
    for (const char* line : {"firstFrame cost:", "threshMap cost:", "blendingWeight cost:"}) {
      for (auto p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++blends;
    }
    EXPECT_EQ(blends, frames) << "one blend line per frame in the log";
  }
}

}  // namespace
