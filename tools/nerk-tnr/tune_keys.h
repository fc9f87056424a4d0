// The tuning values nerk-tnr tune searches from a starting tuning, and the tuning file of a
// candidate: the seven blend values in the specified mode, the adaptive mode's sigma multiples,
// frame-count cap and weight low end when the start has that mode on (the seven values are then
// unused by the filter and kept as they stand).
#pragma once

#include <string>
#include <vector>

#include "tnr_tuning.h"
#include "tuning_set.h"

namespace nerktnr {

struct TuneKey {
  const char* xmlKey;
  const char* shortName;  // in the progress lines
  std::vector<double> grid;
  float TnrTuning::*member;
};

// The keys searched from start on a clip of 16-bit samples (wide) or 8-bit ones, each grid
// thinned to at most `values` values.
std::vector<TuneKey> tuneKeys(const TnrTuning& start, bool wide, int values);

// The keys' values in t, each as the file writes it (single precision to its shortest decimal).
std::vector<double> tuneValues(const std::vector<TuneKey>& keys, const TnrTuning& t);
// t with the keys set to values.
TnrTuning withValues(const std::vector<TuneKey>& keys, const std::vector<double>& values,
                     TnrTuning t);
// "name=value ..." of the keys.
std::string describeValues(const std::vector<TuneKey>& keys, const std::vector<double>& values);

// Writes t as a complete tuning file: the seven values, and the adaptive mode's keys when t has
// the mode on.
bool writeTune(const std::string& path, const TnrTuning& t, const std::string& cacheName,
               std::string& err, const std::string& comment = "");

}  // namespace nerktnr
