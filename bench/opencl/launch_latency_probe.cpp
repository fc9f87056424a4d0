// What the OpenCL driver spends between an enqueue and the kernel's start, measured on the
// device the library would choose, with kernels of this program's own: an empty kernel and a
// copy of a 1080p 16-bit plane (eight samples per work-item, work-groups of 32 x 4 items as
// the engine's buffer launches use them).
//
// Every trial first leaves the driver idle for --idle-us (default 2000, about the halving and
// the flow of a 1080p frame), then runs one pattern; the table gives, per pattern, the median,
// 10th and 90th percentile over the trials (microseconds) of:
//   call   the host's time inside the call that released the kernel (the enqueue, or
//          clSetUserEventStatus for a kernel waiting on a user event, or the post to a side
//          thread)
//   start  the kernel's start after that call began (CL_PROFILING_COMMAND_START against the
//          host's CLOCK_MONOTONIC_RAW, the clock the driver stamps on; checked at start-up)
//   run    the kernel's start to its end
//   gap    a second kernel's start after the first one's end (patterns of two launches); for
//          the side markers, how long before the launch the marker was enqueued
// The first rows need no driver: threads asleep on one condition variable and woken by one
// broadcast, as a CPU driver's idle workers are (call: the broadcast; start and run: the last
// and the first thread awake). The "side marker" rows model waking the driver from another
// thread while the caller works (1 ms of spinning), on the launches' queue or on a second one.
//
//   build/default/bin/probe_launch_latency [--trials=N] [--idle-us=U] [--sub-device=UNITS]
//       [--only=SUBSTRING]
//
// --sub-device runs everything on the first sub-device of that many compute units
// (CL_DEVICE_PARTITION_EQUALLY).
//
// Driver settings (POCL_AFFINITY, POCL_MAX_PTHREAD_COUNT, ...) come from the environment of the
// run, as for any OpenCL program.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opencl_context.h"

namespace {

const char* kSource = R"CLC(
__kernel void empty(__global int* p) {}
__kernel void copy8(__global const ushort* src, __global ushort* dst, int pitch, int width8,
                    int height) {
  const int x = get_global_id(0), y = get_global_id(1);
  if (x >= width8 || y >= height) return;
  vstore8(vload8(0, src + y * pitch + 8 * x), 0, dst + y * pitch + 8 * x);
}
)CLC";

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int64_t rawNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void check(cl_int status, const char* what) {
  if (status == CL_SUCCESS) return;
  std::fprintf(stderr, "%s failed: %s (%d)\n", what, OpenclContext::errorName(status), status);
  std::exit(1);
}

int64_t stamp(cl_event event, cl_profiling_info which) {
  cl_ulong t = 0;
  check(clGetEventProfilingInfo(event, which, sizeof t, &t, nullptr), "clGetEventProfilingInfo");
  return static_cast<int64_t>(t);
}

// Waits for the event by polling, as the engine's polled waits do.
void pollDone(cl_event event) {
  cl_int status = CL_QUEUED;
  while (clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status,
                        nullptr) == CL_SUCCESS &&
         status > CL_COMPLETE) {
    std::this_thread::yield();
  }
  check(status < 0 ? status : CL_SUCCESS, "kernel");
}

void spinFor(int64_t ns) {
  const int64_t until = rawNow() + ns;
  while (rawNow() < until) {
  }
}

// One launch: a kernel and its grid.
struct Launch {
  cl_kernel kernel;
  size_t global[2];
  size_t local[2];
};

constexpr int64_t kNone = INT64_MIN;

// The figures of one trial, in nanoseconds; kNone where the pattern has none.
struct Sample {
  int64_t call = kNone, start = kNone, run = kNone, gap = kNone;
};

