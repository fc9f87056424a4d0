// nerk-tnr tune: a short search on a synthetic pair beats the default tuning, and the file it
// writes gives that score when the clip is denoised with it.
#include <gtest/gtest.h>

#include <cmath>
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

// A clean clip and its noisy copy from the synthesiser: a pan with a moving disc.
void writePair(const TempDir& dir) {
  nerktool::SynthParams p;
  p.width = 160;
  p.height = 96;
  p.frames = 6;
  p.bitDepth = 8;
  nerktest::writeSynth(p, dir.file("noisy.y4m"), dir.file("clean.y4m"));
}

// The mean luma PSNR against the clean clip of the noisy one denoised with config.
double denoisedPsnr(const TempDir& dir, const std::string& config) {
  const ToolRun den = runTool(dir, {"denoise", "--config", config, "--cache-dir", dir.file("cache"),
                                    dir.file("noisy.y4m"), dir.file("out.y4m")});
  EXPECT_EQ(den.exitCode, 0) << den.err;
  const ToolRun cmp = runTool(dir, {"compare", dir.file("clean.y4m"), dir.file("out.y4m")});
  EXPECT_EQ(cmp.exitCode, 0) << cmp.err;
  return meanOf(cmp.out, R"( mean  \|\s+([0-9.]+)\s)");
}

// The value of an element of a tuning file, or NaN when it is missing.
double elementOf(const std::string& file, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(file, m, std::regex("<" + key + ">([^<]*)</" + key + ">"))) {
    return std::nan("");
  }
  return std::stod(m[1].str());
}

TEST(Tune, ShortSearchOfTheSevenValuesBeatsTheirStartAndWritesThem) {
  TempDir dir;
  writePair(dir);
  // A starting file without the adaptive mode's keys: the search covers the seven values of
  // the specified filter, and so does the file it writes.
  const std::string seven = dir.file("seven.xml");
  nerktest::writeBytes(seven, std::regex_replace(nerktest::readBytes(NERK_TUNING_FILE),
                                                 std::regex(R"(<(Reg_adapt_\w+)>[^<]*</\1>)"), ""));
  const std::string cache = dir.file("cache"), tuned = dir.file("tuned.xml");
  const ToolRun run = runTool(
      dir, {"tune", "--clean", dir.file("clean.y4m"), "--noisy", dir.file("noisy.y4m"), "--out",
            tuned, "--rounds", "1", "--values", "3", "--cache-dir", cache, "--config", seven});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("round 1 gthr"), std::string::npos) << "progress:\n" << run.err;
  EXPECT_EQ(run.err.find("round 1 gsig"), std::string::npos) << run.err;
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
  EXPECT_EQ(file.find("Reg_adapt_"), std::string::npos) << file;

  // Denoising with the written file (comment and all) gives the score the search reported;
  // the starting file gives the start score.
  EXPECT_NEAR(denoisedPsnr(dir, tuned), best, 0.006);
  EXPECT_NEAR(denoisedPsnr(dir, seven), start, 0.006);
}

TEST(Tune, FromTheShippedTuningSearchesTheAdaptiveKeys) {
  TempDir dir;
  writePair(dir);
  const std::string tuned = dir.file("tuned.xml");
  const ToolRun run =
      runTool(dir, {"tune", "--clean", dir.file("clean.y4m"), "--noisy", dir.file("noisy.y4m"),
                    "--out", tuned, "--rounds", "1", "--values", "3", "--cache-dir",
                    dir.file("cache"), "--config", NERK_TUNING_FILE});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("searching adaptive mode: 13 keys"), std::string::npos) << run.err;
  const char* const searched[] = {"gsig",    "psig",  "minsig", "maxsig",   "skipsig",
                                  "count",   "wlow",  "psiglo", "maxsiglo", "skipsiglo",
                                  "countlo", "siglo", "sighi"};
  for (const char* name : searched) {
    EXPECT_NE(run.err.find(std::string("round 1 ") + name + " "), std::string::npos)
        << name << " in the progress:\n"
        << run.err;
  }
  // The seven values do nothing in the mode: they are not searched.
  EXPECT_EQ(run.err.find("round 1 gthr"), std::string::npos) << run.err;
  const double best = meanOf(run.out, R"(score\s+([0-9.]+) dB)");
  const double start = meanOf(run.out, R"(start ([0-9.]+) dB)");
  ASSERT_GT(start, 0) << run.out;
  EXPECT_GE(best, start) << run.out;

  // The written file keeps the mode and every key of it; the keys held by the search keep the
  // start's values, and when the search found better, a searched key moved.
  const std::string file = readBytes(tuned), shipped = readBytes(NERK_TUNING_FILE);
  for (const char* key : {"Reg_adapt_enable",
                          "Reg_adapt_global_thresh_sigma",
                          "Reg_adapt_pixel_thresh_sigma",
                          "Reg_adapt_min_cut_off_sigma",
                          "Reg_adapt_max_cut_off_sigma",
                          "Reg_adapt_skip_cut_off_sigma",
                          "Reg_adapt_sigma_smoothing",
                          "Reg_adapt_sigma_floor",
                          "Reg_adapt_motion_tolerance",
                          "Reg_adapt_frame_count_max",
                          "Reg_adapt_brightness_enable",
                          "Reg_adapt_weight_low",
                          "Reg_adapt_pixel_thresh_sigma_low",
                          "Reg_adapt_max_cut_off_sigma_low",
                          "Reg_adapt_skip_cut_off_sigma_low",
                          "Reg_adapt_frame_count_max_low",
                          "Reg_adapt_low_noise_sigma",
                          "Reg_adapt_high_noise_sigma",
                          "Reg_diff_global_thresh_value",
                          "Reg_blend_max_cut_off_value"}) {
    EXPECT_FALSE(std::isnan(elementOf(file, key))) << key << " in\n" << file;
  }
  for (const char* key : {"Reg_adapt_enable", "Reg_adapt_sigma_smoothing", "Reg_adapt_sigma_floor",
                          "Reg_adapt_motion_tolerance", "Reg_adapt_brightness_enable",
                          "Reg_diff_global_thresh_value", "Reg_blend_max_cut_off_value"}) {
    EXPECT_EQ(elementOf(file, key), elementOf(shipped, key)) << key;
  }
  int moved = 0;
  for (const char* key :
       {"Reg_adapt_global_thresh_sigma", "Reg_adapt_pixel_thresh_sigma",
        "Reg_adapt_min_cut_off_sigma", "Reg_adapt_max_cut_off_sigma",
        "Reg_adapt_skip_cut_off_sigma", "Reg_adapt_frame_count_max", "Reg_adapt_weight_low",
        "Reg_adapt_pixel_thresh_sigma_low", "Reg_adapt_max_cut_off_sigma_low",
        "Reg_adapt_skip_cut_off_sigma_low", "Reg_adapt_frame_count_max_low",
        "Reg_adapt_low_noise_sigma", "Reg_adapt_high_noise_sigma"}) {
    moved += elementOf(file, key) != elementOf(shipped, key);
  }
  EXPECT_EQ(moved > 0, best > start) << file << run.out;

  // The written file and the shipped one give the scores the search reported.
  EXPECT_NEAR(denoisedPsnr(dir, tuned), best, 0.006);
  EXPECT_NEAR(denoisedPsnr(dir, NERK_TUNING_FILE), start, 0.006);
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
