/*
 * Converts rows of samples between the byte layout of planar files and the layout of semi-planar
 * frames, merging or splitting chroma on the way. Going into a frame, a sample is shifted up to
 * the top bits; coming back it is rounded to the file's depth. The functions share no state, and
 * the caller answers for the row lengths.
 */
#include "sample_rows.h"

#include <cstring>

namespace nerktool {
namespace {

// Samples of files are little-endian; frame samples are in host order.
inline uint16_t loadLe16(const uint8_t* p) {
  // Copying through memcpy keeps the access valid when the file row starts at an odd address.
  uint16_t v;
  std::memcpy(&v, p, 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap16(v);
#endif
  return v;
}

inline void storeLe16(uint8_t* p, uint16_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap16(v);
#endif
  std::memcpy(p, &v, 2);
}

// fromMsbAligned in 16-bit lanes: (v + half) >> shift is (v >> shift) plus the bit below the
// kept ones, and only the largest values pass the top of the depth.
inline uint16_t msbToDepth(uint16_t v, int shift, uint16_t maxValue) {
  // Adding the half first could overflow 16 bits, so the rounding bit is added after the shift.
  // With shift 6, 0x7FE0 gives 511 + 1 = 512, and 0xFFFF gives 1024, held at 1023. The shift must
  // be at least 1.
  const auto rounded = static_cast<uint16_t>((v >> shift) + ((v >> (shift - 1)) & 1u));
  return rounded > maxValue ? maxValue : rounded;
}

}  // namespace

void fileRowToMsb(const uint8_t* src, uint16_t* dst, size_t n, int shift) {
  // With shift 6 the 10-bit value 1023 becomes 65472.
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(loadLe16(src + 2 * i) << shift);
}

void interleaveFileRowsToMsb(const uint8_t* u, const uint8_t* v, uint16_t* uv, size_t n,
                             int shift) {
  for (size_t i = 0; i < n; ++i) {
    uv[2 * i] = static_cast<uint16_t>(loadLe16(u + 2 * i) << shift);
    uv[2 * i + 1] = static_cast<uint16_t>(loadLe16(v + 2 * i) << shift);
  }
}

void interleaveRows8(const uint8_t* u, const uint8_t* v, uint8_t* uv, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uv[2 * i] = u[i];
    uv[2 * i + 1] = v[i];
  }
}

void msbRowToFile(const uint16_t* src, uint8_t* dst, size_t n, int bitDepth) {
  const int shift = 16 - bitDepth;
  // At 16 bits there is nothing to round, and msbToDepth() would shift by -1.
  if (shift == 0) {
    for (size_t i = 0; i < n; ++i) storeLe16(dst + 2 * i, src[i]);
    return;
  }
  const auto maxValue = static_cast<uint16_t>((1u << bitDepth) - 1);
  for (size_t i = 0; i < n; ++i) storeLe16(dst + 2 * i, msbToDepth(src[i], shift, maxValue));
}

void deinterleaveMsbToFileRows(const uint16_t* uv, uint8_t* u, uint8_t* v, size_t n, int bitDepth) {
  const int shift = 16 - bitDepth;
  // Handled apart for the same reason as in msbRowToFile().
  if (shift == 0) {
    for (size_t i = 0; i < n; ++i) {
      storeLe16(u + 2 * i, uv[2 * i]);
      storeLe16(v + 2 * i, uv[2 * i + 1]);
    }
    return;
  }
  const auto maxValue = static_cast<uint16_t>((1u << bitDepth) - 1);
  for (size_t i = 0; i < n; ++i) {
    storeLe16(u + 2 * i, msbToDepth(uv[2 * i], shift, maxValue));
    storeLe16(v + 2 * i, msbToDepth(uv[2 * i + 1], shift, maxValue));
  }
}

void deinterleaveRows8(const uint8_t* uv, uint8_t* u, uint8_t* v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    u[i] = uv[2 * i];
    v[i] = uv[2 * i + 1];
  }
}

uint16_t orOfFileSamples(const uint8_t* src, size_t n) {
  uint16_t seen = 0;
  // One pass without branches is enough to test a whole row: a single 1024 among 10-bit samples
  // leaves bit 10 set in the result. An empty row gives 0.
  for (size_t i = 0; i < n; ++i) seen = static_cast<uint16_t>(seen | loadLe16(src + 2 * i));
  return seen;
}

}  // namespace nerktool
