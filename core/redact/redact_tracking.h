// Redaction that also reports where given pieces of the input ended up, so that decoration
// (such as colour) can be added to the redacted text without ever being seen by the patterns.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// A byte range [begin, end) of a text. `kept` turns false when a replacement touched it.
struct TrackedRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool kept = true;
};

// `redact_secrets(text)`; every range that no replacement overlaps is moved to its place in the
// result, every other range is marked not kept.
std::string redact_secrets_tracking(std::string_view text, std::span<TrackedRange> ranges);

}  // namespace qv
