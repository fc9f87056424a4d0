// What nerk-tnr records of each frame (the --stats rows, the run summary) comes from the
// engine's frame report, not from the library's log: the same rows whether the library logs
// everything or nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "frame_convert.h"
#include "frame_stats.h"
#include "nerk_log.h"
#include "run_stats.h"
#include "synth.h"
#include "temp_dir.h"
#include "tnr_runner.h"

namespace {

using nerktest::TempDir;

constexpr int kW = 64, kH = 48, kFrames = 8, kCut = 5;

// The CSV of a run with the library at log level `level`, without the time column, and the
// summary's branch line.
struct Recorded {
  std::string rows;
  std::string branches;
};

Recorded record(const TempDir& dir, int level, const std::string& tuning) {
  Recorded out;
  nerktool::SynthParams p;
  p.width = kW;
  p.height = kH;
  p.bitDepth = 8;
  p.frames = kFrames;
  p.sceneCut = kCut;
  nerktool::SynthClip clip;
  std::string err;
  EXPECT_TRUE(clip.configure(p, err)) << err;

  const int saved = tnrLogLevel;
  tnrLogLevel = level;
  nerktnr::LibraryLog log;
  EXPECT_TRUE(log.open(dir.file("library.log"), err)) << err;
  const std::string csv = dir.file("stats" + std::to_string(level) + ".csv");
  nerktnr::FrameStatsCsv stats;
  EXPECT_TRUE(stats.open(csv, err)) << err;
  nerktnr::RunStats summary;
  {
    nerktnr::TnrRunner runner(log);
    nerktnr::RunnerSettings s;
    s.configPath = tuning;
    s.cacheDir = dir.file("cache");
    s.width = kW;
    s.height = kH;
    if (runner.start(s, err)) {
      nerktool::PlanarFrame clean, noisy;
      nerktool::SemiPlanarFrame in, result;
      for (int i = 0; i < kFrames; ++i) {
        clip.clean(i, clean);
        clip.noisy(i, clean, noisy);
        double ms = 0;
        EXPECT_TRUE(nerktool::planarToSemiPlanar(noisy, false, in, err)) << err;
        EXPECT_TRUE(runner.process(in, i, result, ms, err, i == 2)) << err;
        EXPECT_TRUE(stats.add(i, runner.lastFrame(), ms, err)) << err;
        summary.add(runner.lastFrame(), ms);
      }
    } else {
      ADD_FAILURE() << err;
    }
    EXPECT_TRUE(runner.finish(err)) << err;
  }
  EXPECT_TRUE(stats.close(err)) << err;
  char* text = nullptr;
  size_t size = 0;
  FILE* mem = open_memstream(&text, &size);
  summary.print(mem, 1.0);
  std::fclose(mem);
  std::istringstream lines(std::string(text, size));
  std::free(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("blend branch", 0) == 0 || line.rfind("diffValue", 0) == 0) {
      out.branches += line + "\n";
    }
  }
  log.close();
  tnrLogLevel = saved;

  std::ifstream in(csv);
  for (std::string line; std::getline(in, line);) {
    // frame,path,global_diff_sum,diff_value,branch,ms,sigma: all but ms.
    size_t ms = 0;
    for (int comma = 0; comma < 5; ++comma) ms = line.find(',', ms) + 1;
    out.rows += line.substr(0, ms) + line.substr(line.find(',', ms)) + "\n";
  }
  return out;
}

TEST(FrameRecord, RowsAndSummaryDoNotDependOnTheLibraryLog) {
  TempDir dir;
  for (const bool adaptive : {false, true}) {
    SCOPED_TRACE(adaptive ? "adaptive mode" : "specified mode");
    const std::string tuning = dir.file(adaptive ? "adaptive.xml" : "specified.xml");
    std::ofstream(tuning) << "<TNR_CONFIG><Reg_diff_global_thresh_value>10"
                             "</Reg_diff_global_thresh_value><Reg_adapt_enable>"
                          << (adaptive ? 1 : 0) << "</Reg_adapt_enable></TNR_CONFIG>\n";
    const Recorded verbose = record(dir, 4, tuning);
    const Recorded silent = record(dir, 0, tuning);
    EXPECT_EQ(verbose.rows, silent.rows);
    EXPECT_EQ(verbose.branches, silent.branches);
    // The rows say what the clip made the frames do: first frames at the start and after the
    // bypassed frame, the cut-off blend at the scene cut.
    std::istringstream rows(silent.rows);
    std::vector<std::string> r;
    for (std::string line; std::getline(rows, line);) r.push_back(line);
    ASSERT_EQ(r.size(), kFrames + 1u) << silent.rows;
    EXPECT_EQ(r[1].rfind("0,first,,,,", 0), 0u) << r[1];
    EXPECT_EQ(r[3].rfind("2,bypass,,,,", 0), 0u) << r[3];
    EXPECT_EQ(r[4].rfind("3,first,,,,", 0), 0u) << r[4];
    EXPECT_NE(r[2].find(",thresh_map,"), std::string::npos) << r[2];
    EXPECT_NE(r[kCut + 1].find(",cut_off,"), std::string::npos) << r[kCut + 1];
    EXPECT_EQ(r[2].back() != ',', adaptive) << "a sigma only in the adaptive mode: " << r[2];
  }
}

}  // namespace
