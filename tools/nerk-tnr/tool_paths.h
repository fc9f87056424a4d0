// Where nerk-tnr finds its tuning file and keeps the OpenCL program cache.
#pragma once

#include <string>

namespace nerktnr {

// Directory of the running executable; empty when it cannot be found.
std::string executableDir();

// The tuning file used when --config is not given: the installed one beside the executable
// (../share/nerk-tnr/tnr_tuning.xml) or config/tnr_tuning.xml of the source tree that holds the
// build folder of the executable. Empty when there is none.
std::string defaultConfigPath();

// $XDG_CACHE_HOME/nerk-tnr, else $HOME/.cache/nerk-tnr. Empty when neither variable is set.
std::string defaultCacheDir();

// Creates dir and its missing parents. false with a reason when that fails or dir is not a
// writable directory.
bool ensureDirectory(const std::string& dir, std::string& err);

}  // namespace nerktnr
