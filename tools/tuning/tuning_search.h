// Coordinate descent over a list of values for the highest score: each value in turn is set to
// every value of its grid with the others held, and the best is kept; rounds repeat until one
// changes nothing. Scores are cached by values, so a candidate is run once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tuning_set.h"

namespace tunestudy {

// Higher is better. false with a reason ends the search.
using ValueScorer =
    std::function<bool(const std::vector<double>& values, double& score, std::string& err)>;
// Called after every new score: the value moved (-1 for the start), the values and their score,
// and the best score so far.
using ValueProgress = std::function<void(int round, int key, const std::vector<double>& values,
                                         double score, double best)>;

// grids[k] lists the values tried for value k (an empty grid holds it); grids has one entry
// per value of start. Runs at most `rounds` rounds from start. best receives the best values
// and bestScore their score.
bool searchValues(const std::vector<double>& start, const std::vector<std::vector<double>>& grids,
                  int rounds, const ValueScorer& scorer, const ValueProgress& progress,
                  std::vector<double>& best, double& bestScore, int& evaluations, std::string& err);

// At most `values` values of grid spread evenly over it, its ends included (at least two).
std::vector<double> thinnedGrid(const std::vector<double>& grid, int values);
// The same for one of the seven keys' grids.
inline std::vector<double> thinnedGrid(int key, int values) {
  return thinnedGrid(keyInfo(key).grid, values);
}

}  // namespace tunestudy
