// nerktnr in a GstHarness: negotiation, the same bytes as nerk-tnr denoise, bypass, restarts
// (gaps, DISCONT, flush), caps changes, the zero-copy paths and the latency answer.
#include <fcntl.h>
#include <gst/allocators/allocators.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

#include "gst_frames.h"
#include "tool_run.h"

namespace {

using nerkgst::Clip;
using nerkgst::ClipShape;
using nerkgst::ElementHarness;
using nerkgst::Frame;
using nerkgst::Stamp;
using nerktest::TempDir;

// Sends short synthetic clips through the nerktnr element in a GstHarness and judges the output
// bytes against the input frame or against what the command-line tool writes for the same clip. An
// output equal to its noisy input shows that the frame was copied through, a changed one that it
// was blended with its past. This fixture gives the test its temporary folder and runs the tool,
// with the tuning file and cache folder the harness also uses. The parameterised suites derive
// from it; their tests build an ElementHarness, set caps and then push frames in order, since a
// frame's result depends on those before it.
class GstElementTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test goes on with a cache path
    // built from an empty folder name.
    ASSERT_FALSE(dir.path().empty());
    cacheDir = dir.file("cache");
  }

  // The noisy frames through nerk-tnr denoise as a raw file, bypassing the frames listed.
  std::vector<Frame> denoiseWithTool(const Clip& clip, const std::string& bypassFrames = "") {
    std::string in;
    // The frames are joined without any header, so the tool learns where a frame ends from --size
    // and --format alone.
    for (const Frame& f : clip.noisy) in.append(f.begin(), f.end());
    nerktest::writeBytes(dir.file("in.raw"), in);
    // The tuning file and cache folder match those handed to ElementHarness; a different tuning on
    // one side would make the byte comparison meaningless.
    std::vector<std::string> args = {
        NERK_TNR_TOOL, "denoise",
        "--size",      std::to_string(clip.shape.width) + "x" + std::to_string(clip.shape.height),
        "--format",    clip.shape.toolFormat(),
        "--config",    NERK_TUNING_FILE,
        "--cache-dir", cacheDir};
    if (!bypassFrames.empty()) {
      args.push_back("--bypass-frames");
      args.push_back(bypassFrames);
    }
    args.push_back(dir.file("in.raw"));
    args.push_back(dir.file("out.raw"));
    const nerktest::ToolRun run = nerktest::runProgram(dir, args);
    // EXPECT rather than ASSERT, because ASSERT needs a void function. Callers therefore check the
    // number of returned frames themselves before indexing into them.
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string out = nerktest::readBytes(dir.file("out.raw"));
    std::vector<Frame> frames;
    // Cuts whole frames only: 160x120 NV12 gives 28800 bytes each, so ten frames need 288000. A
    // truncated last frame is left out and shows up in the count below.
    for (size_t at = 0; at + clip.shape.bytes() <= out.size(); at += clip.shape.bytes()) {
      frames.emplace_back(out.begin() + at, out.begin() + at + clip.shape.bytes());
    }
    EXPECT_EQ(frames.size(), clip.noisy.size());
    return frames;
  }

  TempDir dir;
  // Lies inside dir and is handed to both the tool and the element.
  std::string cacheDir;
};

// The build's registry lists the element (CTest runs this first, as the registry's set-up).
TEST(GstRegistry, ListsTheElement) {
  // This test has no fixture, so SetUpTestSuite does not run for it and GStreamer must be
  // initialised here. Calling gst_init again elsewhere in the process does nothing.
  gst_init(nullptr, nullptr);
  GstElementFactory* factory = gst_element_factory_find("nerktnr");
  ASSERT_NE(factory, nullptr) << "GST_PLUGIN_PATH must name the build's plugin folder";
  EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS),
               "Filter/Effect/Video");
  gst_object_unref(factory);
}

// ---- negotiation ----

struct CapsCase {
  const char* caps;
  bool accepted;
  const char* message;  // part of the element's error text when refused (empty: any refusal)
};

