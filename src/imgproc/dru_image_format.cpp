// Format table of the image descriptor.
#include "dru_image_format.h"

// Maps a format code to its element size, size factor, check class and buffer layout in one
// stateless switch. Codes that agree in all five fields share a row. Check class and layout are
// independent: 12289 has a single-plane layout, yet its check class is kDimensionsOnly.
druFormatInfo druGetFormatInfo(uint32_t format) {
  using C = druCheckClass;
  using L = druLayout;
  switch (format) {
    case 9:
      return {1, 1.0f, C::kSinglePlane, L::kSinglePlane, true};
    case 22:
    case 24:
    case 41:
    case 44:
      return {2, 1.0f, C::kSinglePlane, L::kSinglePlane, true};
    case 12289:
      return {2, 1.0f, C::kDimensionsOnly, L::kSinglePlane, true};
    case 21:
    case 23:
    case 25:
    case 4:
    case 6:
    case 7:
    case 43:
      return {4, 1.0f, C::kSinglePlane, L::kSinglePlane, true};
    case 1:
    case 2:
    case 33:
      return {3, 1.0f, C::kSinglePlane, L::kSinglePlane, true};
    case 26:
    case 36:
    case 42:
    case 47:
    case 52:
    case 53:
      return {8, 1.0f, C::kSinglePlane, L::kSinglePlane, true};
    case 16387:
      return {8, 1.0f, C::kSinglePlane, L::kNone, true};
    case 54:
    case 55:
      return {6, 1.0f, C::kDimensionsOnly, L::kSinglePlane, true};
    case 38:
    case 45:
      return {12, 1.0f, C::kSinglePlane, L::kSinglePlane, true};
    case 39:
      return {16, 1.0f, C::kSinglePlane, L::kSinglePlane, true};
    case 8:
    case 20:
      // Factor 1.5 is one full plane plus two quarter-size ones: 640 x 480 gives 307200 x 1.5 =
      // 460800 bytes.
      return {1, 1.5f, C::kThreePlane420, L::kThreePlane420, true};
    case 17:
    case 18:
      return {1, 1.5f, C::kTwoPlane420, L::kTwoPlane420, true};
    case 10:
    case 11:
    case 8193:
    case 8194:
      return {2, 1.5f, C::kTwoPlane420, L::kTwoPlane420, true};
    case 40:
      return {4, 1.5f, C::kTwoPlane420, L::kTwoPlane420, true};
    case 19:
    case 34:
    case 35:
      return {1, 3.0f, C::kThreeFull, L::kThreeFull, true};
    case 46:
      return {2, 3.0f, C::kDimensionsOnly, L::kThreeFull, true};
    case 37:
      return {4, 3.0f, C::kDimensionsOnly, L::kNone, true};
    // The false flag is what marks these values as defaults; a layout of kNone does not, since the
    // known codes 16387 and 37 have it too.
    default:
      return {1, 1.0f, C::kDimensionsOnly, L::kNone, false};
  }
}
