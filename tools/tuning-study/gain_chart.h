// An SVG bar chart of the harness's gains: a panel per sample depth, a group of bars per
// scenario, a bar per noise level.
#pragma once

#include <string>
#include <vector>

#include "quality_run.h"

namespace tunestudy {

std::string gainChartSvg(const std::vector<QualityResult>& results, const std::string& title);

}  // namespace tunestudy
