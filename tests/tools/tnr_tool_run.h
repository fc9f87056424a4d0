// Helpers of the nerk-tnr tests: running the command, writing and reading synthetic clips.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame.h"
#include "synth.h"
#include "temp_dir.h"
#include "tool_run.h"
#include "y4m_io.h"

namespace nerktest {

using nerktool::PlanarFrame;

// nerk-tnr (the build's NERK_TNR_EXE) with args.
inline ToolRun runTool(const TempDir& dir, const std::vector<std::string>& args) {
  // Every run in the same directory overwrites the captured output files, but the returned ToolRun
  // keeps its own copy of the text.
  std::vector<std::string> argv = {NERK_TNR_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(dir, argv);
}

// A short synthetic clip written as y4m at the given depth; returns its frames.
inline std::vector<PlanarFrame> writeClip(const std::string& path, int w, int h, int depth,
                                          int frames, const std::string& colorSpace = "",
                                          int sceneCut = -1) {
  nerktool::SynthParams p;
  p.width = w;
  p.height = h;
  p.bitDepth = depth;
  p.frames = frames;
  p.sceneCut = sceneCut;
  nerktool::SynthClip clip;
  std::string err;
  EXPECT_TRUE(clip.configure(p, err)) << err;
  nerktool::Y4mHeader hd;
  hd.width = w;
  hd.height = h;
  hd.bitDepth = depth;
  // An empty colorSpace leaves the header's default in place.
  if (!colorSpace.empty()) hd.colorSpace = colorSpace;
  nerktool::Y4mWriter writer;
  EXPECT_TRUE(writer.open(path, hd, err)) << err;
  std::vector<PlanarFrame> out;
  PlanarFrame clean, noisy;
  for (int i = 0; i < frames; ++i) {
    // The noise is added to this clean frame, so both calls must use the same index.
    clip.clean(i, clean);
    clip.noisy(i, clean, noisy);
    EXPECT_TRUE(writer.write(noisy, err)) << err;
    // The noisy frame is what went into the file, so callers can compare a tool's input or output
    // with the returned frames.
    out.push_back(noisy);
  }
  EXPECT_TRUE(writer.close(err)) << err;
  return out;
}

// The noisy frames of a synthesiser clip written as y4m to noisyPath, and its clean frames to
// cleanPath unless that is empty.
inline void writeSynth(const nerktool::SynthParams& p, const std::string& noisyPath,
                       const std::string& cleanPath = "") {
  nerktool::SynthClip clip;
  std::string err;
  // ASSERT returns from this helper only. The calling test carries on with missing or partial
  // files unless it checks for the failure itself.
  ASSERT_TRUE(clip.configure(p, err)) << err;
  nerktool::Y4mHeader hd;
  hd.width = p.width;
  hd.height = p.height;
  hd.bitDepth = p.bitDepth;
  nerktool::Y4mWriter cleanOut, noisyOut;
  ASSERT_TRUE(noisyOut.open(noisyPath, hd, err)) << err;
  const bool withClean = !cleanPath.empty();
  // When cleanPath is empty the condition short-circuits here and below, so cleanOut is never
  // opened, written or closed.
  ASSERT_TRUE(!withClean || cleanOut.open(cleanPath, hd, err)) << err;
  PlanarFrame clean, noisy;
  for (int i = 0; i < p.frames; ++i) {
    clip.clean(i, clean);
    clip.noisy(i, clean, noisy);
    ASSERT_TRUE(noisyOut.write(noisy, err)) << err;
    ASSERT_TRUE(!withClean || cleanOut.write(clean, err)) << err;
  }
  // Closing is checked too, because buffered data may fail to reach the file only at this point.
  ASSERT_TRUE(noisyOut.close(err)) << err;
  ASSERT_TRUE(!withClean || cleanOut.close(err)) << err;
}

inline std::vector<PlanarFrame> readClip(const std::string& path,
                                         nerktool::Y4mHeader* header = nullptr) {
  nerktool::Y4mReader reader;
  std::string err;
  std::vector<PlanarFrame> frames;
  EXPECT_TRUE(reader.open(path, err)) << err;
  // Filled after open, which is where the reader gets its header; a null pointer means the caller
  // does not want it.
  if (header) *header = reader.header();
  PlanarFrame f;
  nerktool::Y4mReader::Status s;
  while ((s = reader.read(f, err)) == nerktool::Y4mReader::Status::Frame) frames.push_back(f);
  // The loop stops at the end of the clip and on a read error alike; this tells them apart. Frames
  // read before an error are still returned.
  EXPECT_EQ(s, nerktool::Y4mReader::Status::End) << err;
  return frames;
}

}  // namespace nerktest
