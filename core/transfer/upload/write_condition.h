// The condition every write to a destination carries, whichever engine writes it.
#pragma once

#include <optional>
#include <string>

namespace qv::transfer {

// Nothing may be at the key (If-None-Match "*"), or, when the user chose to overwrite, only the
// object they were shown (If-Match its ETag; none known: whatever is there).
void set_write_condition(bool overwrite, const std::optional<std::string>& shown_etag,
                         std::optional<std::string>& if_none_match, std::optional<std::string>& if_match);

}  // namespace qv::transfer
