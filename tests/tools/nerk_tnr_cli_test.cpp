// The nerk-tnr command end to end: real files, the real library and OpenCL driver.
#include <gtest/gtest.h>

#include "frame_convert.h"
#include "metrics.h"
#include "raw_io.h"
#include "synth.h"
#include "temp_dir.h"
#include "tnr_tool_run.h"
#include "y4m_io.h"

namespace {

using nerktest::TempDir;
using nerktool::PlanarFrame;

using nerktest::readClip;
using nerktest::runTool;
using nerktest::ToolRun;
using nerktest::writeClip;

// Writes small clips into a temporary directory, runs the tool on them and judges it by exit
// status, output streams, written files and log. The tests cover y4m and raw input, the summary's
// branch counts, truncated and refused input, the help text and the demo. Each test gets its own
// directory with the program cache inside it, so runs that go through withCommon share a cache
// within a test but not between tests.
class NerkTnrCli : public ::testing::Test {
 protected:
  std::vector<std::string> common() const { return {"--cache-dir", dir.file("cache")}; }
  // Inserts the shared options right after the command name, so args must hold at least that name:
  // {"denoise", IN, OUT} becomes denoise --cache-dir DIR IN OUT.
  std::vector<std::string> withCommon(std::vector<std::string> args) const {
    auto c = common();
    args.insert(args.begin() + 1, c.begin(), c.end());
    return args;
  }
  TempDir dir;
};

TEST_F(NerkTnrCli, DenoisesY4mOfEveryDepthKeepingSizeChromaAndTheFirstFrame) {
  struct Case {
    int depth;
    const char* colorSpace;
  };
  // The four depths use the same file names, so each run has to replace the output and log of the
  // one before.
  for (const Case c :
       {Case{16, "420p16"}, Case{10, "420p10"}, Case{12, "420p12"}, Case{8, "420mpeg2"}}) {
    SCOPED_TRACE(c.colorSpace);
    const auto in = writeClip(dir.file("in.y4m"), 64, 48, c.depth, 5, c.colorSpace);
    const ToolRun run =
        runTool(dir, withCommon({"denoise", dir.file("in.y4m"), dir.file("out.y4m")}));
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    nerktool::Y4mHeader h;
    const auto out = readClip(dir.file("out.y4m"), &h);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(h.width, 64);
    EXPECT_EQ(h.height, 48);
    EXPECT_EQ(h.bitDepth, c.depth);
    EXPECT_EQ(h.colorSpace, c.colorSpace);
    // Equality is exact at each depth, so any conversion between the file's samples and the
    // filter's must lose nothing.
    EXPECT_EQ(out[0].y, in[0].y) << "the first frame is copied through";
    bool lumaFiltered = false;
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(out[i].u, in[i].u) << "frame " << i;
      EXPECT_EQ(out[i].v, in[i].v) << "frame " << i;
      // One changed luma plane in the clip is enough; how strongly a frame is blended is not fixed
      // here.
      lumaFiltered |= out[i].y != in[i].y;
    }
    EXPECT_TRUE(lumaFiltered) << "later frames are blended with the previous result";
    // The terminal shows the summary, not the library's echo.
    EXPECT_NE(run.out.find("frames          5"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("first frame 1"), std::string::npos) << run.out;
    // The library's own lines must stay out of both streams. They are looked for in the log, whose
    // name is the output path with ".log" added.
    EXPECT_EQ(run.out.find("EKT_TNR"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("EKT_TNR"), std::string::npos) << run.err;
    const std::string log = nerktest::readBytes(dir.file("out.y4m.log"));
    EXPECT_NE(log.find("firstFrame cost"), std::string::npos);
    EXPECT_NE(log.find("diffValue"), std::string::npos);
  }
}

TEST_F(NerkTnrCli, SummaryCountsTheBranchesTheLibraryTook) {
  // Frames 0-2 show one scene, 3-5 another: the cut is a large global change.
  writeClip(dir.file("cut.y4m"), 96, 64, 16, 6, "", 3);
  const ToolRun run =
      runTool(dir, withCommon({"denoise", dir.file("cut.y4m"), dir.file("out.y4m")}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto at = run.out.find("blend branch");
  ASSERT_NE(at, std::string::npos) << run.out;
  int first = -1, map = -1, cutOff = -1;
  // The result 3 means that all three numbers were read. A space in the format matches a run of
  // blanks, so column padding does no harm.
  ASSERT_EQ(
      std::sscanf(run.out.c_str() + at, "blend branch first frame %d, threshold map %d, cut-off %d",
                  &first, &map, &cutOff),
      3)
      << run.out;
  EXPECT_EQ(first, 1);
  // Only a lower bound, because frames other than the cut may take this branch too.
  EXPECT_GE(cutOff, 1) << "the scene cut";
  // Each of the six frames is counted in one branch: with one first frame and one cut-off, the
  // threshold map count must be 4.
  EXPECT_EQ(first + map + cutOff, 6);
  // The same counts as the library's own lines in the log.
  const std::string log = nerktest::readBytes(dir.file("out.y4m.log"));
  // Counts the matches by resuming one character past the last one, which also guarantees that the
  // loop moves on and ends.
  auto count = [&](const std::string& needle) {
    int n = 0;
    for (auto p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("firstFrame cost:"), first);
  EXPECT_EQ(count("threshMap cost:"), map);
  EXPECT_EQ(count("blendingWeight cost:"), cutOff);
}

TEST_F(NerkTnrCli, DenoisesRawFilesInOneOrTwoBuffers) {
  // One 10-bit clip is the source for both formats: p010 takes its samples as they are, nv12 a
  // version reduced to 8 bits.
  const auto planar = writeClip(dir.file("src.y4m"), 32, 16, 10, 3);
  for (const char* format : {"p010", "nv12"}) {
    SCOPED_TRACE(format);
    const bool wide = std::string(format) == "p010";
    const auto fmt = wide ? nerktool::RawFormat::P010 : nerktool::RawFormat::Nv12;
    std::string err;
    std::vector<nerktool::SemiPlanarFrame> in;
    {
      // The writer lives in this inner scope only, so it is gone before the tool opens in.raw.
      nerktool::RawWriter w;
      ASSERT_TRUE(w.open(dir.file("in.raw"), fmt, 32, 16, err)) << err;
      // Each frame is copied, since the nv12 pass changes its samples while the source clip must
      // stay at 10 bits.
      for (auto f : planar) {
        if (!wide) {
          // Dropping the two low bits maps the 10-bit range onto 8 bits: 1023 becomes 255 and 500
          // becomes 125. The bit depth has to be changed along with the samples.
          for (auto* plane : {&f.y, &f.u, &f.v})
            for (auto& s : *plane) s = static_cast<uint16_t>(s >> 2);
          f.bitDepth = 8;
        }
        nerktool::SemiPlanarFrame sp;
        ASSERT_TRUE(nerktool::planarToSemiPlanar(f, wide, sp, err)) << err;
        ASSERT_TRUE(w.write(sp, err)) << err;
        // Keeps the frame as it was written, in the layout the output is read in, so planes can be
        // compared directly.
        in.push_back(sp);
      }
    }
    for (const char* buffers : {"1", "2"}) {
      const ToolRun run =
          runTool(dir, withCommon({"denoise", "--size", "32x16", "--format", format, "--buffers",
                                   buffers, dir.file("in.raw"), dir.file("out.raw")}));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      nerktool::RawReader r;
      ASSERT_TRUE(r.open(dir.file("out.raw"), fmt, 32, 16, err)) << err;
      nerktool::SemiPlanarFrame f;
      for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(r.read(f, err), nerktool::RawReader::Status::Frame) << err;
        // Luma is compared for the first frame only, as later frames may be blended; chroma has to
        // match in each frame.
        if (i == 0) {
          EXPECT_EQ(f.y, in[0].y);
        }
        EXPECT_EQ(f.uv, in[i].uv) << "frame " << i << " buffers " << buffers;
      }
      // After the three frames the file must end, so a surplus or partial frame fails the test.
      EXPECT_EQ(r.read(f, err), nerktool::RawReader::Status::End);
    }
  }
}

TEST_F(NerkTnrCli, TruncatedInputKeepsTheCompleteFramesAndFails) {
  writeClip(dir.file("full.y4m"), 32, 16, 16, 4);
  const std::string full = nerktest::readBytes(dir.file("full.y4m"));
  // The luma of one 32x16 frame at 16 bits alone takes 1024 bytes, so dropping 100 bytes damages
  // only the last of the four frames. The message counts from 0: frame 3 is cut, and three
  // complete ones come before it.
  nerktest::writeBytes(dir.file("cut.y4m"), full.substr(0, full.size() - 100));
  const ToolRun run =
      runTool(dir, withCommon({"denoise", dir.file("cut.y4m"), dir.file("out.y4m")}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("frame 3 is truncated"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the 3 frames before it are in"), std::string::npos) << run.err;
  const auto out = readClip(dir.file("out.y4m"));
  EXPECT_EQ(out.size(), 3u);
}

TEST_F(NerkTnrCli, BadInputGivesOneLineAndAFailureStatus) {
  writeClip(dir.file("ok.y4m"), 32, 16, 8, 1);
  nerktest::writeBytes(dir.file("c444.y4m"), "YUV4MPEG2 W32 H16 C444\nFRAME\n");
  nerktest::writeBytes(dir.file("odd.y4m"), "YUV4MPEG2 W33 H16 C420jpeg\n");
  nerktest::writeBytes(dir.file("junk.bin"), std::string(100, 'j'));
  // Status 2 goes with a command line that cannot be used, status 1 with a file or frame size that
  // is refused. For example, junk.bin without options gives 1, but with --size and no --format it
  // gives 2.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const std::string ok = dir.file("ok.y4m"), out = dir.file("o.y4m");
  const Case cases[] = {
      {{"denoise", dir.file("missing.y4m"), out}, 1, "cannot open"},
      {{"denoise", dir.file("c444.y4m"), out}, 1, "unsupported y4m colour space 'C444'"},
      {{"denoise", dir.file("odd.y4m"), out}, 1, "must be even"},
      {{"denoise", dir.file("junk.bin"), out}, 1, "give --size WxH --format"},
      {{"denoise", "--size", "33x16", "--format", "nv12", dir.file("junk.bin"), out},
       1,
       "must be even"},
      // With a tuning file given, wherever the build lies (without one the tool would add its
      // built-in-tuning warning when it finds no tuning file near itself).
      {{"denoise", "--config", NERK_TUNING_FILE, ok, dir.file("no/such/dir/o.y4m")},
       1,
       "cannot open for writing"},
      {{"denoise", "--config", dir.file("none.xml"), ok, out}, 1, "cannot read the tuning file"},
      {{"denoise", ok, ok}, 2, "is the same file as IN"},
      {{"denoise", "--size", "32x16", dir.file("junk.bin"), out}, 2, "both --size"},
      {{"denoise", "--format", "yuv", "--size", "32x16", ok, out}, 2, "nv12 or p010"},
      {{"denoise", "--frobnicate", ok, out}, 2, "unknown option '--frobnicate'"},
      {{"denoise", ok}, 2, "needs IN and OUT"},
      {{"polish"}, 2, "unknown command 'polish'"},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(dir, c.args);
    // Labels a failure with the argument after the command, or with the command itself when it
    // stands alone, as "polish" does.
    const std::string what = c.args.size() > 1 ? c.args[1] : c.args[0];
    EXPECT_EQ(run.exitCode, c.exitCode) << what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << what << ": " << run.err;
    // An unknown command is not held to the one-line rule; only its status and message are
    // checked.
    if (c.args[0] == "denoise") {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what << ": " << run.err;
    }
  }
}

TEST_F(NerkTnrCli, HelpShowsOptionsDefaultsAndAnExample) {
  for (const char* command : {"denoise", "demo"}) {
    const ToolRun run = runTool(dir, {command, "--help"});
    EXPECT_EQ(run.exitCode, 0) << command;
    EXPECT_NE(run.out.find("--cache-dir"), std::string::npos) << command;
    EXPECT_NE(run.out.find("default"), std::string::npos) << command;
    // The example has to start on the line after its heading, indented by two blanks, and name the
    // command that was asked about.
    EXPECT_NE(run.out.find("example:\n  nerk-tnr " + std::string(command)), std::string::npos)
        << run.out;
  }
}

TEST_F(NerkTnrCli, DemoWritesClipsPictureAndAGainTable) {
  const ToolRun run = runTool(
      dir, withCommon({"demo", "--size", "96x64", "--frames", "6", "--out", dir.file("demo")}));
  ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
  for (const char* name : {"clean.y4m", "noisy.y4m", "denoised.y4m"}) {
    nerktool::Y4mHeader h;
    EXPECT_EQ(readClip(dir.file(std::string("demo/") + name), &h).size(), 6u) << name;
    EXPECT_EQ(h.bitDepth, 16);
  }
  // A PNG file begins with the byte 0x89 followed by these three letters, so the comparison skips
  // the first byte.
  EXPECT_EQ(nerktest::readBytes(dir.file("demo/compare.png")).substr(1, 3), "PNG");
  EXPECT_NE(run.out.find("mean gain"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("wrote " + dir.file("demo")), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("EKT_"), std::string::npos);
  // The denoised clip is closer to the clean one than the noisy clip is, after the first frame.
  const auto clean = readClip(dir.file("demo/clean.y4m"));
  const auto noisy = readClip(dir.file("demo/noisy.y4m"));
  const auto denoised = readClip(dir.file("demo/denoised.y4m"));
  // Stops here on a wrong frame count, before the code below indexes into the clip.
  ASSERT_EQ(denoised.size(), 6u);
  EXPECT_EQ(denoised[0].y, noisy[0].y);
  double noisyDb = 0, denoisedDb = 0;
  // Starts at 1 because the first frame is copied through and would add the same value to both
  // sums. Both sums cover the same five frames, so comparing them equals comparing the mean gains,
  // and a single frame may still come out worse.
  for (size_t i = 1; i < denoised.size(); ++i) {
    noisyDb += nerktool::lumaPsnr(noisy[i], clean[i]);
    denoisedDb += nerktool::lumaPsnr(denoised[i], clean[i]);
  }
  EXPECT_GT(denoisedDb, noisyDb);
}

}  // namespace
