// The seven blend values of a tuning file as the searches vary them: their XML keys, short
// names for the command line and the reports, the range each is searched over, and the file
// form the library reads.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace tunestudy {

enum TuningKey {
  kGlobalThresh,
  kPixelThresh,
  kRatioSdr,
  kRatioHdr,
  kMinCutOff,
  kMaxCutOff,
  kSkipCutOff,
  kTuningKeys
};

struct TuningSet {
  std::array<double, kTuningKeys> v{};
  bool operator==(const TuningSet& o) const { return v == o.v; }
};

struct KeyInfo {
  const char* xmlKey;        // element name in the tuning file
  const char* shortName;     // name on the command line and in the reports
  double lo, hi;             // searched range
  std::vector<double> grid;  // values tried by the search, within [lo, hi]
};
const KeyInfo& keyInfo(int key);
// -1 for an unknown short or XML name.
int findKey(const std::string& name);

// "gthr=10 pthr=10 sdr=0.7 ..." (shortest exact decimal form of each value).
std::string describe(const TuningSet& set);

// Applies "name=value,name=value" (short or XML names) to set; false with a reason.
bool applyOverrides(const std::string& changes, TuningSet& set, std::string& err);

// Further elements of a tuning file (the adaptive mode's keys), by XML name, in file order.
using ExtraValues = std::vector<std::pair<std::string, double>>;

// Writes a complete tuning file with the seven values, then the extra ones, and the given cache
// file name; a non-empty comment goes into an XML comment before the values (it must not hold
// "--").
bool writeTuningFile(const std::string& path, const TuningSet& set, const std::string& cacheName,
                     std::string& err, const std::string& comment = "",
                     const ExtraValues& extra = {});

// The shortest decimal form that reads back as v.
std::string number(double v);

// True when every value of a equals b as the library stores it (single precision).
bool sameAsStored(const TuningSet& a, const TuningSet& b);

}  // namespace tunestudy
