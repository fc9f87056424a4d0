// Matrix container: creation, sharing, views, filling and copying.
#include "nerk_mat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// Buffers of create() without a memory handle.
class GuardedOwner final : public nerkMatOwner {
 public:
  explicit GuardedOwner(void* buffer) noexcept : nerkMatOwner(buffer) {}

 private:
  void freeBuffer() noexcept override { druGuardedFree(buffer()); }
};

// Buffers of create(handle, ...): given back to the memory manager they came from.
class HandleOwner final : public nerkMatOwner {
 public:
  HandleOwner(druMemHandle handle, void* buffer) noexcept : nerkMatOwner(buffer), handle_(handle) {}

 private:
  void freeBuffer() noexcept override { druMemFree(handle_, buffer()); }
  druMemHandle handle_;
};

// The format must take a string and then an int. The flush pushes the line out at once instead of
// leaving it in the stdout buffer.
void printLine(const char* format, int line) {
  std::printf(format, __FILE__, line);
  std::fflush(stdout);
}

// Truncates toward zero; out-of-range values and NaN (undefined to convert) become the nearest
// bound and 0.
int64_t truncToInt64(double v) {
  // The literal has no exact double and rounds up to 2^63, so this test catches the first value
  // that no longer fits.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  if (v != v) return 0;
  return static_cast<int64_t>(v);
}

// Goes through the row pointer and writes cols * channels values per row, so in a view the bytes
// between its rows, which belong to the parent, keep their contents.
template <typename T>
void fillRows(const nerkMat& m, T value) {
  const int32_t n = m.cols * static_cast<int32_t>(m.channels);
  for (int32_t r = 0; r < m.rows; ++r) {
    T* p = m.ptr<T>(r);
    for (int32_t i = 0; i < n; ++i) p[i] = value;
  }
}

}  // namespace

void nerkMatOwner::drop() noexcept {
  // fetch_sub returns the count before the decrement, so 1 marks the last holder. The release half
  // publishes this thread's writes to the buffer, and the acquire half lets the last holder see
  // those of the others before it frees. Because of the delete, a record must have been made with
  // new.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    freeBuffer();
    delete this;
  }
}

nerkMat::nerkMat(int32_t r, int32_t c, int32_t t) { create(r, c, t); }

nerkMat::nerkMat(druMemHandle handle, int32_t r, int32_t c, int32_t t) { create(handle, r, c, t); }

nerkMat::nerkMat(druMemHandle handle, nerkMatSize s, int32_t t) {
  create(handle, s.height, s.width, t);
}

nerkMat::nerkMat(const nerkMat& o) noexcept {
  takeFields(o);
  if (owner != nullptr) owner->retain();
}

nerkMat::nerkMat(nerkMat&& o) noexcept {
  takeFields(o);
  // The reference now belongs to this object; clearing the pointer first keeps o.release() from
  // dropping it.
  o.owner = nullptr;
  o.release();
}

void nerkMat::takeFields(const nerkMat& o) noexcept {
  type = o.type;
  depth = o.depth;
  channels = o.channels;
  elemSize = o.elemSize;
  owner = o.owner;
  rows = o.rows;
  cols = o.cols;
  step = o.step;
  data = o.data;
}

nerkMat& nerkMat::operator=(const nerkMat& o) noexcept {
  if (o.owner != nullptr) o.owner->retain();
  nerkMatOwner* old = owner;
  takeFields(o);
  if (old != nullptr) old->drop();
  return *this;
}

nerkMat& nerkMat::operator=(nerkMat&& o) noexcept {
  // Without this test a self-move would reach o.release() and empty the matrix that was meant to
  // keep its contents.
  if (this == &o) return *this;
  nerkMatOwner* old = owner;
  takeFields(o);
  o.owner = nullptr;
  o.release();
  if (old != nullptr) old->drop();
  return *this;
}

void nerkMat::release() noexcept {
  // Saved before the fields are cleared, since the drop comes last. A null owner, as in an empty
  // matrix or a header over foreign memory, means there is nothing to drop.
  nerkMatOwner* old = owner;
  type = 0;
  depth = 0;
  channels = 0;
  elemSize = 0;
  owner = nullptr;
  rows = 0;
  cols = 0;
  step = 0;
  data = nullptr;
  if (old != nullptr) old->drop();
}

// Sets type together with the three values derived from it, which must agree: type 21 gives depth
// 5, 3 channels and 12 bytes per element.
void nerkMat::setType(int32_t t) noexcept {
  type = t;
  depth = nerkMatTypeDepth(t);
  channels = nerkMatTypeChannels(t);
  elemSize = nerkMatTypeElemSize(t);
}

// Takes over the count of 1 that a new record starts with, so there is no retain() here. The
// previous buffer is let go only now, which means old and new exist side by side during a create.
void nerkMat::install(nerkMatOwner* record, void* buffer) noexcept {
  nerkMatOwner* old = owner;
  owner = record;
  data = static_cast<uint8_t*>(buffer);
  if (old != nullptr) old->drop();
}

void nerkMat::create(int32_t r, int32_t c, int32_t t) { createImpl(false, nullptr, r, c, t); }

void nerkMat::create(druMemHandle handle, int32_t r, int32_t c, int32_t t) {
  createImpl(true, handle, r, c, t);
}

