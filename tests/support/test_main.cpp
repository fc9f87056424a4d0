// Test main: points PoCL's compile cache at a writable directory (PoCL reports no device when
// it cannot create its cache, for instance under a read-only home) and runs GoogleTest.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (std::getenv("POCL_CACHE_DIR") == nullptr) {
    std::string dir = "/tmp/nerk-pocl-cache";
    ::mkdir(dir.c_str(), 0700);
    ::setenv("POCL_CACHE_DIR", dir.c_str(), 0);
  }
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // The OpenCL loader closes the driver at exit. Pin the driver libraries that are loaded so
  // that LeakSanitizer can still name them in its report and the suppressions for the
  // driver's own process-lifetime allocations apply (tests/lsan.supp).
  for (const char* lib : {"libOpenCL.so.1", "libOpenCL.so", "libpocl.so.2"}) {
    dlopen(lib, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  return result;
}
