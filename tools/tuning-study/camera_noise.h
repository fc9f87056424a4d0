// Camera-like noise on clean frames: shot noise (variance growing with the signal) plus read
// noise, Gaussian, set by its standard deviation at mid grey; and the stream frames the
// library takes: 8-bit samples, or 10-bit content in the top bits of 16-bit samples.
#pragma once

#include <cstdint>

#include "camera_render.h"
#include "frame.h"

namespace tunestudy {

struct CameraNoise {
  // Variance on samples normalised to full scale: a * s + b.
  double a = 0, b = 0;

  // Noise of standard deviation sigma8 (8-bit scale) at mid grey, of which readShare of the
  // variance is read noise there.
  static CameraNoise atMidGrey(double sigma8, double readShare = 0.25);
  double sigma(double s) const;  // normalised standard deviation at normalised level s
};

// Bits of content in a stream of the given sample depth (8 or 16).
int contentBits(int depth);

// The clean frame quantised to the stream (clean) and with the noise of frame `index` added
// before the quantisation (noisy). The chroma gets the same model at half the deviation. The
// same seed and index always give the same noise.
void makeStreamFrames(const CleanFrame& frame, const CameraNoise& noise, int depth, uint64_t seed,
                      int index, int threads, nerktool::SemiPlanarFrame& clean,
                      nerktool::SemiPlanarFrame& noisy);

// A standard normal deviate that depends only on its key (counter-based, so bands of a frame
// can be drawn in parallel and in any order).
double normalFromKey(uint64_t key);

}  // namespace tunestudy
