// Matrix expressions alpha*a + beta*b + gamma: combining them and evaluating them through the
// element-wise operations.
#include <utility>

#include "nerk_mat.h"

namespace {

// Holds no state, so one const object serves every expression, and its address is what the op
// comparisons below rely on.
const nerkMatOp g_weightedSum{};

// A default-constructed expression has a null op; it is treated as a weighted sum.
const nerkMatOp* opOf(const nerkMatExpr& e) {
  return e.op != nullptr ? e.op : nerkMatOp::instance();
}

// alpha*m + gamma with one matrix present.
void assignOne(const nerkMat& m, float c, double gamma, nerkMat& dst) {
  // Picks the simplest operation for the coefficient: M + 3 and plain M go to the scalar add, 10 -
  // M to the scalar subtract, 0.5*M to the scale, and 0.5*M + 3 needs the combined form.
  if (c == 1.f)
    nerkMatAddScalar(m, gamma, dst);
  else if (c == -1.f)
    nerkMatSubtractFromScalar(gamma, m, dst);
  else if (gamma == 0.0)
    nerkMatScale(m, c, dst);
  else
    nerkMatScaleAdd(m, c, gamma, dst);
}

// One side of a sum as one matrix and one coefficient. A side with two matrices is evaluated
// into a new matrix, which then carries the side's gamma; hasGamma tells the caller whether
// the side's gamma is still to be added.
struct Side {
  nerkMat m;
  float c;
  bool hasGamma;
};

// An expression holds at most two matrices, so each side of a sum must shrink to one. A side with
// a single effective matrix costs nothing: 2*A + 5 becomes A, 2 and a pending gamma of 5. Only a
// side with two, such as A + B, is computed here, and its coefficient becomes 1 because alpha,
// beta and gamma are already in the result.
Side reduce(const nerkMatOp& op, const nerkMatExpr& e) {
  if (e.b.empty() || e.beta == 0.f) return {e.a, e.alpha, true};
  if (e.a.empty() || e.alpha == 0.f) return {e.b, e.beta, true};
  Side s{nerkMat(), 1.f, false};
  op.assign(e, s.m);
  return s;
}

}  // namespace

const nerkMatOp* nerkMatOp::instance() { return &g_weightedSum; }

// Chooses by which matrices are present, then by coefficients: the plain add and subtract serve
// only when gamma is 0 and the weights are 1 or -1 in a matching pair. With both matrices empty
// dst is left as it is.
void nerkMatOp::assign(const nerkMatExpr& e, nerkMat& dst) const {
  const bool hasA = !e.a.empty(), hasB = !e.b.empty();
  if (hasA && hasB) {
    if (e.gamma == 0.0 && e.alpha == 1.f && e.beta == 1.f)
      nerkMatAdd(e.a, e.b, dst);
    else if (e.gamma == 0.0 && e.alpha == 1.f && e.beta == -1.f)
      nerkMatSubtract(e.a, e.b, dst);
    else if (e.gamma == 0.0 && e.alpha == -1.f && e.beta == 1.f)
      nerkMatSubtract(e.b, e.a, dst);
    else
      nerkMatAddWeighted(e.a, e.alpha, e.b, e.beta, e.gamma, dst);
  } else if (hasA) {
    assignOne(e.a, e.alpha, e.gamma, dst);
  } else if (hasB) {
    assignOne(e.b, e.beta, e.gamma, dst);
  }
}

void nerkMatOp::add(const nerkMatExpr& e1, const nerkMatExpr& e2, nerkMatExpr& res) const {
  // The right-hand operation takes over when the two differ. It then finds itself as the op of e2,
  // so the call is handed on only once.
  if (opOf(e2) != this) {
    opOf(e2)->add(e1, e2, res);
    return;
  }
  Side s1 = reduce(*this, e1), s2 = reduce(*this, e2);
  // The gamma of an evaluated side is already in its matrix; counting it here would add it twice.
  const double gamma = (s1.hasGamma ? e1.gamma : 0.0) + (s2.hasGamma ? e2.gamma : 0.0);
  res = nerkMatExpr(this, s1.m, s2.m, s1.c, s2.c, gamma);
}

void nerkMatOp::add(const nerkMatExpr& e, double s, nerkMatExpr& res) const {
  res = e;
  res.op = this;
  res.gamma = e.gamma + s;
}

void nerkMatOp::subtract(const nerkMatExpr& e1, const nerkMatExpr& e2, nerkMatExpr& res) const {
  if (opOf(e2) != this) {
    opOf(e2)->subtract(e1, e2, res);
    return;
  }
  Side s1 = reduce(*this, e1), s2 = reduce(*this, e2);
  // For (A + 3) - (B + 5) this gives -2, with coefficients 1 and -1.
  const double gamma = (s1.hasGamma ? e1.gamma : 0.0) - (s2.hasGamma ? e2.gamma : 0.0);
  res = nerkMatExpr(this, s1.m, s2.m, s1.c, -s2.c, gamma);
}

