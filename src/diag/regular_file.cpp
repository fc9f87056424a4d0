#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nerk {
namespace {

// Closes the descriptor when the read ends, whichever way it ends.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

FileReadStatus readRegularFile(const std::string& path, size_t maxSize,
                               std::vector<uint8_t>& bytes) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FileReadStatus::CannotOpen;
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return FileReadStatus::ReadError;
  if (!S_ISREG(st.st_mode)) return FileReadStatus::NotRegular;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxSize) {
    return FileReadStatus::TooLarge;
  }
  // The file may grow or shrink after fstat: read to its end, but never past the bound.
  bytes.resize(static_cast<size_t>(st.st_size) + 1);
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (bytes.size() > maxSize) return FileReadStatus::TooLarge;
      bytes.resize(std::min(maxSize + 1, 2 * bytes.size()));
    }
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bytes.clear();
      return FileReadStatus::ReadError;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return FileReadStatus::Ok;
}

bool existsAsNonRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace nerk
