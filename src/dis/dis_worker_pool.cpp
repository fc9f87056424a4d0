#include "dis_worker_pool.h"

#include <algorithm>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dis {

namespace {

// Polls before a worker sleeps: a few tens of microseconds, about the gap between two stages
// of one flow calculation.
constexpr int32_t kSpins = 2000;
constexpr uint64_t kOpen = uint64_t{1} << 31;
constexpr uint64_t kUsers = kOpen - 1;

inline uint32_t roundNumber(uint64_t r) { return static_cast<uint32_t>(r >> 32); }

inline void relax() {
#if defined(__x86_64__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace

bool WorkerPool::start(int32_t threads) {
  stop();
  threads = std::min(std::max(threads, 1), kMaxThreads);
  stopping_.store(false, std::memory_order_relaxed);
  workers_.reserve(static_cast<size_t>(threads - 1));
  // Read before any worker exists, so that none mistakes an earlier round for a new one.
  const uint32_t first = roundNumber(round_.load(std::memory_order_relaxed));
  try {
    for (int32_t t = 1; t < threads; ++t) {
      workers_.emplace_back([this, t, first] { loop(t, first); });
    }
  } catch (const std::system_error&) {
    stop();
    return false;
  }
  threads_ = threads;
  return true;
}

void WorkerPool::stop() {
  {
    // A new round number that never opens: the workers wake, see the flag and leave.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_relaxed);
    round_.fetch_add(uint64_t{1} << 32, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& w : workers_) w.join();
  workers_.clear();
  threads_ = 1;
}

void WorkerPool::runTasks(Call call, void* ctx) {
  if (workers_.empty()) {
    call(ctx, 0);
    return;
  }
  call_ = call;
  ctx_ = ctx;
  {
    // No worker is inside a round here: the new one opens with none.
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t number = roundNumber(round_.load(std::memory_order_relaxed)) + uint64_t{1};
    round_.store((number << 32) | kOpen, std::memory_order_release);
  }
  wake_.notify_all();
  call(ctx, 0);
  // Close the round to latecomers, then wait for the workers inside it.
  uint64_t r = round_.fetch_and(~kOpen, std::memory_order_acq_rel) & ~kOpen;
  while ((r & kUsers) != 0) {
    relax();
    r = round_.load(std::memory_order_acquire);
  }
}

void WorkerPool::loop(int32_t index, uint32_t seen) {
  for (;;) {
    uint64_t r = round_.load(std::memory_order_acquire);
    for (int32_t i = 0; i < kSpins && roundNumber(r) == seen; ++i) {
      relax();
      r = round_.load(std::memory_order_acquire);
    }
    if (roundNumber(r) == seen) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] {
        r = round_.load(std::memory_order_acquire);
        return roundNumber(r) != seen;
      });
    }
    if (stopping_.load(std::memory_order_relaxed)) return;
    seen = roundNumber(r);
    // Join the round while it is open; a closed or newer round is not this one's to serve.
    bool joined = false;
    while ((r & kOpen) != 0 && roundNumber(r) == seen) {
      if (round_.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        joined = true;
        break;
      }
    }
    if (!joined) continue;
    call_(ctx_, index);
    round_.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace dis
