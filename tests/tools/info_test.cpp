// nerk-tnr info: the cache file states it reports, against files the library wrote itself and
// files made stale in each way the library checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cache_file.h"
#include "program_cache.h"
#include "temp_dir.h"
#include "tnr_tool_run.h"

namespace {

using nerktest::readBytes;
using nerktest::runTool;
using nerktest::TempDir;
using nerktest::ToolRun;
using nerktest::writeBytes;

// Runs the info command while its cache path is empty, holds a file the library wrote, holds
// images altered or built here, or leads to something that is no regular file. Both tests cut the
// line starting at "cache state  " out of the captured output and compare only its beginning, so
// later text on it may vary. When the label is absent the helper yields an empty string, which
// fails that comparison. The first test depends on its order: the missing state is checked before
// a denoise run creates the cache, and the bytes of that run are the base for the stale variants.
std::string cacheStateLine(const std::string& out) {
  const auto at = out.find("cache state  ");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

TEST(Info, ReportsMissingValidAndEachKindOfStaleCache) {
  TempDir dir;
  const std::string cacheDir = dir.file("cache"), cacheFile = cacheDir + "/tnr_kernels.bin";
  const std::vector<std::string> info = {"info", "--config", NERK_TUNING_FILE, "--cache-dir",
                                         cacheDir};
  ToolRun run = runTool(dir, info);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("library      TNR_1.0.0.7, built Apr 13 2026"), std::string::npos);
  EXPECT_NE(run.out.find("platform     "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("family       "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("cache file   " + cacheFile), std::string::npos) << run.out;
  // Searching backwards from position 0 can match only at the very start, so this form is a prefix
  // test.
  EXPECT_EQ(cacheStateLine(run.out).rfind("cache state  missing", 0), 0u) << run.out;
  EXPECT_FALSE(std::filesystem::exists(cacheDir)) << "info creates nothing";

  // A short denoise makes the library write its cache file.
  nerktest::writeClip(dir.file("in.y4m"), 32, 16, 16, 2);
  run = runTool(dir, {"denoise", "--config", NERK_TUNING_FILE, "--cache-dir", cacheDir,
                      dir.file("in.y4m"), dir.file("out.y4m")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string good = readBytes(cacheFile);
  ASSERT_GT(good.size(), nerk::kCacheHeaderSize);
  run = runTool(dir, info);
  EXPECT_EQ(cacheStateLine(run.out).rfind("cache state  valid (1 program(s)", 0), 0u) << run.out;

  uint64_t deviceHash = 0;
  // The device hash is taken from the library's own file, so the images built below can match the
  // device of this machine.
  std::memcpy(&deviceHash, good.data() + 128, 8);
  // These three bytes are no real program, yet the last case expects "valid": the reported state
  // does not depend on loading the binary.
  nerk::ProgramBinaries binaries = {{"tnr", {1, 2, 3}}};
  // Builds a complete image around a chosen key and hash, so a case can change one of them and
  // keep the other right.
  auto image = [&](std::string_view key, uint64_t hash) {
    const auto bytes = nerk::serializeCacheImage(binaries, key, hash);
    return std::string(bytes.begin(), bytes.end());
  };
  std::string damaged = good;
  // Flipping one bit keeps the length, so this case reaches the digest check and not the one for
  // truncated files.
  damaged[damaged.size() / 2] ^= 0x40;
  const struct {
    const char* what;
    std::string bytes;
    const char* state;
  } cases[] = {
      {"truncated", good.substr(0, 100), "stale: truncated or malformed"},
      {"damaged", damaged, "stale: its digest does not match"},
      {"other sources", image(std::string(64, 'f'), deviceHash), "stale: built from other kernel"},
      {"other device", image(programBuildKey(), deviceHash + 1), "stale: built for another device"},
      {"own key and device", image(programBuildKey(), deviceHash), "valid (1 program(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(cacheFile, c.bytes);
    run = runTool(dir, info);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(cacheStateLine(run.out).rfind(std::string("cache state  ") + c.state, 0), 0u)
        << run.out;
    EXPECT_EQ(readBytes(cacheFile), c.bytes) << "info leaves the file as it is";
  }

  run = runTool(dir, {"info", "--config", dir.file("absent.xml")});
  // The whole of stderr is compared, so an additional warning would fail the test as well.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "nerk-tnr info: cannot read the tuning file " + dir.file("absent.xml") + "\n");
}

// Paths that are no regular file, and a file beyond the size the library reads: reported as
// invalid without reading them (a FIFO would block, /dev/zero never ends) and left as they are.
TEST(Info, ReportsPathsThatAreNoCacheFileAsInvalid) {
  TempDir dir;
  const std::string cacheDir = dir.file("cache"), cacheFile = cacheDir + "/tnr_kernels.bin";
  // The shell commands below create only the last path element, so its parent has to exist first.
  ASSERT_TRUE(std::filesystem::create_directory(cacheDir));
  const struct {
    const char* what;
    const char* make;  // shell command; $P is the path
    const char* state;
  } cases[] = {
      {"directory", "mkdir \"$P\"", "invalid: not a regular file"},
      {"fifo", "mkfifo \"$P\"", "invalid: not a regular file"},
      {"symlink to /dev/zero", "ln -s /dev/zero \"$P\"", "invalid: not a regular file"},
      {"sparse 3 GiB file", "truncate -s 3G \"$P\"", "invalid: larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case, including the directory one; a symlink is removed itself, without
    // touching its target.
    std::filesystem::remove_all(cacheFile);
    ASSERT_EQ(std::system(("P='" + cacheFile + "' && " + c.make).c_str()), 0);
    // Looks at the link itself rather than its target, so replacing the symlink by another kind of
    // file would be noticed.
    const auto before = std::filesystem::symlink_status(cacheFile).type();
    // Under timeout: a blocking open fails the case instead of hanging the test.
    ToolRun run = nerktest::runProgram(dir, {"timeout", "120", NERK_TNR_EXE, "info", "--config",
                                             NERK_TUNING_FILE, "--cache-dir", cacheDir});
    // The timeout command exits with 124 when time runs out, so a zero status also shows that info
    // returned by itself.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(cacheStateLine(run.out).rfind(std::string("cache state  ") + c.state, 0), 0u)
        << run.out;
    EXPECT_EQ(std::filesystem::symlink_status(cacheFile).type(), before);
  }
}

}  // namespace
