// The sample row routines against the scalar sample conversions of frame_convert.h, and the
// frame conversions built on them against the tools' frame containers.
#include "sample_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "frame_convert.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kPad = 16;  // guard bytes on each side of every destination row

// A destination row of n elements of T between guard bytes.
template <typename T>
struct GuardedRow {
  // The vector starts out filled with the guard value, so a routine that writes before or behind
  // its n elements changes a byte that guardsIntact looks at.
  explicit GuardedRow(size_t n) : bytes(n * sizeof(T) + 2 * kPad, kGuard), count(n) {}
  T* data() { return reinterpret_cast<T*>(bytes.data() + kPad); }
  T at(size_t i) const {
    // Copying the bytes out reads an element without relying on the alignment or the type of the
    // storage.
    T v;
    std::memcpy(&v, bytes.data() + kPad + i * sizeof(T), sizeof(T));
    return v;
  }
  bool guardsIntact() const {
    for (size_t i = 0; i < kPad; ++i) {
      // One index checks both sides: i counts up from the front while size - 1 - i counts down
      // from the back.
      if (bytes[i] != kGuard || bytes[bytes.size() - 1 - i] != kGuard) return false;
    }
    return true;
  }
  std::vector<uint8_t> bytes;
  size_t count;
};

uint16_t le16(const std::vector<uint8_t>& b, size_t i) {
  return static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
}

// n 16-bit values in one of the fills the routines must all get right.
std::vector<uint16_t> values(size_t n, int fill, uint16_t maxValue, std::mt19937& rng) {
  std::vector<uint16_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (fill) {
      case 0:
        // The sum is computed in 32 bits, so a maximum of 65535 gives a modulus of 65536 and not
        // 0.
        v[i] = static_cast<uint16_t>(rng() % (maxValue + 1u));
        break;
      case 1:
        v[i] = 0;
        break;
      case 2:
        v[i] = maxValue;
        break;
      default:
        // Neighbours at opposite extremes reveal bits that spill from one sample into the next
        // when several are processed together.
        v[i] = i % 2 ? maxValue : 0;
        break;
    }
  }
  return v;
}

// Builds the bytes by shifting, so the test input is low byte first whatever the byte order of the
// machine.
std::vector<uint8_t> asLe(const std::vector<uint16_t>& v) {
  std::vector<uint8_t> b(2 * v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    b[2 * i] = static_cast<uint8_t>(v[i]);
    b[2 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
  }
  return b;
}

// The widths lie just below, at and just above 8, 16, 32 and 64, where a routine working on blocks
// changes over to its leftover samples; 1 and 2 have no full block of these sizes, and 1921 is a
// long row with one sample left over.
const size_t kWidths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1921};

TEST(SampleRows, FileRowsToFrameRowsMatchTheScalarConversion) {
  std::mt19937 rng(7);
  for (int depth : {10, 12, 16}) {
    const auto maxValue = static_cast<uint16_t>((1u << depth) - 1);
    for (size_t n : kWidths) {
      for (int fill = 0; fill < 4; ++fill) {
        SCOPED_TRACE(testing::Message() << depth << "-bit, " << n << " samples, fill " << fill);
        // V is random in every round while U follows the fill, so swapped chroma is noticed even
        // when U is constant.
        const auto y = values(n, fill, maxValue, rng), u = values(n, fill, maxValue, rng),
                   v = values(n, 0, maxValue, rng);
        GuardedRow<uint16_t> luma(n), pairs(2 * n);
        // The last argument is the shift from file depth to the top of the word: 6 for 10-bit, 4
        // for 12-bit and 0 for 16-bit samples.
        nerktool::fileRowToMsb(asLe(y).data(), luma.data(), n, 16 - depth);
        nerktool::interleaveFileRowsToMsb(asLe(u).data(), asLe(v).data(), pairs.data(), n,
                                          16 - depth);
        ASSERT_TRUE(luma.guardsIntact());
        ASSERT_TRUE(pairs.guardsIntact());
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(luma.at(i), nerktool::toMsbAligned(y[i], depth)) << i;
          ASSERT_EQ(pairs.at(2 * i), nerktool::toMsbAligned(u[i], depth)) << i;
          ASSERT_EQ(pairs.at(2 * i + 1), nerktool::toMsbAligned(v[i], depth)) << i;
        }
        std::vector<uint16_t> withHigh = y;
        // At 10 and 12 bits no other sample has bit 15 set, so the result shows it only if the
        // routine really reached the middle sample.
        withHigh[n / 2] = static_cast<uint16_t>(withHigh[n / 2] | 0x8000u);
        EXPECT_EQ(nerktool::orOfFileSamples(asLe(withHigh).data(), n) >> 15, 1);
      }
    }
  }
}

