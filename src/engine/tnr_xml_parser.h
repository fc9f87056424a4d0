// Reader of the XML tuning file: root element "TNR_CONFIG", one child element per key whose
// text is the value (the first child of each name counts).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tnr_tuning.h"

// One numeric key of the tuning file and the field it fills.
struct TnrTuningKey {
  const char* name;
  float TnrTuning::*field;
};

// The noise-adaptive mode's keys in the shipped file's order ("Reg_adapt_enable" first); the
// reader reads them only when the file switches the mode on.
const TnrTuningKey* tnrAdaptiveKeys(size_t* count);

class TnrXmlParser {
 public:
  // Fills the fields found in the file into tuning and leaves every other field as it was.
  // Only a regular file of at most 1 MiB is read (a FIFO, device or directory counts as a file
  // that cannot be loaded, and opening it never blocks). Each field that keeps its value because
  // the file cannot be loaded, has no "TNR_CONFIG", lacks the key, holds a value that is not a
  // finite number or one outside the key's range (ratios 0 to 1, differences and cut-offs at
  // least 0) is named in a warning. A cache file name that is not a plain file name (it
  // contains '/', or is "." or "..") is refused with a warning and empties Reg_ocl_kernel_path,
  // which turns the cache off.
  // Returns 3 for a null path or a file without "TNR_CONFIG", else 0.
  static int32_t parse(const char* path, TnrTuning& tuning);
};
