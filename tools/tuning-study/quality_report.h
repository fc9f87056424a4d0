// The harness's results as documents: Markdown tables (a gain matrix like the ones the team
// compares, and a full table per depth), CSV, and the check of the quality targets.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "quality_run.h"

namespace tunestudy {

std::string qualityMarkdown(const std::vector<QualityResult>& results);
std::string qualityCsv(const std::vector<QualityResult>& results);

// One line per target and depth with its worst figure, where it is, and PASS or FAIL.
// Returns the number of targets missed (a report, not an exit status).
int printQualityCheck(FILE* out, const std::vector<QualityResult>& results);

}  // namespace tunestudy
