// Reference-counted two-dimensional matrix of the image library and a small expression facility
// over it (alpha*A + beta*B + gamma), evaluated by element-wise row kernels.
//
// A matrix is rows x cols elements of one type; an element holds `channels` interleaved values of
// one depth. Rows are `step` bytes apart. A matrix either shares a heap buffer with every copy and
// view of it (the buffer goes when the last of them lets go; counting is atomic) or is a header
// over memory somebody else owns (`wrap`), which it never frees.
//
// No operation returns an error: a failed create leaves the matrix empty (test empty()), invalid
// sizes leave it unchanged, and kernels given mismatched operands leave the destination alone.
#pragma once

#include <atomic>
#include <cstdint>

#include "dru_mem.h"

// Depth codes: bits 0-2 of a type code.
enum : int32_t {
  kNerkMat8U = 0,
  kNerkMat8S = 1,
  kNerkMat16U = 2,
  kNerkMat16S = 3,
  kNerkMat32S = 4,
  kNerkMat32F = 5,
  kNerkMat64F = 6,
  kNerkMat64X = 7,  // 8 bytes without arithmetic: filled and combined by nothing
};

// type = (channels - 1) * 8 + depth.
constexpr int32_t nerkMatMakeType(int32_t depth, int32_t channels) {
  return (channels - 1) * 8 + depth;
}
constexpr uint32_t nerkMatTypeDepth(int32_t type) { return static_cast<uint32_t>(type) & 7u; }
constexpr uint32_t nerkMatTypeChannels(int32_t type) {
  return static_cast<uint32_t>(type >> 3) + 1u;
}
// Bytes of one channel value: 1, 1, 2, 2, 4, 4, 8, 8 for depths 0..7.
constexpr int32_t nerkMatDepthBytes(uint32_t depth) { return 1 << (depth / 2); }
// Bytes of one element (all channels). Meaningful for type >= 0 only.
constexpr int32_t nerkMatTypeElemSize(int32_t type) {
  return static_cast<int32_t>(nerkMatTypeChannels(type)) *
         nerkMatDepthBytes(nerkMatTypeDepth(type));
}

// (width, height) pair: size() of a matrix and the size argument of its constructor.
struct nerkMatSize {
  int32_t width;
  int32_t height;
};

// Ownership record of a matrix buffer, shared by every matrix that copies or views it. The
// count starts at 1 for the creating matrix; the buffer is freed by the kind of record that
// matches its allocator when the count drops to 0, and the record goes with it.
class nerkMatOwner {
 public:
  nerkMatOwner(const nerkMatOwner&) = delete;
  nerkMatOwner& operator=(const nerkMatOwner&) = delete;

  void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one frees the buffer and deletes the record.
  void drop() noexcept;
  int32_t useCount() const noexcept { return refs_.load(std::memory_order_acquire); }
  void* buffer() const noexcept { return buffer_; }

 protected:
  explicit nerkMatOwner(void* buffer) noexcept : buffer_(buffer) {}
  virtual ~nerkMatOwner() = default;
  virtual void freeBuffer() noexcept = 0;

 private:
  std::atomic<int32_t> refs_{1};
  void* buffer_;
};

class nerkMatOp;
struct nerkMatExpr;

class nerkMat {
 public:
  // The empty matrix: every field zero.
  nerkMat() noexcept = default;
  // create(rows, cols, type) without a memory handle (guarded heap).
  nerkMat(int32_t rows, int32_t cols, int32_t type);
  // create(handle, rows, cols, type) (druMemAlloc).
  nerkMat(druMemHandle handle, int32_t rows, int32_t cols, int32_t type);
  nerkMat(druMemHandle handle, nerkMatSize size, int32_t type);
  // Shares the buffer.
  nerkMat(const nerkMat& other) noexcept;
  // Takes over the fields and the reference; other ends empty.
  nerkMat(nerkMat&& other) noexcept;
  // Evaluates the expression into a new matrix.
  nerkMat(const nerkMatExpr& expr);  // NOLINT(google-explicit-constructor): A = B + C
  ~nerkMat() { release(); }

  // Takes the new reference before dropping the old one, so self-assignment is safe.
  nerkMat& operator=(const nerkMat& other) noexcept;
  nerkMat& operator=(nerkMat&& other) noexcept;
  // Evaluates the expression into this matrix (written in place when size and type match).
  nerkMat& operator=(const nerkMatExpr& expr);

  // Always allocates a new buffer: rows x cols elements of type, step = cols * element size.
  // rows < 1, cols < 1 or a negative type: nothing changes. Out of memory: a line on standard
  // output and the matrix ends empty. Without handle the buffer comes from druGuardedAlloc,
  // with one from druMemAlloc(handle, ..., "create", line).
  void create(int32_t rows, int32_t cols, int32_t type);
  void create(druMemHandle handle, int32_t rows, int32_t cols, int32_t type);

  // A header over foreign memory that is never freed; step 0 means cols * element size.
  static nerkMat wrap(int32_t rows, int32_t cols, int32_t type, void* data, int32_t step = 0);
  // A view of the rectangle (x, y, width, height) of m, sharing m's buffer. The rectangle is
  // not checked: it must lie inside m.
  static nerkMat subMatrix(const nerkMat& m, int32_t x, int32_t y, int32_t width, int32_t height);

  // Drops the reference (freeing the buffer when it was the last) and empties the matrix.
  void release() noexcept;

