/*
 * Writes a string to a file byte for byte and reports failure with the system's reason.
 */
#include "text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nerktool {

bool writeTextFile(const std::string& path, const std::string& text, std::string& err) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    err = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Saved now because fclose() may change errno.
  const int writeErrno = errno;
  // Closing comes first in the test so that it runs even after a short write; it also flushes,
  // which can fail by itself.
  if (std::fclose(f) != 0 || !written) {
    err = "cannot write " + path + ": " + std::strerror(written ? errno : writeErrno);
    return false;
  }
  return true;
}

}  // namespace nerktool
