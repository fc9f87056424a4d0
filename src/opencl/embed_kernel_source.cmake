# Writes a C++ file that carries an OpenCL C source as bytes with its length, and the build key
# of the program-binary cache: the SHA3-256 of that source, so the key changes exactly when the
# kernels do. Run as: cmake -DSOURCE=<file.cl> -DOUTPUT=<file.cpp> -P embed_kernel_source.cmake
file(READ "${SOURCE}" hex HEX)
file(SHA3_256 "${SOURCE}" key)
file(SIZE "${SOURCE}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
       "\\1\n" bytes "${bytes}")
set(text "// Generated from ${SOURCE}; do not edit.
#include <cstddef>

extern const unsigned char nerkTnrKernelSource[] = {
${bytes}0x00};
extern const size_t nerkTnrKernelSourceSize = ${size};
extern const char nerkProgramBuildKey[] = \"${key}\";
")
# Rewritten only when the text changes, so an unchanged source does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
