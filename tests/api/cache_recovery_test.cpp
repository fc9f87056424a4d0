// Starts of a caller over program-binary cache files that pass the file's own checks but that the
// driver cannot use, or over a cache path that is not a file: every temporal frame comes out as
// after a clean start, the file is replaced (or, not being a file, left alone) and the next start
// loads it without compiling. Each start is its own process (the binaries are obtained once per
// process).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cache_file.h"
#include "file_bytes.h"
#include "opencl_fixture.h"
#include "program_cache.h"

#ifndef NERK_FRAMES_PROBE
#error "NERK_FRAMES_PROBE must name the helper executable"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

struct Start {
  std::string log;
  std::vector<std::string> results;  // the probe's RESULT lines, in order
  bool logHas(const std::string& s) const { return log.find(s) != std::string::npos; }
};

Start runProbe(const std::string& workDir) {
  const std::string cmd = std::string("timeout 300 '") + NERK_FRAMES_PROBE +
                          "' '" NERK_SOURCE_DIR "/config/tnr_tuning.xml' '" + workDir + "' 2>&1";
  Start start;
  FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return start;
  char line[4096];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string text(line);
    if (text.rfind("RESULT ", 0) == 0) {
      start.results.push_back(text.substr(0, text.find_last_not_of('\n') + 1));
    }
    start.log += text;
  }
  EXPECT_EQ(::pclose(p), 0) << start.log;
  return start;
}

using nerktest::readFileBytes;
using nerktest::writeFileBytes;

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class CacheRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nerktest::driverPresent()) GTEST_SKIP() << "no OpenCL driver here";
    char tmpl[] = "/tmp/nerk-cache-recovery-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { (void)std::system(("rm -rf '" + root_ + "'").c_str()); }
  std::string newWorkDir(const std::string& name) {
    std::string dir = root_ + "/" + name;
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
    return dir;
  }
  std::string root_;
};

TEST_F(CacheRecovery, UnusableCacheGivesTheFramesOfACleanStartAndIsReplaced) {
  // The clean start: compiles, writes the cache, and gives the reference frames.
  const std::string cleanDir = newWorkDir("clean");
  const Start clean = runProbe(cleanDir);
  ASSERT_EQ(clean.results.size(), 8u) << clean.log;
  ASSERT_EQ(clean.results[0], "RESULT init=0");
  for (size_t i = 1; i <= 5; ++i) {
    EXPECT_NE(clean.results[i].find(" ret=0 zero=0 "), std::string::npos) << clean.results[i];
  }
  const Bytes cleanCache = readFileBytes(cleanDir + "/tnr_kernels.bin");
  ASSERT_GT(cleanCache.size(), nerk::kCacheHeaderSize);
  uint64_t deviceHash = 0;
  for (int i = 7; i >= 0; --i) deviceHash = (deviceHash << 8) | cleanCache[128 + i];

  Bytes garbage(cleanCache.size() - nerk::kCacheHeaderSize - nerk::kCacheEntryHeaderSize);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  const struct {
    const char* name;
    bool directory;  // a directory at the cache path; else a file with this binary
    Bytes binary;
    const char* message;
  } cases[] = {
      {"binary the driver refuses", false, garbage, " is refused by the driver ("},
      {"no program binary", false, Bytes(), " is missing from "},
      {"directory at the cache path", true, Bytes(), " is not a regular file. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = newWorkDir(std::string("case") + std::to_string(&c - cases));
    const std::string cache = dir + "/tnr_kernels.bin";
    if (c.directory) {
      ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
    } else {
      nerk::ProgramBinaries binaries;
      if (!c.binary.empty()) binaries.emplace("tnr", c.binary);
      writeFileBytes(cache, nerk::serializeCacheImage(binaries, programBuildKey(), deviceHash));
    }
    const Start broken = runProbe(dir);
    EXPECT_TRUE(broken.logHas(c.message)) << broken.log;
    EXPECT_EQ(broken.results, clean.results) << broken.log;
    if (c.directory) {
      EXPECT_TRUE(isDirectory(cache)) << "the directory was replaced";
      continue;
    }
    const Bytes rewritten = readFileBytes(cache);
    nerk::ProgramBinaries loaded;
    EXPECT_EQ(nerk::parseCacheImage(rewritten.data(), rewritten.size(), programBuildKey(),
                                    deviceHash, loaded),
              nerk::CacheImageStatus::Ok);
    EXPECT_EQ(loaded.count("tnr"), 1u);

    const Start next = runProbe(dir);
    EXPECT_FALSE(next.logHas("Need to recompile")) << next.log;
    EXPECT_FALSE(next.logHas("compile from sources")) << next.log;
    EXPECT_EQ(next.results, clean.results) << next.log;
    EXPECT_EQ(readFileBytes(cache), rewritten) << "the next start rewrote the file";
  }
}

}  // namespace
