// Element-wise row kernels of the matrix container, written for the auto-vectoriser: one
// template per kernel and depth combination, a restrict-qualified variant for rows that do not
// overlap and an in-order one for rows that do.
#include "nerk_mat_kernels.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>

namespace {

// Element type of each arithmetic depth 0..6.
template <uint32_t D>
using DepthType =
    std::tuple_element_t<D, std::tuple<uint8_t, int8_t, uint16_t, int16_t, int32_t, float, double>>;

// Largest magnitude of a value of an integer depth.
constexpr double kDepthMaxAbs[] = {255.0, 128.0, 65535.0, 32768.0, 2147483648.0, 0.0, 0.0};

// Truncates toward zero; values beyond the 64-bit range and NaN, whose conversion would be
// undefined, become the nearest bound and 0.
inline int64_t truncToInt64(double v) {
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // Only NaN differs from itself. It passes both range tests above, so it must be caught before
  // the conversion.
  if (v != v) return 0;
  return static_cast<int64_t>(v);
}

// Half away from zero, then the low bits of TD. Narrow: the caller knows |v| < 2^31, and the
// 32-bit conversion vectorises where the 64-bit one does not.
template <typename TD, bool Narrow>
inline TD roundStore(double v) {
  // Adding half with the sign of v and then truncating gives 2.5 -> 3 and -2.5 -> -3; zero becomes
  // -0.5 and truncates back to 0.
  const double r = v > 0 ? v + 0.5 : v - 0.5;
  // Passing through an unsigned type keeps the low bits instead of clamping: for uint8_t, 300.2
  // ends as 44 and -1.0 as 255.
  if (Narrow) return static_cast<TD>(static_cast<uint32_t>(static_cast<int32_t>(r)));
  return static_cast<TD>(static_cast<uint64_t>(truncToInt64(r)));
}

// Kernels that read only row a. The row functions ask this at compile time, and nerkMatSelectRow
// asks it at run time to ignore the second depth.
constexpr bool isScalarKernel(nerkMatKernel k) {
  return k == nerkMatKernel::kAddScalar || k == nerkMatKernel::kSubScalar ||
         k == nerkMatKernel::kScale || k == nerkMatKernel::kScaleAdd;
}

// One value of kernel K. si is trunc(gamma) as 32 low bits, for the integer scalar kernels.
template <nerkMatKernel K, typename TA, typename TB, typename TD, bool Narrow>
inline TD element(TA a, TB b, const nerkMatCoeffs& k, uint32_t si) {
  constexpr bool kFloatDst = std::is_floating_point<TD>::value;
  constexpr bool kDoubleDst = std::is_same<TD, double>::value;
  if constexpr (K == nerkMatKernel::kAdd) {
    // An integer TD implies that both inputs are integers, since TD is the larger depth. Unsigned
    // 32-bit sums wrap without undefined behaviour, and signed inputs are sign-extended first, so
    // the low bits come out right: int8_t -1 plus 3 gives 2.
    if constexpr (kFloatDst)
      return static_cast<TD>(a) + static_cast<TD>(b);
    else
      return static_cast<TD>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  } else if constexpr (K == nerkMatKernel::kSubtract) {
    if constexpr (kFloatDst)
      return static_cast<TD>(a) - static_cast<TD>(b);
    else
      return static_cast<TD>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  } else if constexpr (K == nerkMatKernel::kWeighted) {
    // Only a double destination is computed wholly in double. Otherwise the products and their sum
    // are float and gamma joins in double, so an int32_t input of 16777217 already counts as
    // 16777216. With weights 0.5 and 0.25, inputs 10 and 7 give 6.75, stored as 7 in an integer
    // destination.
    if constexpr (kDoubleDst) {
      return static_cast<double>(k.alpha) * static_cast<double>(a) +
             static_cast<double>(k.beta) * static_cast<double>(b) + k.gamma;
    } else {
      const float v = k.alpha * static_cast<float>(a) + k.beta * static_cast<float>(b);
      const double dv = static_cast<double>(v) + k.gamma;
      if constexpr (kFloatDst)
        return static_cast<float>(dv);
      else
        return roundStore<TD, Narrow>(dv);
    }
  } else if constexpr (K == nerkMatKernel::kAddScalar) {
    // Integer destinations use the truncated scalar, unlike the weighted forms, which round at the
    // end: adding -3.7 to 10 gives 7. The sum wraps, so uint8_t 250 plus 10 gives 4.
    if constexpr (kDoubleDst)
      return static_cast<double>(a) + k.gamma;
    else if constexpr (kFloatDst)
      return static_cast<float>(a) + static_cast<float>(k.gamma);
    else
      return static_cast<TD>(static_cast<uint32_t>(a) + si);
  } else if constexpr (K == nerkMatKernel::kSubScalar) {
    // Wraps in the same way: 5 minus a uint8_t 10 is stored as 251.
    if constexpr (kDoubleDst)
      return k.gamma - static_cast<double>(a);
    else if constexpr (kFloatDst)
      return static_cast<float>(k.gamma) - static_cast<float>(a);
    else
      return static_cast<TD>(si - static_cast<uint32_t>(a));
  } else if constexpr (K == nerkMatKernel::kScale) {
    // gamma plays no part in this kernel, and fitsInt32() leaves it out of the bound for the same
    // reason.
    if constexpr (kDoubleDst)
      return static_cast<double>(a) * static_cast<double>(k.alpha);
    else if constexpr (kFloatDst)
      return static_cast<float>(a) * k.alpha;
    else
      return roundStore<TD, Narrow>(static_cast<double>(static_cast<float>(a) * k.alpha));
  } else {  // kScaleAdd
    if constexpr (kDoubleDst) {
      return static_cast<double>(a) * static_cast<double>(k.alpha) + k.gamma;
    } else {
      // Rounding happens once, after gamma is added: 0.5 * 5 + 0.5 is 3 and stays 3, whereas
      // rounding the product first would end at 4.
      const double dv = static_cast<double>(static_cast<float>(a) * k.alpha) + k.gamma;
      if constexpr (kFloatDst)
        return static_cast<float>(dv);
      else
        return roundStore<TD, Narrow>(dv);
    }
  }
  (void)b;
  (void)si;
}

inline uint32_t scalarLowBits(const nerkMatCoeffs& k) {
  // Going through 64 bits keeps the low bits of a negative or large scalar: -3.7 truncates to -3
  // and becomes 4294967293, which acts as -3 in 32-bit wrapping arithmetic.
  return static_cast<uint32_t>(static_cast<uint64_t>(truncToInt64(k.gamma)));
}

// Rows that do not overlap: the compiler may reorder and vectorise freely.
template <nerkMatKernel K, typename TA, typename TB, typename TD, bool Narrow>
void rowVector(const void* pa, const void* pb, void* pd, int32_t n, const nerkMatCoeffs& k) {
  // restrict is a promise by the caller: d must not overlap a or b, and working in place counts as
  // overlap. The two inputs may overlap each other, as neither is written. n counts single values,
  // not bytes.
  const TA* __restrict a = static_cast<const TA*>(pa);
  TD* __restrict d = static_cast<TD*>(pd);
  // A local copy, so the compiler need not assume that stores through d change the coefficients.
  const nerkMatCoeffs kk = k;
  const uint32_t si = scalarLowBits(kk);
  if constexpr (isScalarKernel(K)) {
    (void)pb;
    // Scalar kernels never read pb; a[i] merely fills the unused second argument.
    for (int32_t i = 0; i < n; ++i) d[i] = element<K, TA, TA, TD, Narrow>(a[i], a[i], kk, si);
  } else {
    const TB* __restrict b = static_cast<const TB*>(pb);
    for (int32_t i = 0; i < n; ++i) d[i] = element<K, TA, TB, TD, Narrow>(a[i], b[i], kk, si);
  }
}

// Rows that may overlap: every value is read after the values before it were written.
template <nerkMatKernel K, typename TA, typename TB, typename TD, bool Narrow>
void rowInOrder(const void* pa, const void* pb, void* pd, int32_t n, const nerkMatCoeffs& k) {
  // Without restrict the compiler must keep the effect of the written order. With d one value
  // after a, adding 1 to a row 1, 0, 0 writes 2 into the second place, reads it back and writes 3
  // into the third.
  const TA* a = static_cast<const TA*>(pa);
  TD* d = static_cast<TD*>(pd);
  const nerkMatCoeffs kk = k;
  const uint32_t si = scalarLowBits(kk);
  if constexpr (isScalarKernel(K)) {
    (void)pb;
    for (int32_t i = 0; i < n; ++i) d[i] = element<K, TA, TA, TD, Narrow>(a[i], a[i], kk, si);
  } else {
    const TB* b = static_cast<const TB*>(pb);
    for (int32_t i = 0; i < n; ++i) d[i] = element<K, TA, TB, TD, Narrow>(a[i], b[i], kk, si);
  }
}

// Fixes the destination type as the larger depth code: uint8_t with int16_t stores int16_t, and
// uint8_t with int8_t stores int8_t. scalarOnly selects the in-order loop and has nothing to do
// with isScalarKernel().
template <nerkMatKernel K, uint32_t DA, uint32_t DB, bool Narrow>
nerkMatRowFn pick(bool scalarOnly) {
  using TA = DepthType<DA>;
  using TB = DepthType<DB>;
  using TD = DepthType<(DA > DB ? DA : DB)>;
  return scalarOnly ? &rowInOrder<K, TA, TB, TD, Narrow> : &rowVector<K, TA, TB, TD, Narrow>;
}

// Template arguments must be constants, so each run-time depth is turned into one by a switch.
// This level settles the second depth and pickBinary() the first, which covers all 49 pairs; depth
// 7 has no arithmetic and gives null.
template <nerkMatKernel K, uint32_t DA, bool Narrow>
nerkMatRowFn pickB(uint32_t db, bool s) {
  switch (db) {
    case 0:
      return pick<K, DA, 0, Narrow>(s);
    case 1:
      return pick<K, DA, 1, Narrow>(s);
    case 2:
      return pick<K, DA, 2, Narrow>(s);
    case 3:
      return pick<K, DA, 3, Narrow>(s);
    case 4:
      return pick<K, DA, 4, Narrow>(s);
    case 5:
      return pick<K, DA, 5, Narrow>(s);
    case 6:
      return pick<K, DA, 6, Narrow>(s);
    default:
      return nullptr;
  }
}

template <nerkMatKernel K, bool Narrow>
nerkMatRowFn pickBinary(uint32_t da, uint32_t db, bool s) {
  switch (da) {
    case 0:
      return pickB<K, 0, Narrow>(db, s);
    case 1:
      return pickB<K, 1, Narrow>(db, s);
    case 2:
      return pickB<K, 2, Narrow>(db, s);
    case 3:
      return pickB<K, 3, Narrow>(db, s);
    case 4:
      return pickB<K, 4, Narrow>(db, s);
    case 5:
      return pickB<K, 5, Narrow>(db, s);
    case 6:
      return pickB<K, 6, Narrow>(db, s);
    default:
      return nullptr;
  }
}

// One-matrix kernels use the same depth for both inputs, so the destination type equals the source
// type and seven cases are enough.
template <nerkMatKernel K, bool Narrow>
nerkMatRowFn pickUnary(uint32_t da, bool s) {
  switch (da) {
    case 0:
      return pick<K, 0, 0, Narrow>(s);
    case 1:
      return pick<K, 1, 1, Narrow>(s);
    case 2:
      return pick<K, 2, 2, Narrow>(s);
    case 3:
      return pick<K, 3, 3, Narrow>(s);
    case 4:
      return pick<K, 4, 4, Narrow>(s);
    case 5:
      return pick<K, 5, 5, Narrow>(s);
    case 6:
      return pick<K, 6, 6, Narrow>(s);
    default:
      return nullptr;
  }
}

// True when every rounded value of an integer destination lies well inside the 32-bit range.
bool fitsInt32(nerkMatKernel k, uint32_t da, uint32_t db, const nerkMatCoeffs& c) {
  // A floating-point depth makes the destination floating-point, where Narrow has no effect.
  // Leaving here also keeps the zero entries of kDepthMaxAbs out of the bound.
  if (da > 4 || db > 4) return false;
  // Takes the worst case of every term: two uint8_t rows weighted 0.5 each with gamma 10 reach at
  // most 265, so the 32-bit conversion will do. An int32_t row with alpha 1 can reach 2147483648
  // and needs the 64-bit one.
  double bound = std::fabs(static_cast<double>(c.alpha)) * kDepthMaxAbs[da];
  if (k == nerkMatKernel::kWeighted) {
    bound += std::fabs(static_cast<double>(c.beta)) * kDepthMaxAbs[db];
  }
  if (k != nerkMatKernel::kScale) bound += std::fabs(c.gamma);
  // Single-precision rounding of the products, and the half added by the rounding.
  return bound * (1.0 + 1e-6) + 1.0 < 2147483000.0;
}

}  // namespace

