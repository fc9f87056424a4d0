// Frame selections such as "5,10-12": single frames and inclusive ranges, comma-separated.
#pragma once

#include <set>
#include <string>

namespace nerktnr {

// false with a reason for an empty list, a malformed item or a range whose end is before its
// start. Frame numbers are 0 to 10,000,000.
bool parseFrameList(const std::string& text, std::set<int>& frames, std::string& err);

}  // namespace nerktnr
