// Engines created in a scratch work directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tnr_engine.h"
#include "work_dir.h"

namespace nerktest {

// An engine after a successful earlyInit with the shipped tuning values.
inline std::unique_ptr<TnrEngine> earlyEngine(WorkDir& dir) {
  auto engine = std::make_unique<TnrEngine>();
  std::string config = dir.tuning();
  TnrCreateParam p{config.c_str(), dir.path.c_str()};
  EXPECT_EQ(engine->earlyInit(&p), 0);
  return engine;
}

inline bool haveGpu(const TnrEngine& e) { return e._m_gpu_mgr && e._m_gpu_mgr->initialized; }

}  // namespace nerktest

#define NERK_REQUIRE_ENGINE_GPU(engine) \
  if (!::nerktest::haveGpu(*(engine))) GTEST_SKIP() << "no OpenCL driver gives a context here"
