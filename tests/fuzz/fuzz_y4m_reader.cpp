// Feeds arbitrary bytes to the YUV4MPEG2 reader as a stream: it must return frames or a
// one-line error, never read out of bounds, and stop at the end of the data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "y4m_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  nerktool::Y4mReader reader;
  std::string err;
  if (!reader.open(f, true, "fuzz", err)) {
    if (err.empty() || err.find('\n') != std::string::npos) __builtin_trap();
    return 0;
  }
  // Headers may claim frames of hundreds of megabytes over a few bytes of data: the reader
  // takes memory only as the bytes arrive, so such inputs are read like any other.
  nerktool::PlanarFrame frame;
  for (int i = 0; i < 8; ++i) {
    const auto status = reader.read(frame, err);
    if (status == nerktool::Y4mReader::Status::End) break;
    if (status == nerktool::Y4mReader::Status::Error) {
      if (err.empty()) __builtin_trap();
      break;
    }
    const auto& h = reader.header();
    if (frame.width != h.width || frame.height != h.height ||
        frame.y.size() != static_cast<size_t>(h.width) * h.height) {
      __builtin_trap();
    }
  }
  return 0;
}
