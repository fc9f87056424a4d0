// Coordinate descent over the seven tuning values: one value at a time is set to each value
// of its grid with the others held, and the best one is kept; rounds repeat until a round
// changes nothing.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "evaluation.h"
#include "tuning_set.h"

namespace tunestudy {

class CoordinateSearch {
 public:
  CoordinateSearch(Evaluator& evaluator, FILE* progress)
      : evaluator_(evaluator), progress_(progress) {}

  // Scores set on the clips of one depth; results are kept, keyed by the values that depth
  // reads (an 8-bit stream never reads the 16-bit ratio and the other way round).
  bool score(const TuningSet& set, int depth, Evaluation& e, std::string& err);

  // Runs at most `rounds` rounds from start; best receives the result.
  bool run(const TuningSet& start, int rounds, TuningSet& best, std::string& err);

  int evaluations() const { return evaluations_; }

 private:
  // What a candidate is judged by when `key` is the value being moved.
  struct Judgement {
    double violation = 0;
    double objective = 0;
  };
  bool judge(const TuningSet& set, int key, Judgement& j, std::string& err);

  Evaluator& evaluator_;
  FILE* progress_;
  std::map<std::string, Evaluation> cache_;
  int evaluations_ = 0;
};

}  // namespace tunestudy