void nerkMat::createImpl(bool withHandle, druMemHandle handle, int32_t r, int32_t c, int32_t t) {
  if (r < 1 || c < 1 || t < 0) return;
  // Sizes are worked out in 64 bits: a buffer beyond the signed 32-bit range cannot be
  // described by step and is treated as out of memory.
  const int64_t es =
      static_cast<int64_t>(nerkMatTypeChannels(t)) * nerkMatDepthBytes(nerkMatTypeDepth(t));
  // For 480 rows and 640 columns of type 21, es is 12, a row takes 7680 bytes and the buffer
  // 3686400.
  const int64_t rowBytes = es * c;
  const int64_t bytes = rowBytes * r;
  void* buffer = nullptr;
  if (bytes <= std::numeric_limits<int32_t>::max()) {
    buffer = withHandle ? druMemAlloc(handle, static_cast<uint32_t>(bytes), 0, 0, "create",
                                      static_cast<uint32_t>(__LINE__))
                        : druGuardedAlloc(static_cast<int32_t>(bytes));
  }
  // Reached when the allocator returns null and also when the size was over the limit and no
  // allocation was tried. The former contents are dropped in both cases.
  if (buffer == nullptr) {
    printLine("%s %d: out of memory!\n", __LINE__);
    release();
    return;
  }
  // Used while no record owns the buffer yet: if creating the record throws, the buffer has to go
  // back by hand to the allocator it came from.
  auto freeBuffer = [&] {
    if (withHandle)
      druMemFree(handle, buffer);
    else
      druGuardedFree(buffer);
  };
  nerkMatOwner* record = nullptr;
  try {
    record = withHandle ? static_cast<nerkMatOwner*>(new HandleOwner(handle, buffer))
                        : static_cast<nerkMatOwner*>(new GuardedOwner(buffer));
  } catch (const std::bad_alloc& e) {
    freeBuffer();
    std::printf("%s %d: catch exception: %s\n", __FILE__, __LINE__, e.what());
    printLine("%s %d: call this->release() to solve the exception\n", __LINE__);
    release();
    printLine("%s %d: process exception success!\n", __LINE__);
    return;
  } catch (...) {
    freeBuffer();
    printLine("%s %d: other exception!\n", __LINE__);
    printLine("%s %d: call this->release() to solve the exception\n", __LINE__);
    release();
    printLine("%s %d: process exception success!\n", __LINE__);
    return;
  }
  // Nothing from here on can throw, so the new shape is written only once buffer and record both
  // exist.
  setType(t);
  rows = r;
  cols = c;
  step = static_cast<int32_t>(rowBytes);
  install(record, buffer);
}

nerkMat nerkMat::wrap(int32_t r, int32_t c, int32_t t, void* d, int32_t s) {
  nerkMat m;
  m.setType(t);
  m.rows = r;
  m.cols = c;
  // With step 0, 5 columns of type 16 (3 channels of 1 byte) give a step of 15.
  m.step = s != 0 ? s : c * m.elemSize;
  m.data = static_cast<uint8_t*>(d);
  return m;
}

nerkMat nerkMat::subMatrix(const nerkMat& m, int32_t x, int32_t y, int32_t width, int32_t height) {
  // The copy retains the owner, so the view keeps the buffer alive even after m is gone. It also
  // keeps the parent's step, which is why a view narrower than its parent is not continuous.
  nerkMat v(m);
  v.rows = height;
  v.cols = width;
  // With a step of 100 and 3-byte elements, x = 4 and y = 2 start the view 212 bytes into m.
  v.data = m.data + static_cast<intptr_t>(y) * m.step + static_cast<intptr_t>(x) * m.elemSize;
  return v;
}

nerkMat& nerkMat::setTo(double value) {
  if (empty()) return *this;
  const int64_t i = truncToInt64(value);
  switch (depth) {
    case kNerkMat8U:
    case kNerkMat8S: {
      const int n = cols * static_cast<int32_t>(channels);
      for (int32_t r = 0; r < rows; ++r) {
        // Only the low byte is stored, so 300 fills with 44 and -1 with 255. The bit pattern is
        // the same for the signed and the unsigned depth, as it is for the 16-bit pair below.
        std::memset(rowPtr(r), static_cast<int>(static_cast<uint8_t>(i)), n);
      }
      break;
    }
    case kNerkMat16U:
    case kNerkMat16S:
      fillRows<uint16_t>(*this, static_cast<uint16_t>(i));
      break;
    case kNerkMat32S:
      fillRows<int32_t>(*this, static_cast<int32_t>(static_cast<uint32_t>(i)));
      break;
    case kNerkMat32F:
      fillRows<float>(*this, static_cast<float>(value));
      break;
    case kNerkMat64F:
      fillRows<double>(*this, value);
      break;
    default:
      break;
  }
  return *this;
}

// A destination that has to be recreated gets its buffer from druMemAlloc with a null handle, not
// from the guarded heap.
void nerkMat::copyTo(nerkMat& dst) const { copyTo(nullptr, dst); }

void nerkMat::copyTo(druMemHandle handle, nerkMat& dst) const {
  if (empty() || &dst == this) return;
  if (dst.empty() || dst.rows != rows || dst.cols != cols || dst.type != type) {
    dst.create(handle, rows, cols, type);
  }
  // Still empty here means that create failed.
  if (dst.empty()) return;
  const int32_t rowBytes = cols * elemSize;
  // One block only when both matrices are continuous: with equal but wider steps a block copy
  // would also write the bytes between the rows of dst, which belong to its parent.
  if (step == dst.step && step == rowBytes) {
    std::memmove(dst.data, data, static_cast<size_t>(rows) * static_cast<size_t>(step));
    return;
  }
  // memmove, because two views of one buffer can make a source row overlap its destination row.
  for (int32_t r = 0; r < rows; ++r) std::memmove(dst.rowPtr(r), rowPtr(r), rowBytes);
}
