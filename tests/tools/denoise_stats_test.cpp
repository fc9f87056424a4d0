// nerk-tnr denoise --stats and --dump: the per-frame rows come from the engine's frame report and
// the pictures from the engine's planes.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "image_io.h"
#include "temp_dir.h"
#include "tnr_tool_run.h"

namespace {

using nerktest::readBytes;
using nerktest::runTool;
using nerktest::TempDir;
using nerktest::ToolRun;
using nerktest::writeClip;

// Splits the text into rows of cells, the header row included, so the row of frame f is at index f
// + 1 as long as the file starts at frame 0.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream l(line);
    while (std::getline(l, cell, ',')) cells.push_back(cell);
    // getline yields no cell after a final comma, so the empty last column is added by hand. For
    // example "0,first,,,,1.2," splits into six cells and becomes seven here, which keeps an empty
    // sigma at index 6.
    if (!line.empty() && line.back() == ',') cells.push_back("");
    rows.push_back(cells);
  }
  return rows;
}

// A tuning file with the values these tests reason about (global threshold 10, cut-offs 4 and
// 24), so that they do not move with the library's defaults.
std::string pinnedTuning(const TempDir& dir) {
  // The file goes into the test's own folder, and the returned path is valid as long as that
  // folder exists.
  const std::string path = dir.file("tuning.xml");
  nerktest::writeBytes(path,
                       "<TNR_CONFIG><Reg_diff_global_thresh_value>10</Reg_diff_global_thresh_value>"
                       "<Reg_diff_pixel_thresh_value>10</Reg_diff_pixel_thresh_value>"
                       "<Reg_blend_global_ratio_sdr>0.7</Reg_blend_global_ratio_sdr>"
                       "<Reg_blend_global_ratio_hdr>0.7</Reg_blend_global_ratio_hdr>"
                       "<Reg_blend_min_cut_off_value>4</Reg_blend_min_cut_off_value>"
                       "<Reg_blend_max_cut_off_value>24</Reg_blend_max_cut_off_value>"
                       "<Reg_blend_skip_cut_off_value>24</Reg_blend_skip_cut_off_value>"
                       "<Reg_ocl_kernel_path>tnr_kernels.bin</Reg_ocl_kernel_path></TNR_CONFIG>");
  return path;
}

// Width and height from a PNG's header.
std::pair<int, int> pngSize(const std::string& bytes) {
  // A PNG starts with an 8-byte signature, then the 4-byte length and 4-byte type of its first
  // chunk, so the width is at byte 16 and the height at 20. Shorter data, such as that of an
  // absent file, gives 0x0, which matches no expected size.
  if (bytes.size() < 24) return {0, 0};
  // PNG numbers are stored with the highest byte first: 0, 0, 0, 96 reads as 96. The casts to
  // uint8_t keep bytes above 127 from being extended as negative numbers where char is signed.
  auto be = [&](size_t at) {
    return (static_cast<uint8_t>(bytes[at]) << 24) | (static_cast<uint8_t>(bytes[at + 1]) << 16) |
           (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
  };
  return {be(16), be(20)};
}

// Runs eight frames with a scene cut at 4 and a bypass at 6, then checks every row against a fixed
// list of paths and branches. The numbers are compared with the library's log instead of with
// constants, so they may change as long as both places agree.
TEST(DenoiseStats, RowsFollowTheLibraryThroughCutBypassAndRestart) {
  TempDir dir;
  // Frames 0-3 one scene, 4-7 another: the cut is a large global change.
  writeClip(dir.file("cut.y4m"), 96, 64, 16, 8, "", 4);
  const ToolRun run = runTool(dir, {"denoise", "--config", pinnedTuning(dir), "--cache-dir",
                                    dir.file("cache"), dir.file("cut.y4m"), dir.file("out.y4m"),
                                    "--stats", dir.file("s.csv"), "--bypass-frames", "6"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto rows = csvRows(readBytes(dir.file("s.csv")));
  // One header row and eight frames. The loop below indexes up to rows[8].
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"frame", "path", "global_diff_sum", "diff_value",
                                               "branch", "ms", "sigma"}));
  // Expected path and branch of every frame: the bypassed frame 6 makes 7 a restart (7 - 5 = 2).
  const std::vector<std::pair<std::string, std::string>> expected = {{"first", ""},
                                                                     {"temporal", "thresh_map"},
                                                                     {"temporal", "thresh_map"},
                                                                     {"temporal", "thresh_map"},
                                                                     {"temporal", "cut_off"},
                                                                     {"temporal", "thresh_map"},
                                                                     {"bypass", ""},
                                                                     {"first", ""}};
  // No log path is given, so the log is found under the name of the output file with .log added.
  const std::string log = readBytes(dir.file("out.y4m.log"));
  for (size_t f = 0; f < expected.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const auto& r = rows[f + 1];
    // Asserted, because the checks below read up to index 6.
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0], std::to_string(f));
    EXPECT_EQ(r[1], expected[f].first);
    EXPECT_EQ(r[4], expected[f].second);
    EXPECT_GE(std::stod(r[5]), 0.0);
    EXPECT_EQ(r[6], "") << "the specified mode uses no sigma";
    // Only temporal frames have a difference to the frame before. The others leave both cells
    // empty, and std::stod would throw on an empty string, so they take the other branch.
    if (expected[f].first == "temporal") {
      // The values are the library's own: the same line is in its log.
      const std::string line = "globalDiffSum " + r[2] + " diffValue " + r[3];
      EXPECT_NE(log.find(line), std::string::npos) << line;
      // The difference value is the sum spread over the luma samples: with 96 * 64 = 6144 samples,
      // a sum of 61440 gives 10.
      const double area = 96.0 * 64.0;
      EXPECT_NEAR(std::stod(r[3]), std::stod(r[2]) / area, 1e-4);
      // Compares two truth values, so it holds in both directions: a value above 10 must take the
      // cut-off branch, and one of 10 or less must not.
      EXPECT_EQ(std::stod(r[3]) > 10.0, expected[f].second == "cut_off")
          << "the pinned global threshold is 10";
    } else {
      EXPECT_EQ(r[2], "");
      EXPECT_EQ(r[3], "");
    }
  }
}

