/*
 * Opens files or standard streams for the video code and reads blocks whose claimed size may
 * exceed what the stream holds. bytesLeft() measures what can be measured, and readGrowing()
 * handles the rest by taking memory in steps.
 */
#include "stream_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "distinct_files.h"

namespace nerktool {
namespace {

// The first step of a growing buffer; later steps double it.
constexpr size_t kFirstStep = size_t{1} << 20;
constexpr int kPipeBytes = 1 << 20;

}  // namespace

long long bytesLeft(FILE* f) {
  const int fd = ::fileno(f);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const long at = std::ftell(f);
  if (at < 0) return -1;
  // A position past the end gives 0, because a negative result would read as an unknown length.
  return std::max<long long>(0, static_cast<long long>(st.st_size) - at);
}

size_t readGrowing(FILE* f, std::vector<uint8_t>& buffer, size_t n) {
  size_t have = 0;
  while (have < n) {
    // Grows only once the space is full: from empty, 3 MiB is reached as 1, 2, then 3 MiB.
    if (buffer.size() < n && have == buffer.size()) {
      buffer.resize(std::min(n, std::max(buffer.size() * 2, kFirstStep)));
    }
    const size_t want = std::min(n, buffer.size()) - have;
    const size_t got = std::fread(buffer.data() + have, 1, want, f);
    have += got;
    if (got < want) break;
  }
  return have;
}

void widenPipe(int fd) {
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) &&
      ::fcntl(fd, F_GETPIPE_SZ) < kPipeBytes) {
    ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
  }
}

FILE* openInput(const std::string& path, bool& own) {
  own = !isStdStream(path);
  return own ? std::fopen(path.c_str(), "rb") : stdin;
}

FILE* openOutput(const std::string& path) {
  FILE* f = nullptr;
  if (!isStdStream(path)) {
    f = std::fopen(path.c_str(), "wb");
  } else {
    const int fd = ::dup(STDOUT_FILENO);
    if (fd < 0) return nullptr;
    f = ::fdopen(fd, "wb");
    // A failed fdopen does not take over the duplicate, which would otherwise leak.
    if (!f) ::close(fd);
  }
  if (f) widenPipe(::fileno(f));
  return f;
}

}  // namespace nerktool