nerkMatRowFn nerkMatSelectRow(nerkMatKernel k, uint32_t depthA, uint32_t depthB, bool scalarOnly,
                              const nerkMatCoeffs& coeffs) {
  using K = nerkMatKernel;
  // Null tells the caller that no kernel exists for these depths. depthB is not looked at for
  // one-matrix kernels.
  if (depthA > 6 || (!isScalarKernel(k) && depthB > 6)) return nullptr;
  // Only the three rounding kernels use this. The others never call roundStore(), so they are
  // instantiated with false alone rather than twice.
  const bool narrow = fitsInt32(k, depthA, isScalarKernel(k) ? depthA : depthB, coeffs);
  switch (k) {
    case K::kAdd:
      return pickBinary<K::kAdd, false>(depthA, depthB, scalarOnly);
    case K::kSubtract:
      return pickBinary<K::kSubtract, false>(depthA, depthB, scalarOnly);
    case K::kWeighted:
      return narrow ? pickBinary<K::kWeighted, true>(depthA, depthB, scalarOnly)
                    : pickBinary<K::kWeighted, false>(depthA, depthB, scalarOnly);
    case K::kAddScalar:
      return pickUnary<K::kAddScalar, false>(depthA, scalarOnly);
    case K::kSubScalar:
      return pickUnary<K::kSubScalar, false>(depthA, scalarOnly);
    case K::kScale:
      return narrow ? pickUnary<K::kScale, true>(depthA, scalarOnly)
                    : pickUnary<K::kScale, false>(depthA, scalarOnly);
    case K::kScaleAdd:
      return narrow ? pickUnary<K::kScaleAdd, true>(depthA, scalarOnly)
                    : pickUnary<K::kScaleAdd, false>(depthA, scalarOnly);
  }
  // Reached only by a value that matches none of the cases above.
  return nullptr;
}
