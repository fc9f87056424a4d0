// Fuzzes the program-binary cache file parser with arbitrary file images. The build key and
// device hash are fixed; a valid digest is rare, so half the inputs get their digest recomputed
// to reach the entry parsing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string key(64, '0');
  nerk::ProgramBinaries binaries;
  nerk::parseCacheImage(data, size, key, 0, binaries);
  if (size >= 144) {
    std::vector<uint8_t> image(data, data + size);
    std::memcpy(image.data() + 64, key.data(), 64);
    std::memset(image.data() + 128, 0, 8);
    std::string digest = nerk::sha3Hex(image.data() + 64, image.size() - 64);
    std::memcpy(image.data(), digest.data(), 64);
    // A name field without a zero byte reads as 64 bytes, which a written file never holds.
    bool writable = true;
    if (nerk::parseCacheImage(image.data(), image.size(), key, 0, binaries) ==
        nerk::CacheImageStatus::Ok) {
      for (const auto& entry : binaries) writable = writable && entry.first.size() < 64;
    } else {
      writable = false;
    }
    if (writable) {
      std::vector<uint8_t> again = nerk::serializeCacheImage(binaries, key, 0);
      nerk::ProgramBinaries reparsed;
      if (nerk::parseCacheImage(again.data(), again.size(), key, 0, reparsed) !=
              nerk::CacheImageStatus::Ok ||
          reparsed != binaries) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
