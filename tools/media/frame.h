// Frame containers of the tools. Samples are held as 16-bit values whatever the depth, so
// that conversions, metrics and I/O share one code path for 8- to 16-bit video.
#pragma once

#include <cstdint>
#include <vector>

namespace nerktool {

// Planar 4:2:0 (Y, U, V planes), samples LSB-aligned at bitDepth bits (8 to 16). The chroma
// planes are (width + 1) / 2 by (height + 1) / 2, as YUV4MPEG2 stores them.
struct PlanarFrame {
  int width = 0;
  int height = 0;
  int bitDepth = 8;
  std::vector<uint16_t> y, u, v;

  int chromaWidth() const { return (width + 1) / 2; }
  int chromaHeight() const { return (height + 1) / 2; }
  int maxValue() const { return (1 << bitDepth) - 1; }
  // Sizes the planes for the given geometry (contents are zero).
  void allocate(int w, int h, int depth);
};

// Semi-planar 4:2:0 as the library takes it: a luma plane of width x height samples and a
// chroma plane of height / 2 rows, each row holding width / 2 interleaved U,V pairs. Samples
// are 8-bit (wide = false) or 16-bit with the value in the most significant bits (wide = true).
// Width and height are even.
struct SemiPlanarFrame {
  int width = 0;
  int height = 0;
  bool wide = false;
  std::vector<uint16_t> y;   // width * height
  std::vector<uint16_t> uv;  // width * (height / 2)

  int bytesPerSample() const { return wide ? 2 : 1; }
  void allocate(int w, int h, bool wideSamples);
};

// The rows of a semi-planar frame held elsewhere (the planes of a share buffer): the layout of
// SemiPlanarFrame with its samples in place (8-bit, or 16-bit in host order), rows pitch bytes
// apart. The memory belongs to whoever made the view.
struct SemiPlanarRows {
  uint8_t* y = nullptr;   // height rows
  uint8_t* uv = nullptr;  // height / 2 rows of width / 2 U,V pairs
  int pitch = 0;
  int width = 0;
  int height = 0;
  bool wide = false;
};

}  // namespace nerktool
