// Coordinate descent over the seven tuning values for the highest score: each value in turn is
// set to every value of its grid with the others held, and the best is kept; rounds repeat
// until one changes nothing. Scores are cached by tuning, so a candidate is run once.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tuning_set.h"

namespace tunestudy {

// Higher is better. false with a reason ends the search.
using TuningScorer = std::function<bool(const TuningSet& set, double& score, std::string& err)>;
// Called after every new score: the key moved (-1 for the start), the set and its score, and
// the best score so far.
using TuningProgress =
    std::function<void(int round, int key, const TuningSet& set, double score, double best)>;

// grids[k] lists the values tried for key k (an empty grid holds that key). Runs at most
// `rounds` rounds from start. best receives the best set and bestScore its score.
bool searchTuning(const TuningSet& start, const std::array<std::vector<double>, kTuningKeys>& grids,
                  int rounds, const TuningScorer& scorer, const TuningProgress& progress,
                  TuningSet& best, double& bestScore, int& evaluations, std::string& err);

// At most `values` values of key's grid spread evenly over it, its ends included (at least two).
std::vector<double> thinnedGrid(int key, int values);

}  // namespace tunestudy
