// Refinement row routines (data term, smoothness weights, smoothness links, relaxation step)
// against their references, with and without a mask: bit-exact outputs, nothing written past n.
#include <string>
#include <vector>

#include "checker.h"
#include "dis_refinement_rows.h"

namespace {

using simdcheck::GuardedPlane;

// n floats in [lo, hi] in a guarded row.
GuardedPlane<float> randomRow(int n, float lo, float hi, std::mt19937& rng) {
  // The 3 elements of slack keep the guard byte, so the row can also serve as an output whose far
  // side is checked.
  GuardedPlane<float> p(n, 1, n + 3);
  std::uniform_real_distribution<float> d(lo, hi);
  for (int j = 0; j < n; ++j) p.data()[j] = d(rng);
  return p;
}

// About a third of the entries are forced to zero. The others take the low byte of a further draw,
// so non-zero entries come in many values and not just 1 or 255; that low byte can itself be 0.
GuardedPlane<uint8_t> randomMask(int n, std::mt19937& rng) {
  GuardedPlane<uint8_t> p(n, 1, n + 3);
  for (int j = 0; j < n; ++j) p.data()[j] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
  return p;
}

// Outputs of both runs: same contents, nothing outside touched.
bool sameOutputs(std::vector<GuardedPlane<float>>& ref, std::vector<GuardedPlane<float>>& vec) {
  // sameRectangle uses memcmp, so floats must agree bit for bit: 0.0f against -0.0f fails where ==
  // would pass. ref.size() drives the loop, so vec must hold at least as many rows. After the
  // first mismatch the && chain skips the remaining comparisons.
  bool ok = true;
  for (size_t i = 0; i < ref.size(); ++i) {
    ok = ok && ref[i].sameRectangle(vec[i]) && vec[i].untouchedOutside();
  }
  return ok;
}

// The bool is promoted to an integer, so the text reads mask=0 or mask=1.
std::string params(int n, bool masked) {
  return "n=" + std::to_string(n) + " mask=" + std::to_string(masked);
}

// Where a routine takes constants, both versions get this same set, so a difference in output
// cannot come from the parameters. The initialiser is positional and depends on the field order of
// dis::RefineConstants.
const dis::RefineConstants kConstants{10.0f, 2.5f, 5.0f, 0.01f, 1e-6f, 1.6f};

}  // namespace

SIMD_CHECK(refine_data_term) {
  // Blocks of 4 floats give the widths 1 to 3, 3 to 5, 7 to 9, 11 to 13, 15 to 17, 33 and 512. The
  // width 3 comes up twice, which merely repeats it on fresh random rows.
  for (int n : simdcheck::boundaryWidths(4, 512)) {
    for (bool masked : {false, true}) {
      std::vector<GuardedPlane<float>> in;
      // Rows are picked by index further down, so the order of these pushes matters: 0 to 7 hold
      // the wide range, 8 and 9 the narrow one.
      for (int i = 0; i < 8; ++i) in.push_back(randomRow(n, -600.0f, 600.0f, ctx.rng()));
      in.push_back(randomRow(n, -2.0f, 2.0f, ctx.rng()));
      in.push_back(randomRow(n, -2.0f, 2.0f, ctx.rng()));
      std::vector<GuardedPlane<float>> ref, vec;
      for (int i = 0; i < 5; ++i) ref.push_back(randomRow(n, -1.0f, 1.0f, ctx.rng()));
      // A deep copy, since GuardedPlane keeps its bytes in a std::vector. Both runs begin with
      // identical values in separate memory, so an element that both routines leave alone or
      // update in place still compares equal.
      vec = ref;
      // Drawn in the unmasked pass too, where nullptr is passed in its place.
      GuardedPlane<uint8_t> mask = randomMask(n, ctx.rng());
      // Wraps the shared inputs and one set of outputs, so the two runs differ only in where they
      // write. The struct holds raw pointers, so in, out and mask must outlive the call that uses
      // it.
      auto row = [&](std::vector<GuardedPlane<float>>& out) {
        return dis::DataTermRow{
            in[0].data(),  in[1].data(),  in[2].data(),  in[3].data(),
            in[4].data(),  in[5].data(),  in[6].data(),  in[7].data(),
            in[8].data(),  in[9].data(),  out[0].data(), out[1].data(),
            out[2].data(), out[3].data(), out[4].data(), masked ? mask.data() : nullptr};
      };
      dis::ref::refineDataTermRow(row(ref), n, kConstants);
      dis::refineDataTermRow(row(vec), n, kConstants);
      ctx.expect(sameOutputs(ref, vec), "refineDataTermRow", params(n, masked));
    }
  }
  const int n = 960;
  std::vector<GuardedPlane<float>> in, out;
  for (int i = 0; i < 10; ++i) in.push_back(randomRow(n, -100.0f, 100.0f, ctx.rng()));
  for (int i = 0; i < 5; ++i) out.push_back(randomRow(n, 0.0f, 1.0f, ctx.rng()));
  // One struct serves both timings, so the two versions work on the same memory, without a mask.
  // Its pointers stay valid because in and out are not resized after this point.
  const dis::DataTermRow r{in[0].data(),  in[1].data(),  in[2].data(),  in[3].data(),
                           in[4].data(),  in[5].data(),  in[6].data(),  in[7].data(),
                           in[8].data(),  in[9].data(),  out[0].data(), out[1].data(),
                           out[2].data(), out[3].data(), out[4].data(), nullptr};
  ctx.benchPair(
      "refineDataTermRow 960", [&] { dis::ref::refineDataTermRow(r, n, kConstants); },
      [&] { dis::refineDataTermRow(r, n, kConstants); });
}

