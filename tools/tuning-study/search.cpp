#include "search.h"

namespace tunestudy {
namespace {

// An improvement smaller than this (dB) does not move a value: it keeps the descent from
// wandering between values that score the same.
constexpr double kMinImprovement = 0.005;

std::string cacheKey(TuningSet set, int depth) {
  set.v[depth == 16 ? kRatioSdr : kRatioHdr] = 0;
  return std::to_string(depth) + ":" + describe(set);
}

}  // namespace

bool CoordinateSearch::score(const TuningSet& set, int depth, Evaluation& e, std::string& err) {
  const std::string key = cacheKey(set, depth);
  auto it = cache_.find(key);
  if (it != cache_.end()) {
    e = it->second;
    return true;
  }
  TuningSet reported;
  if (!evaluator_.evaluate(&set, depth, e, reported, err)) return false;
  ++evaluations_;
  cache_[key] = e;
  return true;
}

bool CoordinateSearch::judge(const TuningSet& set, int key, Judgement& j, std::string& err) {
  // The 8-bit ratio is judged on 8-bit streams alone, the 16-bit ratio on 16-bit streams; the
  // shared values by the 16-bit gain, the engine's main mode, with the checks of both depths.
  Evaluation e16, e8;
  if (key != kRatioSdr && !score(set, 16, e16, err)) return false;
  if (key != kRatioHdr && !score(set, 8, e8, err)) return false;
  j.violation = (key != kRatioSdr ? violation(e16) : 0) + (key != kRatioHdr ? violation(e8) : 0);
  j.objective = key == kRatioSdr ? meanGain(e8, 8) : meanGain(e16, 16);
  return true;
}

bool CoordinateSearch::run(const TuningSet& start, int rounds, TuningSet& best, std::string& err) {
  best = start;
  for (int round = 1; round <= rounds; ++round) {
    bool changed = false;
    for (int key = 0; key < kTuningKeys; ++key) {
      const KeyInfo& info = keyInfo(key);
      Judgement incumbent;
      if (!judge(best, key, incumbent, err)) return false;
      double chosen = best.v[key];
      Judgement chosenJ = incumbent;
      for (double value : info.grid) {
        TuningSet cand = best;
        cand.v[key] = value;
        Judgement j;
        if (!judge(cand, key, j, err)) return false;
        std::fprintf(progress_, "search round=%d key=%s value=%g objective=%.3f violation=%.3f\n",
                     round, info.shortName, value, j.objective, j.violation);
        std::fflush(progress_);
        const bool better = j.violation < chosenJ.violation - 1e-9 ||
                            (j.violation <= chosenJ.violation + 1e-9 &&
                             j.objective > chosenJ.objective + kMinImprovement);
        if (better) {
          chosen = value;
          chosenJ = j;
        }
      }
      if (chosen != best.v[key]) changed = true;
      best.v[key] = chosen;
      std::fprintf(progress_, "search round=%d key=%s chosen=%g objective=%.3f violation=%.3f\n",
                   round, info.shortName, chosen, chosenJ.objective, chosenJ.violation);
      std::fflush(progress_);
    }
    std::fprintf(progress_, "search round=%d done %s evaluations=%d\n", round,
                 describe(best).c_str(), evaluations_);
    std::fflush(progress_);
    if (!changed) break;
  }
  return true;
}

}  // namespace tunestudy
