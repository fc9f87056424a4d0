// nerk-tnr bench: the stage table on tiny frames for each forced blend and sample width, and
// its usage errors.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "temp_dir.h"
#include "tnr_tool_run.h"

namespace {

using nerktest::runTool;
using nerktest::TempDir;
using nerktest::ToolRun;

// "stage -> mean ms" of the rows of the table.
std::map<std::string, double> stageRows(const std::string& out) {
  std::map<std::string, double> rows;
  const std::regex row(R"(^  (\S.*?)\s+(CPU|GPU)?\s+([0-9]+\.[0-9]{3})\s+[0-9]+\.[0-9]%$)");
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) rows[m[1].str()] = std::stod(m[3].str());
  }
  return rows;
}

struct BlendCase {
  const char* blend;
  const char* bits;
  const char* ranKernel;      // the final blend's kernel
  const char* skippedKernel;  // the other final blend's, never in the table
  const char* cutOffCount;
};

TEST(Bench, TableHoldsTheStagesOfTheBlendThatRan) {
  const BlendCase cases[] = {
      // On this device (the generic family) one launch makes the map and either blend.
      {"map", "16", "finalBlend", "threshBlend", "cut-off on 0)"},
      {"cutoff", "8", "finalBlend", "weightBlend", "cut-off on 4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.blend) + " " + c.bits + "-bit");
    TempDir dir;
    const ToolRun run = runTool(
        dir, {"bench", "--size", "96x64", "--frames", "4", "--bits", c.bits, "--blend", c.blend});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("device   unknown"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("device   "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("96x64, ") + c.bits + "-bit"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.cutOffCount), std::string::npos) << run.out;

    const auto rows = stageRows(run.out);
    for (const char* stage : {"luma halving", "chroma copy", "flow", "warpBlendDiff", c.ranKernel,
                              "rest of the call", "frame"}) {
      EXPECT_EQ(rows.count(stage), 1u) << stage << " missing from\n" << run.out;
    }
    EXPECT_EQ(rows.count(c.skippedKernel), 0u) << run.out;
    // On this device (the generic family) the warp's launch forms the difference sum.
    EXPECT_EQ(rows.count("diffSum"), 0u) << run.out;
    // Every kernel's time comes from its own profiling event: none of them is empty.
    for (const char* kernel : {"warpBlendDiff", c.ranKernel}) {
      EXPECT_GT(rows.count(kernel) ? rows.at(kernel) : 0.0, 0.0) << kernel << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("bypass copy"), std::string::npos) << run.out;
  }
  // ... and the threshold map's own launches do not run there.
  TempDir dir;
  const ToolRun run = runTool(dir, {"bench", "--size", "96x64", "--frames", "2", "--blend", "map"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto rows = stageRows(run.out);
  EXPECT_EQ(rows.count("finalBlend"), 1u) << run.out;
  EXPECT_EQ(rows.count("resizeSelect"), 0u) << run.out;
  EXPECT_EQ(rows.count("box9x9"), 0u) << run.out;
}

TEST(Bench, RejectsBadOptionsWithOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"bench", "--size", "97x64"}, {"bench", "--size", "big"},  {"bench", "--frames", "0"},
      {"bench", "--bits", "12"},    {"bench", "--blend", "mix"}, {"bench", "clip.y4m"},
      {"bench", "--unknown"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    TempDir dir;
    const ToolRun run = runTool(dir, args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(run.err.rfind("nerk-tnr bench: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  TempDir dir;
  const ToolRun help = runTool(dir, {"bench", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--size WxH", "--frames N", "--bits 8|16", "--blend", "example:"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
