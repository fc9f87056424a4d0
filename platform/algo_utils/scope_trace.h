// Platform algorithm-utility library (libnerk_algo_utils.so): scope tracing.
#pragma once

#include <string>

namespace ekt {

// Marks a named section for the system tracer for the lifetime of the object: "B|pid|name" on
// construction and "E|pid" on destruction, written to the kernel's trace_marker file when it
// is writable. Does nothing otherwise.
class ScopeTrace {
 public:
  explicit ScopeTrace(const std::string& name);
  ~ScopeTrace();
  ScopeTrace(const ScopeTrace&) = delete;
  ScopeTrace& operator=(const ScopeTrace&) = delete;

 private:
  bool open_;
};

}  // namespace ekt
