// A scratch work directory with a tuning file, and engines created in it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "tnr_engine.h"

namespace nerktest {

class WorkDir {
 public:
  WorkDir() {
    char tmpl[] = "/tmp/nerk-engine-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path = tmpl;
  }
  ~WorkDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  // Writes the shipped tuning file with one key's text replaced (or none). `specified`: without
  // the adaptive mode's keys, so that the file selects the specified filter.
  std::string tuning(const std::string& key = "", const std::string& text = "",
                     bool specified = false) {
    std::ifstream in(NERK_SOURCE_DIR "/config/tnr_tuning.xml");
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (specified)
      body = std::regex_replace(body, std::regex(R"(<(Reg_adapt_\w+)>[^<]*</\1>)"), "");
    if (!key.empty()) {
      const std::string open = "<" + key + ">";
      size_t a = body.find(open) + open.size();
      size_t b = body.find("</" + key + ">");
      body.replace(a, b - a, text);
    }
    std::string file = path + "/tuning.xml";
    std::ofstream(file) << body;
    return file;
  }
  std::string path;
};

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