SIMD_CHECK(refine_smooth_weight) {
  for (int n : simdcheck::boundaryWidths(4, 512)) {
    for (bool masked : {false, true}) {
      std::vector<GuardedPlane<float>> in;
      for (int i = 0; i < 6; ++i) in.push_back(randomRow(n, -3.0f, 3.0f, ctx.rng()));
      // Equal neighbours give the largest weight.
      for (int j = 0; j < n; j += 5) in[2].data()[j] = in[0].data()[j];
      std::vector<GuardedPlane<float>> ref, vec;
      for (int i = 0; i < 2; ++i) ref.push_back(randomRow(n, -1.0f, 1.0f, ctx.rng()));
      vec = ref;
      GuardedPlane<uint8_t> mask = randomMask(n, ctx.rng());
      auto row = [&](std::vector<GuardedPlane<float>>& out) {
        return dis::SmoothWeightRow{in[0].data(),  in[1].data(),  in[2].data(),
                                    in[3].data(),  in[4].data(),  in[5].data(),
                                    out[0].data(), out[1].data(), masked ? mask.data() : nullptr};
      };
      dis::ref::refineSmoothWeightRow(row(ref), n, kConstants);
      dis::refineSmoothWeightRow(row(vec), n, kConstants);
      ctx.expect(sameOutputs(ref, vec), "refineSmoothWeightRow", params(n, masked));
    }
  }
}

SIMD_CHECK(refine_smooth_term) {
  for (int n : simdcheck::boundaryWidths(4, 512)) {
    for (bool masked : {false, true}) {
      std::vector<GuardedPlane<float>> in;
      // Inputs 0 to 3 are non-negative and reach up to 10000, while 4 to 13 stay within -8 to 8;
      // the struct below relies on this order.
      for (int i = 0; i < 4; ++i) in.push_back(randomRow(n, 0.0f, 10000.0f, ctx.rng()));
      for (int i = 0; i < 10; ++i) in.push_back(randomRow(n, -8.0f, 8.0f, ctx.rng()));
      std::vector<GuardedPlane<float>> ref, vec;
      // With preset outputs that are rarely zero, a version that adds to them and one that
      // overwrites them would give different results.
      for (int i = 0; i < 4; ++i) ref.push_back(randomRow(n, -50.0f, 50.0f, ctx.rng()));
      vec = ref;
      GuardedPlane<uint8_t> mask = randomMask(n, ctx.rng());
      auto row = [&](std::vector<GuardedPlane<float>>& out) {
        return dis::SmoothTermRow{in[0].data(),
                                  in[1].data(),
                                  in[2].data(),
                                  in[3].data(),
                                  in[4].data(),
                                  in[5].data(),
                                  in[6].data(),
                                  in[7].data(),
                                  in[8].data(),
                                  in[9].data(),
                                  in[10].data(),
                                  in[11].data(),
                                  in[12].data(),
                                  in[13].data(),
                                  out[0].data(),
                                  out[1].data(),
                                  out[2].data(),
                                  out[3].data(),
                                  masked ? mask.data() : nullptr};
      };
      // Unlike the other three routines, this one takes no constants.
      dis::ref::refineSmoothTermRow(row(ref), n);
      dis::refineSmoothTermRow(row(vec), n);
      ctx.expect(sameOutputs(ref, vec), "refineSmoothTermRow", params(n, masked));
    }
  }
}