class GstCapsTest : public GstElementTest, public ::testing::WithParamInterface<CapsCase> {};

// Builds a buffer of the size the caps call for and pushes it through the raw harness.
// ElementHarness::push would not do: it lays buffers out by the shape given to setCaps, which
// these caps strings bypass.
TEST_P(GstCapsTest, NegotiationAcceptsWhatTheLibraryTakes) {
  const CapsCase& c = GetParam();
  ElementHarness h(cacheDir);
  ASSERT_TRUE(h.ok());
  gst_harness_set_src_caps_str(h.harness(), c.caps);
  GstCaps* caps = gst_caps_from_string(c.caps);
  GstVideoInfo info;
  // Sizes the buffer from the caps, for the refused formats too. The DMABuf case also gets
  // ordinary system memory, since it is the negotiation that is tested here, not the import.
  ASSERT_TRUE(gst_video_info_from_caps(&info, caps));
  gst_caps_unref(caps);
  GstBuffer* buf = gst_buffer_new_allocate(nullptr, info.size, nullptr);
  gst_buffer_memset(buf, 0, 0x40, info.size);
  // The harness takes the buffer whether or not the push succeeds, so the refused branch has
  // nothing to release.
  const GstFlowReturn flow = gst_harness_push(h.harness(), buf);
  if (c.accepted) {
    EXPECT_EQ(flow, GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h.harness());
    ASSERT_NE(out, nullptr);
    gst_buffer_unref(out);
    GstPad* src = gst_element_get_static_pad(h.element(), "src");
    GstCaps* outCaps = gst_pad_get_current_caps(src);
    GstCaps* inCaps = gst_caps_from_string(c.caps);
    // Subset rather than equality: the source caps may carry additional fields, but must keep the
    // format, size, frame rate and memory feature that went in.
    EXPECT_TRUE(gst_caps_is_subset(outCaps, inCaps)) << gst_caps_to_string(outCaps);
    gst_caps_unref(inCaps);
    gst_caps_unref(outCaps);
    gst_object_unref(src);
    EXPECT_EQ(h.errorText(), "");
  } else {
    EXPECT_EQ(flow, GST_FLOW_NOT_NEGOTIATED);
    const std::string text = h.errorText();
    // An empty message is found at position 0 of any text, even an empty one. The template cases
    // rely on this, as the pad may refuse them without the element posting an error.
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Caps, GstCapsTest,
    ::testing::Values(
        CapsCase{"video/x-raw,format=NV12,width=320,height=240,framerate=30/1", true, ""},
        CapsCase{"video/x-raw,format=P010_10LE,width=64,height=48,framerate=30/1", true, ""},
        CapsCase{"video/x-raw(memory:DMABuf),format=NV12,width=64,height=48,framerate=0/1", true,
                 ""},
        CapsCase{"video/x-raw,format=NV12,width=2,height=2,framerate=30/1", true, ""},
        CapsCase{"video/x-raw,format=NV12,width=321,height=240,framerate=30/1", false,
                 "321x240 frames are refused: width and height must be even"},
        CapsCase{"video/x-raw,format=P010_10LE,width=64,height=47,framerate=30/1", false,
                 "64x47 frames are refused"},
        // Outside the template: refused by the pad, before the element sees them.
        CapsCase{"video/x-raw,format=I420,width=64,height=48,framerate=30/1", false, ""},
        CapsCase{"video/x-raw,format=NV12,width=32768,height=16,framerate=30/1", false, ""}));

// Without an OpenCL driver the library refuses to initialise; the element's error carries its
// status and its reason. Run by CTest in a process of its own with no OpenCL vendor.
TEST_F(GstElementTest, LibraryRefusalBecomesAnElementErrorWithCodeAndReason) {
  // Tests for the variable's presence, not its value. In an ordinary run, where a driver may
  // exist, the refusal would not happen and the test skips.
  if (std::getenv("NERK_GST_NO_OPENCL") == nullptr) GTEST_SKIP() << "needs an OpenCL-less process";
  ElementHarness h(cacheDir);
  ASSERT_TRUE(h.ok());
  const ClipShape shape;
  h.setCaps(shape);
  GstFlowReturn flow = GST_FLOW_OK;
  EXPECT_TRUE(h.push(Frame(shape.bytes(), 0x40), Stamp{}, &flow).empty());
  EXPECT_EQ(flow, GST_FLOW_NOT_NEGOTIATED);
  const std::string text = h.errorText();
  // The size and format in the text are those of a default ClipShape. The search stops before the
  // status number, so the test does not depend on which code the library returns.
  EXPECT_NE(text.find("the library refused 160x120 NV12 frames (nerkTnrInit status "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Failed to get OPENCL platforms"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line: " << text;
}

// ---- the same output as the tool ----

struct ToolCase {
  // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  bool wide;
  const char* bypassFrames;  // frames with bypass set (nerk-tnr's --bypass-frames), or ""
  // Inclusive, counted from 0, and must name the same frames as bypassFrames: one drives the
  // element, the other the tool. With -1 and -1 no index satisfies both bounds, so nothing is
  // bypassed.
  int bypassFrom, bypassTo;
};

class GstToolTest : public GstElementTest, public ::testing::WithParamInterface<ToolCase> {};

// Runs the same ten frames through the tool and the element and compares them byte for byte, then
// checks against the clean scene that the shared result really is less noisy.
TEST_P(GstToolTest, OutputBytesEqualTheToolsAndNoiseFalls) {
  const ToolCase& c = GetParam();
  ClipShape shape;
  shape.wide = c.wide;
  const Clip clip = nerkgst::staticNoisyClip(shape, 10);
  const std::vector<Frame> expected = denoiseWithTool(clip, c.bypassFrames);
  ASSERT_EQ(expected.size(), clip.noisy.size());

  ElementHarness h(cacheDir);
  ASSERT_TRUE(h.ok());
  h.setCaps(shape);
  std::vector<double> gains;
  for (int i = 0; i < static_cast<int>(clip.noisy.size()); ++i) {
    const bool bypass = i >= c.bypassFrom && i <= c.bypassTo;
    // Set before the push so that it governs this frame, and set for every frame so that it drops
    // back to FALSE once the range has passed.
    g_object_set(h.element(), "bypass", bypass ? TRUE : FALSE, nullptr);
    const Frame out = h.push(clip.noisy[i], Stamp{static_cast<uint64_t>(i)});
    // Must stop the test on a missing frame: lumaPsnr below indexes the output without checking
    // its length.
    ASSERT_EQ(out.size(), shape.bytes()) << "frame " << i;
    EXPECT_TRUE(out == expected[i]) << "frame " << i << " differs from nerk-tnr denoise";
    if (bypass) {
      // Compared with the input as well, since the tool and the element could agree on a frame
      // that both had wrongly filtered.
      EXPECT_TRUE(out == clip.noisy[i]) << "bypassed frame " << i;
    }
    // The improvement in dB over the noisy input, both measured against the clean frame; 0 means
    // the frame was copied through.
    gains.push_back(nerkgst::lumaPsnr(shape, out, clip.clean[i]) -
                    nerkgst::lumaPsnr(shape, clip.noisy[i], clip.clean[i]));
  }
  // A still scene: the luma gets cleaner as frames are averaged (after a bypass, from the
  // restart on).
  EXPECT_GT(gains[1], 1.0);
  // The last frame must beat the second by more than 1 dB. In the case that bypasses frames 3 and
  // 4, frames 5 to 9 are left to build the average up again, so a much shorter clip could miss
  // this margin.
  EXPECT_GT(gains.back(), gains[1] + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Tool, GstToolTest,
                         ::testing::Values(ToolCase{"nv12", false, "", -1, -1},
                                           ToolCase{"p010", true, "", -1, -1},
                                           ToolCase{"nv12_bypass_3_4", false, "3-4", 3, 4}),
                         [](const ::testing::TestParamInfo<ToolCase>& p) { return p.param.name; });

// ---- restarts ----

struct RestartCase {
  const char* name;
  // Whether the fifth frame must come out equal to its input.
  bool restarts;
  bool noOffsets;  // numbered by timestamps only
  uint64_t fifth;  // the stream number of the fifth frame (4: no gap)
  bool discont;    // the fifth frame is DISCONT
  bool flush;      // a flush before the fifth frame
};

// Sends four frames in sequence, then a fifth with the case's disturbance, then a sixth that
// follows the fifth.
class GstRestartTest : public GstElementTest, public ::testing::WithParamInterface<RestartCase> {};

// A restarted frame is copied through: the output equals the input. A frame that follows its
// predecessor is blended with it, so a noisy frame comes out changed.
TEST_P(GstRestartTest, GapsDiscontAndFlushRestartTheFilter) {
  const RestartCase& c = GetParam();
  const ClipShape shape;
  const Clip clip = nerkgst::staticNoisyClip(shape, 6);
  ElementHarness h(cacheDir);
  ASSERT_TRUE(h.ok());
  h.setCaps(shape);
  const GstClockTime frame = GST_SECOND / 30;
  // Odd numbers run late by a fifth of a frame: number 1 lands at 33333333 + 6666666 = 39999999 ns
  // and number 2 at 66666666, so the steps alternate between about 1.2 and 0.8 frames without
  // being gaps.
  auto stampOf = [&](uint64_t n) {
    Stamp s{n, c.noOffsets};
    // Timestamps a little off the frame grid, as a camera's are.
    s.pts = n * frame + (n % 2 ? frame / 5 : 0);
    return s;
  };
  for (uint64_t i = 0; i < 4; ++i) {
    const Frame out = h.push(clip.noisy[i], stampOf(i));
    ASSERT_FALSE(out.empty());
    // Frame 0 has no past and is copied; frames 1 to 3 must come out changed. This proves the
    // filter was running before the disturbance, so a copied fifth frame means a restart.
    EXPECT_EQ(out == clip.noisy[i], i == 0) << "frame " << i;
  }
  if (c.flush) {
    ASSERT_TRUE(gst_harness_push_event(h.harness(), gst_event_new_flush_start()));
    ASSERT_TRUE(gst_harness_push_event(h.harness(), gst_event_new_flush_stop(TRUE)));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    // A flush-stop drops the segment stored on the pad, so a new one has to arrive before the next
    // buffer. The caps survive the flush and are not sent again.
    ASSERT_TRUE(gst_harness_push_event(h.harness(), gst_event_new_segment(&segment)));
  }
  // Only the stamp skips or steps back; the picture pushed is still noisy[4]. Any restart thus
  // comes from the numbering, the flag or the flush, not from the content.
  Stamp fifth = stampOf(c.fifth);
  fifth.discont = c.discont;
  const Frame out = h.push(clip.noisy[4], fifth);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out == clip.noisy[4], c.restarts);
  // The frame after it follows it: filtered again.
  const Frame next = h.push(clip.noisy[5], stampOf(c.fifth + 1));
  EXPECT_FALSE(next == clip.noisy[5]);
}

INSTANTIATE_TEST_SUITE_P(
    Restart, GstRestartTest,
    ::testing::Values(RestartCase{"consecutive", false, false, 4, false, false},
                      RestartCase{"offset_gap", true, false, 5, false, false},
                      RestartCase{"offset_back", true, false, 2, false, false},
                      RestartCase{"timestamps_consecutive", false, true, 4, false, false},
                      RestartCase{"timestamp_gap", true, true, 6, false, false},
                      RestartCase{"discont", true, false, 4, true, false},
                      RestartCase{"flush", true, false, 4, false, true}),
    [](const ::testing::TestParamInfo<RestartCase>& p) { return p.param.name; });

// ---- caps changes ----

class GstCapsChangeTest : public GstElementTest, public ::testing::WithParamInterface<ClipShape> {};

// Runs three frames in one shape and three in another through the same element, expecting the
// first after the change to be copied and the two after it to be filtered.
TEST_P(GstCapsChangeTest, NewCapsReinitialiseAndRestart) {
  const ClipShape first;
  const ClipShape second = GetParam();
  // The second clip has stronger noise (sigma 10) and its own seed, so its noise does not repeat
  // that of the first, even where the size is the same.
  const Clip a = nerkgst::staticNoisyClip(first, 3), b = nerkgst::staticNoisyClip(second, 3, 10, 7);
  ElementHarness h(cacheDir);
  ASSERT_TRUE(h.ok());
  h.setCaps(first);
  for (uint64_t i = 0; i < 3; ++i) ASSERT_EQ(h.push(a.noisy[i], Stamp{i}).size(), first.bytes());
  h.setCaps(second);
  for (uint64_t i = 0; i < 3; ++i) {
    // The numbering runs on from 3 without a gap or DISCONT, so the caps change is the only thing
    // that can cause the restart expected at i = 0.
    const Frame out = h.push(b.noisy[i], Stamp{3 + i});
    ASSERT_EQ(out.size(), second.bytes()) << "frame " << i << " after the change";
    EXPECT_EQ(out == b.noisy[i], i == 0) << "frame " << i << " after the change";
  }
  EXPECT_EQ(h.errorText(), "");
}

// Covers a smaller frame in the same format, the same size in the other format, and a change of
// both at once.
INSTANTIATE_TEST_SUITE_P(CapsChange, GstCapsChangeTest,
                         ::testing::Values(ClipShape{96, 64, false}, ClipShape{160, 120, true},
                                           ClipShape{320, 240, true}));

// ---- memory paths ----

// dma-buf memory over a memfd, the way a capture driver's buffers look to GStreamer.
GstMemory* memfdDmabuf(GstAllocator* allocator, size_t size) {
  const int fd = memfd_create("nerktnr-test", MFD_CLOEXEC);
  // A new memfd has length zero. It must be given its size before it is wrapped, because touching
  // mapped pages past the end of the file raises SIGBUS.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ADD_FAILURE() << "memfd_create failed";
    if (fd >= 0) close(fd);
    return nullptr;
  }
  // The returned memory owns the descriptor and closes it when freed, so it is not closed here.
  return gst_dmabuf_allocator_alloc(allocator, fd, size);
}

// The pool the element proposes upstream, configured the way an upstream element does it:
// with the video-meta option when it can write the layout a meta describes.
GstBufferPool* proposedPool(GstElement* element, const ClipShape& shape, bool videoMeta) {
  GstPad* sink = gst_element_get_static_pad(element, "sink");
  GstCaps* caps = gst_caps_from_string(shape.caps().c_str());
  // TRUE asks for a pool to be proposed, not just for allocation parameters.
  GstQuery* query = gst_query_new_allocation(caps, TRUE);
  GstBufferPool* pool = nullptr;
  guint size = 0, min = 0, max = 0;
  if (gst_pad_query(sink, query) && gst_query_get_n_allocation_pools(query) > 0) {
    gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
  }
  // The layout with one dma-buf per plane depends on the element accepting video meta, so it has
  // to announce that support here.
  EXPECT_TRUE(gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr));
  if (pool != nullptr) {
    // This is a private copy of the configuration. gst_buffer_pool_set_config takes it over, even
    // on failure, so it is not freed here.
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, size, min, max);
    if (videoMeta) gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    // The pool must be configured and then activated before buffers can be acquired. On failure
    // its reference is dropped and the caller sees a null pool.
    if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
      gst_object_unref(pool);
      pool = nullptr;
    }
  }
  // The pool outlives the query because parsing it out returned a reference of its own, which the
  // caller must release.
  gst_query_unref(query);
  gst_caps_unref(caps);
  gst_object_unref(sink);
  return pool;
}

