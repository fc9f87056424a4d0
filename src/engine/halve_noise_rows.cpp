// Plain C++ of the fused halving and noise block sums, written for the auto-vectoriser: the
// columns inside whole blocks run one loop over 32-bit lanes, the rest of the row the plain
// halving.
#include "halve_noise_rows.h"

#include <cstddef>

namespace halve_noise {
namespace {

// One halved sample covers 2 x 2 source samples, so a block spans 8 halved columns and 8 halved
// rows.
constexpr int32_t kPairsPerBlock = kBlock / 2;

inline ptrdiff_t rowOffset(int32_t row, int32_t step) {
  return static_cast<ptrdiff_t>(row) * static_cast<ptrdiff_t>(step);
}

// The sample on the noise scale, and the halving's value from it.
inline int32_t noiseValue(uint8_t v) { return v; }
// Shifting by 4 here and by 4 again in halveValue equals one shift by 8, so the halving still
// averages the upper bytes while the noise sums keep 12 bits.
inline int32_t noiseValue(uint16_t v) { return v >> 4; }
inline int32_t halveValue(uint8_t, int32_t n) { return n; }
inline int32_t halveValue(uint16_t, int32_t n) { return n >> 4; }

template <typename T>
void halveNoiseRows(const T* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                    int32_t rows, const NoiseBlocks& nb, int32_t begin, int32_t end) {
  if (src == nullptr || dst == nullptr || width < 1 || rows < 1) return;
  const int32_t pairs = width / 2;
  const int32_t halvedRows = (rows + 1) / 2;
  begin = begin < 0 ? 0 : begin;
  end = end < halvedRows ? end : halvedRows;
  // The block rows wholly inside the range: [firstBlock, endBlock).
  const int32_t firstBlock = (begin + kPairsPerBlock - 1) / kPairsPerBlock;
  // The start rounds up and the end rounds down, so a block row cut by the range gets no sums:
  // begin = 4 and end = 24 give block rows 1 and 2. The limit rows / kBlock leaves out an
  // incomplete block row at the bottom.
  const int32_t endBlock =
      end / kPairsPerBlock < rows / kBlock ? end / kPairsPerBlock : rows / kBlock;
  const int32_t bx = width / kBlock;
  // The sums need all three buffers; without them the rows are still halved.
  const bool sums = nb.energy != nullptr && nb.level != nullptr && nb.scratch != nullptr;
  const int32_t blockPairs = sums ? bx * kPairsPerBlock : 0;
  int32_t* __restrict energyRow = nb.scratch;
  // The scratch holds the column energies in its first `pairs` entries and the column levels in
  // the next.
  int32_t* __restrict levelRow = sums ? nb.scratch + pairs : nullptr;
  // Its value is not used; its type selects the halveValue overload.
  const T tag{};
  for (int32_t y = begin; y < end; ++y) {
    const int32_t r1 = (2 * y + 1 < rows) ? 2 * y + 1 : rows - 1;
    const T* __restrict a = src + rowOffset(2 * y, srcStep);
    const T* __restrict b = src + rowOffset(r1, srcStep);
    uint8_t* __restrict out = dst + rowOffset(y, dstStep);
    const int32_t blockRow = y / kPairsPerBlock;
    const int32_t fused = blockRow >= firstBlock && blockRow < endBlock ? blockPairs : 0;
    // The column sums build up over the eight halved rows of a block row, so they are cleared at
    // its first row. Calls running at once must therefore not share a scratch.
    if (fused > 0 && y % kPairsPerBlock == 0) {
      for (int32_t x = 0; x < fused; ++x) energyRow[x] = levelRow[x] = 0;
    }
    for (int32_t x = 0; x < fused; ++x) {
      const int32_t a0 = noiseValue(a[2 * x]), a1 = noiseValue(a[2 * x + 1]);
      const int32_t b0 = noiseValue(b[2 * x]), b1 = noiseValue(b[2 * x + 1]);
      const int32_t h = a0 - a1 - b0 + b1;
      // On the 12-bit scale |h| is at most 2 * 4095 = 8190, so eight rows add up to at most 8 *
      // 8190 * 8190 = 536608800, which fits int32_t.
      energyRow[x] += h * h;
      levelRow[x] += a0 + a1 + b0 + b1;
      const int32_t s =
          halveValue(tag, a0) + halveValue(tag, a1) + halveValue(tag, b0) + halveValue(tag, b1);
      out[x] = static_cast<uint8_t>((s + 2) >> 2);
    }
    // Finishes the columns right of the last whole block, or the full row when fused is 0.
    for (int32_t x = fused; x < pairs; ++x) {
      const int32_t s =
          halveValue(tag, noiseValue(a[2 * x])) + halveValue(tag, noiseValue(a[2 * x + 1])) +
          halveValue(tag, noiseValue(b[2 * x])) + halveValue(tag, noiseValue(b[2 * x + 1]));
      out[x] = static_cast<uint8_t>((s + 2) >> 2);
    }
    if (width & 1) {
      // The last sample of the row stands in for its missing right neighbour.
      const int32_t s = 2 * (halveValue(tag, noiseValue(a[width - 1])) +
                             halveValue(tag, noiseValue(b[width - 1])));
      out[pairs] = static_cast<uint8_t>((s + 2) >> 2);
    }
    // The eighth row completes the block row, and only then are its tables written.
    if (fused > 0 && y % kPairsPerBlock == kPairsPerBlock - 1) {
      uint64_t* energy = nb.energy + rowOffset(y / kPairsPerBlock, bx);
      uint32_t* level = nb.level + rowOffset(y / kPairsPerBlock, bx);
      for (int32_t i = 0; i < bx; ++i) {
        uint64_t e = 0;
        uint32_t l = 0;
        for (int32_t k = 0; k < kPairsPerBlock; ++k) {
          // Eight columns together can reach 4292870400, beyond int32_t, hence the unsigned cast
          // and the wider total.
          e += static_cast<uint32_t>(energyRow[i * kPairsPerBlock + k]);
          l += static_cast<uint32_t>(levelRow[i * kPairsPerBlock + k]);
        }
        energy[i] = e;
        level[i] = l;
      }
    }
  }
}

}  // namespace

void halveNoiseRowsU8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                      int32_t width, int32_t rows, const NoiseBlocks& blocks, int32_t begin,
                      int32_t end) {
  halveNoiseRows(src, srcStep, dst, dstStep, width, rows, blocks, begin, end);
}

void halveNoiseRowsU16(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       int32_t width, int32_t rows, const NoiseBlocks& blocks, int32_t begin,
                       int32_t end) {
  halveNoiseRows(src, srcStep, dst, dstStep, width, rows, blocks, begin, end);
}

}  // namespace halve_noise
