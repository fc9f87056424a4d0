/*
 * Sends bytes to a file or standard output with stream buffering off, so a failure shows in the
 * call that caused it. open must succeed before write, which uses the stream unchecked.
 */
#include "clip_file_output.h"

#include <cerrno>
#include <cstring>

#include "distinct_files.h"
#include "stream_io.h"

namespace nerktool {

ClipFileOutput::~ClipFileOutput() {
  // Closes without a report; callers who need the result use close.
  if (file_) std::fclose(file_);
}

bool ClipFileOutput::open(const std::string& path, std::string& err) {
  FILE* f = openOutput(path);
  if (!f) {
    err = path + ": cannot open for writing: " + std::strerror(errno);
    return false;
  }
  // Whole frames go out in one write each; the stream keeps no bytes of its own.
  std::setvbuf(f, nullptr, _IONBF, 0);
  file_ = f;
  name_ = isStdStream(path) ? "standard output" : path;
  return true;
}

bool ClipFileOutput::write(const void* data, size_t size, std::string& err) {
  if (std::fwrite(data, 1, size, file_) != size || std::fflush(file_) != 0) {
    err = name_ + ": write failed: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool ClipFileOutput::close(std::string& err) {
  if (!file_) return true;
  const int rc = std::fclose(file_);
  // fclose gives up the stream even when it fails, so the destructor must not close it again.
  file_ = nullptr;
  if (rc != 0) {
    err = name_ + ": write failed: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace nerktool
