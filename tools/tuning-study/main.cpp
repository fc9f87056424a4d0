// nerk-tuning-study: scores tunings of the library on synthetic noisy sequences with known
// clean frames, and searches for the best one. Drives the library through its public C
// interface only.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "evaluation.h"
#include "library_lines.h"
#include "quality_command.h"
#include "report.h"
#include "scenarios.h"
#include "search.h"
#include "tuning_set.h"
#include "work_dir.h"

namespace {

using namespace tunestudy;

// The two Given flags record explicit choices, so that --quick replaces only defaults.
struct Options {
  bool quick = false;
  bool search = false;
  bool markdown = false;
  int rounds = 3;
  int width = 320, height = 180, frames = 20;
  int seed = 7;
  bool sizeGiven = false, framesGiven = false;
  std::string start;
  std::vector<std::pair<std::string, std::string>> candidates;  // name, overrides
  std::string writeXml;
  std::string workDir;
};

const char kUsage[] =
    "usage: nerk-tuning-study [options]\n"
    "       nerk-tuning-study quality [options]   (the quality harness; quality --help)\n"
    "Scores the library's built-in tuning on synthetic noisy sequences (static, pan, moving\n"
    "object, scene cut; three noise levels; 16-bit and 8-bit samples).\n"
    "  --quick               one small evaluation (160x90, 8 frames, one noise level)\n"
    "  --size WxH            frame size (even; default 320x180)\n"
    "  --frames N            frames per sequence (default 20)\n"
    "  --seed N              scene and noise of the sequences (default 7)\n"
    "  --candidate NAME:SET  also score the built-in tuning changed by SET, e.g.\n"
    "                        strong:hdr=0.95,sdr=0.95 (names gthr pthr sdr hdr min max skip)\n"
    "  --search              coordinate descent from the built-in tuning\n"
    "  --start SET           changes to the built-in tuning the search starts from\n"
    "  --rounds N            search rounds at most (default 3)\n"
    "  --write-xml FILE      write the search result as a tuning file\n"
    "  --markdown            tables instead of name=value lines\n"
    "  --work-dir DIR        directory for the candidate files and the kernel cache\n"
    "                        (default: a temporary one, removed at the end)\n";

// Accepts whole numbers from 1 to 100000 and leaves v alone otherwise. Empty text, "0" and "12x"
// are refused, and so is a number too large for long, since strtol then returns a limit outside
// the range.
bool parseInt(const char* s, int& v) {
  char* end = nullptr;
  const long n = std::strtol(s, &end, 10);
  if (!*s || *end || n < 1 || n > 100000) return false;
  v = static_cast<int>(n);
  return true;
}

// Reads the arguments from left to right, so a repeated option overrides the earlier one, except
// --candidate, which adds an entry each time. On false, err holds the reason and o may be partly
// filled.
bool parseOptions(int argc, char** argv, Options& o, std::string& err) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop doesn't read the value as an
    // option. It takes whatever follows, even text that starts with dashes.
    auto value = [&](const char*& v) {
      if (i + 1 >= argc) {
        err = a + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--search") {
      o.search = true;
    } else if (a == "--markdown") {
      o.markdown = true;
    } else if (a == "--rounds") {
      // The assignment binds tighter than the comma, so err is set first and false is returned;
      // this text also replaces the one from value().
      if (!value(v) || !parseInt(v, o.rounds)) return err = "--rounds needs a count", false;
    } else if (a == "--frames") {
      if (!value(v) || !parseInt(v, o.frames)) return err = "--frames needs a count", false;
      o.framesGiven = true;
    } else if (a == "--seed") {
      if (!value(v) || !parseInt(v, o.seed)) return err = "--seed needs a positive number", false;
    } else if (a == "--size") {
      if (!value(v)) return false;
      const char* x = std::strchr(v, 'x');
      // For "320x180" the copy holds "320" and x + 1 points at "180". The copy is needed because
      // parseInt refuses trailing text.
      if (!x || !parseInt(std::string(v, x).c_str(), o.width) || !parseInt(x + 1, o.height)) {
        return err = "--size needs WxH", false;
      }
      o.sizeGiven = true;
    } else if (a == "--candidate") {
      if (!value(v)) return false;
      // Splits at the first colon: "strong:hdr=0.95" gives the name "strong" and the changes
      // "hdr=0.95". The changes are not checked here; main tries them out before any work starts.
      const char* colon = std::strchr(v, ':');
      if (!colon || colon == v) return err = "--candidate needs NAME:SET", false;
      o.candidates.emplace_back(std::string(v, colon), colon + 1);
    } else if (a == "--start") {
      if (!value(v)) return false;
      o.start = v;
    } else if (a == "--write-xml") {
      if (!value(v)) return false;
      o.writeXml = v;
    } else if (a == "--work-dir") {
      if (!value(v)) return false;
      o.workDir = v;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      err = "unknown option " + a;
      return false;
    }
  }
  // Applied after the loop, so the position of --quick doesn't matter: "--size 320x180 --quick"
  // keeps that size and only drops to 8 frames.
  if (o.quick) {
    if (!o.sizeGiven) o.width = 160, o.height = 90;
    if (!o.framesGiven) o.frames = 8;
  }
  return true;
}

