// nerk-tnr report: the folder it writes (page, chart, crops), its usage errors, and the page
// loaded in headless Chromium with every picture decoded.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "image_io.h"
#include "temp_dir.h"
#include "tnr_tool_run.h"

namespace {

using nerktest::readBytes;
using nerktest::runProgram;
using nerktest::runTool;
using nerktest::TempDir;
using nerktest::ToolRun;
using nerktool::PlanarFrame;

// Frames are numbered from 0, so with four of them 3 is the last valid --frame and 4 the first bad
// one.
constexpr int kW = 96, kH = 64, kFrames = 4;

// Returns void because the ASSERT macros leave with a plain return; a failure therefore ends this
// helper and not the test that called it. The header is taken from the first frame, so the list
// must not be empty and all frames must share its size and depth.
void writeFrames(const std::string& path, const std::vector<PlanarFrame>& frames) {
  nerktool::Y4mHeader hd;
  hd.width = frames[0].width;
  hd.height = frames[0].height;
  hd.bitDepth = frames[0].bitDepth;
  nerktool::Y4mWriter writer;
  std::string err;
  ASSERT_TRUE(writer.open(path, hd, err)) << err;
  for (const auto& f : frames) ASSERT_TRUE(writer.write(f, err)) << err;
  ASSERT_TRUE(writer.close(err)) << err;
}

// REF, and TEST: REF with its luma darkened by 8 (so the crops differ by exactly that).
struct Clips {
  explicit Clips(const TempDir& dir, const std::string& testName = "test.y4m")
      : ref(dir.file("ref.y4m")), test(dir.file(testName)) {
    frames = nerktest::writeClip(ref, kW, kH, 8, kFrames);
    std::vector<PlanarFrame> darker = frames;
    for (auto& f : darker) {
      // The clamp keeps dark samples from wrapping: 5 - 8 converted to 16 bits would be 65533. The
      // crop check further down repeats the same rule.
      for (auto& s : f.y) s = static_cast<uint16_t>(s >= 8 ? s - 8 : 0);
    }
    writeFrames(test, darker);
  }
  std::string ref, test;
  std::vector<PlanarFrame> frames;
};

TEST(Report, WritesPageChartAndCropsWithRelativeLinks) {
  TempDir dir;
  const Clips clips(dir);
  const std::string out = dir.file("report");
  // Crop and zoom together give 80x60 pictures. The options differ from each other so that a
  // mixed-up width, height or frame number shows in the pixel comparison.
  const ToolRun run = runTool(dir, {"report", "--out", out, "--crop", "40x30", "--zoom", "2",
                                    "--frame", "2", clips.ref, clips.test});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string html = readBytes(out + "/index.html");
  ASSERT_FALSE(html.empty());

  // Every src is a file of the folder, and no picture comes from elsewhere.
  const std::regex src("src=\"([^\"]*)\"");
  int links = 0;
  // The iterator refers to both the page text and the expression, so both are named objects that
  // outlive the loop.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), src); it != std::sregex_iterator();
       ++it, ++links) {
    const std::string target = (*it)[1].str();
    // A target without any slash can only be a file directly in the report folder, so the folder
    // can be moved as a whole.
    EXPECT_EQ(target.find('/'), std::string::npos) << target;
    EXPECT_TRUE(std::filesystem::exists(out + "/" + target)) << target;
  }
  EXPECT_EQ(links, 3);  // chart, reference crop, test crop
  // This covers more than the picture sources: no link, style or script in the page may name a web
  // address either.
  EXPECT_EQ(html.find("http"), std::string::npos);
  EXPECT_NE(readBytes(out + "/psnr.svg").find("<svg"), std::string::npos);

  // The table holds the mean row of the same scores the tool prints.
  EXPECT_NE(html.find("<tr class=\"mean\"><td>mean</td>"), std::string::npos);
  // The match points into run.out instead of copying from it, so run has to stay alive and
  // unchanged for as long as mean is used.
  const std::smatch mean = [&] {
    std::smatch m;
    std::regex_search(run.out, m, std::regex(R"( mean  \|\s+([0-9.]+)\s)"));
    return m;
  }();
  ASSERT_FALSE(mean.empty()) << run.out;
  // The score is compared as text, so page and console must also round it alike.
  EXPECT_NE(html.find("<td>mean</td><td>" + mean[1].str() + "</td>"), std::string::npos);

  // The crops: the centre 40x30 of frame 2, doubled, and the test's darker by 8.
  nerktool::Gray8 refCrop, testCrop;
  std::string err;
  ASSERT_TRUE(nerktool::readGray8(out + "/crop_ref.png", refCrop, err)) << err;
  ASSERT_TRUE(nerktool::readGray8(out + "/crop_test1.png", testCrop, err)) << err;
  ASSERT_EQ(refCrop.width, 80);
  ASSERT_EQ(refCrop.height, 60);
  // The loop below uses one index for both crops; equal sizes keep it inside the second one.
  ASSERT_EQ(testCrop.pixels.size(), refCrop.pixels.size());
  const PlanarFrame& f2 = clips.frames[2];
  // The centred crop starts at column (96 - 40) / 2 = 28 and row (64 - 30) / 2 = 17.
  const int x0 = (kW - 40) / 2, y0 = (kH - 30) / 2;
  for (int r = 0; r < 60; ++r) {
    for (int c = 0; c < 80; ++c) {
      // Integer division repeats each source pixel in a 2x2 block, so the zoom must not
      // interpolate. Crop pixel (row 5, column 7) comes from frame row 17 + 2 = 19 and column 28 +
      // 3 = 31.
      const int want = f2.y[static_cast<size_t>(y0 + r / 2) * kW + x0 + c / 2];
      const size_t at = static_cast<size_t>(r) * 80 + c;
      ASSERT_EQ(refCrop.pixels[at], want) << r << "," << c;
      ASSERT_EQ(testCrop.pixels[at], want >= 8 ? want - 8 : 0) << r << "," << c;
    }
  }
}

