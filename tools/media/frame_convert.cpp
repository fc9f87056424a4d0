/*
 * Moves 4:2:0 frames between planar and semi-planar layouts, either as whole containers or as
 * packed file bytes against rows that have a pitch. The container conversions check geometry,
 * depth and plane sizes first and report through err. The row conversions check nothing, so their
 * caller must supply buffers and rows that fit. 8-bit samples are copied unchanged, while deeper
 * ones are shifted to the top of 16 bits on the way in and rounded back on the way out.
 */
#include "frame_convert.h"

#include <cstddef>
#include <cstring>

#include "sample_rows.h"

namespace nerktool {
namespace {

// The pitch counts bytes, so the offset is applied before any cast to uint16_t, and both factors
// are widened first so that a large plane does not overflow int.
uint8_t* rowAt(uint8_t* plane, int pitch, int r) {
  return plane + static_cast<size_t>(r) * static_cast<size_t>(pitch);
}

}  // namespace

bool planarToSemiPlanar(const PlanarFrame& in, bool wide, SemiPlanarFrame& out, std::string& err) {
  if (in.width < 2 || in.height < 2 || in.width % 2 != 0 || in.height % 2 != 0) {
    err = "a " + std::to_string(in.width) + "x" + std::to_string(in.height) +
          " frame cannot be semi-planar 4:2:0 (both sides must be even)";
    return false;
  }
  // 8-bit input may go into wide frames, but deeper input never goes into 8-bit ones, which would
  // lose bits.
  if (in.bitDepth < 8 || in.bitDepth > 16 || (!wide && in.bitDepth != 8)) {
    err = std::to_string(in.bitDepth) + "-bit samples cannot go into " +
          (wide ? "16-bit" : "8-bit") + " semi-planar frames";
    return false;
  }
  const size_t cw = static_cast<size_t>(in.chromaWidth());
  const size_t ch = static_cast<size_t>(in.chromaHeight());
  // The loops below index the planes by the computed sizes alone, so this check is what keeps them
  // within bounds.
  if (in.y.size() != static_cast<size_t>(in.width) * in.height || in.u.size() != cw * ch ||
      in.v.size() != cw * ch) {
    err = "planar frame planes do not match its size";
    return false;
  }
  out.allocate(in.width, in.height, wide);
  // 10-bit input gives a shift of 6, so 1023 becomes 65472; 16-bit input, like 8-bit output, is
  // not shifted.
  const int shift = wide ? 16 - in.bitDepth : 0;
  for (size_t i = 0; i < in.y.size(); ++i) out.y[i] = static_cast<uint16_t>(in.y[i] << shift);
  // With an even width, cw pairs fill a chroma row of exactly width samples, so the planes can be
  // walked as one run without looking at rows.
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
  // Even sides make the planes allocated below exactly luma / 4 samples each, so 2 * i + 1 stays
  // inside in.uv.
  if (in.width < 2 || in.height < 2 || in.width % 2 != 0 || in.height % 2 != 0 ||
      in.y.size() != luma || in.uv.size() != luma / 2) {
    err = "semi-planar frame planes do not match its size";
    return false;
  }
  out.allocate(in.width, in.height, bitDepth);
  if (!in.wide) {
    out.y = in.y;
    for (size_t i = 0; i < out.u.size(); ++i) {
      out.u[i] = in.uv[2 * i];
      out.v[i] = in.uv[2 * i + 1];
    }
    return true;
  }
  // Samples whose low bits are not zero are rounded, then capped: at 10 bits 65535 rounds to 1024
  // and is held at 1023.
  for (size_t i = 0; i < luma; ++i) out.y[i] = fromMsbAligned(in.y[i], bitDepth);
  for (size_t i = 0; i < out.u.size(); ++i) {
    out.u[i] = fromMsbAligned(in.uv[2 * i], bitDepth);
    out.v[i] = fromMsbAligned(in.uv[2 * i + 1], bitDepth);
  }
  return true;
}

// The sample size follows bitDepth and not rows.wide, so the two must agree or rows are filled
// with the wrong layout.
void y4mSamplesToRows(const uint8_t* samples, int bitDepth, const SemiPlanarRows& rows) {
  const size_t w = static_cast<size_t>(rows.width), cw = w / 2;
  const int ch = rows.height / 2;
  const size_t bps = bitDepth > 8 ? 2 : 1;
  // Offsets are in bytes: a 4x4 frame at 10 bits has 32 bytes of luma, U at 32, V at 40 and ends
  // at 48.
  const uint8_t* u = samples + w * static_cast<size_t>(rows.height) * bps;
  const uint8_t* v = u + cw * static_cast<size_t>(ch) * bps;
  if (bps == 1) {
    for (int r = 0; r < rows.height; ++r) {
      // The source advances by the packed width and the destination by the pitch, so padding at
      // the end of a row is left untouched.
      std::memcpy(rowAt(rows.y, rows.pitch, r), samples + r * w, w);
    }
    for (int r = 0; r < ch; ++r) {
      interleaveRows8(u + r * cw, v + r * cw, rowAt(rows.uv, rows.pitch, r), cw);
    }
    return;
  }
  const int shift = 16 - bitDepth;
  for (int r = 0; r < rows.height; ++r) {
    fileRowToMsb(samples + r * w * 2, reinterpret_cast<uint16_t*>(rowAt(rows.y, rows.pitch, r)), w,
                 shift);
  }
  for (int r = 0; r < ch; ++r) {
    interleaveFileRowsToMsb(u + r * cw * 2, v + r * cw * 2,
                            reinterpret_cast<uint16_t*>(rowAt(rows.uv, rows.pitch, r)), cw, shift);
  }
}

// Computes the same plane offsets as y4mSamplesToRows, so samples must have room for all three
// planes; row padding is not carried into the packed output.
void rowsToY4mSamples(const SemiPlanarRows& rows, int bitDepth, uint8_t* samples) {
  const size_t w = static_cast<size_t>(rows.width), cw = w / 2;
  const int ch = rows.height / 2;
  const size_t bps = bitDepth > 8 ? 2 : 1;
  uint8_t* u = samples + w * static_cast<size_t>(rows.height) * bps;
  uint8_t* v = u + cw * static_cast<size_t>(ch) * bps;
  if (bps == 1) {
    for (int r = 0; r < rows.height; ++r) {
      std::memcpy(samples + r * w, rowAt(rows.y, rows.pitch, r), w);
    }
    for (int r = 0; r < ch; ++r) {
      deinterleaveRows8(rowAt(rows.uv, rows.pitch, r), u + r * cw, v + r * cw, cw);
    }
    return;
  }
  for (int r = 0; r < rows.height; ++r) {
    msbRowToFile(reinterpret_cast<const uint16_t*>(rowAt(rows.y, rows.pitch, r)),
                 samples + r * w * 2, w, bitDepth);
  }
  for (int r = 0; r < ch; ++r) {
    deinterleaveMsbToFileRows(reinterpret_cast<const uint16_t*>(rowAt(rows.uv, rows.pitch, r)),
                              u + r * cw * 2, v + r * cw * 2, cw, bitDepth);
  }
}

void rawSamplesToRows(const uint8_t* samples, const SemiPlanarRows& rows) {
  const size_t bytes = static_cast<size_t>(rows.width) * (rows.wide ? 2 : 1);
  // Both planes have rows of the same byte length, since width / 2 pairs are width samples, so one
  // loop serves both. With height 4 there are 6 rows, and rows 4 and 5 are chroma rows 0 and 1.
  const int total = rows.height + rows.height / 2;
  for (int r = 0; r < total; ++r) {
    uint8_t* row = r < rows.height ? rowAt(rows.y, rows.pitch, r)
                                   : rowAt(rows.uv, rows.pitch, r - rows.height);
    const uint8_t* src = samples + static_cast<size_t>(r) * bytes;
    if (rows.wide) {
      // The stored samples already have their final alignment, hence the shift of 0.
      fileRowToMsb(src, reinterpret_cast<uint16_t*>(row), static_cast<size_t>(rows.width), 0);
    } else {
      std::memcpy(row, src, bytes);
    }
  }
}

void rowsToRawSamples(const SemiPlanarRows& rows, uint8_t* samples) {
  const size_t bytes = static_cast<size_t>(rows.width) * (rows.wide ? 2 : 1);
  const int total = rows.height + rows.height / 2;
  for (int r = 0; r < total; ++r) {
    const uint8_t* row = r < rows.height ? rowAt(rows.y, rows.pitch, r)
                                         : rowAt(rows.uv, rows.pitch, r - rows.height);
    uint8_t* dst = samples + static_cast<size_t>(r) * bytes;
    if (rows.wide) {
      // Depth 16 keeps the whole sample, the counterpart of the shift of 0 in rawSamplesToRows.
      msbRowToFile(reinterpret_cast<const uint16_t*>(row), dst, static_cast<size_t>(rows.width),
                   16);
    } else {
      std::memcpy(dst, row, bytes);
    }
  }
}

}  // namespace nerktool
