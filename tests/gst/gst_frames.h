// Test clips for the GStreamer element (a static textured scene under noise, packed NV12 or
// P010 bytes), the element in a GstHarness, and the luma PSNR the tests compare.
#pragma once

#include <gst/allocators/allocators.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nerkgst {

// One frame, packed: luma rows of width samples, then the interleaved chroma rows (height / 2),
// 1 byte per sample (NV12) or 2 little-endian bytes with the value in the top 10 bits (P010).
using Frame = std::vector<uint8_t>;

// Makes repeatable noisy clips as packed bytes, moves them in and out of GStreamer buffers of any
// stride, and drives the element with them. ClipShape fixes the size and format that the other
// helpers work from. ElementHarness::setCaps stores a shape, which push then uses to build the
// input buffer and read the output back, so it must come before the first push and again at each
// change of format. The clean half of a clip never reaches the element; it is the reference for
// lumaPsnr.
struct ClipShape {
  int width = 160;
  int height = 120;
  bool wide = false;  // P010_10LE, else NV12
  const char* format() const { return wide ? "P010_10LE" : "NV12"; }
  const char* toolFormat() const { return wide ? "p010" : "nv12"; }
  // One and a half samples per pixel: 160x120 gives 28800 bytes in NV12 and 57600 in P010. The
  // result is right for even sizes only.
  size_t bytes() const { return size_t(width) * height * 3 / 2 * (wide ? 2 : 1); }
  std::string caps() const {
    // The fixed 30/1 agrees with the frame duration that ElementHarness::stamp writes.
    return "video/x-raw,format=" + std::string(format()) + ",width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=30/1";
  }
};

struct Clip {
  ClipShape shape;
  // Matched by index: noisy[i] is clean[i] with noise added.
  std::vector<Frame> clean, noisy;
};

// index counts samples, not bytes, and value8 is on the 8-bit scale for both formats, so one scene
// serves NV12 and P010.
inline void putSample(Frame& f, size_t index, bool wide, double value8) {
  const double v = std::fmin(std::fmax(value8, 0.0), 255.0);
  if (wide) {
    // 140 becomes 562 of 1023, and shifted up by 6 it is 35968 (0x8c80), stored as 0x80 then 0x8c.
    const uint16_t s = static_cast<uint16_t>(std::lround(v * 1023.0 / 255.0) << 6);
    f[2 * index] = static_cast<uint8_t>(s & 0xff);
    f[2 * index + 1] = static_cast<uint8_t>(s >> 8);
  } else {
    f[index] = static_cast<uint8_t>(std::lround(v));
  }
}

// A still scene (gradients and a checker texture) with independent noise in every frame.
inline Clip staticNoisyClip(const ClipShape& shape, int frames, double sigma = 5.0,
                            uint32_t seed = 1) {
  Clip clip{shape, {}, {}};
  // The generator can never leave state 0; adding 1 keeps a seed of 0 away from it. The same seed
  // repeats the same clip.
  uint32_t state = seed * 2654435761u + 1;
  auto uniform = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The top 24 bits divided by 2^24 give a value from 0 up to, but not including, 1.
    return (state >> 8) * (1.0 / 16777216.0);
  };
  auto gauss = [&] {  // Irwin-Hall: sum of 12 uniforms, unit variance
    double s = 0;
    for (int i = 0; i < 12; ++i) s += uniform();
    // Twelve uniforms average 6, so this centres the sum on 0. It stays within 6 either way, which
    // bounds the luma noise at sigma 5 to 30 levels.
    return s - 6.0;
  };
  const int w = shape.width, h = shape.height;
  const size_t luma = size_t(w) * h;
  for (int n = 0; n < frames; ++n) {
    Frame clean(shape.bytes()), noisy(shape.bytes());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Runs from 40 to just under 245, so putSample rarely has to clamp the noise. x / 8 and y
        // / 8 are integer divisions that make 8-pixel squares: at x = 8, y = 0 and width 160 the
        // value is 40 + 7.5 + 0 + 25 = 72.5.
        const double base = 40 + 150.0 * x / w + 30.0 * y / h + (((x / 8) + (y / 8)) % 2 ? 25 : 0);
        const size_t i = size_t(y) * w + x;
        putSample(clean, i, shape.wide, base);
        putSample(noisy, i, shape.wide, base + sigma * gauss());
      }
    }
    for (size_t i = 0; i < luma / 2; ++i) {
      // Chroma samples are interleaved, so even positions are U and odd ones V. One running index
      // works across rows because an even width starts each row on a U.
      const double c = (i % 2) ? 110.0 : 140.0;
      putSample(clean, luma + i, shape.wide, c);
      putSample(noisy, luma + i, shape.wide, c + 0.5 * sigma * gauss());
    }
    clip.clean.push_back(std::move(clean));
    clip.noisy.push_back(std::move(noisy));
  }
  return clip;
}

