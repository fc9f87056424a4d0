// One GPU manager over the real OpenCL driver per test program, shared by its tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "gpu_mgr.h"
#include "opencl_loader.h"

namespace nerktest {

// True when a driver is bound and offers a device; the OpenCL tests skip otherwise (under
// emulation) and must pass otherwise.
inline bool driverPresent() {
  if (!OpenclSymbols::instance().commonLoaded) return false;
  cl_platform_id platform = nullptr;
  cl_uint count = 0;
  if (clGetPlatformIDs(1, &platform, &count) != CL_SUCCESS || count == 0) return false;
  cl_device_id device = nullptr;
  return clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &count) == CL_SUCCESS &&
         count > 0;
}

// The process's manager, made over the real driver once.
inline GpuMgr* sharedGpuMgr() {
  static std::unique_ptr<GpuMgr> mgr = std::make_unique<GpuMgr>("");
  return mgr.get();
}

}  // namespace nerktest

#define NERK_REQUIRE_GPU(mgr)               \
  GpuMgr* mgr = ::nerktest::sharedGpuMgr(); \
  if (mgr == nullptr) GTEST_SKIP() << "no OpenCL driver gives a context here"
