// The bucket side of a sync cycle: every object below the job's prefix whose key can be a local
// name and be sent back unchanged, under the name the local side knows it by.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"
#include "core/sync/scan/name_folding.h"
#include "core/sync/scan/remote_entry.h"
#include "core/sync/scan/sorted_entries.h"

namespace qv::sync {

class SyncBaseline;

inline constexpr std::uint32_t kMaxSyncListingPages = 2000;

struct RemoteListing {
  // By relative key, or by the local file's path when folding matched it to another spelling.
  SortedEntries<RemoteEntry> entries;
  std::vector<NameProblem> problems;  // in listing order
  // Set when the service ended the listing with a page marked truncated that named no way on:
  // the last relative key it listed (empty when none). What sorts after it is unknown, so those
  // paths are left alone rather than read as deleted.
  std::optional<std::string> cut_after;

  bool left_out(std::string_view path) const { return cut_after && path > *cut_after && !entries.contains(path); }
};

struct SyncListingRequest {
  std::string account_context_id;
  std::string bucket;
  std::string prefix;  // as the job stores it, with or without its trailing "/"
  std::filesystem::path folder;
  std::size_t expected_objects = 0;  // the baseline's count, to size the result once
};

// Lists the prefix flat, one page at a time. A RegionRedirect naming another region is learnt
// and the page asked again once through that region's client, which `client` then holds for
// the rest of the cycle. A listing still truncated after 2000 pages fails: what it did not reach
// would read as deleted; so does one that holds more objects than the path cap, as soon as it
// passes it.
boost::asio::awaitable<std::expected<RemoteListing, CoreError>> list_sync_prefix(s3::S3Clients& clients,
                                                                                 s3::S3ClientHandle& client,
                                                                                 const SyncListingRequest& request,
                                                                                 FoldIndex& fold_index);

// Moves each baseline entry recorded under a key's own spelling onto the local spelling the
// listing matched it to, unless that spelling has an entry already.
void follow_local_spellings(SyncBaseline& baseline, const RemoteListing& listing, std::string_view stored_prefix);

}  // namespace qv::sync
