// Names sync never takes from a folder or a prefix: our own hidden files and the usual
// temporary, lock and system files.
#pragma once

#include <string_view>

namespace qv::sync {

// One name without "/"; letter case does not matter.
bool is_ignored_local_name(std::string_view name);

// True when any segment of `path`, split at every separator in `separators`, is ignored.
bool has_ignored_segment(std::string_view path, std::string_view separators);

}  // namespace qv::sync
