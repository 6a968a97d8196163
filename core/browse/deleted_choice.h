// Which keys of one ListObjectVersions page are deleted: per key, the entry that wins decides.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/browse/listing_events.h"
#include "platform/aws/s3/s3_list.h"

namespace qv::browse {

struct DeletedPageRows {
  std::vector<DeletedRow> rows;             // ascending byte order of the key
  std::optional<std::string> greatest_key;  // none when the page decided no key
};

// Keys equal to `carried_key` were decided on an earlier page and are skipped. An entry wins
// over another by: marked latest, then having a time, then the later time, then being a
// version rather than a delete marker; a full tie keeps the first seen.
DeletedPageRows deleted_rows_of_page(const std::vector<aws::s3::VersionEntry>& entries,
                                     const std::optional<std::string>& carried_key);

}  // namespace qv::browse
