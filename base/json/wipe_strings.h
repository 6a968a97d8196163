// Clears every string of a parsed value in place, so text that carried a secret leaves no copy.
#pragma once

#include "base/json/value.h"

namespace qv::json {

// Zeroes each string's whole buffer, then empties it. Member names are kept. Nesting is walked
// with an explicit stack, so depth costs no recursion.
void wipe_strings(Value& value);

}  // namespace qv::json