// A static synthetic clip with noise of one known sigma at every level (8-bit scale).
void writeNoisyStill(const std::string& path, int frames, double sigma) {
  // With no pan and no moving object, the noise is what differs from frame to frame.
  nerktool::SynthParams p;
  p.width = 160;
  p.height = 96;
  p.bitDepth = 8;
  p.frames = frames;
  p.panX = p.panY = 0;
  p.movingObject = false;
  // The noise is given as a variance on a scale where full white is 1. A sigma of 3 becomes (3 /
  // 255) squared, about 0.000138.
  p.lumaNoise = {0, (sigma / 255) * (sigma / 255)};
  nerktest::writeSynth(p, path);
}

// Uses the tuning file named by NERK_TUNING_FILE instead of the pinned one, and each round
// overwrites the files of the round before. The last of the six frames is bypassed, to see the
// sigma column empty in the same run.
TEST(DenoiseStats, AdaptiveModeReportsTheSigmaItUsesNearTheClipsNoise) {
  TempDir dir;
  for (const double sigma : {1.5, 3.0, 6.0}) {
    SCOPED_TRACE("sigma " + std::to_string(sigma));
    writeNoisyStill(dir.file("still.y4m"), 6, sigma);
    const ToolRun run = runTool(dir, {"denoise", "--config", NERK_TUNING_FILE, "--cache-dir",
                                      dir.file("cache"), dir.file("still.y4m"), dir.file("out.y4m"),
                                      "--stats", dir.file("s.csv"), "--bypass-frames", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto rows = csvRows(readBytes(dir.file("s.csv")));
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].back(), "sigma");
    // Rows 1 to 5 are frames 0 to 4, so the very first frame must report a sigma as well.
    for (size_t f = 1; f <= 5; ++f) {
      ASSERT_EQ(rows[f].size(), 7u);
      // The accepted ranges are 1.2 to 1.95, 2.4 to 3.9 and 4.8 to 7.8. They do not overlap, so a
      // fixed sigma that ignores the clip cannot pass all three rounds.
      const double got = std::stod(rows[f][6]);
      // The estimate reads the frame (8-bit rounding adds a little) and is smoothed over frames.
      EXPECT_GT(got, 0.8 * sigma) << "frame " << f - 1;
      EXPECT_LT(got, 1.3 * sigma) << "frame " << f - 1;
    }
    EXPECT_EQ(rows[6][1], "bypass");
    EXPECT_EQ(rows[6][6], "") << "a bypassed frame uses no sigma";
  }
}

