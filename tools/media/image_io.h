// Picture files for the tools: 8-bit grayscale PGM/PNG in, PNG out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nerktool {

struct Gray8 {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height, row by row
};

// Largest side readGray8 accepts by default: enough for any camera frame, small enough that
// width * height * 3 cannot overflow.
constexpr int kMaxPictureSide = 1 << 15;

// Reads a binary PGM (P5, maxval <= 255) or an 8-bit grayscale PNG whose sides are at most
// maxSide (and kMaxPictureSide). On failure returns false with a one-line reason in err. The
// header's size is checked before any pixel memory is taken, and that memory grows with the
// data read, so a short file claiming a huge picture costs little.
bool readGray8(const std::string& path, Gray8& out, std::string& err,
               int maxSide = kMaxPictureSide);

bool writePngGray8(const std::string& path, const Gray8& image, std::string& err);
// rgb holds width * height * 3 bytes.
bool writePngRgb8(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                  std::string& err);

}  // namespace nerktool
