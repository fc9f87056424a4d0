// Text for HTML and SVG documents.
#pragma once

#include <string>

namespace nerktnr {

// text with &, <, >, " and ' replaced by character references (safe in elements and in
// quoted attributes).
std::string escapeMarkup(const std::string& text);

}  // namespace nerktnr
