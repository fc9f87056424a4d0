// nerktnr in whole pipelines: gst-launch-1.0 from a raw file into a file and into an encoder,
// 300 frames of videotestsrc without growth of memory or descriptors, and gst-inspect-1.0 of
// the build's and of an installed plugin.
#include <dirent.h>

#include <fstream>

#include "gst_frames.h"
#include "tool_run.h"

namespace {

using nerkgst::Clip;
using nerkgst::ClipShape;
using nerkgst::Frame;
using nerktest::runProgram;
using nerktest::TempDir;
using nerktest::ToolRun;

// A sanitizer build's plugin loads only into a program built with the sanitizer runtime, which
// gst-launch-1.0 and gst-inspect-1.0 are not.
constexpr bool kPluginLoadsIntoGstTools = NERK_GST_TOOLS_USABLE != 0;

// Each test gets a fresh fixture object, so its directory, raw input, outputs and element cache
// are not shared with other tests. A file test writes a clip with writeClip, turns it into
// pipeline words with fileSource, appends its own sink and hands the whole list to launch.
class GstPipelineTest : public ::testing::Test {
 protected:
  // Runs once per suite, so again for the parameterised subclass, where a repeated gst_init does
  // nothing.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test builds paths on an
    // empty directory name.
    ASSERT_FALSE(dir.path().empty());
    cacheDir = dir.file("cache");
  }

  // Frames are joined without header or padding, so a reader must be told size and format
  // separately. The file name is fixed, which leaves room for one input clip per test.
  std::string writeClip(const Clip& clip) {
    std::string bytes;
    for (const Frame& f : clip.noisy) bytes.append(f.begin(), f.end());
    const std::string path = dir.file("in.raw");
    nerktest::writeBytes(path, bytes);
    return path;
  }

  static std::string sizeArg(const ClipShape& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
  }

  // gst-launch-1.0 -q with the pipeline's words.
  ToolRun launch(const std::vector<std::string>& words) {
    // Every word, "!" included, stays its own list element, so nothing here quotes or splits
    // paths.
    std::vector<std::string> args = {"gst-launch-1.0", "-q"};
    args.insert(args.end(), words.begin(), words.end());
    return runProgram(dir, args);
  }

  // The raw file carries no caps, so rawvideoparse needs width, height and format to cut it into
  // frames. The list ends at nerktnr without a trailing "!", and the caller must append one before
  // its next element.
  std::vector<std::string> fileSource(const ClipShape& shape, const std::string& in) {
    return {"filesrc",
            "location=" + in,
            "!",
            "rawvideoparse",
            "width=" + std::to_string(shape.width),
            "height=" + std::to_string(shape.height),
            std::string("format=") + (shape.wide ? "p010-10le" : "nv12"),
            "framerate=30/1",
            "!",
            "nerktnr",
            std::string("config=") + NERK_TUNING_FILE,
            "cache-dir=" + cacheDir};
  }

  TempDir dir;
  std::string cacheDir;
};

// The parameter is ClipShape::wide: false gives NV12, true P010. A subclass keeps the plain TEST_F
// tests from running once per format.
class GstFilePipelineTest : public GstPipelineTest, public ::testing::WithParamInterface<bool> {};

// The command-line tool's output is the reference. It runs first, with the same tuning file and
// cache directory, so the element meets whatever the tool left in that cache.
TEST_P(GstFilePipelineTest, RawFileThroughTheElementEqualsNerkTnrDenoise) {
  if (!kPluginLoadsIntoGstTools) GTEST_SKIP() << "sanitizer build";
  ClipShape shape;
  // This one flag sets the clip, the tool's --format and rawvideoparse's format, which must agree
  // for the bytes to match.
  shape.wide = GetParam();
  const Clip clip = nerkgst::staticNoisyClip(shape, 12);
  const std::string in = writeClip(clip);
  const ToolRun tool = runProgram(
      dir, {NERK_TNR_TOOL, "denoise", "--size", sizeArg(shape), "--format", shape.toolFormat(),
            "--config", NERK_TUNING_FILE, "--cache-dir", cacheDir, in, dir.file("tool.raw")});
  ASSERT_EQ(tool.exitCode, 0) << tool.err;
  std::vector<std::string> words = fileSource(shape, in);
  words.insert(words.end(), {"!", "filesink", "location=" + dir.file("gst.raw")});
  const ToolRun run = launch(words);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string expected = nerktest::readBytes(dir.file("tool.raw"));
  const std::string got = nerktest::readBytes(dir.file("gst.raw"));
  // Pins the length of the reference, since two empty or equally short files would pass the
  // comparison below.
  EXPECT_EQ(expected.size(), shape.bytes() * clip.noisy.size());
  // Compares with == inside EXPECT_TRUE because EXPECT_EQ would print both raw clips on a
  // mismatch.
  EXPECT_TRUE(got == expected) << "the pipeline's " << got.size()
                               << " bytes differ from the tool's";
}

INSTANTIATE_TEST_SUITE_P(Formats, GstFilePipelineTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "p010" : "nv12";
                         });

// Shows that a downstream encoder accepts the element's output and that no frame is lost or
// doubled up to the end of the stream.
TEST_F(GstPipelineTest, FileIntoAnEncoderHoldsEveryFrame) {
  if (!kPluginLoadsIntoGstTools) GTEST_SKIP() << "sanitizer build";
  const ClipShape shape;
  const Clip clip = nerkgst::staticNoisyClip(shape, 9);
  std::vector<std::string> words = fileSource(shape, writeClip(clip));
  words.insert(words.end(),
               {"!", "jpegenc", "!", "avimux", "!", "filesink", "location=" + dir.file("out.avi")});
  const ToolRun run = launch(words);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // With -count_frames ffprobe reads the stream through and counts frames, so the result does not
  // rest on the container's header. The csv option p=0 drops the section name from the line.
  const ToolRun probe = runProgram(dir, {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                         "stream=codec_name,width,height,nb_read_frames", "-of",
                                         "csv=p=0", dir.file("out.avi")});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_EQ(probe.out, "mjpeg,160,120,9\n");
}

