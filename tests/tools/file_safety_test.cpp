// What the tools do with files that would be lost or with claims they cannot keep: an output
// that is an input, an output that cannot be written, a header claiming a huge frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "temp_dir.h"
#include "tnr_tool_run.h"

namespace {

using nerktest::readBytes;
using nerktest::runProgram;
using nerktest::runTool;
using nerktest::TempDir;
using nerktest::ToolRun;
using nerktest::writeBytes;
using nerktest::writeClip;

int lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Two 64x48 16-bit clips and a 160x120 PGM picture, with the cache of the runs.
class FileSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    writeClip(dir.file("in.y4m"), 64, 48, 16, 3);
    writeClip(dir.file("ref.y4m"), 64, 48, 16, 3);
    std::string pgm = "P5\n160 120\n255\n";
    for (int i = 0; i < 160 * 120; ++i) pgm.push_back(static_cast<char>(i * 7 + i / 160));
    writeBytes(dir.file("a.pgm"), pgm);
  }
  std::string cache() const { return dir.file("cache"); }
  // nerk-tnr with args, or nerk-flow when the first is "flow"; the commands that run the
  // library get the run's cache.
  ToolRun runCase(std::vector<std::string> args) const {
    if (args[0] == "flow") {
      args[0] = NERK_FLOW_BIN;
      return runProgram(dir, args);
    }
    if (args[0] == "denoise" || args[0] == "tune") {
      args.insert(args.begin() + 1, {"--cache-dir", cache()});
    }
    return runTool(dir, args);
  }
  TempDir dir;
};

