// The error exception of the OpenCL runtime and the DMA allocator, and its check form.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace hux {

struct SourceLocation {
  const char* function;
  const char* file;
  uint32_t line;
};

// what() = message + "\n" + "Exception raised from <function> at <file>:<line> (most recent
// call first):\n".
class Error : public std::exception {
 public:
  Error(const SourceLocation& where, std::string message);
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

[[noreturn]] void raise(const char* function, const char* file, uint32_t line,
                        const std::string& message);
[[noreturn]] void raise(const char* function, const char* file, uint32_t line, const char* message);

}  // namespace hux

// Raises hux::Error from the current function with a message built at run time.
#define HUX_RAISE(message) ::hux::raise(__func__, __FILE__, __LINE__, (message))

// Raises "Expected <cond> to be True, but got False." when cond is false.
#define HUX_CHECK(cond)                                                                            \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      ::hux::raise(__func__, __FILE__, __LINE__, "Expected " #cond " to be True, but got False."); \
    }                                                                                              \
  } while (0)
