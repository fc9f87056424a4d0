// Division of the per-level stages into stripes and jobs. Every stage runs on the calling
// thread; a stripe body processes the stripes of its range in increasing order, a job list runs
// each job once in index order. A stage's result is the bitwise OR of its bodies' results.
#pragma once

#include <cstdint>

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

// Runs a stripe body over [0, stripes).
template <typename Body>
int32_t runStripes(Body& body, int32_t stripes) {
  return body(0, stripes);
}

// Runs the jobs one after another; the result is the OR of theirs.
template <typename... Jobs>
int32_t runJobs(Jobs&&... jobs) {
  int32_t result = 0;
  ((result |= jobs()), ...);
  return result;
}

}  // namespace dis
