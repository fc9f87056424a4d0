// Interposes the malloc family of the executable (which every shared library of the process
// resolves to first) and counts calls before forwarding to glibc's own entry points. Nothing
// here allocates: the counters are atomics and initial-exec TLS, the code ranges live in static
// tables, the stack walk is libgcc's unwinder over the objects' unwind tables.
#include "alloc_counter.h"

#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

namespace {

std::atomic<uint64_t> gCalls{0};
std::atomic<uint64_t> gBytes{0};
// Initial-exec TLS of the executable: reading it never allocates.
thread_local uint64_t tCalls = 0;
thread_local uint64_t tBytes = 0;

enum class Kind : uint8_t { Own, PassThrough, Other };

struct Range {
  uintptr_t lo = 0, hi = 0;
  Kind kind = Kind::Other;
};

// Two tables, so that a new attributeTo fills the one no thread reads.
constexpr int kMaxRanges = 512;
struct RangeTable {
  Range ranges[kMaxRanges];
  int count = 0;
};
RangeTable gTables[2];
std::atomic<int> gActive{-1};  // index of the table in use, -1 before attributeTo

std::atomic<uint64_t> gOwnCalls{0}, gOwnBytes{0}, gOtherCalls{0}, gOtherBytes{0};

constexpr size_t kSites = 256;
alloc_counter::Site gSites[kSites];
std::atomic<uint64_t> gSiteCount{0};

// Set while this thread walks its stack: an allocation made by the unwinder itself is counted
// but not attributed.
thread_local bool tWalking = false;

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

bool startsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool passThrough(const char* base) {
  static const char* const kRuntime[] = {
      "libc.so",  "libm.so",       "libstdc++.so", "libgcc_s.so", "ld-linux",
      "libdl.so", "libpthread.so", "libnerk"};  // platform stand-ins: log, pool, tracing
  for (const char* prefix : kRuntime) {
    if (startsWith(base, prefix)) return true;
  }
  return false;
}

struct BuildState {
  RangeTable* table;
  const char* ownObject;
};

int addObject(dl_phdr_info* info, size_t, void* data) {
  auto* state = static_cast<BuildState*>(data);
  const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const bool program = name[0] == '\0';
  Kind kind = Kind::Other;
  if (state->ownObject == nullptr ? program
                                  : (!program && std::strstr(name, state->ownObject) != nullptr)) {
    kind = Kind::Own;
  } else if (!program && passThrough(baseName(name))) {
    kind = Kind::PassThrough;
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    if (state->table->count == kMaxRanges) return 1;
    Range& r = state->table->ranges[state->table->count++];
    r.lo = info->dlpi_addr + ph.p_vaddr;
    r.hi = r.lo + ph.p_memsz;
    r.kind = kind;
  }
  return 0;
}

Kind kindOf(const RangeTable& table, uintptr_t pc) {
  for (int i = 0; i < table.count; ++i) {
    if (pc >= table.ranges[i].lo && pc < table.ranges[i].hi) return table.ranges[i].kind;
  }
  return Kind::Other;
}

struct Walk {
  const RangeTable* table;
  uintptr_t caller;  // return address of the malloc-family call
  bool found = false;
  int frames = 0;
  Kind origin = Kind::Other;
  int siteFrames = 0;  // frames of `site` filled, once the origin is known
  alloc_counter::Site site;
};

_Unwind_Reason_Code visitFrame(_Unwind_Context* context, void* data) {
  auto* walk = static_cast<Walk*>(data);
  const uintptr_t ip = _Unwind_GetIP(context);
  if (++walk->frames > 128) return _URC_END_OF_STACK;
  if (walk->siteFrames > 0) {
    // The origin is own: keep a few callers for the diagnostic.
    walk->site.frames[walk->siteFrames++] = ip - 1;
    return walk->siteFrames < alloc_counter::kSiteFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
  }
  // Frames of the interposer itself come first.
  if (!walk->found) {
    if (ip != walk->caller) return _URC_NO_REASON;
    walk->found = true;
  }
  // ip - 1 lies inside the call instruction, so a call at the end of a range stays in it.
  const Kind kind = kindOf(*walk->table, ip - 1);
  if (kind == Kind::PassThrough) return _URC_NO_REASON;
  walk->origin = kind;
  if (kind != Kind::Own) return _URC_END_OF_STACK;
  walk->site.frames[0] = ip - 1;
  walk->siteFrames = 1;
  return _URC_NO_REASON;
}

void attribute(uintptr_t caller, size_t bytes) {
  const int active = gActive.load(std::memory_order_acquire);
  if (active < 0 || tWalking) return;
  tWalking = true;
  Walk walk;
  walk.table = &gTables[active];
  walk.caller = caller;
  _Unwind_Backtrace(visitFrame, &walk);
  if (!walk.found) {
    // No unwind information around the call: judge by the immediate caller alone.
    walk.origin = kindOf(*walk.table, caller - 1);
    walk.site.frames[0] = caller - 1;
  }
  tWalking = false;
  if (walk.origin == Kind::Own) {
    gOwnCalls.fetch_add(1, std::memory_order_relaxed);
    gOwnBytes.fetch_add(bytes, std::memory_order_relaxed);
    gSites[gSiteCount.fetch_add(1, std::memory_order_relaxed) % kSites] = walk.site;
  } else {
    gOtherCalls.fetch_add(1, std::memory_order_relaxed);
    gOtherBytes.fetch_add(bytes, std::memory_order_relaxed);
  }
}

inline void count(size_t bytes, void* caller) {
  gCalls.fetch_add(1, std::memory_order_relaxed);
  gBytes.fetch_add(bytes, std::memory_order_relaxed);
  ++tCalls;
  tBytes += bytes;
  attribute(reinterpret_cast<uintptr_t>(caller), bytes);
}

}  // namespace

