/*
 * Works out default paths from the process's own location and environment, and prepares a
 * directory for writing; the lookups report failure as an empty string, so callers must test for
 * that.
 */
#include "tool_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace nerktnr {
namespace {

bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string executableDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return exe.parent_path().string();
}

std::string defaultConfigPath() {
  const std::string dir = executableDir();
  if (dir.empty()) return "";
  const fs::path exeDir(dir);
  const fs::path installed = exeDir.parent_path() / "share" / "nerk-tnr" / "tnr_tuning.xml";
  if (isFile(installed)) return installed.string();
  // build/<preset>/bin/nerk-tnr: the source tree is a few levels up.
  fs::path p = exeDir;
  // Tries the executable's directory and at most four parents: from /src/build/rel/bin, three
  // steps up give /src/config/tnr_tuning.xml. The root is its own parent, so the comparison below
  // ends the walk there.
  for (int up = 0; up < 5 && !p.empty(); ++up) {
    const fs::path candidate = p / "config" / "tnr_tuning.xml";
    if (isFile(candidate)) return candidate.string();
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return "";
}

std::string defaultCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, as the XDG base directory specification asks, and HOME
  // is tried instead.
  if (xdg && *xdg == '/') return std::string(xdg) + "/nerk-tnr";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.cache/nerk-tnr";
  return "";
}

bool ensureDirectory(const std::string& dir, std::string& err) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    err = "cannot create directory " + dir + ": " + ec.message();
    return false;
  }
  if (!fs::is_directory(dir, ec)) {
    err = dir + " is not a directory";
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    err = "directory " + dir + " is not writable";
    return false;
  }
  return true;
}

}  // namespace nerktnr
