// The study's output: one line per run and a summary per tuning, as name=value fields that
// scripts can read, or as Markdown tables for the documentation.
#pragma once

#include <cstdio>
#include <string>

#include "evaluation.h"
#include "tuning_set.h"

namespace tunestudy {

void printEvaluation(FILE* out, const std::string& name, const TuningSet& set, const Evaluation& e,
                     bool markdown);

}  // namespace tunestudy
