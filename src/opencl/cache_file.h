// Byte layout of the program-binary cache file (all integers unsigned 64-bit little-endian):
//   0   64  SHA3-256 of bytes 64..end, lowercase hexadecimal
//   64  64  build key (64 hexadecimal characters)
//   128 8   device hash of the device that built the binaries
//   136 8   entry count
//   144 ... entries without gaps: n (8), name zero-padded to 64 bytes, n binary bytes
// Entries are in ascending byte order of their names; the file ends after the last entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nerk {

using ProgramBinaries = std::map<std::string, std::vector<uint8_t>>;

constexpr size_t kCacheDigestSize = 64;
constexpr size_t kCacheKeySize = 64;
constexpr size_t kCacheHeaderSize = 144;
constexpr size_t kCacheNameSize = 64;
constexpr size_t kCacheEntryHeaderSize = 8 + kCacheNameSize;
// A larger file is refused unread: the binaries of one program take a few megabytes.
constexpr size_t kMaxCacheFileSize = size_t{64} << 20;

enum class CacheImageStatus {
  Ok,
  BadSize,        // shorter than the header, or a count or entry that reaches past the end
  BadDigest,      // the digest does not match the bytes after it
  OldSources,     // another build key
  OtherDevice,    // another device hash
  DuplicateName,  // two entries with the same name
};

// SHA3-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha3Hex(const uint8_t* data, size_t size);

// Validates a whole file image and fills binaries (emptied first; partly filled when a later
// entry fails). duplicate receives the offending name for DuplicateName. Never reads outside
// [data, data + size).
CacheImageStatus parseCacheImage(const uint8_t* data, size_t size, std::string_view buildKey,
                                 uint64_t deviceHash, ProgramBinaries& binaries,
                                 std::string* duplicate = nullptr);

// The file image of the binaries, digest included. Names longer than 63 bytes are cut.
std::vector<uint8_t> serializeCacheImage(const ProgramBinaries& binaries, std::string_view buildKey,
                                         uint64_t deviceHash);

}  // namespace nerk