void nerkMatOp::subtract(double s, const nerkMatExpr& e, nerkMatExpr& res) const {
  res = e;
  res.op = this;
  res.alpha = -e.alpha;
  res.beta = -e.beta;
  res.gamma = s - e.gamma;
}

void nerkMatOp::multiply(const nerkMatExpr& e, double s, nerkMatExpr& res) const {
  // The factor is narrowed to float first and gamma uses the narrowed value too, so matrices and
  // constant are scaled by the same number: 0.1 acts as about 0.1000000015 on both.
  const float f = static_cast<float>(s);
  res = e;
  res.op = this;
  res.alpha = e.alpha * f;
  res.beta = e.beta * f;
  res.gamma = e.gamma * static_cast<double>(f);
}

// b stays empty and beta 0, so evaluation takes the one-matrix path.
nerkMatExpr::nerkMatExpr(const nerkMat& m) : op(nerkMatOp::instance()), a(m), alpha(1.f) {}

nerkMat::nerkMat(const nerkMatExpr& expr) { opOf(expr)->assign(expr, *this); }

nerkMat& nerkMat::operator=(const nerkMatExpr& expr) {
  // The expression holds its own references, so in A = A + B the counted source buffers stay alive
  // even if this matrix is given a new one.
  opOf(expr)->assign(expr, *this);
  return *this;
}

nerkMatExpr operator+(const nerkMat& a, const nerkMat& b) {
  return nerkMatExpr(nerkMatOp::instance(), a, b, 1.f, 1.f, 0.0);
}

nerkMatExpr operator-(const nerkMat& a, const nerkMat& b) {
  // Neither side needs evaluating, so the result is a, b, 1, -1 and gamma 0, which assign() turns
  // into the plain subtraction.
  return nerkMatExpr(nerkMatExpr(a)) - nerkMatExpr(b);
}

nerkMatExpr operator+(const nerkMatExpr& e1, const nerkMatExpr& e2) {
  nerkMatExpr r;
  opOf(e1)->add(e1, e2, r);
  return r;
}

nerkMatExpr operator-(const nerkMatExpr& e1, const nerkMatExpr& e2) {
  nerkMatExpr r;
  opOf(e1)->subtract(e1, e2, r);
  return r;
}

nerkMatExpr operator+(const nerkMatExpr& e, const nerkMat& m) { return e + nerkMatExpr(m); }
nerkMatExpr operator+(const nerkMat& m, const nerkMatExpr& e) { return nerkMatExpr(m) + e; }
nerkMatExpr operator-(const nerkMatExpr& e, const nerkMat& m) { return e - nerkMatExpr(m); }
nerkMatExpr operator-(const nerkMat& m, const nerkMatExpr& e) { return nerkMatExpr(m) - e; }

nerkMatExpr operator+(const nerkMatExpr& e, double s) {
  nerkMatExpr r;
  opOf(e)->add(e, s, r);
  return r;
}
nerkMatExpr operator+(double s, const nerkMatExpr& e) { return e + s; }
nerkMatExpr operator-(const nerkMatExpr& e, double s) { return e + (-s); }
nerkMatExpr operator-(double s, const nerkMatExpr& e) {
  nerkMatExpr r;
  opOf(e)->subtract(s, e, r);
  return r;
}
nerkMatExpr operator*(const nerkMatExpr& e, double s) {
  nerkMatExpr r;
  opOf(e)->multiply(e, s, r);
  return r;
}
nerkMatExpr operator*(double s, const nerkMatExpr& e) { return e * s; }

nerkMatExpr operator+(const nerkMat& m, double s) { return nerkMatExpr(m) + s; }
nerkMatExpr operator+(double s, const nerkMat& m) { return nerkMatExpr(m) + s; }
nerkMatExpr operator-(const nerkMat& m, double s) { return nerkMatExpr(m) - s; }
nerkMatExpr operator-(double s, const nerkMat& m) { return s - nerkMatExpr(m); }
nerkMatExpr operator*(const nerkMat& m, double s) { return nerkMatExpr(m) * s; }
nerkMatExpr operator*(double s, const nerkMat& m) { return nerkMatExpr(m) * s; }
// Yields alpha -1 and gamma 0, evaluated as 0 minus the matrix.
nerkMatExpr operator-(const nerkMat& m) { return 0.0 - nerkMatExpr(m); }
