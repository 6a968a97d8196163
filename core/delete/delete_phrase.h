// The text a user types to confirm a large or permanent delete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/delete/delete_types.h"

namespace qv::del {

inline constexpr std::uint64_t kPhraseObjectThreshold = 101;
inline constexpr std::size_t kMaxFolderPhraseChars = 64;

// "delete <count> objects".
std::string count_phrase(std::uint64_t object_count);

// The folder's last name when it is fit to be typed: not empty, at most 64 scalar values, no
// surrounding white space, no control or format characters and no line or paragraph separator.
std::optional<std::string> folder_name_phrase(std::string_view prefix);

// `folders` are the selected folders without repeats.
std::optional<std::string> confirmation_phrase(DeleteMode mode, std::uint64_t object_count,
                                               const std::vector<std::string>& folders);

}  // namespace qv::del