// Dumps frames 0, 2 and 3 of a four-frame clip and checks which pictures exist, their sizes and
// their grey values. The command lines at the end check the options that choose the frames.
TEST(DenoiseDump, PicturesHaveTheEngineSizesAndValueRanges) {
  TempDir dir;
  writeClip(dir.file("in.y4m"), 96, 64, 16, 4);
  const ToolRun run =
      runTool(dir, {"denoise", "--config", pinnedTuning(dir), "--cache-dir", dir.file("cache"),
                    dir.file("in.y4m"), dir.file("out.y4m"), "--dump", dir.file("pics"),
                    "--dump-frames", "0,2-3", "--stats", dir.file("s.csv")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto rows = csvRows(readBytes(dir.file("s.csv")));
  ASSERT_EQ(rows.size(), 5u);
  // Row 3 is frame 2, after the header row. Without a threshold map there would be no basis for
  // the checks of the thresh pictures below, so the test stops here.
  ASSERT_EQ(rows[3][4], "thresh_map") << "frame 2 builds a threshold map";
  namespace fs = std::filesystem;
  // The first frame produces only its destination; frame 1 is not chosen.
  EXPECT_TRUE(fs::exists(dir.file("pics/frame0_dst_luma.png")));
  EXPECT_FALSE(fs::exists(dir.file("pics/frame0_flow.png")));
  EXPECT_FALSE(fs::exists(dir.file("pics/frame1_dst_luma.png")));
  // The sizes follow from the 96x64 clip: the threshold pictures have one pixel per 4x4 block
  // (24x16), and the flow picture has half the width and height (48x32).
  struct Picture {
    const char* name;
    int width, height;
    int lo, hi;  // range of the grey values; -1: colour picture
  };
  // Threshold cells are the pinned cut-offs 4 and 24 (8-bit scale); smoothing stays between.
  const Picture pictures[] = {{"dst_luma", 96, 64, 0, 255},
                              {"diff", 96, 64, 0, 255},
                              {"thresh", 24, 16, 4, 24},
                              {"thresh_box", 24, 16, 4, 24},
                              {"flow", 48, 32, -1, -1}};
  for (const char* frame : {"frame2_", "frame3_"}) {
    for (const Picture& p : pictures) {
      const std::string path = dir.file(std::string("pics/") + frame + p.name + ".png");
      SCOPED_TRACE(path);
      EXPECT_EQ(pngSize(readBytes(path)), std::make_pair(p.width, p.height));
      // The colour picture is checked for its size only, because the code below reads grey values.
      if (p.lo < 0) continue;
      nerktool::Gray8 g;
      std::string err;
      ASSERT_TRUE(nerktool::readGray8(path, g, err)) << err;
      // Starting from the opposite ends makes the first pixel set both limits.
      int lo = 255, hi = 0;
      for (uint8_t v : g.pixels) {
        lo = std::min<int>(lo, v);
        hi = std::max<int>(hi, v);
        // Only the map before smoothing is limited to the two cut-offs. The thresh_box picture may
        // hold values between them and is checked by range alone.
        if (std::string(p.name) == "thresh") {
          EXPECT_TRUE(v == 4 || v == 24) << int(v);
        }
      }
      EXPECT_GE(lo, p.lo);
      EXPECT_LE(hi, p.hi);
      if (std::string(p.name) == "dst_luma" || std::string(p.name) == "diff") {
        EXPECT_LT(lo, hi) << "a textured noisy scene";
      }
    }
  }
  // The specified mode carries no frame count and fits no motion.
  EXPECT_FALSE(fs::exists(dir.file("pics/frame2_count.png")));
  EXPECT_FALSE(fs::exists(dir.file("pics/motion.txt")));
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--dump-frames", "3-1", "--dump", dir.file("pics")},
                                             {"--dump-frames", "2"},
                                             {"--bypass-frames", "x"}}) {
    // Three mistakes are tried: a range that runs backwards, chosen frames without a --dump
    // folder, and a bypass list that is not a number. Each must end with exit code 2, the code for
    // a wrong command line.
    std::vector<std::string> a = {"denoise", dir.file("in.y4m"), dir.file("o2.y4m")};
    a.insert(a.end(), args.begin(), args.end());
    const ToolRun bad = runTool(dir, a);
    EXPECT_EQ(bad.exitCode, 2) << args[1];
    EXPECT_EQ(bad.err.rfind("nerk-tnr denoise: ", 0), 0u) << bad.err;
  }
}

