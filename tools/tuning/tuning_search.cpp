/*
 * Searches for the best-scoring values by coordinate descent against a scorer the caller supplies,
 * and thins grids to shorten such a search. The start is scored first as the mark to beat; a
 * better candidate then becomes the new best at once, so later candidates build on it. Scores go
 * through one cache that lives for the call, and evaluations counts only scorer runs that
 * succeeded.
 */
#include "tuning_search.h"

#include <cmath>
#include <map>

namespace tunestudy {

std::vector<double> thinnedGrid(const std::vector<double>& grid, int values) {
  const int n = static_cast<int>(grid.size());
  if (values >= n) return grid;
  // Two is the least, because the index formula divides by values - 1.
  if (values < 2) values = 2;
  std::vector<double> out;
  // Thinning 14 values to 5 gives the positions 0, 3.25, 6.5, 9.75 and 13, which round to the
  // indices 0, 3, 7, 10 and 13.
  for (int i = 0; i < values; ++i) {
    // Evenly spread indices from the first to the last value.
    const int at = static_cast<int>(std::lround(static_cast<double>(i) * (n - 1) / (values - 1)));
    if (out.empty() || out.back() != grid[static_cast<size_t>(at)]) {
      out.push_back(grid[static_cast<size_t>(at)]);
    }
  }
  return out;
}

bool searchValues(const std::vector<double>& start, const std::vector<std::vector<double>>& grids,
                  int rounds, const ValueScorer& scorer, const ValueProgress& progress,
                  std::vector<double>& best, double& bestScore, int& evaluations,
                  std::string& err) {
  if (grids.size() != start.size()) {
    err = "the search has " + std::to_string(grids.size()) + " grids for " +
          std::to_string(start.size()) + " values";
    return false;
  }
  std::map<std::vector<double>, double> cache;
  evaluations = 0;
  auto score = [&](const std::vector<double>& values, double& s) {
    auto it = cache.find(values);
    if (it != cache.end()) {
      s = it->second;
      return true;
    }
    if (!scorer(values, s, err)) return false;
    ++evaluations;
    cache.emplace(values, s);
    return true;
  };
  best = start;
  if (!score(start, bestScore)) return false;
  if (progress) progress(0, -1, start, bestScore, bestScore);
  for (int round = 1; round <= rounds; ++round) {
    bool changed = false;
    for (size_t k = 0; k < grids.size(); ++k) {
      for (double value : grids[k]) {
        std::vector<double> candidate = best;
        candidate[k] = value;
        if (candidate == best) continue;
        double s = 0;
        // Looked up before score() adds the candidate to the cache, so progress hears only of new
        // scores.
        const bool known = cache.count(candidate) != 0;
        if (!score(candidate, s)) return false;
        // Ties keep the current value, so the search cannot cycle between equal sets.
        if (s > bestScore && !std::isnan(s)) {
          best = candidate;
          bestScore = s;
          changed = true;
        }
        if (progress && !known) progress(round, static_cast<int>(k), candidate, s, bestScore);
      }
    }
    // Another round would meet the same candidates with the same cached scores.
    if (!changed) break;
  }
  return true;
}

}  // namespace tunestudy