namespace alloc_counter {

Counts thisThread() { return Counts{tCalls, tBytes}; }

Counts allThreads() {
  return Counts{gCalls.load(std::memory_order_relaxed), gBytes.load(std::memory_order_relaxed)};
}

void attributeTo(const char* ownObject) {
  const int next = gActive.load(std::memory_order_acquire) == 0 ? 1 : 0;
  BuildState state{&gTables[next], ownObject};
  state.table->count = 0;
  dl_iterate_phdr(addObject, &state);
  gActive.store(next, std::memory_order_release);
}

Counts own() {
  return Counts{gOwnCalls.load(std::memory_order_relaxed),
                gOwnBytes.load(std::memory_order_relaxed)};
}

Counts other() {
  return Counts{gOtherCalls.load(std::memory_order_relaxed),
                gOtherBytes.load(std::memory_order_relaxed)};
}

size_t ownSites(Site* out, size_t max) {
  const uint64_t total = gSiteCount.load(std::memory_order_relaxed);
  const uint64_t kept = total < kSites ? total : kSites;
  const size_t n = kept < max ? static_cast<size_t>(kept) : max;
  for (size_t i = 0; i < n; ++i) out[i] = gSites[(total - n + i) % kSites];
  return n;
}

void describeSite(const Site& site, char* out, size_t size) {
  size_t used = 0;
  out[0] = '\0';
  for (uintptr_t address : site.frames) {
    if (address == 0 || used + 1 >= size) break;
    Dl_info info{};
    int n = 0;
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fname == nullptr) {
      n = std::snprintf(out + used, size - used, "%#lx\n", static_cast<unsigned long>(address));
    } else {
      const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
      n = std::snprintf(out + used, size - used, "%s(+%#lx) %s\n", baseName(info.dli_fname),
                        static_cast<unsigned long>(address - base),
                        info.dli_sname != nullptr ? info.dli_sname : "");
    }
    if (n < 0) break;
    used += static_cast<size_t>(n);
  }
}

}  // namespace alloc_counter

extern "C" {

void* malloc(size_t size) {
  count(size, __builtin_return_address(0));
  return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
  count(n * size, __builtin_return_address(0));
  return __libc_calloc(n, size);
}

void* realloc(void* ptr, size_t size) {
  count(size, __builtin_return_address(0));
  return __libc_realloc(ptr, size);
}

void free(void* ptr) { __libc_free(ptr); }

void* memalign(size_t alignment, size_t size) {
  count(size, __builtin_return_address(0));
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  count(size, __builtin_return_address(0));
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  count(size, __builtin_return_address(0));
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) {
  count(size, __builtin_return_address(0));
  return __libc_memalign(4096, size);
}

}  // extern "C"