// Where the input bytes live: plain memory, one dma-buf holding both planes, a dma-buf for each
// plane, or a buffer from the pool the element proposes.
enum class Input { System, DmabufOne, DmabufPerPlane, ProposedPool };

struct MemoryCase {
  const char* name;
  Input input;
  bool downstreamMeta;  // and, with a proposed pool, upstream writes the padded layout
  // The expected rise of the element's copies property for one frame.
  uint64_t copiesPerFrame;
};

class GstMemoryTest : public GstElementTest, public ::testing::WithParamInterface<MemoryCase> {};

// The output must match the tool's whichever way the input arrives, so the pictures cannot tell
// the paths apart; the copies counter does that.
TEST_P(GstMemoryTest, DmabufAndShareBuffersGoByDescriptorOtherMemoryIsCopiedOnce) {
  const MemoryCase& c = GetParam();
  const ClipShape shape;
  const Clip clip = nerkgst::staticNoisyClip(shape, 4);
  const std::vector<Frame> expected = denoiseWithTool(clip);
  ASSERT_EQ(expected.size(), clip.noisy.size());
  ElementHarness h(cacheDir, c.downstreamMeta);
  ASSERT_TRUE(h.ok());
  h.setCaps(shape);
  GstAllocator* dmabuf = gst_dmabuf_allocator_new();
  GstVideoInfo info;
  // The format is fixed to NV12, which fits the default ClipShape. A wide shape here would need
  // P010 in this call and in the video meta below.
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, shape.width, shape.height);
  GstBufferPool* pool = nullptr;
  if (c.input == Input::ProposedPool) {
    // Asked for after setCaps, so that the element has already been told the format when the query
    // reaches it.
    pool = proposedPool(h.element(), shape, c.downstreamMeta);
    ASSERT_NE(pool, nullptr);
  }
  for (uint64_t i = 0; i < clip.noisy.size(); ++i) {
    GstBuffer* buf = nullptr;
    switch (c.input) {
      case Input::System:
        buf = h.systemBuffer(clip.noisy[i]);
        break;
      case Input::DmabufOne:
        buf = gst_buffer_new();
        gst_buffer_append_memory(buf, memfdDmabuf(dmabuf, info.size));
        ASSERT_TRUE(nerkgst::fillBuffer(shape, buf, clip.noisy[i]));
        break;
      case Input::DmabufPerPlane: {
        // One dma-buf per plane, placed by the video meta.
        const size_t lumaBytes = info.offset[1];
        buf = gst_buffer_new();
        // Luma must be appended first. For 160x120 the memories hold 19200 and 9600 bytes, and the
        // meta's offsets count from the start of the whole buffer, so chroma offset 19200 falls on
        // the first byte of the second memory.
        gst_buffer_append_memory(buf, memfdDmabuf(dmabuf, lumaBytes));
        gst_buffer_append_memory(buf, memfdDmabuf(dmabuf, info.size - lumaBytes));
        gst_buffer_add_video_meta_full(buf, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_NV12,
                                       shape.width, shape.height, 2, info.offset, info.stride);
        GstVideoFrame vf;
        ASSERT_TRUE(gst_video_frame_map(&vf, &info, buf, GST_MAP_WRITE));
        nerkgst::copyRows(shape, &vf, const_cast<uint8_t*>(clip.noisy[i].data()), true);
        gst_video_frame_unmap(&vf);
        break;
      }
      case Input::ProposedPool: {
        ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &buf, nullptr), GST_FLOW_OK);
        // The meta must be present exactly when the option was requested; otherwise the two pool
        // cases would be testing the same layout.
        ASSERT_EQ(gst_buffer_get_video_meta(buf) != nullptr, c.downstreamMeta);
        ASSERT_TRUE(gst_is_fd_memory(gst_buffer_peek_memory(buf, 0)))
            << "the proposed pool gave no share buffer";
        ASSERT_TRUE(nerkgst::fillBuffer(shape, buf, clip.noisy[i]));
        break;
      }
    }
    ElementHarness::stamp(buf, Stamp{i});
    const Frame out = h.pushBuffer(buf);
    ASSERT_FALSE(out.empty()) << "frame " << i;
    EXPECT_TRUE(out == expected[i]) << "frame " << i << " differs from nerk-tnr denoise";
    // Holds for system memory input too: whatever the source, the output buffer is backed by a
    // descriptor.
    EXPECT_TRUE(h.lastOutputIsShareMemory());
  }
  // Read once at the end because the counter adds up over the element's life: four frames give 4
  // for system memory and 0 for the other inputs.
  EXPECT_EQ(h.copies(), c.copiesPerFrame * clip.noisy.size());
  gst_object_unref(dmabuf);
  if (pool) {
    // Undoes the activation made in proposedPool before the last reference held here goes.
    gst_buffer_pool_set_active(pool, FALSE);
    gst_object_unref(pool);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Memory, GstMemoryTest,
    ::testing::Values(MemoryCase{"system_memory", Input::System, true, 1},
                      MemoryCase{"system_memory_plain_downstream", Input::System, false, 1},
                      MemoryCase{"dmabuf_one_buffer", Input::DmabufOne, true, 0},
                      MemoryCase{"dmabuf_buffer_per_plane", Input::DmabufPerPlane, true, 0},
                      MemoryCase{"proposed_share_pool", Input::ProposedPool, true, 0},
                      MemoryCase{"proposed_share_pool_plain_downstream", Input::ProposedPool, false,
                                 0}),
    [](const ::testing::TestParamInfo<MemoryCase>& p) { return p.param.name; });

