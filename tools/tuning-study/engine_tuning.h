// The seven blend values a handle's engine runs with, read from the engine behind the handle.
#pragma once

#include "nerk_tnr.h"
#include "tuning_set.h"

namespace tunestudy {

// Fills set with the values the engine read at nerkTnrCreate, each as the shortest decimal that
// reads back as the engine's single-precision value; false for a handle without an engine.
bool engineTuning(const TnrHandle* handle, TuningSet& set);

}  // namespace tunestudy
