// Reading a whole file named by outside input (a tuning file, a cache file) without trusting
// what the path names: only a regular file is read, and only up to a bound, so that a FIFO, a
// device, a directory or a huge sparse file can neither block the caller nor exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nerk {

enum class FileReadStatus {
  Ok,
  CannotOpen,  // missing, unreadable, or a path that does not resolve
  NotRegular,  // a directory, FIFO, socket or device (after following symbolic links)
  TooLarge,    // more than maxSize bytes
  ReadError,   // the read itself failed
};

// Reads the whole file into bytes (emptied first). The open never blocks (O_NONBLOCK) and the
// type and size are taken from the open descriptor, so the answer holds for what was read.
FileReadStatus readRegularFile(const std::string& path, size_t maxSize,
                               std::vector<uint8_t>& bytes);

// True when the path names something that exists and is not a regular file (after following
// symbolic links); a writer then leaves it alone instead of replacing or writing through it.
bool existsAsNonRegularFile(const std::string& path);

}  // namespace nerk
