// The HTML page of nerk-tnr report: the comparison table, the PSNR chart and the crops, all
// linked by relative names so that the folder can be moved or copied as it is.
#pragma once

#include <string>
#include <vector>

#include "comparison.h"

namespace nerktnr {

struct ReportCrop {
  std::string file;     // picture file name beside the page
  std::string caption;  // shown under it
};

struct ReportPage {
  const Comparison* comparison = nullptr;
  std::string plotFile;  // the chart beside the page
  int cropFrame = 0;
  int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0, zoom = 1;
  std::vector<ReportCrop> crops;
};

// The whole document. After loading, its script sets data-images on <body> to "ok N" when all
// N pictures decoded, else to "missing: " and the files that did not.
std::string reportHtml(const ReportPage& page);

}  // namespace nerktnr