// ---- enabled, latency ----

TEST_F(GstElementTest, DisabledPassesBuffersThroughAndRestartsWhenEnabledAgain) {
  const ClipShape shape;
  const Clip clip = nerkgst::staticNoisyClip(shape, 5);
  ElementHarness h(cacheDir);
  ASSERT_TRUE(h.ok());
  h.setCaps(shape);
  ASSERT_FALSE(h.push(clip.noisy[0], Stamp{0}).empty());
  // A changed second frame shows that the filter has a past to lose before it is disabled.
  EXPECT_FALSE(h.push(clip.noisy[1], Stamp{1}) == clip.noisy[1]);
  g_object_set(h.element(), "enabled", FALSE, nullptr);
  GstBuffer* in = h.systemBuffer(clip.noisy[2]);
  ElementHarness::stamp(in, Stamp{2});
  // The extra reference keeps the input alive across the push, so its address cannot be reused by
  // another buffer and comparing pointers is meaningful.
  GstBuffer* out = gst_harness_push_and_pull(h.harness(), gst_buffer_ref(in));
  EXPECT_EQ(out, in) << "a disabled element hands the same buffer on";
  gst_buffer_unref(out);
  gst_buffer_unref(in);
  // Read after the disabled frame, so the check at the end covers the two later frames alone, each
  // a single copy from system memory.
  const uint64_t copies = h.copies();
  g_object_set(h.element(), "enabled", TRUE, nullptr);
  // Frame 3 follows frame 2 in the numbering, so no gap explains the restart; switching the
  // element back on has to cause it.
  EXPECT_TRUE(h.push(clip.noisy[3], Stamp{3}) == clip.noisy[3]) << "enabled again: a restart";
  EXPECT_FALSE(h.push(clip.noisy[4], Stamp{4}) == clip.noisy[4]);
  EXPECT_EQ(h.copies(), copies + 2);
}

TEST_F(GstElementTest, LatencyQueryAddsNothing) {
  ElementHarness h(cacheDir);
  ASSERT_TRUE(h.ok());
  h.setCaps(ClipShape{});
  gst_harness_set_upstream_latency(h.harness(), 40 * GST_MSECOND);
  // The answer must be exactly the 40 ms reported from upstream. Holding back even one frame at 30
  // fps would add about 33 ms.
  EXPECT_EQ(gst_harness_query_latency(h.harness()), 40 * GST_MSECOND);
}

}  // namespace
