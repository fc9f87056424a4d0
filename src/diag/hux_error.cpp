/*
 * Builds the whole text in the Error constructor, so what() only returns a stored string. Both
 * raise overloads throw through that constructor; a null function, file or C-string message
 * becomes empty text instead of being read.
 */
#include "hux_error.h"

namespace hux {

Error::Error(const SourceLocation& where, std::string message) : message_(std::move(message)) {
  message_ += "\nException raised from ";
  message_ += where.function ? where.function : "";
  message_ += " at ";
  message_ += where.file ? where.file : "";
  message_ += ":" + std::to_string(where.line) + " (most recent call first):\n";
}

void raise(const char* function, const char* file, uint32_t line, const std::string& message) {
  throw Error(SourceLocation{function, file, line}, message);
}

void raise(const char* function, const char* file, uint32_t line, const char* message) {
  throw Error(SourceLocation{function, file, line}, std::string(message ? message : ""));
}

}  // namespace hux