TEST_F(FileSafety, NoToolWritesOverAnInputOrAnotherOutput) {
  ASSERT_EQ(::symlink("in.y4m", dir.file("link.y4m").c_str()), 0);
  ASSERT_EQ(::link(dir.file("in.y4m").c_str(), dir.file("hard.y4m").c_str()), 0);
  ::mkdir(dir.file("report").c_str(), 0755);
  writeBytes(dir.file("report/index.html"), readBytes(dir.file("in.y4m")));
  ::mkdir(dir.file("pics").c_str(), 0755);
  ASSERT_EQ(::link(dir.file("in.y4m").c_str(), dir.file("pics/frame1_dst_luma.png").c_str()), 0);
  const std::string in = dir.file("in.y4m"), ref = dir.file("ref.y4m"), out = dir.file("out.y4m");
  const std::string pgm = dir.file("a.pgm");
  struct Case {
    std::vector<std::string> args;  // for runCase
    std::string kept;               // the file that must keep its bytes
    std::string message;
  };
  const Case cases[] = {
      {{"denoise", in, out, "--stats", in}, in, "--stats " + in + " is the same file as IN"},
      {{"denoise", in, out, "--stats", out}, in, "--stats " + out + " is the same file as OUT"},
      {{"denoise", in, out, "--log", dir.file("link.y4m")}, in, "same file as IN"},
      {{"denoise", in, dir.file("hard.y4m")}, in, "OUT " + dir.file("hard.y4m") + " is the same"},
      {{"denoise", in, out, "--dump", dir.file("pics"), "--dump-frames", "0-2"},
       in,
       "pics/frame1_dst_luma.png is the same file as IN"},
      {{"compare", ref, in, "--csv", ref}, ref, "--csv " + ref + " is the same file as REF"},
      {{"compare", ref, in, "--plot", in}, in, "--plot " + in + " is the same file as TEST"},
      {{"report", "--out", dir.file("report"), ref, dir.file("report/index.html")},
       dir.file("report/index.html"),
       "is the same file as TEST"},
      {{"tune", "--clean", ref, "--noisy", in, "--out", in}, in, "same file as --noisy"},
      {{"flow", pgm, pgm, pgm}, pgm, "OUT " + pgm + " is the same file as I0"},
      {{"flow", pgm, pgm, dir.file("o.flo"), "--png", pgm}, pgm, "--png " + pgm + " is the same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const std::string before = readBytes(c.kept);
    const ToolRun run = runCase(c.args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(lines(run.err), 1) << run.err;
    EXPECT_EQ(readBytes(c.kept), before) << c.kept << " was written";
  }
  // Nothing was begun: no output of the refused runs exists.
  for (const char* name : {"out.y4m", "out.y4m.log", "o.flo", "report/psnr.svg"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
  }
}

TEST_F(FileSafety, AFailedWriteOfAnyOutputFailsTheRun) {
  // The report's files are made unwritable through links to a full device.
  ::mkdir(dir.file("r1").c_str(), 0755);
  ::mkdir(dir.file("r2").c_str(), 0755);
  ASSERT_EQ(::symlink("/dev/full", dir.file("r1/index.html").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/full", dir.file("r2/crop_ref.png").c_str()), 0);
  const std::string in = dir.file("in.y4m"), ref = dir.file("ref.y4m"), out = dir.file("out.y4m");
  const std::string pgm = dir.file("a.pgm");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"denoise", in, out, "--log", "/dev/full"}, "cannot write the log file /dev/full"},
      {{"denoise", in, "/dev/full"}, "/dev/full: write failed"},
      {{"denoise", in, out, "--stats", "/dev/full"}, "cannot write the stats file /dev/full"},
      {{"compare", ref, in, "--csv", "/dev/full"}, "cannot write /dev/full"},
      {{"compare", ref, in, "--plot", "/dev/full"}, "cannot write /dev/full"},
      {{"report", "--out", dir.file("r1"), ref, in}, "cannot write"},
      {{"report", "--out", dir.file("r2"), ref, in}, "write failed"},
      {{"flow", pgm, pgm, "/dev/full"}, "cannot write /dev/full"},
      {{"flow", pgm, pgm, dir.file("o.flo"), "--png", "/dev/full"}, "/dev/full: write failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ToolRun run = runCase(c.args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  }
}

// The CRC of a PNG chunk (type and data).
uint32_t crc32(const std::string& bytes) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// An 8-bit grayscale PNG whose header claims side x side pixels over a few bytes of image data
// (one stored deflate block of zeros).
std::string pngClaiming(uint32_t side) {
  const std::string zeros(64, '\0');
  std::string z = "\x78\x01\x01";
  z += static_cast<char>(zeros.size());
  z += '\0';
  z += static_cast<char>(~zeros.size());
  z += '\xff';
  z += zeros + be32(static_cast<uint32_t>(zeros.size()) << 16 | 1u);  // adler32 of 64 zeros
  return "\x89PNG\r\n\x1a\n" +
         chunk("IHDR", be32(side) + be32(side) + std::string("\x08\0\0\0\0", 5)) +
         chunk("IDAT", z) + chunk("IEND", "");
}

TEST_F(FileSafety, HugeClaimsOfSmallFilesFailBeforeTheirMemoryIsTaken) {
  writeBytes(dir.file("big.y4m"), "YUV4MPEG2 W16384 H16384 F30:1 Ip C420p16\nFRAME\n");
  writeBytes(dir.file("small.p010"), std::string(1000, '\x40'));
  writeBytes(dir.file("side.png"), pngClaiming(32768));
  writeBytes(dir.file("short.png"), pngClaiming(30000));
  writeBytes(dir.file("short.pgm"), "P5\n30000 30000\n255\nabc");
  const std::string out = dir.file("out");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{NERK_TNR_EXE, "denoise", "--cache-dir", cache(), dir.file("big.y4m"), out},
       "frame 0 is truncated (0 of 805306368 bytes)"},
      {{NERK_TNR_EXE, "denoise", "--cache-dir", cache(), "--size", "16384x16384", "--format",
        "p010", dir.file("small.p010"), out},
       "frame 0 is truncated (1000 of 805306368 bytes)"},
      {{NERK_TNR_EXE, "compare", dir.file("big.y4m"), dir.file("big.y4m")}, "truncated"},
      {{NERK_FLOW_BIN, dir.file("side.png"), dir.file("side.png"), out},
       "PNG size 32768x32768 out of range (1 to 32760 pixels a side)"},
      {{NERK_FLOW_BIN, dir.file("short.png"), dir.file("short.png"), out}, "PNG"},
      {{NERK_FLOW_BIN, dir.file("short.pgm"), dir.file("short.pgm"), out}, "PGM data truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // A frame of the claimed size would take 0.8 to 1.6 GB; the tools get 512 MB of address
    // space. A sanitizer build reserves far more than that for itself, so it runs unbounded.
    std::vector<std::string> args = {"/bin/sh", "-c",
#ifdef NERK_SANITIZER_BUILD
                                     "exec \"$0\" \"$@\""
#else
                                     "ulimit -v 524288 && exec \"$0\" \"$@\""
#endif
    };
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = runProgram(dir, args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(lines(run.err), 1) << run.err;
  }
}

}  // namespace