TEST(SampleRows, FrameRowsToFileRowsRoundAsTheScalarConversionForEveryValue) {
  // Every possible 16-bit value goes through once for each depth, so no rounding boundary is left
  // to chance.
  std::vector<uint16_t> all(65536);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i);
  for (int depth = 8; depth <= 16; ++depth) {
    SCOPED_TRACE(testing::Message() << depth << "-bit");
    // Two bytes per sample at every depth: this routine writes 16-bit file samples even when the
    // depth is 8.
    GuardedRow<uint8_t> out(2 * all.size());
    nerktool::msbRowToFile(all.data(), out.data(), all.size(), depth);
    ASSERT_TRUE(out.guardsIntact());
    const std::vector<uint8_t> bytes(out.data(), out.data() + 2 * all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      ASSERT_EQ(le16(bytes, i), nerktool::fromMsbAligned(all[i], depth)) << i;
    }
  }
  std::mt19937 rng(11);
  for (int depth : {10, 12, 16}) {
    for (size_t n : kWidths) {
      for (int fill = 0; fill < 4; ++fill) {
        SCOPED_TRACE(testing::Message() << depth << "-bit, " << n << " pairs, fill " << fill);
        // The input uses the full 16 bits and not only values aligned to the depth, so the low
        // bits have to be rounded. The fill of 65535 tests the top end: at 10 bits, (65535 + 32)
        // >> 6 would be 1024, one more than the largest code.
        const auto uv = values(2 * n, fill, 0xFFFF, rng);
        GuardedRow<uint8_t> u(2 * n), v(2 * n);
        nerktool::deinterleaveMsbToFileRows(uv.data(), u.data(), v.data(), n, depth);
        ASSERT_TRUE(u.guardsIntact());
        ASSERT_TRUE(v.guardsIntact());
        const std::vector<uint8_t> ub(u.data(), u.data() + 2 * n), vb(v.data(), v.data() + 2 * n);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(le16(ub, i), nerktool::fromMsbAligned(uv[2 * i], depth)) << i;
          ASSERT_EQ(le16(vb, i), nerktool::fromMsbAligned(uv[2 * i + 1], depth)) << i;
        }
      }
    }
  }
}

TEST(SampleRows, EightBitChromaIsInterleavedAndSplitInPlaceOfItsRows) {
  std::mt19937 rng(3);
  for (size_t n : kWidths) {
    SCOPED_TRACE(testing::Message() << n << " pairs");
    std::vector<uint8_t> u(n), v(n);
    for (size_t i = 0; i < n; ++i) {
      u[i] = static_cast<uint8_t>(rng());
      v[i] = static_cast<uint8_t>(rng());
    }
    GuardedRow<uint8_t> uv(2 * n), u2(n), v2(n);
    nerktool::interleaveRows8(u.data(), v.data(), uv.data(), n);
    // The split reads the output of the interleave. The loop below therefore also checks the
    // interleaved row against the sources, since two matching mistakes would cancel out in the
    // round trip.
    nerktool::deinterleaveRows8(uv.data(), u2.data(), v2.data(), n);
    ASSERT_TRUE(uv.guardsIntact() && u2.guardsIntact() && v2.guardsIntact());
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(uv.at(2 * i), u[i]);
      ASSERT_EQ(uv.at(2 * i + 1), v[i]);
      ASSERT_EQ(u2.at(i), u[i]);
      ASSERT_EQ(v2.at(i), v[i]);
    }
  }
}

