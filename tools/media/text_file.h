// Writing a whole text (a page, a picture in text form) to a file in one step.
#pragma once

#include <string>

namespace nerktool {

// Replaces the file at path with text. false with "cannot write PATH: reason" when the file
// cannot be created or a write fails.
bool writeTextFile(const std::string& path, const std::string& text, std::string& err);

}  // namespace nerktool
