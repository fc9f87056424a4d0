// nerk-tnr compare on small hand-made clips whose PSNR values are worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "temp_dir.h"
#include "tnr_tool_run.h"
#include "y4m_io.h"

namespace {

using nerktest::runTool;
using nerktest::TempDir;
using nerktest::ToolRun;
using nerktool::PlanarFrame;

// 16x8 8-bit frames: luma 100 plus lumaDelta on every other sample (or on all with lumaAll),
// chroma 128 with uDelta on U and vDelta on V.
PlanarFrame frame(int lumaDelta, bool lumaAll, int uDelta, int vDelta) {
  PlanarFrame f;
  f.allocate(16, 8, 8);
  // The index runs over the whole plane, so without lumaAll exactly half of the samples carry
  // lumaDelta: a delta of 10 gives a mean squared error of 100 / 2 = 50.
  for (size_t i = 0; i < f.y.size(); ++i) {
    f.y[i] = static_cast<uint16_t>(100 + ((lumaAll || i % 2 == 0) ? lumaDelta : 0));
  }
  for (auto& s : f.u) s = static_cast<uint16_t>(128 + uDelta);
  for (auto& s : f.v) s = static_cast<uint16_t>(128 + vDelta);
  return f;
}

// The result is void because the ASSERT macros return from the function they stand in. A failure
// ends this helper but not its caller, which goes on to its next statement. The frames must have
// the size given by w and h.
void writeY4m(const std::string& path, const std::vector<PlanarFrame>& frames, int w = 16,
              int h = 8) {
  nerktool::Y4mHeader hd;
  hd.width = w;
  hd.height = h;
  hd.bitDepth = 8;
  nerktool::Y4mWriter writer;
  std::string err;
  ASSERT_TRUE(writer.open(path, hd, err)) << err;
  for (const auto& f : frames) ASSERT_TRUE(writer.write(f, err)) << err;
  ASSERT_TRUE(writer.close(err)) << err;
}

// One line of the scores file. Either PSNR may be infinite, when the compared planes are equal.
struct CsvRow {
  int frame, test;
  double lumaPsnr, lumaSsim, chromaPsnr;
};

// Checks the header line, then turns each further line into a row. The checks are EXPECT since a
// function with a result cannot use ASSERT, so a malformed line is reported and its row is still
// added, with zeros for what was not read.
std::vector<CsvRow> readCsv(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "frame,test,luma_psnr,luma_ssim,chroma_psnr");
  std::vector<CsvRow> rows;
  while (std::getline(in, line)) {
    CsvRow r{};
    char y[32] = {}, c[32] = {};
    // The PSNR columns are taken as text, at most 31 characters to leave room for the closing
    // zero, and converted by strtod, which also accepts "inf".
    EXPECT_EQ(
        std::sscanf(line.c_str(), "%d,%d,%31[^,],%lf,%31s", &r.frame, &r.test, y, &r.lumaSsim, c),
        5)
        << line;
    r.lumaPsnr = std::strtod(y, nullptr);
    r.chromaPsnr = std::strtod(c, nullptr);
    rows.push_back(r);
  }
  return rows;
}

class Compare : public ::testing::Test {
 protected:
  // A failed ASSERT inside writeY4m counts as a fatal failure of SetUp, so GoogleTest then skips
  // the test body. Each test gets a fixture of its own and so writes its own pair of clips.
  void SetUp() override {
    // Frame 0: half the luma samples 10 off (MSE 50), U 4 off (U and V together: MSE 8).
    // Frame 1: every luma sample 1 off (MSE 1), U and V 2 off (MSE 4).
    writeY4m(dir.file("ref.y4m"), {frame(0, true, 0, 0), frame(0, true, 0, 0)});
    writeY4m(dir.file("test.y4m"), {frame(10, false, 4, 0), frame(1, true, 2, 2)});
  }
  TempDir dir;
};

