// Division of the per-level stages into stripes and jobs. A stripe body processes the stripes
// of its range in increasing order; without a worker pool it runs once over all stripes on the
// calling thread, with one once per stripe on the pool's threads. A job list runs each job once
// in index order on the calling thread. A stage's result is the bitwise OR of its bodies'
// results.
#pragma once

#include <atomic>
#include <cstdint>

#include "dis_worker_pool.h"

namespace dis {

// Rows [begin, end) of one stripe; empty when begin == end.
struct RowRange {
  int32_t begin;
  int32_t end;
};

// Stripe height for `count` rows cut into `stripes` stripes: ceil(count / stripes).
inline int32_t stripeHeight(int32_t count, int32_t stripes) {
  return (count + stripes - 1) / stripes;
}

// Stripe i of `count` rows: [min(count, i*R), min(count, (i+1)*R)), R = ceil(count / stripes).
inline RowRange stripeRows(int32_t count, int32_t stripes, int32_t i) {
  const int32_t r = stripeHeight(count, stripes);
  const int32_t b = i * r < count ? i * r : count;
  const int32_t e = (i + 1) * r < count ? (i + 1) * r : count;
  return {b, e};
}

// The rows of stripes [first, end), first < end, of `count` rows cut into `stripes` stripes.
inline RowRange stripeSpan(int32_t count, int32_t stripes, int32_t first, int32_t end) {
  return {stripeRows(count, stripes, first).begin, stripeRows(count, stripes, end - 1).end};
}

// Runs a stripe body over [0, stripes).
template <typename Body>
int32_t runStripes(Body& body, int32_t stripes) {
  return body(0, stripes);
}

// Calls fn(stripe, slot) once for every stripe in 0 .. stripes - 1, where slot is the index of
// the calling thread (below WorkerPool::kMaxThreads): on the pool's threads when it has several,
// each claiming stripes from a shared counter, else in order on the caller (slot 0). Returns
// once every call has returned.
template <typename Fn>
void forEachStripe(WorkerPool* pool, int32_t stripes, Fn&& fn) {
  std::atomic<int32_t> next{0};
  auto task = [&](int32_t slot) {
    for (int32_t s = next.fetch_add(1, std::memory_order_relaxed); s < stripes;
         s = next.fetch_add(1, std::memory_order_relaxed)) {
      fn(s, slot);
    }
  };
  if (pool != nullptr && pool->threads() > 1) {
    pool->run(task);
  } else {
    task(0);
  }
}

// Without a pool of several threads: body(0, stripes, -1) on the calling thread. With one:
// body(s, s + 1, s) for every stripe s, each once, on whichever thread of the pool claims it
// (the third argument names the stripe, for bodies that keep per-stripe working blocks).
template <typename Body>
int32_t runStripesOn(WorkerPool* pool, int32_t stripes, Body&& body) {
  if (pool == nullptr || pool->threads() <= 1 || stripes <= 1) return body(0, stripes, -1);
  std::atomic<int32_t> result{0};
  forEachStripe(pool, stripes, [&](int32_t s, int32_t) {
    result.fetch_or(body(s, s + 1, s), std::memory_order_relaxed);
  });
  return result.load(std::memory_order_relaxed);
}

// runStripes over the threads of `pool`: one body shared by every thread.
template <typename Body>
int32_t runStripes(Body& body, int32_t stripes, WorkerPool* pool) {
  return runStripesOn(pool, stripes,
                      [&body](int32_t first, int32_t end, int32_t) { return body(first, end); });
}

// Runs the jobs one after another; the result is the OR of theirs.
template <typename... Jobs>
int32_t runJobs(Jobs&&... jobs) {
  int32_t result = 0;
  ((result |= jobs()), ...);
  return result;
}

}  // namespace dis
