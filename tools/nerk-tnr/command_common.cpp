#include <unistd.h>

#include <cstdio>

#include "commands.h"
#include "tool_paths.h"

namespace nerktnr {

void reportError(const char* command, const std::string& message) {
  std::fprintf(stderr, "nerk-tnr %s: %s\n", command, message.c_str());
}

bool resolveConfig(const char* command, const ParsedOptions& opts, std::string& path,
                   std::string& err) {
  if (opts.has("config")) {
    path = opts.get("config");
    // The library takes an unreadable file for "no file" and runs on its defaults; a path the
    // user typed must not fail that quietly.
    if (::access(path.c_str(), R_OK) != 0) {
      err = "cannot read the tuning file " + path;
      return false;
    }
    return true;
  }
  path = defaultConfigPath();
  if (path.empty()) {
    std::fprintf(stderr,
                 "nerk-tnr %s: no tuning file found (give one with --config); the library's "
                 "built-in tuning applies\n",
                 command);
  }
  return true;
}

bool resolveCacheDir(const ParsedOptions& opts, std::string& dir, std::string& err) {
  dir = opts.has("cache-dir") ? opts.get("cache-dir") : defaultCacheDir();
  if (dir.empty()) {
    err = "no cache directory: set HOME or XDG_CACHE_HOME, or give --cache-dir";
    return false;
  }
  return ensureDirectory(dir, err);
}

}  // namespace nerktnr
