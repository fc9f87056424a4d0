// Runs the stripes of a CPU frame operation on a worker pool: each thread claims stripes from a
// shared counter, so every stripe runs exactly once whichever threads join the round.
#pragma once

#include <atomic>
#include <cstdint>

#include "dis_worker_pool.h"

namespace pool_stripes {

// Calls fn(stripe, slot) for every stripe in 0 .. stripes - 1, where slot is the index of the
// calling thread (below dis::WorkerPool::kMaxThreads): on the pool's threads when it has
// several, else in order on the caller. Returns once every call has returned.
template <typename Fn>
void run(dis::WorkerPool* pool, int32_t stripes, Fn&& fn) {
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

}  // namespace pool_stripes
