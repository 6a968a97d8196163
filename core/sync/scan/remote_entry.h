// One object of a sync job's prefix as the listing returned it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::sync {

struct RemoteEntry {
  std::string key;                  // the full key, prefix included
  std::optional<std::string> etag;  // verbatim: no quotes stripped or added
  std::uint64_t size = 0;
  // Listed in an archive storage class: whether it can be read is asked before a download.
  bool archived = false;
  bool operator==(const RemoteEntry&) const = default;
};

}  // namespace qv::sync