// `count` threads asleep on one condition variable, as a driver's idle workers are, and one
// broadcast after the idle time: `call` is the broadcast, `run` the first thread's wake and
// `start` the last one's (from the broadcast), without any driver.
class Sleepers {
 public:
  explicit Sleepers(int count) : woke_(static_cast<size_t>(count)) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { loop(i); });
  }
  ~Sleepers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Sample trial() {
    Sample s;
    // Every thread back asleep on the variable.
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (asleep_ == static_cast<int>(threads_.size())) break;
      lock.unlock();
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int64_t t0 = rawNow();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++round_;
      cv_.notify_all();
    }
    s.call = rawNow() - t0;
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (awake_ == static_cast<int>(threads_.size())) break;
      lock.unlock();
      std::this_thread::yield();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    awake_ = 0;
    s.run = *std::min_element(woke_.begin(), woke_.end()) - t0;
    s.start = *std::max_element(woke_.begin(), woke_.end()) - t0;
    return s;
  }

 private:
  void loop(int index) {
    std::unique_lock<std::mutex> lock(mutex_);
    int64_t seen = 0;
    for (;;) {
      ++asleep_;
      cv_.wait(lock, [&] { return round_ != seen || stop_; });
      --asleep_;
      if (stop_) return;
      seen = round_;
      woke_[static_cast<size_t>(index)] = rawNow();
      ++awake_;
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int64_t> woke_;
  std::vector<std::thread> threads_;
  int64_t round_ = 0;
  int asleep_ = 0, awake_ = 0;
  bool stop_ = false;
};

// A thread that runs one posted job at a time (the shape of the engine's side task).
class Poster {
 public:
  Poster() : thread_([this] { loop(); }) {}
  ~Poster() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
    }
    wake_.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !job_; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return job_ || stop_; });
      if (!job_) return;
      lock.unlock();
      job_();
      lock.lock();
      job_ = nullptr;
      done_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::function<void()> job_;
  bool stop_ = false;
  std::thread thread_;
};

struct Probe {
  cl_context context = nullptr;
  cl_device_id device = nullptr;
  cl_command_queue inOrder = nullptr;
  cl_command_queue outOfOrder = nullptr;
  cl_command_queue markers = nullptr;  // markers that the launches do not wait for
  cl_program program = nullptr;
  cl_kernel empty = nullptr, copy = nullptr, copy2 = nullptr;
  cl_mem src = nullptr, dst = nullptr, dst2 = nullptr, flag = nullptr;
  int trials = 200;
  int subUnits = 0;  // > 0: the context on a sub-device of that many compute units
  int64_t idleNs = 2000000;
  std::string only;
  Poster poster;