// Planes of a share buffer: rows of pitch bytes whose padding must stay as it was.
struct PaddedPlanes {
  // The chroma plane follows the luma directly, with half as many rows of the same byte width,
  // because U and V share a row. A 34-wide 16-bit frame with 6 bytes of padding has a pitch of 74.
  // The pitch is declared before the bytes because their size is computed from it.
  PaddedPlanes(int w, int h, bool wide, int padBytes)
      : pitch(w * (wide ? 2 : 1) + padBytes),
        bytes(static_cast<size_t>(pitch) * (h + h / 2), kGuard) {
    // These pointers lead into this object's own vector. A copied object would still point at the
    // planes of the one it was copied from, so pass it by reference.
    rows.y = bytes.data();
    rows.uv = bytes.data() + static_cast<size_t>(pitch) * h;
    rows.pitch = pitch;
    rows.width = w;
    rows.height = h;
    rows.wide = wide;
  }
  // The sample at x of row r of the luma (r < height) or the chroma plane after it.
  uint16_t sample(int r, int x) const {
    const uint8_t* row = bytes.data() + static_cast<size_t>(r) * pitch;
    if (!rows.wide) return row[x];
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    return v;
  }
  bool paddingIntact() const {
    // Padding is counted in bytes and not in samples, so a routine that takes the pitch for the
    // row length is caught in either sample size.
    const int used = rows.width * (rows.wide ? 2 : 1);
    for (int r = 0; r < rows.height + rows.height / 2; ++r) {
      for (int b = used; b < pitch; ++b) {
        if (bytes[static_cast<size_t>(r) * pitch + b] != kGuard) return false;
      }
    }
    return true;
  }
  int pitch;
  std::vector<uint8_t> bytes;
  nerktool::SemiPlanarRows rows;
};

// The planes of a planar frame as a y4m file stores them.
std::vector<uint8_t> y4mBytes(const nerktool::PlanarFrame& f) {
  std::vector<uint8_t> out;
  for (const auto* plane : {&f.y, &f.u, &f.v}) {
    for (uint16_t s : *plane) {
      out.push_back(static_cast<uint8_t>(s));
      // Above 8 bits a sample takes two bytes, low byte first; at 8 bits it takes one.
      if (f.bitDepth > 8) out.push_back(static_cast<uint8_t>(s >> 8));
    }
  }
  return out;
}

