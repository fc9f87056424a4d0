// A fixed set of worker threads for the flow's independent stripes. start() creates the threads
// once; run() opens a round in which the calling thread and every worker that wakes in time call
// the task, and returns when the caller's call has returned and every worker that joined has
// left. A task therefore claims its pieces of work from a shared counter until none are left,
// so that it is complete whichever threads take part: a worker that the system does not run in
// time holds nothing up. run() neither allocates nor creates threads. Workers spin briefly for
// the next round before they sleep.
//
// One caller at a time: run(), start() and stop() must not be called concurrently.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace dis {

class WorkerPool {
 public:
  // Most threads a pool runs (the caller included).
  static constexpr int32_t kMaxThreads = 8;

  WorkerPool() = default;
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Stops any workers and starts threads - 1 new ones (threads clamped to 1..kMaxThreads).
  // False when the system refuses a thread; the pool then runs everything on the caller.
  bool start(int32_t threads);
  // Joins the workers; the pool then runs everything on the caller. Safe to call repeatedly.
  void stop();
  int32_t threads() const { return threads_; }

  // Calls task(t) on the calling thread (t = 0) and on the workers that join the round
  // (t = the worker's index, 1 .. threads() - 1, each at most once), and returns when all
  // those calls have returned.
  template <typename Task>
  void run(Task& task) {
    runTasks([](void* ctx, int32_t t) { (*static_cast<Task*>(ctx))(t); }, &task);
  }

 private:
  using Call = void (*)(void*, int32_t);
  void runTasks(Call call, void* ctx);
  // Serves the rounds after round `seen` as worker `index`.
  void loop(int32_t index, uint32_t seen);

  std::vector<std::thread> workers_;
  int32_t threads_ = 1;
  std::mutex mutex_;
  std::condition_variable wake_;
  // The round: its number in the high 32 bits, bit 31 set while it is open to workers, the
  // workers inside it in the low 31 bits.
  std::atomic<uint64_t> round_{0};
  std::atomic<bool> stopping_{false};
  // Written by the caller before a round opens, read by the workers that join it.
  Call call_ = nullptr;
  void* ctx_ = nullptr;
};

}  // namespace dis
