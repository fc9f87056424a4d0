// Test main: points PoCL's compile cache at a writable directory (PoCL reports no device when
// it cannot create its cache, for instance under a read-only home) and runs GoogleTest.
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
  return RUN_ALL_TESTS();
}