SIMD_CHECK(refine_sor) {
  for (int n : simdcheck::boundaryWidths(4, 512)) {
    for (bool masked : {false, true}) {
      std::vector<GuardedPlane<float>> in;
      // The pushes must match the indices used for SorRow: 0 to 7 here, 8 to 11 non-negative, then
      // the five labelled rows at 12 to 16. A push added in the middle would shift the ones after
      // it.
      for (int i = 0; i < 8; ++i) in.push_back(randomRow(n, -2.0f, 2.0f, ctx.rng()));
      for (int i = 0; i < 4; ++i) in.push_back(randomRow(n, 0.0f, 10000.0f, ctx.rng()));
      // The lower bound of 0.01 keeps this row above zero, as it does for A22, so no run meets a
      // zero or negative value there.
      in.push_back(randomRow(n, 0.01f, 40000.0f, ctx.rng()));  // A11
      in.push_back(randomRow(n, -50.0f, 50.0f, ctx.rng()));    // A12
      in.push_back(randomRow(n, 0.01f, 40000.0f, ctx.rng()));  // A22
      in.push_back(randomRow(n, -500.0f, 500.0f, ctx.rng()));  // b1
      in.push_back(randomRow(n, -500.0f, 500.0f, ctx.rng()));  // b2
      std::vector<GuardedPlane<float>> ref, vec;
      for (int i = 0; i < 2; ++i) ref.push_back(randomRow(n, -2.0f, 2.0f, ctx.rng()));
      vec = ref;
      GuardedPlane<uint8_t> mask = randomMask(n, ctx.rng());
      auto row = [&](std::vector<GuardedPlane<float>>& out) {
        // The two output rows come first in this struct, whereas the other checks list their
        // inputs first.
        return dis::SorRow{
            out[0].data(), out[1].data(), in[0].data(),  in[1].data(),
            in[2].data(),  in[3].data(),  in[4].data(),  in[5].data(),
            in[6].data(),  in[7].data(),  in[8].data(),  in[9].data(),
            in[10].data(), in[11].data(), in[12].data(), in[13].data(),
            in[14].data(), in[15].data(), in[16].data(), masked ? mask.data() : nullptr};
      };
      dis::ref::refineSorRow(row(ref), n, kConstants);
      dis::refineSorRow(row(vec), n, kConstants);
      ctx.expect(sameOutputs(ref, vec), "refineSorRow", params(n, masked));
    }
  }
  const int n = 960;
  std::vector<GuardedPlane<float>> in, out;
  // One range serves all 17 rows; starting at 1 it keeps rows 12 and 14, the places of A11 and
  // A22, positive here as well.
  for (int i = 0; i < 17; ++i) in.push_back(randomRow(n, 1.0f, 100.0f, ctx.rng()));
  for (int i = 0; i < 2; ++i) out.push_back(randomRow(n, -1.0f, 1.0f, ctx.rng()));
  const dis::SorRow r{out[0].data(), out[1].data(), in[0].data(),  in[1].data(),  in[2].data(),
                      in[3].data(),  in[4].data(),  in[5].data(),  in[6].data(),  in[7].data(),
                      in[8].data(),  in[9].data(),  in[10].data(), in[11].data(), in[12].data(),
                      in[13].data(), in[14].data(), in[15].data(), in[16].data(), nullptr};
  // With --bench each side makes 5 * 16 = 80 calls on the same out rows, the reference first, so
  // the vector version starts from whatever those calls left there.
  ctx.benchPair(
      "refineSorRow 960", [&] { dis::ref::refineSorRow(r, n, kConstants); },
      [&] { dis::refineSorRow(r, n, kConstants); });
}
