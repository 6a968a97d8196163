/*
 * Pages through the objects below a job's prefix and turns them into entries sorted by local
 * spelling, plus a list of the names that cannot sync. In list_sync_prefix, fetch brings in a page
 * and follows at most one region redirect, ListingChecks filters each object into an entry or a
 * problem, and finish sorts the result. The FoldIndex is shared with the local side, whose names
 * must be claimed before the listing runs for a key to be matched to a differently spelled file. A
 * failed page or a passed limit discards the whole listing. follow_local_spellings then works on
 * the finished listing and moves baseline entries to the names it settled on.
 */
#include "core/sync/scan/remote_listing.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <optional>
#include <utility>

#include "core/aws/error_mapping.h"
#include "core/copy/copy_source.h"
#include "core/log/log.h"
#include "core/sync/scan/ignore_rules.h"
#include "core/sync/scan/sync_names.h"
#include "core/sync/state/baseline.h"
#include "core/transfer/enqueue/upload_walk_key.h"
#include "core/transfer/local/local_path.h"
#include "platform/aws/s3/s3_list.h"

namespace qv::sync {
namespace {

constexpr std::string_view kListingTarget = "quorvane_core::sync::scan";
constexpr std::string_view kListingNamesTarget = "quorvane_core::sync::names";

using PageResult = std::expected<aws::s3::ListObjectsV2Result, CoreError>;

// An empty token asks for the first page. The token is copied into the request, so the caller can
// repeat the same page after a redirect. The parameters are references held by a coroutine, so
// they must live until the awaitable has finished.
boost::asio::awaitable<PageResult> list_page(const s3::S3ClientHandle& client, const SyncListingRequest& request,
                                             const std::string& prefix, const std::optional<std::string>& token) {
  aws::s3::ListObjectsV2Request r;
  r.bucket = request.bucket;
  r.prefix = prefix;
  r.continuation_token = token;
  auto op = aws::s3::list_objects_v2(*client.client, std::move(r));
  auto answer = co_await std::move(op);
  if (!answer) {
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("ListObjectsV2", answer.error(), {.bucket = request.bucket}));
  }
  co_return std::move(*answer);
}

// The relative key of the page's last key below the prefix, if it has one.
std::optional<std::string> last_relative_key(const std::vector<aws::s3::ObjectEntry>& objects,
                                             const std::string& key_prefix) {
  // Searched from the back because keys outside the prefix are passed over. With the prefix
  // "docs/", a page ending in "docs/a/b.txt" gives "a/b.txt".
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
    if (!it->key.empty() && it->key.starts_with(key_prefix)) return it->key.substr(key_prefix.size());
  }
  return std::nullopt;
}

// The key's local path relative to the folder (the whole path when it lies elsewhere).
std::filesystem::path relative_to(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto below = transfer::components_below(folder, path);
  if (!below) return path;
  std::filesystem::path out;
  for (const auto& part : *below) out /= part;
  return out;
}

// Collects the result across pages. It keeps references to the request and the fold index, so both
// must outlive it, and it is used up by finish.
class ListingChecks {
 public:
  ListingChecks(const SyncListingRequest& request, std::string key_prefix, FoldIndex& index)
      : request_(request), key_prefix_(std::move(key_prefix)), index_(index) {
    // The expected count is only a hint, so it is held to the path cap before memory is reserved
    // for it.
    listed_.reserve(std::min<std::size_t>(request.expected_objects, kMaxBaselineEntries));
  }

  // Objects outside the prefix, folder markers and ignored names are dropped without a problem
  // entry; names that cannot be stored or that collide are reported. Storability is tested before
  // the fold index is asked, so a key that cannot sync never claims a name from one that can. An
  // accepted object has its key and etag moved out and must not be read afterwards.
  void take(aws::s3::ObjectEntry& object) {
    if (object.key.empty()) return;
    if (!object.key.starts_with(key_prefix_)) {
      QV_WARN(kListingTarget, "a sync listing returned a key outside the job's prefix");
      return;
    }
    std::string relative = object.key.substr(key_prefix_.size());
    // With the prefix "docs/", the key "docs/" leaves an empty name and "docs/sub/" ends in a
    // slash; neither stands for a file.
    if (relative.empty() || object.key.ends_with('/')) return;
    // Split at backslashes too, as the walk splits a local name: a key that came down under a
    // name the walk ignores would read as deleted here on the next cycle.
    if (has_ignored_segment(relative, "/\\")) return;
    if (!storable_unchanged(object.key, relative)) return;
    // The first key listed claims the fold key. When case folds and "A.txt" is listed before
    // "a.txt", "A.txt" keeps syncing and "a.txt" is reported with "A.txt" as the other name.
    if (auto other = index_.claim_remote_name(relative)) {
      listing_.problems.push_back(NameProblem{relative, NameCollision{std::move(*other)}});
      return;
    }
    // Only the name the entry is filed under changes; RemoteEntry::key keeps the bucket's
    // spelling. A local "Readme.md" and a key "docs/README.md" give an entry named "Readme.md"
    // that still holds "docs/README.md".
    std::string name = relative;
    if (auto local = index_.local_spelling(relative)) {
      QV_DEBUG(kListingNamesTarget, "matching a sync key to a local file that spells it differently");
      name = std::move(*local);
    }
    const bool archived = transfer::is_archive_storage_class(object.storage_class);
    listed_.emplace_back(std::move(name),
                         RemoteEntry{std::move(object.key), std::move(object.etag), object.size, archived});
  }

