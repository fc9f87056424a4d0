/*
 * Sets up the scratch directory and removes it on destruction if it was created as a temporary
 * one.
 */
#include "work_dir.h"

#include <stdlib.h>

#include <filesystem>

namespace tunestudy {

bool WorkDir::make(const std::string& given, std::string& err) {
  if (!given.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(given, ec);
    path_ = given;
    if (ec) err = "cannot create " + given + ": " + ec.message();
    return !ec;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "nerk-tuning-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
  if (!mkdtemp(tmpl.data())) {
    err = "cannot create a temporary directory";
    return false;
  }
  path_ = tmpl;
  // Set only here, so a directory named by the caller is never deleted.
  owned_ = true;
  return true;
}

WorkDir::~WorkDir() {
  std::error_code ec;
  if (owned_) std::filesystem::remove_all(path_, ec);
}

}  // namespace tunestudy
