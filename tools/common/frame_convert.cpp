/*
 * Converts 4:2:0 frames between separate U and V planes and one plane of alternating U and V
 * samples. Both directions check depth, size and plane lengths before they allocate the output, so
 * a refusal leaves out untouched and puts the reason in err. Wide frames keep each sample in the
 * top bits of 16, and the two functions shift in opposite directions to match.
 */
#include "frame_convert.h"

#include <cstddef>

namespace nerktool {

bool planarToSemiPlanar(const PlanarFrame& in, bool wide, SemiPlanarFrame& out, std::string& err) {
  if (in.width < 2 || in.height < 2 || in.width % 2 != 0 || in.height % 2 != 0) {
    err = "a " + std::to_string(in.width) + "x" + std::to_string(in.height) +
          " frame cannot be semi-planar 4:2:0 (both sides must be even)";
    return false;
  }
  // A wide frame takes 8 to 16 bits, a narrow one exactly 8.
  if (in.bitDepth < 8 || in.bitDepth > 16 || (!wide && in.bitDepth != 8)) {
    err = std::to_string(in.bitDepth) + "-bit samples cannot go into " +
          (wide ? "16-bit" : "8-bit") + " semi-planar frames";
    return false;
  }
  const size_t cw = static_cast<size_t>(in.chromaWidth());
  const size_t ch = static_cast<size_t>(in.chromaHeight());
  // The loops below index by these counts, so a short plane would be read past its end.
  if (in.y.size() != static_cast<size_t>(in.width) * in.height || in.u.size() != cw * ch ||
      in.v.size() != cw * ch) {
    err = "planar frame planes do not match its size";
    return false;
  }
  out.allocate(in.width, in.height, wide);
  // At 10 bits the shift is 6, so 1023 becomes 65472; at 16 bits it is 0.
  const int shift = wide ? 16 - in.bitDepth : 0;
  for (size_t i = 0; i < in.y.size(); ++i) out.y[i] = static_cast<uint16_t>(in.y[i] << shift);
  for (size_t i = 0; i < cw * ch; ++i) {
    out.uv[2 * i] = static_cast<uint16_t>(in.u[i] << shift);
    out.uv[2 * i + 1] = static_cast<uint16_t>(in.v[i] << shift);
  }
  return true;
}

bool semiPlanarToPlanar(const SemiPlanarFrame& in, int bitDepth, PlanarFrame& out,
                        std::string& err) {
  if (bitDepth < 8 || bitDepth > 16 || (!in.wide && bitDepth != 8)) {
    err = std::string(in.wide ? "16-bit" : "8-bit") + " semi-planar samples cannot become " +
          std::to_string(bitDepth) + "-bit ones";
    return false;
  }
  const size_t luma = static_cast<size_t>(in.width) * static_cast<size_t>(in.height);
  // Each 2x2 block has four luma samples and one U,V pair, hence half as many chroma values: a 4x4
  // frame needs 16 and 8.
  if (in.width < 2 || in.height < 2 || in.width % 2 != 0 || in.height % 2 != 0 ||
      in.y.size() != luma || in.uv.size() != luma / 2) {
    err = "semi-planar frame planes do not match its size";
    return false;
  }
  out.allocate(in.width, in.height, bitDepth);
  // The depth check has left only 8 bits here, so samples are copied without a shift.
  if (!in.wide) {
    out.y = in.y;
    for (size_t i = 0; i < out.u.size(); ++i) {
      out.u[i] = in.uv[2 * i];
      out.v[i] = in.uv[2 * i + 1];
    }
    return true;
  }
  for (size_t i = 0; i < luma; ++i) out.y[i] = fromMsbAligned(in.y[i], bitDepth);
  for (size_t i = 0; i < out.u.size(); ++i) {
    out.u[i] = fromMsbAligned(in.uv[2 * i], bitDepth);
    out.v[i] = fromMsbAligned(in.uv[2 * i + 1], bitDepth);
  }
  return true;
}

}  // namespace nerktool
