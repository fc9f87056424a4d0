/*
 * Sizes the sample planes of both frame containers and zeroes them, so a repeated call on one
 * frame discards its old samples.
 */
#include "frame.h"

#include <cstddef>

namespace nerktool {

void PlanarFrame::allocate(int w, int h, int depth) {
  width = w;
  height = h;
  bitDepth = depth;
  const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
  // The chroma getters read the members set above, so those come first: 5x3 gives 3x2 chroma.
  const size_t chroma = static_cast<size_t>(chromaWidth()) * static_cast<size_t>(chromaHeight());
  y.assign(luma, 0);
  u.assign(chroma, 0);
  v.assign(chroma, 0);
}

void SemiPlanarFrame::allocate(int w, int h, bool wideSamples) {
  width = w;
  height = h;
  wide = wideSamples;
  y.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  uv.assign(static_cast<size_t>(w) * static_cast<size_t>(h / 2), 0);
}

}  // namespace nerktool
