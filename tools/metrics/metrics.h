// Picture-quality measures: PSNR and SSIM on 8- to 16-bit sample planes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame.h"

namespace nerktool {

// 10 log10(maxValue^2 / MSE) over count samples; +infinity for identical planes, NaN for
// count 0 or maxValue < 1.
double psnr(const uint16_t* a, const uint16_t* b, size_t count, int maxValue);

// Mean SSIM over every 11x11 window (Gaussian weights, sigma 1.5) that lies inside the
// width x height plane, with the usual constants (0.01 L)^2 and (0.03 L)^2, L = maxValue.
// A plane smaller than a window in either direction is measured as one window over all of it.
// 1 for identical planes; NaN for an empty plane.
double ssim(const uint16_t* a, const uint16_t* b, int width, int height, int maxValue);

// Frame forms. The two frames must have the same size and depth, else the result is NaN.
// Chroma PSNR takes the U and V samples together.
double lumaPsnr(const PlanarFrame& a, const PlanarFrame& b);
double chromaPsnr(const PlanarFrame& a, const PlanarFrame& b);
double lumaSsim(const PlanarFrame& a, const PlanarFrame& b);
// Semi-planar frames: 8-bit (peak 255) or 16-bit (peak 65535) samples.
double lumaPsnr(const SemiPlanarFrame& a, const SemiPlanarFrame& b);
double chromaPsnr(const SemiPlanarFrame& a, const SemiPlanarFrame& b);
double lumaSsim(const SemiPlanarFrame& a, const SemiPlanarFrame& b);

}  // namespace nerktool
