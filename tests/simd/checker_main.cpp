// Runs every registered vector-routine check. Options: --bench (speed ratios), --seed N,
// --filter SUBSTRING. Exit status 1 on any mismatch.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "checker.h"
#include "dis_cpu_features.h"

namespace simdcheck {
namespace {
// Builds the table of checks on first use and returns the same one to every caller. Registrar
// constructors append name and function pairs to it; main then parses the options, sorts the
// table, runs each entry the filter lets through and turns the failed count into the exit status.
// Being a function-local static, the table exists before the first append, even when a Registrar
// in another source file is constructed during static initialisation.
std::vector<std::pair<const char*, CheckFn>>& registry() {
  static std::vector<std::pair<const char*, CheckFn>> checks;
  return checks;
}
}  // namespace

Registrar::Registrar(const char* name, CheckFn fn) { registry().emplace_back(name, fn); }

}  // namespace simdcheck

int main(int argc, char** argv) {
  bool bench = false;
  uint32_t seed = 12345;
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--bench") {
      bench = true;
    } else if (a == "--seed" && i + 1 < argc) {
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--filter" && i + 1 < argc) {
      filter = argv[++i];
    }
  }
#if defined(__aarch64__)
  std::printf("simd_check: NEON paths against references (seed %u)\n", seed);
#elif defined(__x86_64__) && defined(__GNUC__)
  std::printf("simd_check: x86-64 copies against references, AVX2 %s (seed %u)\n",
              dis::cpuHasAvx2() ? "present" : "absent: its copies are not run", seed);
#else
  std::printf("simd_check: reference build, no vector paths on this target (seed %u)\n", seed);
#endif
  auto& checks = simdcheck::registry();
  // Static objects in different source files have no fixed construction order, so sorting by name
  // keeps the report independent of link order.
  std::sort(checks.begin(), checks.end(),
            [](const auto& a, const auto& b) { return std::string(a.first) < b.first; });
  int passed = 0, failed = 0;
  for (const auto& [name, fn] : checks) {
    if (!filter.empty() && std::string(name).find(filter) == std::string::npos) continue;
    // A new context per check keeps the counts separate, and the seed passed is the same whichever
    // checks the filter drops.
    simdcheck::Context ctx(seed, bench);
    ctx.begin(name);
    fn(ctx);
    // Passing takes at least one comparison and no failures, so a check that compared nothing
    // makes the exit status 1.
    std::printf("%-44s %6d comparisons %s\n", name, ctx.checks(), ctx.failures() ? "FAILED" : "ok");
    (ctx.failures() || ctx.checks() == 0 ? failed : passed) += 1;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