  void open() {
    OpenclContext chooser;
    chooser.selectDevice();
    device = chooser.device();
    cl_int status = CL_SUCCESS;
    if (subUnits > 0) {
      const cl_device_partition_property props[] = {
          CL_DEVICE_PARTITION_EQUALLY, static_cast<cl_device_partition_property>(subUnits), 0};
      cl_device_id subs[64] = {};
      cl_uint count = 0;
      check(clCreateSubDevices(device, props, 64, subs, &count), "clCreateSubDevices");
      device = subs[0];
    }
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    check(status, "clCreateContext");
    inOrder = clCreateCommandQueue(context, device, CL_QUEUE_PROFILING_ENABLE, &status);
    check(status, "clCreateCommandQueue");
    outOfOrder = clCreateCommandQueue(
        context, device, CL_QUEUE_PROFILING_ENABLE | CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE,
        &status);
    if (status != CL_SUCCESS) outOfOrder = nullptr;
    markers = clCreateCommandQueue(context, device, 0, &status);
    check(status, "clCreateCommandQueue");
    program = clCreateProgramWithSource(context, 1, &kSource, nullptr, &status);
    check(status, "clCreateProgramWithSource");
    const std::string options = programBuildOptions(device);
    check(clBuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr), "clBuildProgram");
    empty = clCreateKernel(program, "empty", &status);
    check(status, "clCreateKernel empty");
    copy = clCreateKernel(program, "copy8", &status);
    check(status, "clCreateKernel copy8");
    copy2 = clCreateKernel(program, "copy8", &status);
    check(status, "clCreateKernel copy8");
    const size_t bytes = size_t{kWidth} * kHeight * 2;
    src = clCreateBuffer(context, CL_MEM_READ_WRITE, bytes, nullptr, &status);
    check(status, "clCreateBuffer");
    dst = clCreateBuffer(context, CL_MEM_READ_WRITE, bytes, nullptr, &status);
    check(status, "clCreateBuffer");
    dst2 = clCreateBuffer(context, CL_MEM_READ_WRITE, bytes, nullptr, &status);
    check(status, "clCreateBuffer");
    flag = clCreateBuffer(context, CL_MEM_READ_WRITE, 64, nullptr, &status);
    check(status, "clCreateBuffer");
    const cl_int pitch = kWidth, width8 = kWidth / 8, height = kHeight;
    check(clSetKernelArg(empty, 0, sizeof flag, &flag), "clSetKernelArg");
    check(clSetKernelArg(copy, 0, sizeof src, &src), "clSetKernelArg");
    check(clSetKernelArg(copy, 1, sizeof dst, &dst), "clSetKernelArg");
    check(clSetKernelArg(copy, 2, sizeof pitch, &pitch), "clSetKernelArg");
    check(clSetKernelArg(copy, 3, sizeof width8, &width8), "clSetKernelArg");
    check(clSetKernelArg(copy, 4, sizeof height, &height), "clSetKernelArg");
    check(clSetKernelArg(copy2, 0, sizeof dst, &dst), "clSetKernelArg");
    check(clSetKernelArg(copy2, 1, sizeof dst2, &dst2), "clSetKernelArg");
    check(clSetKernelArg(copy2, 2, sizeof pitch, &pitch), "clSetKernelArg");
    check(clSetKernelArg(copy2, 3, sizeof width8, &width8), "clSetKernelArg");
    check(clSetKernelArg(copy2, 4, sizeof height, &height), "clSetKernelArg");
    char name[256] = {};
    clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
    cl_uint units = 0;
    clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
    std::printf("device: %s, %u compute units; idle before each trial %.0f us, %d trials\n", name,
                units, idleNs / 1e3, trials);
  }

  void close() {
    for (cl_kernel k : {empty, copy, copy2}) clReleaseKernel(k);
    for (cl_mem m : {src, dst, dst2, flag}) clReleaseMemObject(m);
    clReleaseProgram(program);
    if (outOfOrder != nullptr) clReleaseCommandQueue(outOfOrder);
    clReleaseCommandQueue(markers);
    clReleaseCommandQueue(inOrder);
    clReleaseContext(context);
  }

  Launch emptyGroups(size_t groups) const { return {empty, {32 * groups, 1}, {32, 1}}; }
  Launch copyGrid(cl_kernel kernel, size_t localX, size_t localY) const {
    const size_t items = kWidth / 8;
    return {kernel,
            {(items + localX - 1) / localX * localX, (kHeight + localY - 1) / localY * localY},
            {localX, localY}};
  }

  cl_event enqueue(cl_command_queue queue, const Launch& l, cl_uint waits = 0,
                   const cl_event* waitList = nullptr) const {
    cl_event event = nullptr;
    check(clEnqueueNDRangeKernel(queue, l.kernel, 2, nullptr, l.global, l.local, waits, waitList,
                                 &event),
          "clEnqueueNDRangeKernel");
    return event;
  }

  // The start of `event` after `from` and its run time.
  static void timesOf(cl_event event, int64_t from, Sample& s) {
    const int64_t start = stamp(event, CL_PROFILING_COMMAND_START);
    s.start = start - from;
    s.run = stamp(event, CL_PROFILING_COMMAND_END) - start;
  }

  // One launch after the idle time.
  Sample single(cl_command_queue queue, const Launch& l, bool flush) {
    Sample s;
    const int64_t t0 = rawNow();
    cl_event e = enqueue(queue, l);
    s.call = rawNow() - t0;
    if (flush) clFlush(queue);
    pollDone(e);
    timesOf(e, t0, s);
    clReleaseEvent(e);
    return s;
  }

  // Two launches back to back, the second depending on the first (in order, or through its
  // event on the out-of-order queue). The figures are the second's; `call` the first's enqueue.
  Sample pair(cl_command_queue queue, const Launch& a, const Launch& b, bool outOfOrderQueue) {
    Sample s;
    const int64_t t0 = rawNow();
    cl_event ea = enqueue(queue, a);
    s.call = rawNow() - t0;
    cl_event eb = outOfOrderQueue ? enqueue(queue, b, 1, &ea) : enqueue(queue, b);
    clFlush(queue);
    pollDone(eb);
    Sample next;
    timesOf(eb, t0, next);
    s.start = stamp(ea, CL_PROFILING_COMMAND_START) - t0;
    s.run = next.run;
    s.gap = stamp(eb, CL_PROFILING_COMMAND_START) - stamp(ea, CL_PROFILING_COMMAND_END);
    clReleaseEvent(ea);
    clReleaseEvent(eb);
    return s;
  }

  // The launch enqueued before the idle time behind a user event that the host completes after
  // it, on this thread or on a side thread.
  Sample gated(const Launch& l, bool sideThread) {
    Sample s;
    cl_int status = CL_SUCCESS;
    cl_event gate = clCreateUserEvent(context, &status);
    check(status, "clCreateUserEvent");
    cl_event e = enqueue(inOrder, l, 1, &gate);
    clFlush(inOrder);
    idle();
    const int64_t t0 = rawNow();
    if (sideThread) {
      poster.post(
          [gate] { check(clSetUserEventStatus(gate, CL_COMPLETE), "clSetUserEventStatus"); });
    } else {
      check(clSetUserEventStatus(gate, CL_COMPLETE), "clSetUserEventStatus");
    }
    s.call = rawNow() - t0;
    pollDone(e);
    if (sideThread) poster.wait();
    timesOf(e, t0, s);
    clReleaseEvent(e);
    clReleaseEvent(gate);
    return s;
  }

  // The enqueue made by a side thread; `call` is what the caller spends posting it.
  Sample fromSide(const Launch& l) {
    Sample s;
    cl_event e = nullptr;
    const int64_t t0 = rawNow();
    poster.post([this, &l, &e] { e = enqueue(inOrder, l); });
    s.call = rawNow() - t0;
    poster.wait();
    pollDone(e);
    timesOf(e, t0, s);
    clReleaseEvent(e);
    return s;
  }

  // An empty kernel (or a marker) `leadNs` before the real launch, to have the driver's
  // threads awake when it comes. `start` counts from the real enqueue.
  Sample woken(const Launch& l, int64_t leadNs, bool marker) {
    Sample s;
    cl_event w = nullptr;
    if (marker) {
      check(clEnqueueMarkerWithWaitList(inOrder, 0, nullptr, &w), "clEnqueueMarkerWithWaitList");
      clFlush(inOrder);
    } else {
      w = enqueue(inOrder, emptyGroups(1));
    }
    spinFor(leadNs);
    const int64_t t0 = rawNow();
    cl_event e = enqueue(inOrder, l);
    s.call = rawNow() - t0;
    pollDone(e);
    timesOf(e, t0, s);
    clReleaseEvent(e);
    clReleaseEvent(w);
    return s;
  }

  // The caller busy for `busyNs` (the flow), while a side thread wakes the driver with a marker
  // `wakeNs` after the caller began; then the caller's own launch. `call` and `start` are the
  // caller's launch's.
  Sample sideWake(const Launch& l, int64_t busyNs, int64_t wakeNs, cl_command_queue markerQueue) {
    Sample s;
    cl_event w = nullptr;
    int64_t marked = 0;
    const int64_t begin = rawNow();
    poster.post([markerQueue, begin, wakeNs, &w, &marked] {
      const int64_t wait = begin + wakeNs - rawNow();
      if (wait > 0) spinFor(wait);
      marked = rawNow();
      check(clEnqueueMarkerWithWaitList(markerQueue, 0, nullptr, &w),
            "clEnqueueMarkerWithWaitList");
      clFlush(markerQueue);
    });
    spinFor(begin + busyNs - rawNow());
    const int64_t t0 = rawNow();
    cl_event e = enqueue(inOrder, l);
    s.call = rawNow() - t0;
    pollDone(e);
    poster.wait();
    timesOf(e, t0, s);
    s.gap = t0 - marked;  // the marker's enqueue before the launch
    clReleaseEvent(e);
    clReleaseEvent(w);
    return s;
  }

  void idle() const { std::this_thread::sleep_for(std::chrono::nanoseconds(idleNs)); }

  void run(const char* name, const std::function<Sample()>& trial) {
    if (!only.empty() && std::strstr(name, only.c_str()) == nullptr) return;
    for (int i = 0; i < 5; ++i) trial();  // the driver compiles each local size once
    std::vector<Sample> samples;
    for (int i = 0; i < trials; ++i) {
      idle();
      samples.push_back(trial());
    }
    std::printf("%-44s", name);
    auto column = [&](int64_t Sample::*field) {
      std::vector<int64_t> v;
      for (const Sample& s : samples)
        if (s.*field != kNone) v.push_back(s.*field);
      if (v.empty()) return std::printf(" %20s", "-"), void();
      std::sort(v.begin(), v.end());
      auto at = [&](double q) { return v[static_cast<size_t>(q * (v.size() - 1))] / 1e3; };
      std::printf(" %6.0f %6.0f %6.0f", at(0.5), at(0.1), at(0.9));
    };
    column(&Sample::call);
    column(&Sample::start);
    column(&Sample::run);
    column(&Sample::gap);
    std::printf("\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Probe p;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--trials=", 0) == 0) {
      p.trials = std::max(1, std::atoi(a.c_str() + 9));
    } else if (a.rfind("--idle-us=", 0) == 0) {
      p.idleNs = int64_t{std::atoi(a.c_str() + 10)} * 1000;
    } else if (a.rfind("--sub-device=", 0) == 0) {
      p.subUnits = std::atoi(a.c_str() + 13);
    } else if (a.rfind("--only=", 0) == 0) {
      p.only = a.substr(7);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--trials=N] [--idle-us=U] [--sub-device=UNITS] [--only=SUBSTRING]\n",
                   argv[0]);
      return 2;
    }
  }
  try {
    p.open();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no OpenCL device: %s\n", e.what());
    return 1;
  }
  // The driver's stamps against the host's raw clock: a queued stamp between the readings
  // around the enqueue says they share it.
  {
    const int64_t before = rawNow();
    cl_event e = p.enqueue(p.inOrder, p.emptyGroups(1));
    const int64_t after = rawNow();
    pollDone(e);
    const int64_t queued = stamp(e, CL_PROFILING_COMMAND_QUEUED);
    clReleaseEvent(e);
    std::printf("queued stamp %+.1f us after the enqueue began, call %.1f us: %s\n",
                (queued - before) / 1e3, (after - before) / 1e3,
                queued >= before && queued <= after ? "same clock" : "OTHER CLOCK");
  }
  std::printf("%-44s %20s %20s %20s %20s\n", "pattern (us: median p10 p90)", "call", "start", "run",
              "gap");
  const Launch copyLaunch = p.copyGrid(p.copy, 32, 4);
  const Launch copyNext = p.copyGrid(p.copy2, 32, 4);
  for (int n : {1, 4, 8, 15}) {
    Sleepers sleepers(n);
    const std::string name = "no driver: broadcast to " + std::to_string(n) + " sleepers";
    p.run(name.c_str(), [&] { return sleepers.trial(); });
  }
  p.run("empty, 1 work-group", [&] { return p.single(p.inOrder, p.emptyGroups(1), false); });
  p.run("empty, 15 work-groups", [&] { return p.single(p.inOrder, p.emptyGroups(15), false); });
  p.run("empty, 2160 work-groups", [&] { return p.single(p.inOrder, p.emptyGroups(2160), false); });
  p.run("copy 32x4 (2160 groups)", [&] { return p.single(p.inOrder, copyLaunch, false); });
  p.run("copy 32x32 (240 groups)",
        [&] { return p.single(p.inOrder, p.copyGrid(p.copy, 32, 32), false); });
  p.run("copy 240x4 one row of groups per 4 rows",
        [&] { return p.single(p.inOrder, p.copyGrid(p.copy, 240, 4), false); });
  p.run("copy 32x4, flush after", [&] { return p.single(p.inOrder, copyLaunch, true); });
  p.run("copy, then empty (in order)",
        [&] { return p.pair(p.inOrder, copyLaunch, p.emptyGroups(1), false); });
  p.run("copy, then copy (in order)",
        [&] { return p.pair(p.inOrder, copyLaunch, copyNext, false); });
  if (p.outOfOrder != nullptr) {
    p.run("out-of-order queue: copy", [&] { return p.single(p.outOfOrder, copyLaunch, true); });
    p.run("out-of-order: copy, then copy on its event",
          [&] { return p.pair(p.outOfOrder, copyLaunch, copyNext, true); });
  }
  p.run("user event, completed here", [&] { return p.gated(copyLaunch, false); });
  p.run("user event, completed on a side thread", [&] { return p.gated(copyLaunch, true); });
  p.run("enqueue on a side thread", [&] { return p.fromSide(copyLaunch); });
  for (int lead : {0, 20, 50, 100, 200, 400}) {
    const std::string name = "empty kernel " + std::to_string(lead) + " us before";
    p.run(name.c_str(), [&] { return p.woken(copyLaunch, int64_t{lead} * 1000, false); });
  }
  for (int lead : {0, 50, 200}) {
    const std::string name = "marker " + std::to_string(lead) + " us before";
    p.run(name.c_str(), [&] { return p.woken(copyLaunch, int64_t{lead} * 1000, true); });
  }
  for (bool own : {false, true}) {
    for (int before : {400, 300, 250, 200, 150, 100, 50, 0}) {
      const std::string name =
          std::string(own ? "side marker, second queue, " : "side marker, same queue, ") +
          std::to_string(before) + " us before";
      p.run(name.c_str(), [&] {
        return p.sideWake(copyLaunch, 1000000, int64_t{1000 - before} * 1000,
                          own ? p.markers : p.inOrder);
      });
    }
  }
  p.close();
  return 0;
}
