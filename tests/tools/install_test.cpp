// cmake --install of the build tree into a scratch prefix, and a small C program built against
// the installed package once through find_package(NerkTnr) and once through pkg-config.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tool_run.h"

namespace {

using nerktest::runProgram;
using nerktest::TempDir;
using nerktest::ToolRun;

// Installs the build tree into a fresh temporary directory for each test, checks the files and the
// tool there, and builds and runs the C consumer against it in two ways. SetUp does the install,
// and a failure in it keeps the test body from running. Both build routes end in
// expectConsumerRuns, which judges the consumer by its exit status and output. The splitter serves
// the pkg-config route: it cuts the printed flags at whitespace, final newline included, so that
// each becomes a compiler argument of its own.
std::vector<std::string> splitWords(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    prefix = dir.file("prefix");
    const ToolRun run =
        runProgram(dir, {NERK_CMAKE, "--install", NERK_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The consumer takes this directory as its argument and hands it to the library for the
    // program cache.
    std::filesystem::create_directories(dir.file("work"));
  }

  // The consumer prints the version and succeeds in creating and destroying a handle.
  void expectConsumerRuns(const std::string& exe, const std::vector<std::string>& env) {
    const ToolRun run = runProgram(dir, {exe, dir.file("work")}, env);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The consumer prints the version string and then the four numeric fields, so one search
    // checks that both forms agree.
    EXPECT_NE(run.out.find("version TNR_1.0.0.7 1.0.0.7"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("destroy 0"), std::string::npos) << run.out;
  }

  TempDir dir;
  std::string prefix;
};

TEST_F(Installed, TreeHoldsLibraryHeaderToolsTuningAndPackageFiles) {
  namespace fs = std::filesystem;
  for (const char* f :
       {"include/nerk_tnr.h", "lib/libnerk_tnr.so", "lib/libnerklog.so", "lib/libnerk.mempool.so",
        "lib/libnerk_algo_utils.so", "share/nerk-tnr/tnr_tuning.xml", "bin/nerk-tnr",
        "lib/cmake/NerkTnr/NerkTnrConfig.cmake", "lib/cmake/NerkTnr/NerkTnrConfigVersion.cmake",
        "lib/pkgconfig/nerk_tnr.pc"}) {
    // Symlinks are followed here: a library name that links to a real file passes, a dangling link
    // does not.
    EXPECT_TRUE(fs::is_regular_file(prefix + "/" + f)) << f;
  }
  // The installed tool runs from the tree alone and finds the installed tuning file.
  const ToolRun run = runProgram(dir, {prefix + "/bin/nerk-tnr", "version"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("TNR_1.0.0.7"), std::string::npos) << run.out;
}

TEST_F(Installed, CProgramBuildsWithFindPackage) {
  const std::string build = dir.file("consumer-build");
  // CMAKE_PREFIX_PATH lets find_package search the scratch prefix. NERK_C_COMPILER is joined to
  // the option at compile time, so it must be a string literal.
  ToolRun run =
      runProgram(dir, {NERK_CMAKE, "-S", NERK_CONSUMER_SOURCE, "-B", build, "-G", NERK_GENERATOR,
                       "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_C_COMPILER=" NERK_C_COMPILER});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  run = runProgram(dir, {NERK_CMAKE, "--build", build});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // The imported target carries the library's location into the program's run path.
  expectConsumerRuns(build + "/consumer", {});
}

TEST_F(Installed, CProgramBuildsWithPkgConfig) {
  // Directories in PKG_CONFIG_PATH are searched before the default ones, so the scratch package
  // wins over one installed on the system.
  const std::vector<std::string> env = {"PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig"};
  const ToolRun flags = runProgram(dir, {NERK_PKG_CONFIG, "--cflags", "--libs", "nerk_tnr"}, env);
  ASSERT_EQ(flags.exitCode, 0) << flags.err;
  std::vector<std::string> cc = {NERK_C_COMPILER,
                                 "-Wall",
                                 "-Wextra",
                                 "-Werror",
                                 "-std=c11",
                                 std::string(NERK_CONSUMER_SOURCE) + "/consumer.c",
                                 "-o",
                                 dir.file("consumer-pc")};
  // The flags follow the source file because a linker that resolves from left to right needs
  // libraries after the code that uses them.
  for (const auto& w : splitWords(flags.out)) cc.push_back(w);
  const ToolRun build = runProgram(dir, cc);
  ASSERT_EQ(build.exitCode, 0) << build.out << build.err;
  // The arguments written above set no run path, so the loader is told where the installed
  // libraries lie.
  expectConsumerRuns(dir.file("consumer-pc"), {"LD_LIBRARY_PATH=" + prefix + "/lib"});
}

}  // namespace