StudyPlan planFor(const Options& o) {
  StudyPlan plan;
  plan.width = o.width;
  plan.height = o.height;
  plan.frames = o.frames;
  plan.seed = static_cast<uint64_t>(o.seed);
  plan.scenarios = {Scenario::Static, Scenario::Pan, Scenario::MovingObject, Scenario::SceneCut};
  // Normalised variance a*s + b, as a sensor's gain rises: about 1%, 2% and 3% of full scale
  // at mid grey, with a read-noise floor that grows with the gain. The middle level matters:
  // its frame differences sit near the global threshold, where a tuning fit to the outer two
  // alone may filter nothing.
  const NoiseLevel bright{"bright", {0.0002, 0.000004}};
  // At mid grey, s = 0.5, the variance is 0.0008 * 0.5 + 0.00002 = 0.00042, a deviation of about
  // 0.0205 of full scale.
  const NoiseLevel mid{"mid", {0.0008, 0.00002}};
  // Here the variance is 0.0016 * 0.5 + 0.0001 = 0.0009, so the deviation is 0.03.
  const NoiseLevel dim{"dim", {0.0016, 0.0001}};
  // Four scenarios, three levels and two depths make 24 combinations; the quick plan has 8.
  plan.noise = o.quick ? std::vector<NoiseLevel>{dim} : std::vector<NoiseLevel>{bright, mid, dim};
  plan.depths = {16, 8};
  return plan;
}

// Scores the built-in tuning first, because the values it reports are the base for the candidates
// and the search. Returns the exit code, 0 or 1, and stops at the first failure; what was printed
// before that stays.
int study(const Options& o, LibraryLines& lines) {
  // Standard output points to /dev/null while lines is open, so results must go through this
  // stream. Errors can use stderr, which is not moved.
  FILE* out = lines.out();
  auto fail = [&](const std::string& err) {
    std::fprintf(stderr, "nerk-tuning-study: %s\n", err.c_str());
    return 1;
  };
  std::string err;
  const StudyPlan plan = planFor(o);
  std::vector<StudyClip> clips;
  if (!buildClips(plan, clips, err)) return fail(err);
  WorkDir dir;
  if (!dir.make(o.workDir, err)) return fail(err);
  std::fprintf(out, "study size=%dx%d frames=%d seed=%d sequences=%zu noise=", plan.width,
               plan.height, plan.frames, o.seed, clips.size());
  for (size_t i = 0; i < plan.noise.size(); ++i) {
    std::fprintf(out, "%s%s:%g:%g", i ? "," : "", plan.noise[i].name.c_str(), plan.noise[i].luma.a,
                 plan.noise[i].luma.b);
  }
  std::fprintf(out, "\n");

  // The evaluator keeps references to clips and lines and works in dir's directory, so all three
  // must outlive it; declaring it after them ensures that.
  Evaluator evaluator(clips, plan.width, plan.height, dir.path(), lines);
  const auto t0 = std::chrono::steady_clock::now();
  Evaluation e;
  TuningSet builtin;
  // The null set leaves the library on its own tuning, and builtin receives the values it ran
  // with. Depth 0 takes in the 16-bit and the 8-bit clips.
  if (!evaluator.evaluate(nullptr, 0, e, builtin, err)) return fail(err);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printEvaluation(out, "builtin", builtin, e, o.markdown);
  if (!o.markdown) std::fprintf(out, "timing evaluation_seconds=%.2f\n", seconds);

  for (const auto& [name, changes] : o.candidates) {
    // Each candidate starts from a fresh copy of the built-in values, so the changes of one don't
    // carry over to the next.
    TuningSet set = builtin, reported;
    if (!applyOverrides(changes, set, err)) return fail(err);
    if (!evaluator.evaluate(&set, 0, e, reported, err)) return fail(err);
    printEvaluation(out, name, set, e, o.markdown);
  }

  if (o.search) {
    TuningSet start = builtin, best;
    if (!applyOverrides(o.start, start, err)) return fail(err);
    CoordinateSearch search(evaluator, out);
    if (!search.run(start, o.rounds, best, err)) return fail(err);
    TuningSet reported;
    // The winner is scored again over every clip, so its figures can be compared with those of the
    // built-in tuning and the candidates.
    if (!evaluator.evaluate(&best, 0, e, reported, err)) return fail(err);
    printEvaluation(out, "best", best, e, o.markdown);
    if (!o.writeXml.empty() && !writeTuningFile(o.writeXml, best, "tnr_kernels.bin", err)) {
      return fail(err);
    }
  }
  return 0;
}

}  // namespace

// Exit codes: 2 for a bad command line, 1 for a failure while running, 0 for success. The quality
// command returns its own code.
int main(int argc, char** argv) {
  // PoCL's worker threads pinned one per core (read when the driver loads); the user's own
  // setting stays.
  setenv("POCL_AFFINITY", "1", 0);
  // Shifting by one makes "quality" the argv[0] of the subcommand, whose own options then start at
  // index 1 as usual.
  if (argc > 1 && std::strcmp(argv[1], "quality") == 0) return qualityCommand(argc - 1, argv + 1);
  Options o;
  std::string err;
  if (!parseOptions(argc, argv, o, err)) {
    std::fprintf(stderr, "nerk-tuning-study: %s\n%s", err.c_str(), kUsage);
    return 2;
  }
  {
    // A trial run of the overrides, so that a mistake in them ends the program before any clips
    // are built. Only success or failure counts: probe is thrown away, and study() applies the
    // changes again to the real built-in values.
    TuningSet probe;
    if (!applyOverrides(o.start, probe, err)) {
      std::fprintf(stderr, "nerk-tuning-study: %s\n", err.c_str());
      return 2;
    }
    for (const auto& c : o.candidates) {
      if (!applyOverrides(c.second, probe, err)) {
        std::fprintf(stderr, "nerk-tuning-study: %s\n", err.c_str());
        return 2;
      }
    }
  }
  LibraryLines lines;
  if (!lines.open(err)) {
    std::fprintf(stderr, "nerk-tuning-study: %s\n", err.c_str());
    return 1;
  }
  const int rc = study(o, lines);
  // study() has returned, so its evaluator is gone before the sink is removed; closing also
  // flushes the results.
  lines.close();
  return rc;
}
