#include "input_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "distinct_files.h"
#include "stream_io.h"

namespace nerktool {
namespace {

// Header lines and what follows them in the same read come through this buffer; frames are
// read past it, straight into the caller's memory.
constexpr size_t kLineBufferBytes = size_t{64} << 10;
// The first step of a growing buffer; later steps double it.
constexpr size_t kFirstStep = size_t{1} << 20;

}  // namespace

InputStream::~InputStream() { close(); }

bool InputStream::open(const std::string& path) {
  close();
  if (isStdStream(path)) {
    fd_ = STDIN_FILENO;
    ownFd_ = false;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    ownFd_ = true;
  }
  struct stat st {};
  waitable_ = ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode);
  if (waitable_) {
    widenPipe(fd_);
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  }
  return true;
}

void InputStream::adopt(FILE* f, bool own) {
  close();
  const int fd = f ? ::fileno(f) : -1;
  if (fd < 0) {
    file_ = f;
    ownFile_ = own;
    return;
  }
  // The descriptor is read directly from here on; the stream only closes it at the end.
  file_ = nullptr;
  fd_ = fd;
  ownFd_ = false;
  adopted_ = own ? f : nullptr;
  struct stat st {};
  waitable_ = ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode);
  if (waitable_ && ::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

void InputStream::close() {
  if (fd_ >= 0 && ownFd_) ::close(fd_);
  if (adopted_) std::fclose(adopted_);
  if (file_ && ownFile_) std::fclose(file_);
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  fd_ = -1;
  ownFd_ = false;
  file_ = nullptr;
  ownFile_ = false;
  adopted_ = nullptr;
  waitable_ = false;
  cancelled_.store(false, std::memory_order_release);
  pos_ = end_ = 0;
  atEnd_ = false;
  error_ = 0;
}

void InputStream::cancel() {
  cancelled_.store(true, std::memory_order_release);
  if (wake_[1] >= 0) {
    const char byte = 1;
    // A full wake pipe already wakes the reader; nothing else can fail here that matters.
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  }
}

size_t InputStream::readSome(uint8_t* dst, size_t n) {
  if (n == 0 || atEnd_ || error_ != 0 || cancelled()) return 0;
  if (file_) {
    const size_t got = std::fread(dst, 1, n, file_);
    if (got == 0) {
      if (std::ferror(file_)) {
        error_ = errno != 0 ? errno : EIO;
      } else {
        atEnd_ = true;
      }
    }
    return got;
  }
  for (;;) {
    if (waitable_ && wake_[0] >= 0) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return 0;
      }
      if (cancelled()) return 0;
    }
    const ssize_t got = ::read(fd_, dst, n);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) {
      atEnd_ = true;
      return 0;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    error_ = errno;
    return 0;
  }
}

bool InputStream::refill() {
  if (lineBuffer_.size() < kLineBufferBytes) lineBuffer_.resize(kLineBufferBytes);
  pos_ = 0;
  end_ = readSome(lineBuffer_.data(), lineBuffer_.size());
  return end_ > 0;
}

int InputStream::readLine(std::string& line, size_t maxLine) {
  line.clear();
  for (;;) {
    if (pos_ == end_ && !refill()) return line.empty() ? 0 : -1;
    const uint8_t* start = lineBuffer_.data() + pos_;
    const size_t avail = end_ - pos_;
    const auto* nl = static_cast<const uint8_t*>(std::memchr(start, '\n', avail));
    const size_t take = nl ? static_cast<size_t>(nl - start) : avail;
    if (line.size() + take > maxLine) return -1;
    line.append(reinterpret_cast<const char*>(start), take);
    pos_ += take;
    if (nl) {
      ++pos_;
      return 1;
    }
  }
}

long long InputStream::bytesLeft() const {
  if (fd_ < 0 || waitable_) return -1;
  struct stat st {};
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || at < 0) return -1;
  const long long position = static_cast<long long>(at) - static_cast<long long>(end_ - pos_);
  return std::max<long long>(0, static_cast<long long>(st.st_size) - position);
}

size_t InputStream::readGrowing(ByteBuffer& buffer, size_t n) {
  // A regular file that holds the n bytes gets the whole buffer at once: growing it step by step
  // would fault in and copy the steps before the last.
  if (buffer.size() < n && bytesLeft() >= static_cast<long long>(n)) buffer.resize(n);
  size_t have = 0;
  while (have < n) {
    if (buffer.size() < n && have == buffer.size()) {
      buffer.resize(std::min(n, std::max(buffer.size() * 2, kFirstStep)));
    }
    const size_t want = std::min(n, buffer.size()) - have;
    size_t got = 0;
    if (pos_ < end_) {
      got = std::min(want, end_ - pos_);
      std::memcpy(buffer.data() + have, lineBuffer_.data() + pos_, got);
      pos_ += got;
    } else {
      got = readSome(buffer.data() + have, want);
      if (got == 0) break;
    }
    have += got;
  }
  return have;
}

}  // namespace nerktool