// Mean grey value of a picture written by --dump.
double meanGrey(const std::string& path, std::pair<int, int>& size) {
  // Returns the mean and hands the picture's size back through the reference. An empty picture
  // gives -1, which no real mean can be and which avoids a division by zero.
  nerktool::Gray8 g;
  std::string err;
  EXPECT_TRUE(nerktool::readGray8(path, g, err)) << err;
  size = {g.width, g.height};
  double sum = 0;
  for (uint8_t v : g.pixels) sum += v;
  return g.pixels.empty() ? -1 : sum / static_cast<double>(g.pixels.size());
}

// The count pictures show how many frames each pixel has gathered, as a share of the cap of 8, so
// one frame is worth 255 / 8 = 31.9 grey levels. The test follows their mean over a still scene,
// then reads the motion file line by line.
TEST(DenoiseDump, AdaptiveModeAddsTheFrameCountAndTheFittedMotion) {
  TempDir dir;
  writeNoisyStill(dir.file("still.y4m"), 6, 3.0);
  const ToolRun run =
      runTool(dir, {"denoise", "--config", NERK_TUNING_FILE, "--cache-dir", dir.file("cache"),
                    dir.file("still.y4m"), dir.file("out.y4m"), "--dump", dir.file("pics"),
                    "--dump-frames", "0-5", "--stats", dir.file("s.csv")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<double> counts;
  for (int f = 0; f < 6; ++f) {
    const std::string path = dir.file("pics/frame" + std::to_string(f) + "_count.png");
    SCOPED_TRACE(path);
    std::pair<int, int> size;
    counts.push_back(meanGrey(path, size));
    EXPECT_EQ(size, std::make_pair(160, 96));
  }
  // A first frame holds one frame everywhere: 1 / 8 of the shipped cap. On a still scene the
  // count grows from frame to frame.
  EXPECT_NEAR(counts[0], 255.0 / 8, 0.5);
  // A pixel that gains a whole frame rises by about 32 levels, so a rise of 10 in the mean leaves
  // room for pixels that start again.
  EXPECT_GT(counts[1], counts[0] + 10);
  EXPECT_GT(counts[5], counts[1] + 30);
  EXPECT_LE(counts[5], 255);

  // A line per temporal frame: a still scene fits, with next to no motion.
  std::istringstream motion(readBytes(dir.file("pics/motion.txt")));
  std::string header;
  ASSERT_TRUE(std::getline(motion, header));
  EXPECT_EQ(header.rfind("# frame fitted a0 a1 a2 a3 a4 a5", 0), 0u) << header;
  int lines = 0;
  for (std::string line; std::getline(motion, line); ++lines) {
    SCOPED_TRACE(line);
    std::istringstream in(line);
    // The starting values would fail the checks below, so none of them can pass without having
    // been read.
    int frame = -1, fitted = -1;
    double a[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(in >> frame >> fitted >> a[0] >> a[1] >> a[2] >> a[3] >> a[4] >> a[5]);
    // Reading one more word must fail, which shows that nothing follows the six coefficients.
    std::string rest;
    EXPECT_FALSE(in >> rest) << "eight fields";
    // Frame 0 has no earlier frame to fit against, so the first line belongs to frame 1 and six
    // frames give five lines.
    EXPECT_EQ(frame, lines + 1);
    EXPECT_EQ(fitted, 1);
    // Absolute values are added up, so that coefficients of opposite sign cannot cancel out. The
    // limit is ten times looser for a0 and a3 than for the other four.
    EXPECT_LT(std::fabs(a[0]) + std::fabs(a[3]), 0.1);
    EXPECT_LT(std::fabs(a[1]) + std::fabs(a[2]) + std::fabs(a[4]) + std::fabs(a[5]), 0.01);
  }
  EXPECT_EQ(lines, 5);
}

}  // namespace
