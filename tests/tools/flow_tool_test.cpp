// nerk-flow run as a program on real files, and the flow colour coding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "flow_color.h"
#include "image_io.h"
#include "temp_dir.h"

namespace {

// The outcome of one run: the exit code, or -1 when the process did not exit normally, and
// everything written to standard error.
struct ToolRun {
  int status;
  std::string err;
};

// Runs the program through the shell and waits for it. args is pasted in unquoted, so the shell
// splits it at spaces, and a path with a space or a shell character would break the command. Each
// run in the same folder overwrites stderr.txt, which is read back before returning.
ToolRun runTool(const std::string& args, const nerktest::TempDir& dir) {
  const std::string errFile = dir.file("stderr.txt");
  const std::string runner = NERK_FLOW_RUNNER;
  // A non-empty runner goes in front as a command that starts the program; an empty one must add
  // no stray word.
  const std::string cmd = (runner.empty() ? "" : runner + " ") + NERK_FLOW_BIN + " " + args +
                          " >/dev/null 2>" + errFile;
  const int rc = std::system(cmd.c_str());
  std::ifstream in(errFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, text};
}

// Writes a binary PGM of two crossed sine waves sampled at x - shift, so a positive shift moves
// the pattern to the right. The waves are evaluated at the shifted position, not resampled, so
// fractional shifts are exact up to rounding. Values stay within 128 - 90 = 38 and 128 + 90 = 218,
// so the cast to a byte cannot wrap.
void writePgm(const std::string& path, int w, int h, double shift) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double sx = x - shift;
      const double v =
          128 + 50 * std::sin(0.11 * sx + 0.07 * y) + 40 * std::sin(0.17 * sx - 0.13 * y);
      out.put(static_cast<char>(static_cast<uint8_t>(std::lround(v))));
    }
  }
}

// The engine configuration, with refinement iterations, and presets that include them.
TEST(FlowTool, WritesFloAndPngForAShiftedPair) {
  // Each non-empty option string ends in a space because the first path is appended directly to
  // it.
  for (const char* options : {"", "--refine 3 ", "--preset 1 ", "--preset 2 "}) {
    SCOPED_TRACE(options);
    nerktest::TempDir dir;
    writePgm(dir.file("a.pgm"), 320, 240, 0.0);
    writePgm(dir.file("b.pgm"), 320, 240, 3.0);
    const ToolRun r = runTool(options + dir.file("a.pgm") + " " + dir.file("b.pgm") + " " +
                                  dir.file("out.flo") + " --png " + dir.file("out.png"),
                              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir.file("out.flo"), std::ios::binary);
    float tag = 0;
    int32_t size[2] = {};
    // The layout read here is a float tag, the width and height as 32-bit integers, then u and v
    // interleaved for each pixel, row by row.
    in.read(reinterpret_cast<char*>(&tag), 4);
    in.read(reinterpret_cast<char*>(size), 8);
    EXPECT_EQ(tag, 202021.25f);
    EXPECT_EQ(size[0], 320);
    EXPECT_EQ(size[1], 240);
    std::vector<float> uv(2 * 320 * 240);
    in.read(reinterpret_cast<char*>(uv.data()), static_cast<std::streamsize>(4 * uv.size()));
    ASSERT_TRUE(in.good()) << "short file";
    // Reading exactly the expected number of bytes does not set the end-of-file flag. Only this
    // attempt to look at one more byte shows whether the file ends there.
    in.peek();
    EXPECT_TRUE(in.eof()) << "trailing bytes";
    double su = 0, sv = 0;
    int n = 0;
    // Leaves out a border of 24 pixels, since content near the right edge moves out of the second
    // picture and has no match. The mean is taken over 272 x 192 = 52224 vectors.
    for (int y = 24; y < 216; ++y) {
      for (int x = 24; x < 296; ++x) {
        su += uv[2 * (y * 320 + x)];
        sv += uv[2 * (y * 320 + x) + 1];
        ++n;
      }
    }
    // The second picture is the first moved 3 pixels to the right, so u averages 3 and v 0. Only
    // the means are checked; single vectors may be further off.
    EXPECT_NEAR(su / n, 3.0, 0.2);
    EXPECT_NEAR(sv / n, 0.0, 0.2);
    // The colour picture is RGB (the gray reader would refuse it): check that it is a PNG.
    std::ifstream pic(dir.file("out.png"), std::ios::binary);
    char sig[8] = {};
    pic.read(sig, 8);
    // The first signature byte is not a letter; the name follows in bytes 1 to 3.
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
  }
}

