/*
 * Builds the numbered names, with the number put before the extension of the last path segment.
 */
#include "core/transfer/queue/conflict_names.h"

namespace qv::transfer {

std::string numbered_name(std::string_view name, unsigned n) {
  const std::string number = " (" + std::to_string(n) + ")";
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  const std::size_t segment_start = slash == std::string_view::npos ? 0 : slash + 1;
  // A dot in a folder name doesn't count: "v1.2/cat" has its dot at 2 and its segment at 5, giving
  // "v1.2/cat (1)".
  if (dot == std::string_view::npos || dot <= segment_start || (slash != std::string_view::npos && dot < slash))
    return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

}  // namespace qv::transfer
