// CityHash64, version 1.0 of the algorithm: a fast non-cryptographic 64-bit hash of a byte
// string. Used for the device hash of the program-binary cache, so its value must never change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nerk {

uint64_t cityHash64(const void* data, size_t length);

}  // namespace nerk