TEST(FrameRows, Y4mSamplesGoToPaddedRowsAndBackAsThroughTheFrameContainers) {
  std::mt19937 rng(5);
  std::string err;
  for (int depth : {8, 10, 12, 16}) {
    // All sizes are even, as half-size chroma requires, but widths of 34 and 66 give odd runs of
    // 17 and 33 chroma pairs.
    for (auto [w, h] : {std::pair{2, 2}, std::pair{34, 6}, std::pair{66, 10}}) {
      SCOPED_TRACE(testing::Message() << depth << "-bit " << w << "x" << h);
      const bool wide = depth > 8;
      nerktool::PlanarFrame planar;
      planar.allocate(w, h, depth);
      for (auto* plane : {&planar.y, &planar.u, &planar.v}) {
        for (auto& s : *plane) s = static_cast<uint16_t>(rng() % (planar.maxValue() + 1u));
      }
      nerktool::SemiPlanarFrame expected;
      // The container conversion provides the expected values, so this test shows that both paths
      // agree; it does not prove the conversion itself.
      ASSERT_TRUE(nerktool::planarToSemiPlanar(planar, wide, expected, err)) << err;
      PaddedPlanes planes(w, h, wide, 6);
      nerktool::y4mSamplesToRows(y4mBytes(planar).data(), depth, planes.rows);
      ASSERT_TRUE(planes.paddingIntact());
      for (int r = 0; r < h + h / 2; ++r) {
        for (int x = 0; x < w; ++x) {
          // Rows from h on belong to chroma. Such a row also has w samples, w / 2 pairs, so the
          // same x range serves both planes.
          const uint16_t want = r < h ? expected.y[static_cast<size_t>(r) * w + x]
                                      : expected.uv[static_cast<size_t>(r - h) * w + x];
          ASSERT_EQ(planes.sample(r, x), want) << "row " << r << " x " << x;
        }
      }
      // Out again from rows holding any 16-bit value, rounded as semiPlanarToPlanar rounds.
      nerktool::SemiPlanarFrame result;
      result.allocate(w, h, wide);
      for (auto* plane : {&result.y, &result.uv}) {
        // Wide samples take any 16-bit value, low bits included, so the way back has to round;
        // narrow ones stay within a byte.
        for (auto& s : *plane) s = static_cast<uint16_t>(wide ? rng() : rng() & 0xFF);
      }
      PaddedPlanes resultPlanes(w, h, wide, 6);
      for (int r = 0; r < h + h / 2; ++r) {
        for (int x = 0; x < w; ++x) {
          const uint16_t s = r < h ? result.y[static_cast<size_t>(r) * w + x]
                                   : result.uv[static_cast<size_t>(r - h) * w + x];
          // Rows are placed by pitch, so the padding between them keeps its guard value and would
          // show up in the output if it were copied along.
          uint8_t* at = resultPlanes.bytes.data() + static_cast<size_t>(r) * resultPlanes.pitch;
          if (wide) {
            std::memcpy(at + 2 * x, &s, 2);
          } else {
            at[x] = static_cast<uint8_t>(s);
          }
        }
      }
      nerktool::PlanarFrame back;
      ASSERT_TRUE(nerktool::semiPlanarToPlanar(result, depth, back, err)) << err;
      const std::vector<uint8_t> want = y4mBytes(back);
      // The file side has no padding between rows, so guard bytes behind the last sample are
      // enough to notice a write past the end.
      std::vector<uint8_t> got(want.size() + kPad, kGuard);
      nerktool::rowsToY4mSamples(resultPlanes.rows, depth, got.data());
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + want.size()), want);
      EXPECT_EQ(std::vector<uint8_t>(got.begin() + want.size(), got.end()),
                std::vector<uint8_t>(kPad, kGuard));
    }
  }
}

TEST(FrameRows, RawSamplesKeepTheirBytesThroughPaddedRows) {
  std::mt19937 rng(9);
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "p010" : "nv12");
    const int w = 18, h = 6;
    // The 18x6 frame has 162 samples: 108 luma and 54 chroma, which is 162 or 324 bytes.
    std::vector<uint8_t> stored(static_cast<size_t>(w) * h * 3 / 2 * (wide ? 2 : 1));
    for (auto& b : stored) b = static_cast<uint8_t>(rng());
    PaddedPlanes planes(w, h, wide, 10);
    nerktool::rawSamplesToRows(stored.data(), planes.rows);
    ASSERT_TRUE(planes.paddingIntact());
    // Sample 3 of the second chroma row, read as the file stores it.
    const size_t at = (static_cast<size_t>(h + 1) * w + 3) * (wide ? 2 : 1);
    // The sample has the index 7 * 18 + 3 = 129. It begins at byte 129 in NV12 and at byte 258 in
    // P010, and le16 wants the sample index back, hence the division by 2.
    EXPECT_EQ(planes.sample(h + 1, 3), wide ? le16(stored, at / 2) : stored[at]);
    std::vector<uint8_t> back(stored.size());
    nerktool::rowsToRawSamples(planes.rows, back.data());
    // The bytes are random, so for P010 the six low bits are usually not zero. They must survive
    // too: raw samples are copied as they are and not rounded to 10 bits.
    EXPECT_EQ(back, stored);
  }
}

}  // namespace