inline double lumaPsnr(const ClipShape& shape, const Frame& a, const Frame& b) {
  const size_t luma = size_t(shape.width) * shape.height;
  double sse = 0;
  for (size_t i = 0; i < luma; ++i) {
    // Joins the little-endian bytes and drops the six padding bits, giving 0 to 1023. Both frames
    // must hold at least the full luma plane.
    const double va = shape.wide ? (a[2 * i] | a[2 * i + 1] << 8) >> 6 : a[i];
    const double vb = shape.wide ? (b[2 * i] | b[2 * i + 1] << 8) >> 6 : b[i];
    sse += (va - vb) * (va - vb);
  }
  const double peak = shape.wide ? 1023.0 : 255.0;
  // Equal frames would divide by zero, so they score a fixed 99 dB. A mean squared error of 25 in
  // 8 bits gives 10 * log10(65025 / 25), about 34.2 dB.
  return sse == 0 ? 99.0 : 10.0 * std::log10(peak * peak * luma / sse);
}

// Copies between a packed frame and a mapped video frame, row by row.
inline void copyRows(const ClipShape& shape, GstVideoFrame* vf, uint8_t* packed, bool toFrame) {
  // Serves both planes: a chroma row holds width / 2 pairs, which is as many samples as a luma
  // row.
  const size_t row = size_t(shape.width) * (shape.wide ? 2 : 1);
  const int rows[2] = {shape.height, shape.height / 2};
  size_t at = 0;
  for (int p = 0; p < 2; ++p) {
    auto* plane = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(vf, p));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(vf, p);
    // The packed side advances by the row length and the mapped side by its stride, so padding at
    // the end of a line is neither copied nor overwritten.
    for (int r = 0; r < rows[p]; ++r, at += row) {
      uint8_t* line = plane + size_t(r) * stride;
      if (toFrame) {
        std::memcpy(line, packed + at, row);
      } else {
        std::memcpy(packed + at, line, row);
      }
    }
  }
}

inline bool fillBuffer(const ClipShape& shape, GstBuffer* buf, const Frame& frame) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, shape.wide ? GST_VIDEO_FORMAT_P010_10LE : GST_VIDEO_FORMAT_NV12,
                            shape.width, shape.height);
  GstVideoFrame vf;
  // Mapping follows a video meta on the buffer when there is one, so the same code fills padded
  // and split layouts. The info supplies the layout otherwise.
  if (!gst_video_frame_map(&vf, &info, buf, GST_MAP_WRITE)) return false;
  // The cast is sound because copyRows only reads the packed side when toFrame is true.
  copyRows(shape, &vf, const_cast<uint8_t*>(frame.data()), true);
  gst_video_frame_unmap(&vf);
  return true;
}

inline Frame readBuffer(const ClipShape& shape, GstBuffer* buf) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, shape.wide ? GST_VIDEO_FORMAT_P010_10LE : GST_VIDEO_FORMAT_NV12,
                            shape.width, shape.height);
  Frame out(shape.bytes());
  GstVideoFrame vf;
  if (!gst_video_frame_map(&vf, &info, buf, GST_MAP_READ)) {
    ADD_FAILURE() << "output buffer cannot be mapped as " << shape.caps();
    // An empty frame tells the caller that nothing was read; it cannot be confused with a picture,
    // whose size is never zero.
    return {};
  }
  copyRows(shape, &vf, out.data(), false);
  gst_video_frame_unmap(&vf);
  return out;
}

// Frame timing of a pushed buffer; offsetEnd = offset + 1 unless noOffset.
struct Stamp {
  uint64_t offset = 0;
  bool noOffset = false;
  GstClockTime pts = GST_CLOCK_TIME_NONE;  // NONE: offset * frame duration
  bool discont = false;
};

