// Element-wise operations over whole matrices: operand checks, destination set-up and the row
// loop around the row kernels.
#include <algorithm>
#include <cstdint>

#include "nerk_mat.h"
#include "nerk_mat_kernels.h"

namespace {

// Picks the create() overload used by prepareDst: kGuarded passes only shape and type, kHandle
// passes a null pointer ahead of them.
enum class Recreate { kGuarded, kHandle };

// Both ranges are half-open, so rows that merely touch count as separate: 16 bytes at 100 and 16
// at 116 fail the second test, 116 < 116.
bool overlaps(const uint8_t* p, int64_t pBytes, const uint8_t* q, int64_t qBytes) {
  const auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(q);
  return a < b + static_cast<uintptr_t>(qBytes) && b < a + static_cast<uintptr_t>(pBytes);
}

// A destination that already fits keeps its buffer, which is what lets an operation write in
// place. Creation reports nothing here, so callers test dst.empty() afterwards.
void prepareDst(nerkMat& dst, int32_t rows, int32_t cols, int32_t type, Recreate how) {
  if (dst.data != nullptr && dst.rows == rows && dst.cols == cols && dst.type == type) return;
  if (how == Recreate::kHandle)
    dst.create(nullptr, rows, cols, type);
  else
    dst.create(rows, cols, type);
}

// Runs fn over every row of a (and b when given) into dst. A row whose destination overlaps a
// source row in memory takes the in-order routine.
void runRows(nerkMatKernel k, const nerkMat& a, const nerkMat* b, nerkMat& dst,
             const nerkMatCoeffs& coeffs) {
  const uint32_t depthB = b != nullptr ? b->depth : a.depth;
  nerkMatRowFn vec = nerkMatSelectRow(k, a.depth, depthB, false, coeffs);
  nerkMatRowFn inOrder = nerkMatSelectRow(k, a.depth, depthB, true, coeffs);
  if (vec == nullptr || inOrder == nullptr) return;
  // Counts values, not elements: 640 columns of 3 channels give 1920.
  const int32_t n = a.cols * static_cast<int32_t>(a.channels);
  const int64_t aBytes = static_cast<int64_t>(a.cols) * a.elemSize;
  const int64_t bBytes = b != nullptr ? static_cast<int64_t>(b->cols) * b->elemSize : 0;
  const int64_t dBytes = static_cast<int64_t>(dst.cols) * dst.elemSize;
  for (int32_t r = 0; r < a.rows; ++r) {
    const uint8_t* pa = a.rowPtr(r);
    const uint8_t* pb = b != nullptr ? b->rowPtr(r) : nullptr;
    uint8_t* pd = dst.rowPtr(r);
    const bool shared =
        overlaps(pd, dBytes, pa, aBytes) || (pb != nullptr && overlaps(pd, dBytes, pb, bBytes));
    (shared ? inOrder : vec)(pa, pb, pd, n, coeffs);
  }
}

void binary(nerkMatKernel k, const nerkMat& a, const nerkMat& b, nerkMat& dst,
            const nerkMatCoeffs& coeffs, Recreate how) {
  // Unsuitable operands end the call with dst untouched and nothing reported.
  if (a.empty() || b.data == nullptr || a.rows != b.rows || a.cols != b.cols ||
      a.channels != b.channels) {
    return;
  }
  // Depth 7 has no kernel; refusing it here leaves dst as it was.
  if (a.depth > 6 || b.depth > 6) return;
  // The operands are held here: dst may be one of them and be recreated below.
  const nerkMat la(a), lb(b);
  // The type holds channels - 1 above the low three bits and the depth in them: 3 channels with
  // depths 0 and 5 give 24 - 8 + 5 = 21.
  const int32_t type = static_cast<int32_t>(la.channels) * 8 - 8 +
                       static_cast<int32_t>(std::max(la.depth, lb.depth));
  prepareDst(dst, la.rows, la.cols, type, how);
  if (dst.empty()) return;
  runRows(k, la, &lb, dst, coeffs);
}

// The result keeps the type of a, because a single source leaves its own depth as the destination
// depth. As in binary, a is held by a local copy since dst may be the same object.
void unary(nerkMatKernel k, const nerkMat& a, nerkMat& dst, const nerkMatCoeffs& coeffs) {
  if (a.empty() || a.depth > 6) return;
  const nerkMat la(a);
  prepareDst(dst, la.rows, la.cols, la.type, Recreate::kGuarded);
  if (dst.empty()) return;
  runRows(k, la, nullptr, dst, coeffs);
}

}  // namespace

void nerkMatAdd(const nerkMat& a, const nerkMat& b, nerkMat& dst) {
  binary(nerkMatKernel::kAdd, a, b, dst, {1.f, 1.f, 0.0}, Recreate::kGuarded);
}

void nerkMatSubtract(const nerkMat& a, const nerkMat& b, nerkMat& dst) {
  binary(nerkMatKernel::kSubtract, a, b, dst, {1.f, -1.f, 0.0}, Recreate::kHandle);
}

// With alpha and beta 0.5 and gamma 0, integer values 3 and 4 give 3.5, stored as trunc(4.0) = 4.
void nerkMatAddWeighted(const nerkMat& a, float alpha, const nerkMat& b, float beta, double gamma,
                        nerkMat& dst) {
  binary(nerkMatKernel::kWeighted, a, b, dst, {alpha, beta, gamma}, Recreate::kGuarded);
}

void nerkMatAddScalar(const nerkMat& a, double s, nerkMat& dst) {
  unary(nerkMatKernel::kAddScalar, a, dst, {1.f, 0.f, s});
}

// For integer matrices the scalar is truncated before the subtraction: s = 10.7 and a = 3 give 10
// - 3 = 7.
void nerkMatSubtractFromScalar(double s, const nerkMat& a, nerkMat& dst) {
  unary(nerkMatKernel::kSubScalar, a, dst, {-1.f, 0.f, s});
}

void nerkMatScale(const nerkMat& a, float alpha, nerkMat& dst) {
  unary(nerkMatKernel::kScale, a, dst, {alpha, 0.f, 0.0});
}

void nerkMatScaleAdd(const nerkMat& a, float alpha, double gamma, nerkMat& dst) {
  unary(nerkMatKernel::kScaleAdd, a, dst, {alpha, 0.f, gamma});
}