TEST(Report, EscapesFileNamesInThePage) {
  TempDir dir;
  // The name holds all five characters that HTML needs escaped, both kinds of quote included, and
  // is still a valid file name on Linux.
  const Clips clips(dir, "a<b>&'q\".y4m");
  const ToolRun run = runTool(dir, {"report", "--out", dir.file("r"), clips.ref, clips.test});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string html = readBytes(dir.file("r/index.html"));
  EXPECT_NE(html.find("a&lt;b&gt;&amp;&#39;q&quot;.y4m"), std::string::npos);
  EXPECT_EQ(html.find("a<b>"), std::string::npos);
}

TEST(Report, RejectsBadUseWithOneLine) {
  TempDir dir;
  const Clips clips(dir);
  const std::string out = dir.file("r");
  struct Case {
    std::vector<std::string> args;
    int exit;
  };
  // Exit code 2 stands for a wrong command line, 1 for a correct one whose input cannot be opened.
  const Case cases[] = {
      {{"report", clips.ref, clips.test}, 2},
      {{"report", "--out", out, clips.ref}, 2},
      {{"report", "--out", out, "--zoom", "9", clips.ref, clips.test}, 2},
      {{"report", "--out", out, "--frame", "4", clips.ref, clips.test}, 2},
      {{"report", "--out", out, "--crop", "wide", clips.ref, clips.test}, 2},
      {{"report", "--out", out, clips.ref, dir.file("absent.y4m")}, 1},
  };
  for (const auto& c : cases) {
    // Each case has at least three arguments, so the index of the last but one is valid.
    SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
    const ToolRun run = runTool(dir, c.args);
    EXPECT_EQ(run.exitCode, c.exit);
    // rfind with position 0 tests only the start of the text, so this is a prefix check.
    EXPECT_EQ(run.err.rfind("nerk-tnr report: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // All cases share one output folder, so a single look after the loop shows that none of them
  // left a page behind.
  EXPECT_FALSE(std::filesystem::exists(out + "/index.html"));
  const ToolRun help = runTool(dir, {"report", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("example:"), std::string::npos);
}

constexpr const char kChromium[] = "/usr/bin/chromium";

// Headless Chromium on a local page, with a fresh profile and nothing fetched on its own.
ToolRun chromium(const TempDir& dir, const std::string& profile,
                 const std::vector<std::string>& args) {
  // timeout ends a browser that hangs after 60 seconds with a nonzero status, so the exit code
  // checks of the callers fail and the test run does not stall.
  std::vector<std::string> argv = {"timeout",
                                   "60",
                                   kChromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile};
  if (geteuid() == 0) argv.push_back("--no-sandbox");  // Chromium refuses root otherwise
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(dir, argv);
}

// Count of pixels of an RGB PNG that differ from its first pixel; -1 when unreadable.
long pixelsOffFirst(const std::string& path, int& width, int& height) {
  png_image image{};
  // libpng's simplified interface needs a zeroed structure with its version set before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return -1;
  // The format has to be chosen between the two read calls: it sets what the pixels are converted
  // to, and the buffer size in the next line is computed from it.
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return -1;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  long off = 0;
  // The rows are packed without padding, so the buffer can be walked as one run of three-byte
  // pixels. It starts at the second pixel, because the first is the reference.
  for (size_t i = 3; i + 2 < rgb.size(); i += 3) {
    off += (rgb[i] != rgb[0] || rgb[i + 1] != rgb[1] || rgb[i + 2] != rgb[2]) ? 1 : 0;
  }
  return off;
}

TEST(ReportInBrowser, PageLoadsAndShowsEveryPicture) {
  if (access(kChromium, X_OK) != 0) {
    GTEST_SKIP() << kChromium << " is not installed; the page is not checked in a browser";
  }
  TempDir dir;
  const Clips clips(dir);
  const std::string out = dir.file("report");
  const ToolRun run = runTool(dir, {"report", "--out", out, clips.ref, clips.test});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string page = "file://" + out + "/index.html";

  ToolRun dom = chromium(dir, dir.file("profile1"), {"--dump-dom", page});
  ASSERT_EQ(dom.exitCode, 0) << dom.err;
  // The three pictures are the chart and one crop for each of the two clips.
  EXPECT_NE(dom.out.find("data-images=\"ok 3\""), std::string::npos) << dom.out;
  EXPECT_NE(dom.out.find("<table id=\"scores\">"), std::string::npos);

  const std::string shot = dir.file("shot.png");
  const ToolRun screenshot =
      chromium(dir, dir.file("profile2"), {"--window-size=900,1200", "--screenshot=" + shot, page});
  ASSERT_EQ(screenshot.exitCode, 0) << screenshot.err;
  int w = 0, h = 0;
  const long off = pixelsOffFirst(shot, w, h);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 1200);
  // The picture has 1,080,000 pixels, so this asks for just under 1 percent that differ from the
  // top left corner.
  EXPECT_GT(off, 10000) << "the screenshot is (nearly) blank";

  // The page's own check fails when a picture cannot be decoded.
  std::filesystem::remove(out + "/crop_test1.png");
  // A new profile again, so that nothing cached by an earlier load can take the place of the
  // removed file.
  dom = chromium(dir, dir.file("profile3"), {"--dump-dom", page});
  ASSERT_EQ(dom.exitCode, 0) << dom.err;
  EXPECT_NE(dom.out.find("data-images=\"missing: crop_test1.png\""), std::string::npos) << dom.out;
}

}  // namespace
