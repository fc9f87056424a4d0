// A scratch directory for candidate tuning files and the kernel cache: the one the caller
// named, or a temporary one removed at the end.
#pragma once

#include <string>

namespace tunestudy {

class WorkDir {
 public:
  WorkDir() = default;
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  // given empty: a new temporary directory. false with a reason.
  bool make(const std::string& given, std::string& err);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool owned_ = false;
};

}  // namespace tunestudy
