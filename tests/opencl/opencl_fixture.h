// One GPU manager over the real OpenCL driver per test program, shared by its tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "gpu_mgr.h"

namespace nerktest {

// The process's manager; null (and the test skipped) when no driver gives a context.
inline GpuMgr* sharedGpuMgr() {
  static std::unique_ptr<GpuMgr> mgr = std::make_unique<GpuMgr>("");
  return mgr->initialized ? mgr.get() : nullptr;
}

}  // namespace nerktest

#define NERK_REQUIRE_GPU(mgr)               \
  GpuMgr* mgr = ::nerktest::sharedGpuMgr(); \
  if (mgr == nullptr) GTEST_SKIP() << "no OpenCL driver gives a context here"
