// Per-level preparation of the pyramid: Sobel gradients of I0 and the replicated border of the
// padded I1.
#pragma once

#include <cstdint>

#include "dru_image.h"

namespace dis {

// Unscaled 3x3 Sobel gradients (range +-1020) of an 8-bit plane into two 16-bit planes of the
// same size. Outside the plane the neighbour is mirrored without repeating the edge (index -1
// reads 1, index w reads w - 2); a side of 1 reads the edge pixel itself. Reads and writes only
// the width x height rectangles.
void sobelGradients(const druImage& src, const druImage& gx, const druImage& gy);

// Fills the border of a padded 8-bit plane by edge replication. `full` is the whole buffer seen
// from its top-left corner, the interior starts `border` pixels in on every side and is
// width x height: the rows above and below repeat the first and last interior rows (interior
// columns only), then every row's left and right borders repeat its first and last interior
// pixel, so the corners take the corner pixels.
void fillReplicatedBorder(const druImage& full, int32_t border, int32_t width, int32_t height);

}  // namespace dis
