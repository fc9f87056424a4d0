// Colour photographs read into the planes the quality harness renders from: JPEG (when the
// build has libjpeg) and 8- or 16-bit PNG of any colour type, as full-range Y'CbCr (BT.601
// weights) in [0, 1].
#pragma once

#include <string>
#include <vector>

namespace tunestudy {

struct Photo {
  std::string name;  // file name without the directory
  int width = 0;
  int height = 0;
  std::vector<float> y, cb, cr;  // width * height each, row by row
};

// Reads one photograph; false with "PATH: reason".
bool readPhoto(const std::string& path, Photo& photo, std::string& err);

// Every .jpg, .jpeg and .png file of dir, sorted by name; false when dir cannot be listed or
// holds none (the reason says how to get the photographs).
bool listPhotos(const std::string& dir, std::vector<std::string>& paths, std::string& err);

// True when this build reads JPEG files.
bool readsJpeg();

}  // namespace tunestudy