TEST_F(Compare, PsnrAndSsimMatchTheHandComputedValues) {
  // The reference itself as a second test, with one frame more than the others.
  writeY4m(dir.file("same.y4m"),
           {frame(0, true, 0, 0), frame(0, true, 0, 0), frame(0, true, 0, 0)});
  const ToolRun run =
      runTool(dir, {"compare", dir.file("ref.y4m"), dir.file("test.y4m"), dir.file("same.y4m"),
                    "--csv", dir.file("scores.csv"), "--plot", dir.file("psnr.svg")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const double peak2 = 255.0 * 255.0;
  // The values come to about 31.14 and 48.13 dB for luma, and below to about 39.10 and 42.11 dB
  // for chroma.
  const double y0 = 10 * std::log10(peak2 / 50), y1 = 10 * std::log10(peak2 / 1);
  const double c0 = 10 * std::log10(peak2 / 8), c1 = 10 * std::log10(peak2 / 4);
  const auto rows = readCsv(nerktest::readBytes(dir.file("scores.csv")));
  // Rows go by frame, then by test: 0 and 2 are test.y4m on frames 0 and 1, while 1 and 3 are
  // same.y4m. The size is asserted because the fixed indexes below rely on it.
  ASSERT_EQ(rows.size(), 4u) << "two frames of two tests: the extra frame is left out";
  EXPECT_NEAR(rows[0].lumaPsnr, y0, 1e-3);
  EXPECT_NEAR(rows[0].chromaPsnr, c0, 1e-3);
  EXPECT_NEAR(rows[2].lumaPsnr, y1, 1e-3);
  EXPECT_NEAR(rows[2].chromaPsnr, c1, 1e-3);
  EXPECT_LT(rows[0].lumaSsim, 1.0);
  EXPECT_GT(rows[2].lumaSsim, rows[0].lumaSsim) << "an offset of 1 keeps the structure";
  // A clip equal to the reference has a mean squared error of 0, hence an infinite PSNR and an
  // SSIM of exactly 1.
  for (const auto& r : {rows[1], rows[3]}) {
    EXPECT_EQ(r.test, 2);
    EXPECT_TRUE(std::isinf(r.lumaPsnr) && std::isinf(r.chromaPsnr));
    EXPECT_DOUBLE_EQ(r.lumaSsim, 1.0);
  }
  // The table ends with the means of the per-frame values.
  char mean[16];
  // The mean is taken over the dB values, not over the squared errors: (31.14 + 48.13) / 2 prints
  // as 39.64.
  std::snprintf(mean, sizeof mean, "%.2f", (y0 + y1) / 2);
  // The searches below start at this position, so that a per-frame value higher up in the table
  // cannot satisfy them.
  const auto meanRow = run.out.find(" mean ");
  ASSERT_NE(meanRow, std::string::npos) << run.out;
  EXPECT_NE(run.out.find(mean, meanRow), std::string::npos) << mean << "\n" << run.out;
  EXPECT_NE(run.out.find("inf", meanRow), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("same.y4m has 3 frames; only the first 2 are compared"), std::string::npos)
      << run.err;
  // One line per test in the chart, the reference-equal one along the top edge.
  const std::string svg = nerktest::readBytes(dir.file("psnr.svg"));
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  size_t series = 0;
  for (auto p = svg.find("class=\"series\""); p != std::string::npos;
       p = svg.find("class=\"series\"", p + 1)) {
    ++series;
  }
  EXPECT_EQ(series, 2u);
  EXPECT_NE(svg.find("same.y4m (mean inf dB)"), std::string::npos);
  // Two frames give two points, at x 60 and 780. Both have y 30, because an infinite value has no
  // height of its own and is drawn at the top.
  EXPECT_NE(svg.find("points=\"60.0,30.0 780.0,30.0 \""), std::string::npos)
      << "infinite PSNR at the top of the plot area";
}

TEST_F(Compare, RefusesWhatCannotBeComparedWithOneLine) {
  writeY4m(dir.file("big.y4m"), {frame(0, true, 0, 0)}, 16, 8);
  {
    // The frame helper makes 16x8 pictures only, so the 8x8 clip is written directly. Its samples
    // do not matter, since the size alone must get it refused.
    nerktool::Y4mHeader hd;
    hd.width = 8;
    hd.height = 8;
    nerktool::Y4mWriter w;
    std::string err;
    PlanarFrame f;
    f.allocate(8, 8, 8);
    ASSERT_TRUE(w.open(dir.file("small.y4m"), hd, err) && w.write(f, err) && w.close(err));
  }
  nerktest::writeBytes(dir.file("junk.y4m"), "not a clip");
  // Exit code 2 stands for a mistake on the command line, 1 for a file that cannot be read,
  // compared or written.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {{"compare", dir.file("ref.y4m")}, 2, "needs REF and at least one TEST"},
      {{"compare", dir.file("ref.y4m"), dir.file("small.y4m")}, 1, "8x8 8-bit, the reference"},
      {{"compare", dir.file("ref.y4m"), dir.file("junk.y4m")}, 1, "junk.y4m"},
      {{"compare", dir.file("ref.y4m"), dir.file("missing.y4m")}, 1, "missing.y4m"},
      {{"compare", "--size", "16x8", dir.file("ref.y4m"), dir.file("test.y4m")},
       2,
       "needs both --size WxH and --format"},
      {{"compare", "--bogus", dir.file("ref.y4m"), dir.file("test.y4m")}, 2, "unknown option"},
      {{"compare", dir.file("ref.y4m"), dir.file("test.y4m"), "--plot", dir.file("no/dir/p.svg")},
       1,
       "cannot write"},
  };
  for (const Case& c : cases) {
    // The last argument names the failing case in the report; for most cases it is the file at
    // fault.
    SCOPED_TRACE(c.args.back());
    const ToolRun run = runTool(dir, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.rfind("nerk-tnr compare: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Exactly one newline means the message is a single line, with no usage text or second error
    // after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  const ToolRun help = runTool(dir, {"compare", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("example:"), std::string::npos);
}

}  // namespace
