// The member names baseline.json gives meaning to; any other member is kept as read.
#pragma once

#include <array>
#include <string_view>

namespace qv::sync::baseline_members {

inline constexpr std::array<std::string_view, 3> kFile = {"version", "target", "entries"};
inline constexpr std::array<std::string_view, 4> kTarget = {"accountContextId", "bucket", "prefix", "folder"};
// The required ones are localSize, remoteSize and syncedAt.
inline constexpr std::array<std::string_view, 6> kEntry = {"localSize",  "localMtimeNanos", "localHash",
                                                           "remoteEtag", "remoteSize",      "syncedAt"};

}  // namespace qv::sync::baseline_members
