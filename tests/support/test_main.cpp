// Test main: points PoCL's compile cache at a writable directory (PoCL reports no device when
// it cannot create its cache, for instance under a read-only home) and runs GoogleTest.
//
// Under AddressSanitizer the leak check runs here, after the tests and before exit, so that a
// leak fails the program with the tests' output beside it. Programs that load PoCL run without
// the leak checker (see tests/CMakeLists.txt), where this check does nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NERK_TEST_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NERK_TEST_LEAK_CHECK 1
#endif
#ifdef NERK_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  if (std::getenv("POCL_CACHE_DIR") == nullptr) {
    std::string dir = "/tmp/nerk-pocl-cache";
    ::mkdir(dir.c_str(), 0700);
    ::setenv("POCL_CACHE_DIR", dir.c_str(), 0);
  }
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
#ifdef NERK_TEST_LEAK_CHECK
  if (__lsan_do_recoverable_leak_check() != 0) return 1;
#endif
  return result;
}