  // Every object the listing keeps or reports: past the path cap the cycle could not go on
  // anyway, and a service that never stops listing would otherwise fill the memory.
  std::size_t held() const { return listed_.size() + listing_.problems.size(); }

  void cut_after(std::string relative) { listing_.cut_after = std::move(relative); }

  RemoteListing finish() && {
    // Sorting waits until the end because a local spelling can sort elsewhere than the key it
    // replaced, so listing order is not enough for the binary searches.
    listing_.entries = SortedEntries<RemoteEntry>::from_unsorted(std::move(listed_));
    return std::move(listing_);
  }

 private:
  void problem(const std::string& key, CoreError error) {
    listing_.problems.push_back(NameProblem{key, std::move(error)});
  }

  // The key is a local name unchanged, and that name maps back to the same key.
  bool storable_unchanged(const std::string& key, const std::string& relative) {
    // Each failing check adds one problem and returns at once, so an object is reported once and
    // the caller only has to skip it.
    if (auto bounds = transfer::check_key_bounds(relative); !bounds) {
      problem(key, std::move(bounds.error()));
      return false;
    }
    if (!key_names_hold_as_local_names(relative)) {
      QV_DEBUG(kListingNamesTarget, "skipping a sync key that cannot be a local name unchanged");
      problem(key, CoreError::path_rejected(relative, PathRejectedReason::InvalidCharacter,
                                            "That name cannot be stored on this system exactly as it is in the "
                                            "bucket, so sync left it alone. Rename the object to sync it."));
      return false;
    }
    // This repeats the two checks above, so what can still fail here is the length of the full
    // local path.
    auto mapped = local_path_for_sync_key(request_.folder, relative);
    if (!mapped) {
      problem(key, std::move(mapped.error()));
      return false;
    }
    auto back = transfer::file_name_to_key(request_.prefix, relative_to(request_.folder, *mapped));
    if (!back) {
      problem(key, std::move(back.error()));
      return false;
    }
    // An edited file would be uploaded under the key its path maps to. If that differed from this
    // key by even one byte, the edit would go to a second object instead of replacing this one.
    if (*back != key) {
      QV_WARN(kListingNamesTarget, "skipping a sync key that does not round-trip");
      problem(key, CoreError::path_rejected(relative, PathRejectedReason::InvalidCharacter,
                                            "That name cannot be stored locally and uploaded back unchanged, so "
                                            "sync left it alone."));
      return false;
    }
    return true;
  }

  const SyncListingRequest& request_;
  std::string key_prefix_;
  FoldIndex& index_;
  RemoteListing listing_;
  std::vector<SortedEntries<RemoteEntry>::value_type> listed_;  // in listing order
};

}  // namespace

