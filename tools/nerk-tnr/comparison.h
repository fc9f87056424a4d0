// Frame-by-frame quality of one or more test clips against a reference clip: luma PSNR and
// SSIM, chroma PSNR (U and V together), and their means over the frames.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "clip_io.h"

namespace nerktnr {

struct FrameScore {
  double lumaPsnr = 0, lumaSsim = 0, chromaPsnr = 0;  // PSNR in dB, +inf for equal planes
};

struct ClipScores {
  std::string path;
  std::vector<FrameScore> frames;
  // Means of the per-frame values; a mean PSNR is +inf when any frame's is.
  FrameScore mean() const;
};

struct Comparison {
  std::string referencePath;
  int width = 0, height = 0, bitDepth = 8;
  int frames = 0;  // compared frames: those that every clip has
  std::vector<ClipScores> tests;
  // Clips that had more frames than the shortest, with their counts.
  std::vector<std::string> notes;
};

// Reads the reference and each test clip (y4m, or raw with raw non-null) and scores them frame
// by frame. The clips must share size and depth; frames beyond the shortest clip are left out
// and noted. false with a reason for unreadable or mismatched clips.
bool compareClips(const std::string& reference, const std::vector<std::string>& tests,
                  const RawSpec* raw, Comparison& out, std::string& err);

// The table: one row per frame, a column group per test clip, then the means.
void printComparison(FILE* out, const Comparison& c);
// One line per frame: frame,test,luma_psnr,luma_ssim,chroma_psnr.
bool writeComparisonCsv(const std::string& path, const Comparison& c, std::string& err);
// "31.14", or "inf".
std::string formatDb(double v);

}  // namespace nerktnr
