/*
 * Scores clips against a reference in one pass and renders the result as a table or as CSV.
 * compareClips reads all clips in step, one frame of each at a time, converts the frames to planar
 * form and appends one FrameScore per test. Reader 0 is the reference, so reader t belongs to
 * tests[t - 1]. The two output functions index every test's scores up to Comparison::frames
 * without a check; this holds because that count rises only after each test has received its
 * score.
 */
#include "comparison.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "frame_convert.h"
#include "metrics.h"

namespace nerktnr {

// PSNR is averaged in dB, so frames of 30 and 40 dB give 35. Without frames the result is all
// zeros, which avoids dividing by zero.
FrameScore ClipScores::mean() const {
  FrameScore m;
  if (frames.empty()) return m;
  for (const auto& f : frames) {
    m.lumaPsnr += f.lumaPsnr;
    m.lumaSsim += f.lumaSsim;
    m.chromaPsnr += f.chromaPsnr;
  }
  const double n = static_cast<double>(frames.size());
  m.lumaPsnr /= n;
  m.lumaSsim /= n;
  m.chromaPsnr /= n;
  return m;
}

std::string formatDb(double v) {
  // Infinity and NaN are spelled out here because printf's own text for them differs between C
  // libraries.
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (std::isnan(v)) return "nan";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

bool compareClips(const std::string& reference, const std::vector<std::string>& tests,
                  const RawSpec* raw, Comparison& out, std::string& err) {
  // Clears scores and notes of an earlier use. After a false return the object may be partly
  // filled and should not be printed.
  out = Comparison();
  out.referencePath = reference;
  if (tests.empty()) {
    err = "nothing to compare with " + reference;
    return false;
  }
  std::vector<std::unique_ptr<ClipReader>> readers;
  for (size_t i = 0; i <= tests.size(); ++i) {
    const std::string& path = i == 0 ? reference : tests[i - 1];
    readers.push_back(std::make_unique<ClipReader>());
    ClipReader& r = *readers.back();
    if (!r.open(path, raw, err)) return false;
    // The reference is opened first, so its size and depth are known before a test is held against
    // them.
    if (i == 0) {
      out.width = r.width();
      out.height = r.height();
      out.bitDepth = r.bitDepth();
    } else if (r.width() != out.width || r.height() != out.height || r.bitDepth() != out.bitDepth) {
      err = path + " is " + std::to_string(r.width()) + "x" + std::to_string(r.height()) + " " +
            std::to_string(r.bitDepth()) + "-bit, the reference " + reference + " is " +
            std::to_string(out.width) + "x" + std::to_string(out.height) + " " +
            std::to_string(out.bitDepth) + "-bit";
      return false;
    }
    if (i > 0) out.tests.push_back({path, {}});
  }
  std::vector<nerktool::SemiPlanarFrame> sp(readers.size());
  std::vector<nerktool::PlanarFrame> planar(readers.size());
  std::vector<int> counts(readers.size(), 0);
  std::vector<bool> ended(readers.size(), false);
  bool comparing = true;
  // Example: a reference of 10 frames and a test of 8. Rounds 0 to 7 are scored; in round 8 the
  // test ends and comparing turns false for good, so rounds 8 and 9 just count; round 10 finds no
  // frame and leaves the loop. The counts are 10 and 8, out.frames is 8, and the reference gets a
  // note.
  for (;;) {
    // Clips are read to their ends, so that the frame counts of the longer ones can be told.
    bool anyFrame = false, allFrames = true;
    for (size_t i = 0; i < readers.size(); ++i) {
      // A clip that has ended is not read again while the longer ones run on.
      if (!ended[i]) {
        const auto got = readers[i]->read(sp[i], err);
        if (got == ClipReader::Status::Error) return false;
        ended[i] = got == ClipReader::Status::End;
      }
      if (ended[i]) {
        allFrames = false;
        continue;
      }
      ++counts[i];
      anyFrame = true;
      if (comparing && !nerktool::semiPlanarToPlanar(sp[i], out.bitDepth, planar[i], err)) {
        return false;
      }
    }
    if (!anyFrame) break;
    comparing = comparing && allFrames;
    if (!comparing) continue;
    for (size_t t = 1; t < readers.size(); ++t) {
      out.tests[t - 1].frames.push_back({nerktool::lumaPsnr(planar[t], planar[0]),
                                         nerktool::lumaSsim(planar[t], planar[0]),
                                         nerktool::chromaPsnr(planar[t], planar[0])});
    }
    ++out.frames;
  }
  for (size_t i = 0; i < readers.size(); ++i) {
    const int n = counts[i];
    if (n > out.frames) {
      out.notes.push_back((i == 0 ? reference : tests[i - 1]) + " has " + std::to_string(n) +
                          " frames; only the first " + std::to_string(out.frames) +
                          " are compared");
    }
  }
  // One empty clip is enough to get here, however many frames the others have.
  if (out.frames == 0) {
    err = "no frame to compare (an empty clip)";
    return false;
  }
  return true;
}

void printComparison(FILE* out, const Comparison& c) {
  std::fprintf(out, "reference  %s (%dx%d %d-bit, %d frames compared)\n", c.referencePath.c_str(),
               c.width, c.height, c.bitDepth, c.frames);
  for (size_t t = 0; t < c.tests.size(); ++t) {
    std::fprintf(out, "test %-5zu %s\n", t + 1, c.tests[t].path.c_str());
  }
  std::fprintf(out, "\nframe");
  for (size_t t = 0; t < c.tests.size(); ++t) {
    std::fprintf(out, "  | %zu: Y PSNR  Y SSIM  UV PSNR", t + 1);
  }
  std::fprintf(out, "\n");
  // The caller's score function maps a test index to its FrameScore, so the frame rows and the
  // mean row share one column layout.
  auto row = [&](const char* label, auto score) {
    std::fprintf(out, "%5s", label);
    for (size_t t = 0; t < c.tests.size(); ++t) {
      const FrameScore s = score(t);
      std::fprintf(out, "  | %10s  %6.4f  %7s", formatDb(s.lumaPsnr).c_str(), s.lumaSsim,
                   formatDb(s.chromaPsnr).c_str());
    }
    std::fprintf(out, "\n");
  };
  for (int f = 0; f < c.frames; ++f) {
    const std::string label = std::to_string(f);
    row(label.c_str(), [&](size_t t) { return c.tests[t].frames[static_cast<size_t>(f)]; });
  }
  row("mean", [&](size_t t) { return c.tests[t].mean(); });
}

bool writeComparisonCsv(const std::string& path, const Comparison& c, std::string& err) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    err = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(f, "frame,test,luma_psnr,luma_ssim,chroma_psnr\n");
  for (int i = 0; i < c.frames; ++i) {
    for (size_t t = 0; t < c.tests.size(); ++t) {
      const FrameScore& s = c.tests[t].frames[static_cast<size_t>(i)];
      // Keeps two more decimals than the table for each figure; t + 1 matches the test number
      // printed there.
      std::fprintf(f, "%d,%zu,%.4f,%.6f,%.4f\n", i, t + 1, s.lumaPsnr, s.lumaSsim, s.chromaPsnr);
    }
  }
  // Buffered text may fail to reach the disk as late as the flush or the close, so both are
  // checked. The errno of the flush is saved because fclose may overwrite it; fclose stands first
  // in the condition so that the file is closed in either case.
  const bool written = std::fflush(f) == 0 && !std::ferror(f);
  const int writeErrno = errno;
  if (std::fclose(f) != 0 || !written) {
    err = "cannot write " + path + ": " + std::strerror(written ? errno : writeErrno);
    return false;
  }
  return true;
}

}  // namespace nerktnr
