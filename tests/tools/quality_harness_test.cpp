// nerk-tuning-study quality on small sequences from test photographs, through the real library
// and OpenCL driver: the documents it writes, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "image_io.h"
#include "temp_dir.h"
#include "tool_run.h"

namespace {

using nerktest::TempDir;

// Two photographs with detail, large enough for the quick run's motions.
void writePhotos(const std::string& dir) {
  for (int k = 0; k < 2; ++k) {
    const int w = 900, h = 600;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double v = 128 + 60 * std::sin(x * (0.05 + 0.02 * k)) * std::cos(y * 0.04) +
                         30 * std::sin((x + 2 * y) * 0.31);
        uint8_t* p = rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(255 - v);
        p[2] = static_cast<uint8_t>(v / 2 + 60);
      }
    }
    std::string err;
    ASSERT_TRUE(nerktool::writePngRgb8(dir + "/photo" + std::to_string(k) + ".png", w, h, rgb, err))
        << err;
  }
}

std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    rows.push_back(cells);
  }
  return rows;
}

TEST(QualityHarness, InertTuningGainsNothingAndEveryDocumentIsWritten) {
  TempDir dir;
  writePhotos(dir.path());
  // A ratio of 0 gives the previous frame no weight: every output frame is its input.
  nerktest::writeBytes(dir.file("inert.xml"),
                       "<TNR_CONFIG><Reg_blend_global_ratio_sdr>0</Reg_blend_global_ratio_sdr>"
                       "<Reg_blend_global_ratio_hdr>0</Reg_blend_global_ratio_hdr>"
                       "<Reg_ocl_kernel_path>tnr_kernels.bin</Reg_ocl_kernel_path></TNR_CONFIG>");
  const nerktest::ToolRun run = nerktest::runProgram(
      dir, {NERK_TUNING_STUDY_EXE, "quality", "--quick", "--photos", dir.path(), "--tuning",
            dir.file("inert.xml"), "--out", dir.file("out"), "--check", "--threads", "1"});
  if (run.exitCode != 0 && run.err.find("could not start") != std::string::npos) {
    GTEST_SKIP() << "no OpenCL device: " << run.err;
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The library's own log stays out of the report.
  EXPECT_EQ(run.out.find("EKT_"), std::string::npos);

  const auto rows = csvRows(nerktest::readBytes(dir.file("out/quality.csv")));
  ASSERT_EQ(rows.size(), 1u + 8 * 3 * 2);  // header, 8 scenarios x 3 levels x 2 depths
  const std::vector<std::string>& header = rows[0];
  ASSERT_EQ(header.size(), 19u);
  EXPECT_EQ(header[7], "gain");
  EXPECT_EQ(header[17], "true_sigma8");
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    ASSERT_EQ(r.size(), header.size()) << i;
    EXPECT_EQ(std::stod(r[7]), 0.0) << r[4] << " " << r[2] << " " << r[0];
    // The noisy input is noisier at the higher levels.
    EXPECT_GT(std::stod(r[5]), 30.0);
    const bool object = r[4] == "moving-object", cut = r[4] == "scene-cut";
    EXPECT_EQ(!r[10].empty(), object);  // object gain
    EXPECT_EQ(!r[13].empty(), object);  // trail gain
    EXPECT_EQ(!r[16].empty(), cut);     // after-cut gain
    if (object) {
      EXPECT_EQ(std::stod(r[10]), 0.0);
    }
    if (cut) {
      EXPECT_EQ(std::stod(r[16]), 0.0);
    }
    // The true noise is about the level's sigma at mid grey (signal-dependent, and 8-bit
    // rounding adds to it); the specified mode logs no sigma of its own.
    const double sigma8 = std::stod(r[3]), trueSigma = std::stod(r[17]);
    EXPECT_GT(trueSigma, 0.6 * sigma8) << r[4] << " " << r[2] << " " << r[0];
    EXPECT_LT(trueSigma, 1.5 * sigma8) << r[4] << " " << r[2] << " " << r[0];
    EXPECT_EQ(r[18], "-");
  }
  // Higher noise, lower noisy PSNR: rows come in low, mid, high order per scenario and depth.
  EXPECT_GT(std::stod(rows[1][5]), std::stod(rows[2][5]));
  EXPECT_GT(std::stod(rows[2][5]), std::stod(rows[3][5]));

  const std::string md = nerktest::readBytes(dir.file("out/quality.md"));
  EXPECT_NE(md.find("| low (0.6) | +0.0 |"), std::string::npos) << md;
  const std::string svg = nerktest::readBytes(dir.file("out/quality.svg"));
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  EXPECT_FALSE(nerktest::readBytes(dir.file("out/scene-static.png")).empty());
  // Nothing gained: the mid and high target fails, the region targets (>= noisy) pass.
  EXPECT_NE(run.out.find("check 16-bit  FAIL  gain at mid and high noise"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("check  8-bit  PASS  moving-object region"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("check 16-bit  PASS  after-cut"), std::string::npos) << run.out;
}

TEST(QualityHarness, RefusesWhatItCannotMeasure) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"--tuning", dir.file("absent.xml")}, 2, "cannot read the tuning file"},
      {{"--photos", dir.path(), "--quick"}, 1, "mate-backgrounds"},
      {{"--levels", "medium"}, 2, "unknown noise level"},
      {{"--depths", "10"}, 2, "unknown depth"},
      {{"--scenarios", "pan"}, 2, "unknown scenario"},
      {{"--frames", "4"}, 2, "--frames needs a count"},
      {{"--size", "321x180"}, 2, "--size needs WxH"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {NERK_TUNING_STUDY_EXE, "quality"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const nerktest::ToolRun run = nerktest::runProgram(dir, argv);
    EXPECT_EQ(run.exitCode, c.code) << c.args[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
