// The JSON value types of the core and the error that every read or decode step reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv::json {

// Objects keep their members sorted by name; use it where order carries no meaning.
using Value = nlohmann::json;
// Objects keep insertion order; use it for output whose member order is fixed.
using OrderedValue = nlohmann::ordered_json;

// Where a document or a decoded record went wrong. `path` names the member ("splitView.ratio",
// "sources[2].key"); it is empty for the document itself.
struct ReadError {
  std::string path;
  std::string message;

  // "path: message", or the message alone for the document itself.
  std::string describe() const;
  bool operator==(const ReadError&) const = default;
};

// Paths of members and list entries, in the form that `InvalidInput` names fields with.
std::string member_path(std::string_view parent, std::string_view name);
std::string index_path(std::string_view parent, std::size_t index);

// The error as seen from inside the member `name` of its document (its path made relative to
// that member); none when it lies elsewhere.
std::optional<ReadError> inside_member(const ReadError& error, std::string_view name);

}  // namespace qv::json
