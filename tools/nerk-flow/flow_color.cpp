// Direction-to-hue colour coding of a flow field.
#include "flow_color.h"

#include <algorithm>
#include <cmath>

namespace nerktool {

void flowColor(float u, float v, float maxMagnitude, uint8_t rgb[3]) {
  if (!std::isfinite(u) || !std::isfinite(v)) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    return;
  }
  const double pi = 3.14159265358979323846;
  const double mag = std::sqrt(static_cast<double>(u) * u + static_cast<double>(v) * v);
  // A maximum of 0 gives saturation 0, so a field at rest comes out white without a division by
  // zero.
  const double sat = maxMagnitude > 0 ? std::min(mag / maxMagnitude, 1.0) : 0.0;
  // Hue in [0, 6): right is red, down (positive v) yellow-green, left cyan, up violet.
  double hue = std::atan2(static_cast<double>(v), static_cast<double>(u)) / (2 * pi) * 6.0;
  // atan2 gives -3 to 3 here. Example: (0, -1) gives -1.5, moved to 4.5: sector 4, halfway, which
  // at full saturation is (128, 0, 255).
  if (hue < 0) hue += 6.0;
  // A tiny negative hue plus 6 can round to exactly 6.0; the remainder sends it to sector 0, red.
  const int sector = static_cast<int>(hue) % 6;
  const double f = hue - std::floor(hue);
  // Full-brightness HSV: one channel at 1, one at 1 - sat, one ramping between them.
  const double hi = 1.0, lo = 1.0 - sat, up = 1.0 - sat * (1.0 - f), down = 1.0 - sat * f;
  double r, g, b;
  switch (sector) {
    case 0:
      r = hi, g = up, b = lo;
      break;
    case 1:
      r = down, g = hi, b = lo;
      break;
    case 2:
      r = lo, g = hi, b = up;
      break;
    case 3:
      r = lo, g = down, b = hi;
      break;
    case 4:
      r = up, g = lo, b = hi;
      break;
    default:
      r = hi, g = lo, b = down;
      break;
  }
  rgb[0] = static_cast<uint8_t>(std::lround(r * 255.0));
  rgb[1] = static_cast<uint8_t>(std::lround(g * 255.0));
  rgb[2] = static_cast<uint8_t>(std::lround(b * 255.0));
}

std::vector<uint8_t> flowToRgb(const float* u, const float* v, int width, int height) {
  const size_t n = static_cast<size_t>(width) * height;
  // The largest magnitude must be known before the first pixel is coloured. Non-finite vectors are
  // skipped so that one of them cannot spoil the scale.
  float maxMag = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    if (std::isfinite(u[i]) && std::isfinite(v[i]))
      maxMag = std::max(maxMag, std::hypot(u[i], v[i]));
  }
  // hypot can overflow to infinity even when both components are finite.
  if (!std::isfinite(maxMag)) maxMag = 0.0f;
  std::vector<uint8_t> rgb(n * 3);
  for (size_t i = 0; i < n; ++i) flowColor(u[i], v[i], maxMag, &rgb[3 * i]);
  return rgb;
}

}  // namespace nerktool