// Each case must end in a normal exit with a non-zero code and exactly one line of the tool's own.
// The cases cover unreadable pictures, pictures that do not fit together, wrong arguments and an
// output that cannot be created.
TEST(FlowTool, BadInputGivesOneLineAndFailure) {
  nerktest::TempDir dir;
  writePgm(dir.file("a.pgm"), 160, 120, 0.0);
  writePgm(dir.file("c.pgm"), 150, 120, 0.0);
  writePgm(dir.file("tiny.pgm"), 20, 20, 0.0);
  {
    std::ofstream junk(dir.file("junk.pgm"));
    junk << "not a picture";
  }
  const std::string a = dir.file("a.pgm"), out = dir.file("o.flo");
  struct Case {
    std::string args, needle;
  };
  const Case cases[] = {
      {dir.file("missing.pgm") + " " + a + " " + out, "missing.pgm"},
      {dir.file("junk.pgm") + " " + a + " " + out, ""},
      {a + " " + dir.file("c.pgm") + " " + out, "differ in size"},
      {dir.file("tiny.pgm") + " " + dir.file("tiny.pgm") + " " + out, "too small"},
      {a + " " + a, "expected I0 I1 OUT.flo"},
      {"--patch-size 0 " + a + " " + a + " " + out, "bad value"},
      {"--frobnicate 1 " + a + " " + a + " " + out, "unknown option"},
      {"--refine -1 " + a + " " + a + " " + out, "bad value"},
      {"--preset 9 " + a + " " + a + " " + out, "bad value"},
      {a + " " + a + " " + dir.path() + "/no/such/dir/o.flo", "cannot write"},
  };
  for (const Case& c : cases) {
    const ToolRun r = runTool(c.args, dir);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.status, -1) << "crashed: " << c.args;
    // One line of the tool (the image library may add its own debug lines).
    int toolLines = 0;
    // Counts the tool's messages by their prefix and resumes one character after each hit, so two
    // messages on one line would count as two. Each must also be ended by a newline.
    for (size_t at = r.err.find("nerk-flow: "); at != std::string::npos;
         at = r.err.find("nerk-flow: ", at + 1)) {
      ++toolLines;
      EXPECT_NE(r.err.find('\n', at), std::string::npos);
    }
    EXPECT_EQ(toolLines, 1) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.needle), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST(FlowTool, HelpAndPresetZero) {
  nerktest::TempDir dir;
  EXPECT_EQ(runTool("--help", dir).status, 0);
  writePgm(dir.file("a.pgm"), 160, 120, 0.0);
  // Combines a preset with single options that follow it. Both pictures are the same file, and
  // only the exit code is checked, not the flow.
  const ToolRun r =
      runTool("--preset 0 --spatial-propagation 1 --mean-normalization 0 " + dir.file("a.pgm") +
                  " " + dir.file("a.pgm") + " " + dir.file("o.flo"),
              dir);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(FlowColor, DirectionAndMagnitude) {
  struct Case {
    float u, v, maxMag;
    uint8_t r, g, b;
  };
  // Hue gives the direction and saturation the length relative to maxMag. At half length the two
  // weaker channels are 255 * (1 - 0.5) = 127.5, rounded to 128. The first row also has maxMag 0,
  // which must give white and not a division by zero.
  const Case cases[] = {
      {0, 0, 0, 255, 255, 255},  // no motion: white
      {2, 0, 2, 255, 0, 0},      // right at full magnitude: red
      {1, 0, 2, 255, 128, 128},  // half magnitude: half saturated
      {-2, 0, 2, 0, 255, 255},   // left: cyan
      {NAN, 0, 2, 0, 0, 0},      // no vector: black
  };
  for (const Case& c : cases) {
    uint8_t rgb[3];
    nerktool::flowColor(c.u, c.v, c.maxMag, rgb);
    EXPECT_EQ(rgb[0], c.r) << c.u << "," << c.v;
    EXPECT_EQ(rgb[1], c.g) << c.u << "," << c.v;
    EXPECT_EQ(rgb[2], c.b) << c.u << "," << c.v;
  }
  // No maximum is passed here. The longest vector, of length 4, comes out in full red, so the
  // scale follows the field itself, and the still pixel stays white.
  const float u[2] = {0.0f, 4.0f}, v[2] = {0.0f, 0.0f};
  const std::vector<uint8_t> rgb = nerktool::flowToRgb(u, v, 2, 1);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0}));
}

}  // namespace
