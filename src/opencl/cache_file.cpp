/*
 * Converts a set of named program binaries to one byte image and back. The writer fills in the
 * header and entries and computes the digest last; the reader checks digest, build key and device
 * hash in that order before it walks the entries. Both sides work on memory only and share the
 * header's size constants, so a layout change must be made in both.
 */
#include "cache_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace nerk {
namespace {

// Builds the value from the top byte down, so host byte order and alignment do not matter: bytes
// 01 02 followed by zeros give 0x0201 = 513.
uint64_t readU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void writeU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Returns an empty string when the digest cannot be computed, so callers must check the size
// before comparing.
std::string sha3Hex(const uint8_t* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string hex;
  if (EVP_Digest(data, size, digest, &length, EVP_sha3_256(), nullptr) != 1) return hex;
  static const char kDigits[] = "0123456789abcdef";
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

CacheImageStatus parseCacheImage(const uint8_t* data, size_t size, std::string_view buildKey,
                                 uint64_t deviceHash, ProgramBinaries& binaries,
                                 std::string* duplicate) {
  binaries.clear();
  if (size < kCacheHeaderSize) return CacheImageStatus::BadSize;
  std::string digest = sha3Hex(data + kCacheDigestSize, size - kCacheDigestSize);
  // The size test comes first because memcmp would read past the end of an empty digest.
  if (digest.size() != kCacheDigestSize ||
      std::memcmp(digest.data(), data, kCacheDigestSize) != 0) {
    return CacheImageStatus::BadDigest;
  }
  if (buildKey.size() != kCacheKeySize ||
      std::memcmp(buildKey.data(), data + kCacheDigestSize, kCacheKeySize) != 0) {
    return CacheImageStatus::OldSources;
  }
  if (readU64(data + 128) != deviceHash) return CacheImageStatus::OtherDevice;

  // In a 300-byte image (300 - 144) / 72 allows at most 2 entries.
  uint64_t count = readU64(data + 136);
  // Every entry takes at least its header, which bounds a count that cannot be real.
  if (count > (size - kCacheHeaderSize) / kCacheEntryHeaderSize) return CacheImageStatus::BadSize;
  size_t pos = kCacheHeaderSize;
  for (uint64_t i = 0; i < count; ++i) {
    // pos never exceeds size, so this subtraction cannot wrap.
    if (size - pos < kCacheEntryHeaderSize) return CacheImageStatus::BadSize;
    uint64_t n = readU64(data + pos);
    const char* nameField = reinterpret_cast<const char*>(data + pos + 8);
    // A name that fills all 64 bytes has no terminator; strnlen stops at the field's end.
    std::string name(nameField, strnlen(nameField, kCacheNameSize));
    pos += kCacheEntryHeaderSize;
    // Compared with the bytes left, because pos + n could overflow for a huge n.
    if (n > size - pos) return CacheImageStatus::BadSize;
    auto inserted = binaries.emplace(std::move(name), std::vector<uint8_t>());
    if (!inserted.second) {
      // Taken from the existing key, since name may already have been moved from.
      if (duplicate != nullptr) *duplicate = inserted.first->first;
      return CacheImageStatus::DuplicateName;
    }
    inserted.first->second.assign(data + pos, data + pos + n);
    pos += static_cast<size_t>(n);
  }
  return CacheImageStatus::Ok;
}

std::vector<uint8_t> serializeCacheImage(const ProgramBinaries& binaries, std::string_view buildKey,
                                         uint64_t deviceHash) {
  size_t total = kCacheHeaderSize;
  for (const auto& entry : binaries) total += kCacheEntryHeaderSize + entry.second.size();
  // The zero fill supplies the padding after short names.
  std::vector<uint8_t> image(total, 0);
  std::memcpy(image.data() + kCacheDigestSize, buildKey.data(),
              std::min(buildKey.size(), kCacheKeySize));
  writeU64(image.data() + 128, deviceHash);
  writeU64(image.data() + 136, binaries.size());
  size_t pos = kCacheHeaderSize;
  for (const auto& entry : binaries) {
    writeU64(image.data() + pos, entry.second.size());
    // Copying at most 63 bytes keeps the last byte of the field zero.
    std::memcpy(image.data() + pos + 8, entry.first.data(),
                std::min(entry.first.size(), kCacheNameSize - 1));
    pos += kCacheEntryHeaderSize;
    std::copy(entry.second.begin(), entry.second.end(),
              image.begin() + static_cast<ptrdiff_t>(pos));
    pos += entry.second.size();
  }
  // Must come after all other writes, since the digest covers everything from byte 64 on.
  std::string digest = sha3Hex(image.data() + kCacheDigestSize, image.size() - kCacheDigestSize);
  std::memcpy(image.data(), digest.data(), std::min(digest.size(), kCacheDigestSize));
  return image;
}

}  // namespace nerk
