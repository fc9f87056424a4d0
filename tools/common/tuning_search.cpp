/*
 * Improves a tuning one key at a time. A better value enters best at once, so the candidates after
 * it, even in the same round, build on it. Each score passes through a cache local to the call,
 * and a scorer failure ends the search with the best set found until then.
 */
#include "tuning_search.h"

#include <cmath>

namespace tunestudy {

std::vector<double> thinnedGrid(int key, int values) {
  const std::vector<double>& grid = keyInfo(key).grid;
  const int n = static_cast<int>(grid.size());
  if (values >= n) return grid;
  // One value would make the divisor below zero.
  if (values < 2) values = 2;
  std::vector<double> out;
  // Six grid values thinned to three give indices 0, 3 and 5, as 2.5 rounds up.
  for (int i = 0; i < values; ++i) {
    // Evenly spread indices from the first to the last value.
    const int at = static_cast<int>(std::lround(static_cast<double>(i) * (n - 1) / (values - 1)));
    if (out.empty() || out.back() != grid[static_cast<size_t>(at)]) {
      out.push_back(grid[static_cast<size_t>(at)]);
    }
  }
  return out;
}

bool searchTuning(const TuningSet& start, const std::array<std::vector<double>, kTuningKeys>& grids,
                  int rounds, const TuningScorer& scorer, const TuningProgress& progress,
                  TuningSet& best, double& bestScore, int& evaluations, std::string& err) {
  std::map<std::string, double> cache;
  evaluations = 0;
  auto score = [&](const TuningSet& set, double& s) {
    // Sets with the same description share one score.
    const std::string key = describe(set);
    auto it = cache.find(key);
    if (it != cache.end()) {
      s = it->second;
      return true;
    }
    if (!scorer(set, s, err)) return false;
    ++evaluations;
    cache.emplace(key, s);
    return true;
  };
  best = start;
  if (!score(start, bestScore)) return false;
  if (progress) progress(0, -1, start, bestScore, bestScore);
  for (int round = 1; round <= rounds; ++round) {
    bool changed = false;
    for (int k = 0; k < kTuningKeys; ++k) {
      for (double value : grids[k]) {
        TuningSet candidate = best;
        candidate.v[k] = value;
        if (candidate == best) continue;
        double s = 0;
        // This must come before score, which adds the candidate to the cache; afterwards every
        // candidate would look known and progress would stay silent.
        const bool known = cache.count(describe(candidate)) != 0;
        if (!score(candidate, s)) return false;
        // Ties keep the current value, so the search cannot cycle between equal sets.
        if (s > bestScore && !std::isnan(s)) {
          best = candidate;
          bestScore = s;
          changed = true;
        }
        if (progress && !known) progress(round, k, candidate, s, bestScore);
      }
    }
    // Another round would only repeat candidates already scored against the same best.
    if (!changed) break;
  }
  return true;
}

}  // namespace tunestudy
