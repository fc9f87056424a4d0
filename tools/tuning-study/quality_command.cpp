/*
 * Turns the command line into options, renders the chosen scenarios from photographs, runs them
 * through the library and prints the scores as Markdown on the stream that LibraryLines supplies.
 * Parsing fills one QualityOptions; each seed then takes the same path of loading, rendering,
 * running and optional file writing. One LibraryLines is opened before the first seed, shared by
 * both passes and closed after them. The second pass starts only if the first returned 0. Usage
 * errors and an unreadable tuning file give status 2, failures during the work give 1, and
 * progress and errors go to stderr.
 */
#include "quality_command.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "camera_scenarios.h"
#include "gain_chart.h"
#include "image_io.h"
#include "library_lines.h"
#include "photo_reader.h"
#include "quality_report.h"
#include "quality_run.h"
#include "text_file.h"
#include "work_dir.h"

namespace tunestudy {
namespace {

// The usage text below spells this path out again, so a change here has to be made there too.
const char kDefaultPhotos[] = "/usr/share/backgrounds/mate/nature";

// The defaults quoted here live in QualityOptions and, for --quick, at the end of parseQuality;
// keep the three in step. The text goes to stdout for --help and to stderr after a usage error.
const char kQualityUsage[] =
    "usage: nerk-tuning-study quality [options]\n"
    "Renders camera sequences from photographs (eight scenarios with known motion), adds\n"
    "camera-like noise at three levels, runs them through the library at 16 bits (10-bit\n"
    "content) and 8 bits, and reports the luma PSNR gain, the moving object's and its trail's\n"
    "figures and the after-cut figure as Markdown, CSV and an SVG chart.\n"
    "  --tuning FILE         tuning file given to the library as it is (default: none, the\n"
    "                        library's built-in tuning); any keys the library reads\n"
    "  --photos DIR          photographs (.jpg/.png; default /usr/share/backgrounds/mate/nature,\n"
    "                        from Debian's mate-backgrounds package)\n"
    "  --out DIR             write quality.md, quality.csv and quality.svg there\n"
    "  --check               print PASS or FAIL for each quality target\n"
    "  --seed N              photographs, shake and noise of the sequences (default 1)\n"
    "  --second-seed N       run everything again on this seed as well (files *-seedN.*)\n"
    "  --quick               320x180, 10 frames, 2x2 supersampling (a smoke run)\n"
    "  --size WxH            frame size (even; default 1280x720)\n"
    "  --frames N            frames per sequence (default 24)\n"
    "  --supersample N       points per pixel side when rendering (default 4)\n"
    "  --levels LIST         noise levels among low,mid,high (default all)\n"
    "  --depths LIST         sample depths among 16,8 (default 16,8)\n"
    "  --scenarios LIST      among static,slow-pan,fast-pan,zoom-roll,handheld,moving-object,\n"
    "                        scene-cut,exposure-ramp (default all)\n"
    "  --true-sigma          give the library each frame's true luma noise rms as the\n"
    "                        caller's sigma (the ceiling of the noise estimate)\n"
    "  --threads N           CPU threads for rendering and noise (default 6)\n"
    "  --work-dir DIR        kernel cache directory (default: a temporary one)\n";

// The member initialisers are the defaults. A secondSeed of 0 means no second run, which works
// because the parser accepts seeds from 1 up. The three Given flags record what the user set, so
// that --quick replaces only values left at their defaults.
struct QualityOptions {
  std::string tuning, photos = kDefaultPhotos, out, workDir;
  bool check = false, quick = false, trueSigma = false;
  int seed = 1, secondSeed = 0;
  int width = 1280, height = 720, frames = 24, supersample = 4, threads = 6;
  bool sizeGiven = false, framesGiven = false, supersampleGiven = false;
  std::vector<HarnessLevel> levels = harnessLevels();
  std::vector<int> depths = {16, 8};
  std::vector<Shot> shots = allShots();
};

// Accepts s only if the number ends where the string ends and lies in lo to hi: "16x" stops at the
// x and fails, and an empty string fails on its first character. A number too large for long is
// clamped by strtol to LONG_MAX and then fails the range test for the small limits used here. On
// failure v keeps its old value.
bool parseCount(const char* s, int lo, int hi, int& v) {
  char* end = nullptr;
  const long n = std::strtol(s, &end, 10);
  if (!*s || *end || n < lo || n > hi) return false;
  v = static_cast<int>(n);
  return true;
}

// Empty items are dropped, so "low,,mid," gives low and mid, and an empty string gives an empty
// list. The loop ends because at moves one past the comma or, after the last item, one past the
// end of the string.
std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> items;
  size_t at = 0;
  while (at <= s.size()) {
    size_t end = s.find(',', at);
    if (end == std::string::npos) end = s.size();
    if (end > at) items.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

// Starts at 1 because argv[0] is the command's own name. When an option is repeated, the later one
// wins. On false, err holds the message and o may be partly changed, so the caller must not go on
// with it.
bool parseQuality(int argc, char** argv, QualityOptions& o, std::string& err) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = nullptr;
    // Takes the next argument and moves i past it, so that the loop does not read the value as an
    // option. It works on i, v and err by reference and leaves v null when the arguments have run
    // out.
    auto value = [&]() {
      if (i + 1 >= argc) {
        err = a + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    if (a == "--check") {
      o.check = true;
    } else if (a == "--true-sigma") {
      o.trueSigma = true;
    } else if (a == "--quick") {
      o.quick = true;
    } else if (a == "--tuning") {
      if (!value()) return false;
      o.tuning = v;
    } else if (a == "--photos") {
      if (!value()) return false;
      o.photos = v;
    } else if (a == "--out") {
      if (!value()) return false;
      o.out = v;
    } else if (a == "--work-dir") {
      if (!value()) return false;
      o.workDir = v;
    } else if (a == "--seed" || a == "--second-seed") {
      // One branch serves both options; the reference picks the field to fill.
      int& target = a == "--seed" ? o.seed : o.secondSeed;
      if (!value() || !parseCount(v, 1, 1000000, target)) {
        // The comma expression sets err and then yields false as the return value, a form used for
        // the other messages below. It also replaces the text that value() left when the argument
        // was absent.
        return err = a + " needs a positive number", false;
      }
    } else if (a == "--frames") {
      // The lower limit follows kFramesAfterCut, the length of the window that runClip scores
      // after a cut, so changing that constant changes what this option accepts.
      if (!value() || !parseCount(v, 2 + 2 * kFramesAfterCut, 1000, o.frames)) {
        return err = "--frames needs a count from " + std::to_string(2 + 2 * kFramesAfterCut) +
                     " to 1000",
               false;
      }
      o.framesGiven = true;
    } else if (a == "--supersample") {
      if (!value() || !parseCount(v, 1, 16, o.supersample)) {
        return err = "--supersample needs a count from 1 to 16", false;
      }
      o.supersampleGiven = true;
    } else if (a == "--threads") {
      if (!value() || !parseCount(v, 1, 256, o.threads)) {
        return err = "--threads needs a count from 1 to 256", false;
      }
    } else if (a == "--size") {
      if (!value()) return false;
      const char* x = std::strchr(v, 'x');
      // The first x splits the value, and the width part is copied because parseCount needs a
      // terminated string. "1280x720" gives 1280 and 720, while "1280x720x2" fails on the text
      // after 720. The width may already be stored when the height fails.
      if (!x || !parseCount(std::string(v, x).c_str(), 16, 8192, o.width) ||
          !parseCount(x + 1, 16, 8192, o.height) || o.width % 2 || o.height % 2) {
        return err = "--size needs WxH, even, 16 to 8192", false;
      }
      o.sizeGiven = true;
    } else if (a == "--levels") {
      if (!value()) return false;
      // The list replaces the defaults and keeps the order given. That order matters: a level's
      // position goes into the clip's noise seed, so mid alone has index 0 and another seed than
      // mid in the full list, where its index is 1.
      o.levels.clear();
      for (const std::string& name : splitList(v)) {
        bool known = false;
        for (const HarnessLevel& l : harnessLevels()) {
          if (l.name == name) o.levels.push_back(l), known = true;
        }
        if (!known) return err = "unknown noise level '" + name + "' (low, mid, high)", false;
      }
      // A value such as "," splits into no names, so the loop has nothing to reject and the empty
      // list is caught here.
      if (o.levels.empty()) return err = "--levels needs at least one level", false;
    } else if (a == "--depths") {
      if (!value()) return false;
      o.depths.clear();
      for (const std::string& d : splitList(v)) {
        // Comparing the text first means that atoi sees only "16" or "8"; a spelling such as "016"
        // is refused.
        if (d != "16" && d != "8") return err = "unknown depth '" + d + "' (16, 8)", false;
        o.depths.push_back(std::atoi(d.c_str()));
      }
      if (o.depths.empty()) return err = "--depths needs at least one depth", false;
    } else if (a == "--scenarios") {
      if (!value()) return false;
      o.shots.clear();
      for (const std::string& name : splitList(v)) {
        bool known = false;
        for (Shot s : allShots()) {
          if (name == shotName(s)) o.shots.push_back(s), known = true;
        }
        if (!known) return err = "unknown scenario '" + name + "'", false;
      }
      if (o.shots.empty()) return err = "--scenarios needs at least one scenario", false;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kQualityUsage, stdout);
      // Ends the process here, so options after --help are not looked at.
      std::exit(0);
    } else {
      err = "unknown option " + a;
      return false;
    }
  }
  // Applied after the loop so that the order of the options does not matter: "--quick --frames 30"
  // and "--frames 30 --quick" both give 320x180, 30 frames and 2x2 supersampling.
  if (o.quick) {
    if (!o.sizeGiven) o.width = 320, o.height = 180;
    if (!o.framesGiven) o.frames = 10;
    if (!o.supersampleGiven) o.supersample = 2;
  }
  return true;
}

// Reads the photographs in the order listPhotos gives them and stops at the first one that cannot
// be read, so one bad picture fails the whole run.
bool loadPhotos(const std::string& dir, std::vector<Photo>& photos, std::string& err) {
  std::vector<std::string> paths;
  if (!listPhotos(dir, paths, err)) return false;
  photos.clear();
  for (const std::string& p : paths) {
    Photo photo;
    if (!readPhoto(p, photo, err)) return false;
    photos.push_back(std::move(photo));
  }
  return true;
}

// Renders, runs and reports one seed; fileTag names its files ("" or "-seedN").
int runSeed(const QualityOptions& o, int seed, const std::string& fileTag, LibraryLines& lines) {
  FILE* out = lines.out();
  // Prints the message and returns 1, so that each failing step below can end with a single
  // return.
  auto fail = [](const std::string& err) {
    std::fprintf(stderr, "nerk-tuning-study quality: %s\n", err.c_str());
    return 1;
  };
  std::string err;
  std::vector<Photo> photos;
  if (!loadPhotos(o.photos, photos, err)) return fail(err);
  const RenderSettings settings{o.width, o.height, o.supersample, o.threads};
  std::vector<RenderedShot> shots;
  const auto t0 = std::chrono::steady_clock::now();
  for (Shot s : o.shots) {
    // The shot is added first and rendered in place through back(). If rendering fails, the
    // half-made entry goes away with the vector on return.
    shots.emplace_back();
    if (!renderShot(s, photos, settings, o.frames, static_cast<uint64_t>(seed), shots.back(),
                    err)) {
      return fail(err);
    }
  }
  // The decoded pictures are dropped before the library runs. The Scenes line further down takes
  // its photograph names from the shots.
  photos.clear();
  std::fprintf(stderr, "quality: rendered %zu scenarios of %d frames at %dx%d in %.1f s\n",
               shots.size(), o.frames, o.width, o.height,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

  // Must stay in scope until the run is over, since the library gets this path as its work
  // directory.
  WorkDir dir;
  if (!dir.make(o.workDir, err)) return fail(err);
  QualitySetup setup{o.levels, o.depths, static_cast<uint64_t>(seed), o.threads, o.trueSigma};
  // The runner keeps references to shots and lines, so shots must not be resized or destroyed
  // while it is in use. The setup is handed over by value.
  QualityRunner runner(shots, setup, dir.path(), lines);
  std::vector<QualityResult> results;
  if (!runner.run(o.tuning, results, stderr, err)) return fail(err);

  std::fprintf(out, "## Quality harness, seed %d\n\nTuning: %s. %dx%d, %d frames, photographs %s",
               seed, o.tuning.empty() ? "the library's built-in values" : o.tuning.c_str(), o.width,
               o.height, o.frames, o.photos.c_str());
  // This part and the next extend the sentence begun above; its full stop is printed with the
  // Scenes line.
  if (runner.haveReportedTuning()) {
    std::fprintf(out, " (the library reports %s)", describe(runner.reportedTuning()).c_str());
  }
  if (o.trueSigma) std::fprintf(out, "; the caller's sigma is each frame's true luma noise rms");
  std::fprintf(out, ".\n\nScenes: ");
  for (size_t i = 0; i < shots.size(); ++i) {
    std::fprintf(out, "%s%s: %s", i ? "; " : "", shotName(shots[i].shot), shots[i].photos.c_str());
  }
  std::fprintf(out, ".\n\n%s", qualityMarkdown(results).c_str());
  // The number of missed targets is not used, so a FAIL line leaves the exit status at 0.
  if (o.check) {
    printQualityCheck(out, results);
    std::fprintf(out, "\n");
  }
  // Flushed before any file is written, so the printed report is out even if a step below fails.
  std::fflush(out);
  if (!o.out.empty()) {
    std::error_code ec;
    // A directory that already exists is no error here, and parent directories are made as needed.
    // With ec passed, failure is reported through it.
    std::filesystem::create_directories(o.out, ec);
    if (ec) return fail("cannot create " + o.out + ": " + ec.message());
    // With seed 7 as the second seed the tag is "-seed7" and the files are quality-seed7.md, .csv
    // and .svg, so the second pass does not overwrite the first.
    const std::string base = o.out + "/quality" + fileTag;
    const std::string title = "Luma PSNR gain per scenario and noise level, seed " +
                              std::to_string(seed) + (o.tuning.empty() ? "" : ", " + o.tuning);
    // Stops at the first file that fails; files written before it stay on disk.
    if (!nerktool::writeTextFile(base + ".md", qualityMarkdown(results), err) ||
        !nerktool::writeTextFile(base + ".csv", qualityCsv(results), err) ||
        !nerktool::writeTextFile(base + ".svg", gainChartSvg(results, title), err)) {
      return fail(err);
    }
    // The first clean frame of every scenario, to see what was measured.
    for (const RenderedShot& shot : shots) {
      const CleanFrame& f = shot.frames[0];
      nerktool::Gray8 picture{f.width, f.height, std::vector<uint8_t>(f.y.size())};
      for (size_t i = 0; i < f.y.size(); ++i) {
        // Scales 16-bit luma to 8 bits, rounding to nearest by adding half the divisor: 128
        // becomes 0, 129 becomes 1 and 65535 becomes 255. The largest sum, 16744192, fits in 32
        // bits.
        picture.pixels[i] = static_cast<uint8_t>((f.y[i] * 255u + 32767u) / 65535u);
      }
      const std::string path = o.out + "/scene-" + shotName(shot.shot) + fileTag + ".png";
      if (!nerktool::writePngGray8(path, picture, err)) return fail(err);
    }
    std::fprintf(stderr, "quality: wrote %s.md, .csv, .svg and the scene-*.png pictures\n",
                 base.c_str());
  }
  return 0;
}

}  // namespace

int qualityCommand(int argc, char** argv) {
  QualityOptions o;
  std::string err;
  if (!parseQuality(argc, argv, o, err)) {
    std::fprintf(stderr, "nerk-tuning-study quality: %s\n%s", err.c_str(), kQualityUsage);
    return 2;
  }
  // Tested before any photograph is read, so a mistyped path ends the command at once.
  if (!o.tuning.empty() && ::access(o.tuning.c_str(), R_OK) != 0) {
    // The library would fall back to its built-in values and the figures would not be the
    // file's.
    std::fprintf(stderr, "nerk-tuning-study quality: cannot read the tuning file %s\n",
                 o.tuning.c_str());
    return 2;
  }
  LibraryLines lines;
  if (!lines.open(err)) {
    std::fprintf(stderr, "nerk-tuning-study quality: %s\n", err.c_str());
    return 1;
  }
  int rc = runSeed(o, o.seed, "", lines);
  // The second pass repeats everything from reading the photographs on, with its own work
  // directory object and runner. The status returned is that of the last pass that ran.
  if (rc == 0 && o.secondSeed != 0) {
    rc = runSeed(o, o.secondSeed, "-seed" + std::to_string(o.secondSeed), lines);
  }
  // Reached after a failed pass too, because runSeed hands failures back as a status.
  lines.close();
  return rc;
}

}  // namespace tunestudy