  // Sets the first cols * channels values of every row: integer depths take value truncated
  // toward zero (keeping the low bits of the depth's width), float depths value itself; depth
  // 7 is left unchanged.
  nerkMat& setTo(double value);
  // Copies into dst, recreating it (through handle) unless it already has this size and type.
  void copyTo(nerkMat& dst) const;
  void copyTo(druMemHandle handle, nerkMat& dst) const;

  nerkMatSize size() const noexcept { return {cols, rows}; }
  bool empty() const noexcept { return data == nullptr || static_cast<int64_t>(rows) * cols == 0; }
  // First byte of row r.
  uint8_t* rowPtr(int32_t r) const noexcept { return data + static_cast<intptr_t>(r) * step; }
  template <typename T>
  T* ptr(int32_t r) const noexcept {
    return reinterpret_cast<T*>(rowPtr(r));
  }
  template <typename T>
  T& at(int32_t r, int32_t c) const noexcept {
    return ptr<T>(r)[c];
  }

  int32_t type = 0;
  uint32_t depth = 0;
  uint32_t channels = 0;
  int32_t elemSize = 0;
  nerkMatOwner* owner = nullptr;  // null for headers over foreign memory
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t step = 0;
  uint8_t* data = nullptr;

 private:
  void setType(int32_t t) noexcept;
  // Copies every field, the owner pointer without touching its count.
  void takeFields(const nerkMat& o) noexcept;
  void createImpl(bool withHandle, druMemHandle handle, int32_t r, int32_t c, int32_t t);
  void install(nerkMatOwner* record, void* buffer) noexcept;
};

// An expression alpha*a + beta*b + gamma. Either matrix may be empty. Destroying it releases b
// and then a.
struct nerkMatExpr {
  nerkMatExpr() = default;
  nerkMatExpr(const nerkMatOp* o, const nerkMat& ma, const nerkMat& mb, float al, float be,
              double ga)
      : op(o), a(ma), b(mb), alpha(al), beta(be), gamma(ga) {}
  // A single matrix as an expression: 1*m.
  explicit nerkMatExpr(const nerkMat& m);

  const nerkMatOp* op = nullptr;
  int32_t flags = 0;
  nerkMat a;
  nerkMat b;
  float alpha = 0.f;
  float beta = 0.f;
  double gamma = 0.0;
};

// The weighted-sum operation that expressions point to; one static instance, no state.
class nerkMatOp {
 public:
  virtual ~nerkMatOp() = default;
  // Evaluates expr into dst.
  virtual void assign(const nerkMatExpr& expr, nerkMat& dst) const;
  virtual void add(const nerkMatExpr& e1, const nerkMatExpr& e2, nerkMatExpr& res) const;
  virtual void add(const nerkMatExpr& e, double s, nerkMatExpr& res) const;
  virtual void subtract(const nerkMatExpr& e1, const nerkMatExpr& e2, nerkMatExpr& res) const;
  virtual void subtract(double s, const nerkMatExpr& e, nerkMatExpr& res) const;
  virtual void multiply(const nerkMatExpr& e, double s, nerkMatExpr& res) const;

  static const nerkMatOp* instance();
};

// Element-wise evaluation. Results keep the low bits of the destination width (no saturation);
// the weighted sum and alpha*A round half away from zero into integer destinations.
// dst type = channels * 8 - 8 + max(depth A, depth B), dst size = A's size.
void nerkMatAdd(const nerkMat& a, const nerkMat& b, nerkMat& dst);
void nerkMatSubtract(const nerkMat& a, const nerkMat& b, nerkMat& dst);
void nerkMatAddWeighted(const nerkMat& a, float alpha, const nerkMat& b, float beta, double gamma,
                        nerkMat& dst);
// dst = a + s, s - a, alpha * a, with a's size and type.
void nerkMatAddScalar(const nerkMat& a, double s, nerkMat& dst);
void nerkMatSubtractFromScalar(double s, const nerkMat& a, nerkMat& dst);
void nerkMatScale(const nerkMat& a, float alpha, nerkMat& dst);
// alpha * a + gamma with one matrix, rounded like the weighted sum.
void nerkMatScaleAdd(const nerkMat& a, float alpha, double gamma, nerkMat& dst);

nerkMatExpr operator+(const nerkMat& a, const nerkMat& b);
nerkMatExpr operator-(const nerkMat& a, const nerkMat& b);
nerkMatExpr operator+(const nerkMatExpr& e1, const nerkMatExpr& e2);
nerkMatExpr operator-(const nerkMatExpr& e1, const nerkMatExpr& e2);
nerkMatExpr operator+(const nerkMatExpr& e, const nerkMat& m);
nerkMatExpr operator+(const nerkMat& m, const nerkMatExpr& e);
nerkMatExpr operator-(const nerkMatExpr& e, const nerkMat& m);
nerkMatExpr operator-(const nerkMat& m, const nerkMatExpr& e);
nerkMatExpr operator+(const nerkMat& m, double s);
nerkMatExpr operator+(double s, const nerkMat& m);
nerkMatExpr operator-(const nerkMat& m, double s);
nerkMatExpr operator-(double s, const nerkMat& m);
nerkMatExpr operator*(const nerkMat& m, double s);
nerkMatExpr operator*(double s, const nerkMat& m);
nerkMatExpr operator+(const nerkMatExpr& e, double s);
nerkMatExpr operator+(double s, const nerkMatExpr& e);
nerkMatExpr operator-(const nerkMatExpr& e, double s);
nerkMatExpr operator-(double s, const nerkMatExpr& e);
nerkMatExpr operator*(const nerkMatExpr& e, double s);
nerkMatExpr operator*(double s, const nerkMatExpr& e);
nerkMatExpr operator-(const nerkMat& m);