// nerktnr in a harness: input buffers from system memory unless made otherwise.
class ElementHarness {
 public:
  ElementHarness(const std::string& cacheDir, bool downstreamVideoMeta = true,
                 const char* config = NERK_TUNING_FILE) {
    element_ = gst_element_factory_make("nerktnr", nullptr);
    if (element_ == nullptr) {
      ADD_FAILURE() << "no element nerktnr: GST_PLUGIN_PATH must name the build's plugin folder";
      return;
    }
    // Turns the floating reference into one owned here, which the destructor gives back.
    gst_object_ref_sink(element_);
    // Set before the harness is created, because that starts the element.
    g_object_set(element_, "cache-dir", cacheDir.c_str(), "config", config, nullptr);
    bus_ = gst_bus_new();
    // The element sits in no pipeline, so without a bus of its own its error messages would be
    // lost. errorText reads them from here.
    gst_element_set_bus(element_, bus_);
    h_ = gst_harness_new_with_element(element_, "sink", "src");
    if (downstreamVideoMeta)
      gst_harness_add_propose_allocation_meta(h_, GST_VIDEO_META_API_TYPE, nullptr);
  }
  ~ElementHarness() {
    // The harness goes first, since it stops the element while the bus and element still exist.
    // The null checks cover a constructor that returned early.
    if (h_) gst_harness_teardown(h_);
    if (bus_) gst_object_unref(bus_);
    if (element_) gst_object_unref(element_);
  }
  ElementHarness(const ElementHarness&) = delete;
  ElementHarness& operator=(const ElementHarness&) = delete;

  // False when the element could not be made. Tests assert this first, as the other methods use
  // the harness or element unchecked.
  bool ok() const { return h_ != nullptr; }
  GstHarness* harness() const { return h_; }
  GstElement* element() const { return element_; }

  void setCaps(const ClipShape& shape) {
    // Kept for later calls: systemBuffer lays out input by it and pushBuffer reads output by it.
    spec_ = shape;
    gst_harness_set_src_caps_str(h_, shape.caps().c_str());
  }

  static void stamp(GstBuffer* buf, const Stamp& s) {
    const GstClockTime frame = GST_SECOND / 30;
    // An explicit time wins; otherwise offset 3 gives 99999999 ns. This holds with noOffset too,
    // so such buffers are still numbered by their timestamps.
    GST_BUFFER_PTS(buf) = s.pts != GST_CLOCK_TIME_NONE ? s.pts : s.offset * frame;
    GST_BUFFER_DURATION(buf) = frame;
    GST_BUFFER_OFFSET(buf) = s.noOffset ? GST_BUFFER_OFFSET_NONE : s.offset;
    GST_BUFFER_OFFSET_END(buf) = s.noOffset ? GST_BUFFER_OFFSET_NONE : s.offset + 1;
    if (s.discont) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
  }

  GstBuffer* systemBuffer(const Frame& frame) {
    GstVideoInfo info;
    gst_video_info_set_format(&info,
                              spec_.wide ? GST_VIDEO_FORMAT_P010_10LE : GST_VIDEO_FORMAT_NV12,
                              spec_.width, spec_.height);
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, info.size, nullptr);
    EXPECT_TRUE(fillBuffer(spec_, buf, frame));
    // The caller owns the buffer until it is pushed.
    return buf;
  }

  // Pushes buf (taking it) and pulls the result; an empty frame and the flow in *flow when the
  // element did not deliver one.
  Frame pushBuffer(GstBuffer* buf, GstFlowReturn* flow = nullptr) {
    const GstFlowReturn ret = gst_harness_push(h_, buf);
    if (flow) *flow = ret;
    if (ret != GST_FLOW_OK) return {};
    GstBuffer* out = gst_harness_pull(h_);
    if (out == nullptr) return {};
    // Looks at the first memory only, and must run before the output is released. After a failed
    // push the flag still describes the previous output.
    lastOutputIsShareMemory_ = gst_is_fd_memory(gst_buffer_peek_memory(out, 0));
    Frame f = readBuffer(spec_, out);
    gst_buffer_unref(out);
    return f;
  }

  Frame push(const Frame& frame, const Stamp& s, GstFlowReturn* flow = nullptr) {
    GstBuffer* buf = systemBuffer(frame);
    stamp(buf, s);
    return pushBuffer(buf, flow);
  }

  uint64_t copies() const {
    // Must be 64 bits wide, since g_object_get writes the property through this pointer.
    guint64 n = 0;
    g_object_get(element_, "copies", &n, nullptr);
    return n;
  }
  bool lastOutputIsShareMemory() const { return lastOutputIsShareMemory_; }

  // The text of the first error message the element posted, empty when none.
  std::string errorText() {
    std::string text;
    // Empties the bus of errors while keeping the first text, so a second call returns only what
    // was posted since.
    while (GstMessage* m = gst_bus_pop_filtered(bus_, GST_MESSAGE_ERROR)) {
      GError* err = nullptr;
      gst_message_parse_error(m, &err, nullptr);
      if (text.empty() && err) text = err->message;
      g_clear_error(&err);
      gst_message_unref(m);
    }
    return text;
  }

 private:
  GstElement* element_ = nullptr;
  GstBus* bus_ = nullptr;
  GstHarness* h_ = nullptr;
  ClipShape spec_;
  bool lastOutputIsShareMemory_ = false;
};

}  // namespace nerkgst
