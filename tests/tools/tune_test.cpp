// nerk-tnr tune: a short search on a synthetic pair beats the default tuning, and the file it
// writes gives that score when the clip is denoised with it.
#include <gtest/gtest.h>

#include <regex>

#include "temp_dir.h"
#include "tnr_tool_run.h"

namespace {

using nerktest::readBytes;
using nerktest::runTool;
using nerktest::TempDir;
using nerktest::ToolRun;

double meanOf(const std::string& out, const char* pattern) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(pattern))) return -1;
  return std::stod(m[1].str());
}

TEST(Tune, ShortSearchBeatsTheDefaultTuningAndWritesIt) {
  TempDir dir;
  nerktool::SynthParams p;
  p.width = 160;
  p.height = 96;
  p.frames = 6;
  p.bitDepth = 8;
  nerktool::SynthClip clip;
  std::string err;
  ASSERT_TRUE(clip.configure(p, err)) << err;
  nerktool::Y4mHeader hd;
  hd.width = p.width;
  hd.height = p.height;
  hd.bitDepth = p.bitDepth;
  nerktool::Y4mWriter cleanOut, noisyOut;
  ASSERT_TRUE(cleanOut.open(dir.file("clean.y4m"), hd, err)) << err;
  ASSERT_TRUE(noisyOut.open(dir.file("noisy.y4m"), hd, err)) << err;
  nerktool::PlanarFrame clean, noisy;
  for (int i = 0; i < p.frames; ++i) {
    clip.clean(i, clean);
    clip.noisy(i, clean, noisy);
    ASSERT_TRUE(cleanOut.write(clean, err) && noisyOut.write(noisy, err)) << err;
  }
  ASSERT_TRUE(cleanOut.close(err) && noisyOut.close(err)) << err;

  const std::string cache = dir.file("cache"), tuned = dir.file("tuned.xml");
  const ToolRun run =
      runTool(dir, {"tune", "--clean", dir.file("clean.y4m"), "--noisy", dir.file("noisy.y4m"),
                    "--out", tuned, "--rounds", "1", "--values", "3", "--cache-dir", cache});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("round 1 gthr"), std::string::npos) << "progress:\n" << run.err;
  const double best = meanOf(run.out, R"(score\s+([0-9.]+) dB)");
  const double start = meanOf(run.out, R"(start ([0-9.]+) dB)");
  ASSERT_GT(start, 0) << run.out;
  EXPECT_GT(best, start + 0.05) << run.out;

  const std::string file = readBytes(tuned);
  EXPECT_NE(file.find("<!-- nerk-tnr tune: mean luma PSNR "), std::string::npos) << file;
  for (const char* key :
       {"Reg_diff_global_thresh_value", "Reg_diff_pixel_thresh_value", "Reg_blend_global_ratio_sdr",
        "Reg_blend_global_ratio_hdr", "Reg_blend_min_cut_off_value", "Reg_blend_max_cut_off_value",
        "Reg_blend_skip_cut_off_value"}) {
    EXPECT_NE(file.find(std::string("<") + key + ">"), std::string::npos) << key;
  }

  // Denoising with the written file (comment and all) gives the score the search reported;
  // the default tuning gives the start score.
  struct Case {
    std::string config;
    double want;
  };
  // The search covers the seven values of the specified filter: its start is the shipped file
  // without the adaptive mode's keys.
  const std::string seven = dir.file("seven.xml");
  nerktest::writeBytes(seven, std::regex_replace(nerktest::readBytes(NERK_TUNING_FILE),
                                                 std::regex(R"(<(Reg_adapt_\w+)>[^<]*</\1>)"), ""));
  for (const Case& c : {Case{tuned, best}, Case{seven, start}}) {
    SCOPED_TRACE(c.config);
    const ToolRun den = runTool(dir, {"denoise", "--config", c.config, "--cache-dir", cache,
                                      dir.file("noisy.y4m"), dir.file("out.y4m")});
    ASSERT_EQ(den.exitCode, 0) << den.err;
    const ToolRun cmp = runTool(dir, {"compare", dir.file("clean.y4m"), dir.file("out.y4m")});
    ASSERT_EQ(cmp.exitCode, 0) << cmp.err;
    EXPECT_NEAR(meanOf(cmp.out, R"( mean  \|\s+([0-9.]+)\s)"), c.want, 0.006) << cmp.out;
  }
}

TEST(Tune, RejectsBadUseWithOneLine) {
  TempDir dir;
  nerktest::writeClip(dir.file("a.y4m"), 64, 48, 8, 3);
  nerktest::writeClip(dir.file("b.y4m"), 96, 64, 8, 3);
  nerktest::writeClip(dir.file("one.y4m"), 64, 48, 8, 1);
  struct Case {
    std::vector<std::string> args;
    int exit;
  };
  const Case cases[] = {
      {{"tune", "--noisy", dir.file("a.y4m")}, 2},
      {{"tune", "--clean", dir.file("a.y4m"), "--noisy", dir.file("a.y4m"), "--rounds", "0"}, 2},
      {{"tune", "--clean", dir.file("a.y4m"), "--noisy", dir.file("a.y4m"), "--values", "1"}, 2},
      {{"tune", "--clean", dir.file("a.y4m"), "--noisy", dir.file("b.y4m")}, 1},
      {{"tune", "--clean", dir.file("one.y4m"), "--noisy", dir.file("one.y4m")}, 1},
      {{"tune", "--clean", dir.file("a.y4m"), "--noisy", dir.file("absent.y4m")}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ToolRun run = runTool(dir, c.args);
    EXPECT_EQ(run.exitCode, c.exit);
    EXPECT_EQ(run.err.rfind("nerk-tnr tune: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("tuning.xml")));
}

}  // namespace