boost::asio::awaitable<std::expected<RemoteListing, CoreError>> list_sync_prefix(s3::S3Clients& clients,
                                                                                 s3::S3ClientHandle& client,
                                                                                 const SyncListingRequest& request,
                                                                                 FoldIndex& fold_index) {
  // Listed and cut with one "/" after the stored prefix, as every file's key is joined to it.
  const std::string key_prefix = sync_key_prefix(request.prefix);
  ListingChecks checks(request, key_prefix, fold_index);
  // Kept outside fetch so that it spans all pages: a second redirect, on whichever page, is
  // returned as an error instead of being followed.
  bool redirected = false;
  auto fetch = [&](std::optional<std::string> token) -> boost::asio::awaitable<PageResult> {
    auto first = list_page(client, request, key_prefix, token);
    PageResult page = co_await std::move(first);
    const auto* redirect = page ? nullptr : page.error().get_if<errors::RegionRedirect>();
    // A redirect that names no region, or the region already in use, is not retried, since the
    // repeat would go to the same place.
    if (redirect && !redirected && redirect->region && *redirect->region != client.region) {
      // The bucket lives elsewhere: learn it and ask there once, for this and every later page.
      redirected = true;
      const std::string region = *redirect->region;
      QV_INFO(kListingTarget, "repeating a sync listing against the bucket's region", log::field("from", client.region),
              log::field("to", region));
      clients.remember_bucket_region(request.account_context_id, request.bucket, region);
      auto moved = clients.s3_client_for_region(request.account_context_id, region, s3::ClientKind::Transfer);
      if (!moved) co_return std::unexpected(std::move(moved.error()));
      client = std::move(*moved);
      // The redirected request returned no page, so the same token is asked again. Assigning to
      // page ends the life of the error that redirect points into.
      auto again = list_page(client, request, key_prefix, token);
      page = co_await std::move(again);
    }
    co_return page;
  };
  auto first = fetch(std::nullopt);
  PageResult page = co_await std::move(first);
  auto take_all = [&](std::vector<aws::s3::ObjectEntry>& objects) -> std::expected<void, CoreError> {
    for (aws::s3::ObjectEntry& object : objects) {
      checks.take(object);
      // Tested after each object, so exactly kMaxBaselineEntries is accepted and one more fails.
      // Dropped objects do not count.
      if (checks.held() > kMaxBaselineEntries) {
        QV_WARN(kListingTarget, "stopping a sync listing at the path cap", log::field("objects", checks.held()));
        return std::unexpected(baseline_cap_error(checks.held()));
      }
    }
    return {};
  };
  std::string last_listed;
  // At the top of each turn, page holds a result that has been fetched but neither tested for
  // failure nor checked object by object.
  for (std::uint32_t pages = 0;;) {
    if (!page) co_return std::unexpected(std::move(page.error()));
    ++pages;
    // Read before the objects are checked, because take moves keys out of them. A page with no key
    // below the prefix leaves the earlier page's value standing.
    if (auto last = last_relative_key(page->objects, key_prefix)) last_listed = std::move(*last);
    const bool more = page->is_truncated && page->next_continuation_token;
    // Page 2000 is accepted when it is the last one; the listing fails only if another would
    // follow.
    if (pages >= kMaxSyncListingPages && more) {
      QV_WARN(kListingTarget, "stopping a sync listing at the page limit", log::field("pages", pages));
      co_return std::unexpected(CoreError::internal(
          "This sync job's prefix holds more objects than one sync cycle can list. Narrow the prefix and the job "
          "will run again."));
    }
    // A page that may pass the cap is checked before the next is asked for.
    if (!more || checks.held() + page->objects.size() > kMaxBaselineEntries) {
      if (auto taken = take_all(page->objects); !taken) co_return std::unexpected(std::move(taken.error()));
      if (!more && page->is_truncated) {
        QV_WARN(kListingTarget,
                "a sync listing page was marked truncated without a continuation token; leaving "
                "alone what would follow it",
                log::field("pages", pages));
        // If the listing broke off after "m.txt", an absent "n.txt" counts as unknown, while an
        // absent "b.txt" is really gone from the bucket.
        checks.cut_after(std::move(last_listed));
      }
      if (!more) break;
      auto next_page = fetch(std::move(page->next_continuation_token));
      PageResult next = co_await std::move(next_page);
      page = std::move(next);
      continue;
    }
    // The next page is asked for while this one's objects are checked.
    using namespace boost::asio::experimental::awaitable_operators;
    // No cap test is needed here: this path is taken only when keeping the whole page would still
    // not pass the cap.
    auto take_page = [&]() -> boost::asio::awaitable<void> {
      for (aws::s3::ObjectEntry& object : page->objects) checks.take(object);
      co_return;
    };
    // The token is moved out before the two run together; after that fetch does not touch page or
    // checks, and take_page touches nothing that fetch changes.
    auto next_page = fetch(std::move(page->next_continuation_token));
    auto both = std::move(next_page) && take_page();
    // Received in its own variable because take_page still reads page until both are done. A
    // failed fetch is an ordinary value here, so it does not cancel the checks, and the next turn
    // returns it.
    PageResult next = co_await std::move(both);
    page = std::move(next);
  }
  co_return std::move(checks).finish();
}

void follow_local_spellings(SyncBaseline& baseline, const RemoteListing& listing, std::string_view stored_prefix) {
  const std::string key_prefix = sync_key_prefix(stored_prefix);
  for (const auto& [name, entry] : listing.entries) {
    // The cut cannot run past the end, since take accepted only keys that begin with this prefix;
    // stored_prefix must therefore be the one the listing was made with.
    const std::string_view relative = std::string_view(entry.key).substr(key_prefix.size());
    if (name == relative || baseline.find(name) != nullptr) continue;
    const BaselineEntry* recorded = baseline.find(relative);
    if (recorded == nullptr) continue;
    QV_DEBUG("quorvane_core::sync::cycle", "moving a sync baseline entry onto the local spelling of its name");
    // Copied before forget, which removes the entry that recorded points to. relative stays valid
    // because it views the listing's key, not the baseline's.
    BaselineEntry moved = *recorded;
    baseline.forget(relative);
    baseline.record(name, std::move(moved));
  }
}

}  // namespace qv::sync
