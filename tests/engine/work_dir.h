// A scratch work directory, removed with everything in it, holding a tuning file on request.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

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

}  // namespace nerktest
