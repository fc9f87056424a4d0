/*
 * Parses a comma-separated list of frame numbers and inclusive ranges into a set, so repeats and
 * overlaps collapse.
 */
#include "frame_list.h"

#include "commands.h"

namespace nerktnr {

bool parseFrameList(const std::string& text, std::set<int>& frames, std::string& err) {
  frames.clear();
  constexpr long kMax = 10000000;
  size_t start = 0;
  // With <=, the empty item after a trailing comma, or of an empty text, still reaches
  // parseNumber.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    const size_t dash = item.find('-');
    long lo = 0, hi = 0;
    const bool ok = dash == std::string::npos
                        ? parseNumber(item, 0, kMax, lo) && (hi = lo, true)
                        : parseNumber(item.substr(0, dash), 0, kMax, lo) &&
                              parseNumber(item.substr(dash + 1), 0, kMax, hi) && lo <= hi;
    if (!ok) {
      err = "frame list '" + text + "': '" + item + "' is not a frame number or a range A-B";
      return false;
    }
    // Bounds the set's growth: 0-100000 passes with 100001 frames, 0-100001 does not.
    if (hi - lo > 100000) {
      err = "frame list '" + text + "': the range " + item + " is too long";
      return false;
    }
    for (long f = lo; f <= hi; ++f) frames.insert(static_cast<int>(f));
    start = comma + 1;
  }
  return true;
}

}  // namespace nerktnr
