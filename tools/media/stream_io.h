// Opening the files of the video readers and writers ("-" for the standard streams) and reading
// frames of the size a header claims without trusting the claim.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nerktool {

// Bytes left from the current position of f to its end when f is a regular file; -1 for a
// pipe, a device or a memory stream, whose length is unknown.
long long bytesLeft(FILE* f);

// Reads up to n bytes into the front of buffer and returns how many it got (fewer at the end
// of the stream or on a read error). buffer grows as the bytes arrive, never past n, and keeps
// its size for the next call, so a stream that claims a huge frame but holds a few bytes
// costs a few bytes, and steady reading allocates nothing.
size_t readGrowing(FILE* f, std::vector<uint8_t>& buffer, size_t n);

// Gives a pipe a kernel buffer of 1 MiB (64 KiB by default), so that a frame crosses it in a few
// large copies; anything else, or a system that refuses, is left as it is.
void widenPipe(int fd);

// fopen for reading, with "-" for standard input (not to be closed by the caller: own false).
FILE* openInput(const std::string& path, bool& own);
// fopen for writing, with "-" for standard output: a descriptor of its own, so that the file
// keeps writing to the real standard output when the tool later moves descriptor 1 aside.
FILE* openOutput(const std::string& path);

}  // namespace nerktool