// Descriptors open in this process.
int openDescriptors() {
  // The count includes "." and ".." and the descriptor opendir itself holds, so it is three too
  // high. That offset is the same in each sample, so only differences between samples mean
  // anything. A failed opendir gives 0.
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Resident memory of this process in KiB.
long residentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // In a line such as "VmRSS:   5120 kB" the label is six characters long. stol skips the blanks
    // after it and stops at the unit, giving 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Filled by the pad probe and read by the test once the pipeline has stopped.
struct Samples {
  int buffers = 0;
  int fdsWarm = 0, fdsEnd = 0;
  long rssWarm = 0, rssEnd = 0;
};

// Runs on the streaming thread for each buffer reaching the sink, with data pointing at the test's
// local Samples.
GstPadProbeReturn sampleAtSink(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* s = static_cast<Samples*>(data);
  ++s->buffers;
  // The first reading waits for frame 50 so that memory and descriptors taken during start-up do
  // not count as growth.
  if (s->buffers == 50) {
    s->fdsWarm = openDescriptors();
    s->rssWarm = residentKib();
  } else if (s->buffers == 300) {
    s->fdsEnd = openDescriptors();
    s->rssEnd = residentKib();
  }
  // OK lets the buffer go on to the sink and keeps the probe installed.
  return GST_PAD_PROBE_OK;
}

// The same pipeline as `gst-launch-1.0 videotestsrc num-buffers=300 ! ... ! nerktnr ! fakesink`,
// in this process so that its descriptors and memory can be read between frames 50 and 300.
TEST_F(GstPipelineTest, ThreeHundredTestFramesWithoutGrowthOfMemoryOrDescriptors) {
  // sync=false stops fakesink from waiting for the clock, otherwise 300 frames at 30 per second
  // would take ten seconds. No tool loads the plugin here, so this test has no sanitizer skip.
  const std::string launchLine =
      "videotestsrc num-buffers=300 pattern=ball ! "
      "video/x-raw,format=NV12,width=320,height=240,framerate=30/1 ! nerktnr name=tnr "
      "cache-dir=" +
      cacheDir + " ! fakesink name=sink sync=false";
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(launchLine.c_str(), &err);
  ASSERT_NE(pipeline, nullptr) << (err ? err->message : "");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  Samples samples;
  // Added before the pipeline starts, or early buffers could pass uncounted and the total of 300
  // would not hold.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, sampleAtSink, &samples, nullptr);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits for the end or an error, whichever comes first, so a failing pipeline ends the wait
  // early. Null means that the time ran out.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(msg, nullptr) << "no end of stream within two minutes";
  EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
  gst_message_unref(msg);
  GstElement* tnr = gst_bin_get_by_name(GST_BIN(pipeline), "tnr");
  // Starts at 1 so that a property read which leaves it unwritten cannot pass as zero copies.
  guint64 copies = 1;
  g_object_get(tnr, "copies", &copies, nullptr);
  EXPECT_EQ(copies, 0u) << "videotestsrc writes into the proposed share buffers";
  gst_object_unref(tnr);
  // Elements must be in the NULL state before their last reference goes. This also ends the
  // streaming thread, so the samples can be read below without a race.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pad);
  gst_object_unref(sink);
  gst_object_unref(pipeline);

  // Exactly 300 buffers also proves that both readings were taken.
  EXPECT_EQ(samples.buffers, 300);
  EXPECT_EQ(samples.fdsEnd, samples.fdsWarm);
#ifndef NERK_SANITIZER_BUILD
  // A frame of 320x240 NV12 is 112 KiB: a frame kept per frame would grow by 27 MiB. (Under
  // AddressSanitizer freed memory stays in its quarantine; its leak check covers that build.)
  EXPECT_LT(samples.rssEnd - samples.rssWarm, 4096) << "KiB between frame 50 and frame 300";
#endif
}

// gst-inspect-1.0 finds the element with GST_PLUGIN_PATH naming a plugin folder.
void expectInspectListsElement(const TempDir& dir, const std::string& pluginDir) {
  // A registry file in the test's directory keeps the user's plugin cache out of the result.
  const ToolRun run =
      runProgram(dir, {"gst-inspect-1.0", "nerktnr"},
                 {"GST_PLUGIN_PATH=" + pluginDir, "GST_REGISTRY=" + dir.file("registry.bin")});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Long-name                Temporal noise reduction"), std::string::npos)
      << run.out;
  // The printed file name tells which copy was loaded, which matters because the caller checks two
  // folders with one registry file.
  EXPECT_NE(run.out.find(pluginDir + "/libgstnerktnr.so"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("video/x-raw(memory:DMABuf)"), std::string::npos);
}

TEST_F(GstPipelineTest, InspectListsTheBuildsAndTheInstalledElement) {
  if (!kPluginLoadsIntoGstTools) GTEST_SKIP() << "sanitizer build";
  expectInspectListsElement(dir, NERK_GST_PLUGIN_DIR);
  // Installs into the test's own directory, so the system's plugin folders stay untouched and the
  // second check can find only the fresh copy under this prefix.
  const std::string prefix = dir.file("prefix");
  const ToolRun install =
      runProgram(dir, {NERK_CMAKE, "--install", NERK_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  expectInspectListsElement(dir, prefix + "/lib/gstreamer-1.0");
}

}  // namespace
