/*
 * Turns a request to copy or move a selection into a fixed list of source and destination keys,
 * plus the summary to show before it runs. build_copy_plan refuses bad requests first, finds a
 * working client for each side, expands folders by listing, looks up single keys, and finally
 * counts what already lies at the destination. Selected objects gather in one map sorted by key,
 * which removes duplicates and fixes the plan's order. Listings are bounded by a page budget, and
 * the selection by an object cap. copy_plan_json writes the summary half as JSON.
 */
#include "core/copy/copy_plan.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "base/json/stream_writer.h"
#include "base/numeric/saturating.h"
#include "core/accounts/model/add_account_ids.h"
#include "core/aws/error_mapping.h"
#include "core/browse/bucket_region.h"
#include "core/copy/copy_destination_checks.h"
#include "core/copy/copy_plan_heads.h"
#include "core/copy/copy_source.h"
#include "core/log/log.h"
#include "core/redact/redact.h"
#include "platform/aws/s3/s3_list.h"

namespace qv::copy {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kCopyPlanTarget = "quorvane_core::copy::plan";
// Limits only the sample in the reply; the stored plan keeps every object.
constexpr std::size_t kCopyPlanSampleKeys = 20;
constexpr std::size_t kCopyPlanLogSample = 5;

// What a plan needs to know of a selected object besides its key. The same record is filled from a
// folder listing, where the storage class decides whether it is unavailable, and from the single
// lookups, which report that themselves.
struct SelectedCopyObject {
  std::uint64_t size = 0;
  bool unavailable = false;
};
using SelectedCopyObjects = std::map<std::string, SelectedCopyObject>;
using CopyPlanCheck = std::expected<void, CoreError>;

// std::unique drops only equal neighbours, so the sort must come first: b, a, b becomes a, b, b
// and then a, b. A folder selected twice is thus listed once.
std::vector<std::string> copy_plan_sorted_unique(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// Shared by both listing loops. A token equal to the one just sent would fetch the same page again
// without end.
CoreError repeated_page_token() { return CoreError::internal("The service repeated a listing page token."); }

// Sets no delimiter, so the listing returns keys at any depth below the prefix instead of one
// folder level.
asio::awaitable<aws::s3::Result<aws::s3::ListObjectsV2Result>> copy_plan_page(const s3::S3ClientHandle& client,
                                                                              const std::string& bucket,
                                                                              const std::string& prefix, int max_keys,
                                                                              std::optional<std::string> token) {
  aws::s3::ListObjectsV2Request r;
  r.bucket = bucket;
  r.prefix = prefix;
  r.max_keys = max_keys;
  r.continuation_token = std::move(token);
  auto op = aws::s3::list_objects_v2(*client.client, std::move(r));
  co_return co_await std::move(op);
}

// Asks for a single key just to learn whether the client can list there. An empty page is a
// success, so a new bucket or an unused destination folder passes. Listing under the request's own
// prefix also suits credentials whose list permission covers only that prefix.
asio::awaitable<CopyPlanCheck> probe_copy_bucket(const s3::S3ClientHandle& client, const std::string& bucket,
                                                 const std::string& prefix) {
  auto op = copy_plan_page(client, bucket, prefix, 1, std::nullopt);
  auto page = co_await std::move(op);
  if (!page)
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("ListObjectsV2(copy plan probe)", page.error(), {.bucket = bucket}));
  co_return CopyPlanCheck{};
}

// The client of the bucket's own region, following one redirect of the probe.
asio::awaitable<s3::ClientResult> plan_copy_in_bucket_region(s3::S3Clients& clients,
                                                             const std::string& account_context_id,
                                                             const std::string& bucket, const std::string& prefix) {
  auto first = clients.s3_client_for_bucket(account_context_id, bucket, s3::ClientKind::Browse);
  if (!first) co_return first;
  // Captures by reference, which holds because the probe is awaited within this frame, where the
  // caller's strings are still alive.
  auto probe = [&bucket, &prefix](const s3::S3ClientHandle& client) {
    return probe_copy_bucket(client, bucket, prefix);
  };
  auto op = browse::probe_in_bucket_region(clients, std::move(*first), bucket, probe, kCopyPlanTarget,
                                           "planning a copy against the bucket's own region");
  auto found = co_await std::move(op);
  // The probe's own result decides; the client beside it is returned only after a successful
  // listing.
  if (!found.probed) co_return std::unexpected(std::move(found.probed.error()));
  co_return std::move(found.client);
}

// Every object under one folder, page after page; a folder that does not end within the page
// budget is refused rather than planned in part.
asio::awaitable<CopyPlanCheck> expand_copy_folder(const s3::S3ClientHandle& client, const std::string& bucket,
                                                  const std::string& folder, const CopyPlanLimits& limits,
                                                  SelectedCopyObjects& objects) {
  std::optional<std::string> token;
  // Pages count from 1, and the budget is tested after a page has been read. With a budget of 3, a
  // folder that ends on page 3 is accepted, and one whose third page still has a continuation
  // token is refused.
  for (std::uint32_t page = 1;; ++page) {
    auto op = copy_plan_page(client, bucket, folder, limits.page_size, token);
    auto listed = co_await std::move(op);
    if (!listed)
      co_return std::unexpected(
          aws_errors::map_s3_sdk_error("ListObjectsV2(copy plan)", listed.error(), {.bucket = bucket}));
    for (auto& o : listed->objects) {
      if (o.key.empty()) continue;
      // Overlapping folders such as a/ and a/b/ list the same key twice; the map keeps one entry,
      // with the values seen last.
      objects.insert_or_assign(std::move(o.key),
                               SelectedCopyObject{o.size, transfer::is_archive_storage_class(o.storage_class)});
    }
    // The map is shared by all the selected folders, so this tests the distinct objects found so
    // far, not those of one folder. Exactly the cap is allowed. Testing after each page keeps the
    // surplus in memory to at most one page.
    if (objects.size() > limits.object_cap) co_return std::unexpected(copy_object_cap_error(limits.object_cap));
    auto& next = listed->next_continuation_token;
    if (!next || next->empty()) co_return CopyPlanCheck{};
    if (token && *next == *token) co_return std::unexpected(repeated_page_token());
    if (page >= limits.pages_per_listing) {
      QV_WARN(kCopyPlanTarget, "a folder listing did not end within the page budget; refusing the copy plan",
              log::field("bucket", bucket), log::field("pages", page));
      co_return std::unexpected(
          CoreError::internal("The folder listing did not end within " + std::to_string(limits.pages_per_listing) +
                              " pages, so the folder cannot be copied whole. Select a smaller folder and try again."));
    }
    token = std::move(*next);
  }
}

// When cut_short is set, found is a lower bound and not the full number.
struct DestinationCount {
  std::uint64_t found = 0;
  bool cut_short = false;
};

// Lists the destination under the key prefix and counts the planned keys already there. It stops
// early when the answer is certain, and with a partial count when the folder is too full to read
// to its end.
asio::awaitable<std::expected<DestinationCount, CoreError>> count_at_copy_destination(
    const s3::S3ClientHandle& client, const std::string& bucket, const std::string& key_prefix,
    const std::vector<PlannedCopyObject>& items, const CopyPlanLimits& limits) {
  // The set holds views into the items' strings, so the items must not change while the listing
  // runs.
  std::set<std::string_view> wanted;
  for (const auto& item : items) wanted.insert(item.destination_key);
  const std::string_view largest = wanted.empty() ? std::string_view() : *wanted.rbegin();
  DestinationCount count;
  std::uint64_t seen = 0;
  std::optional<std::string> token;
  for (std::uint32_t page = 1;; ++page) {
    auto op = copy_plan_page(client, bucket, key_prefix, limits.page_size, token);
    auto listed = co_await std::move(op);
    if (!listed)
      co_return std::unexpected(
          aws_errors::map_s3_sdk_error("ListObjectsV2(copy destination)", listed.error(), {.bucket = bucket}));
    bool passed_largest = false;
    for (const auto& o : listed->objects) {
      if (o.key.empty()) continue;
      // Counts each listed object, planned or not, since the bound limits reading and not matches.
      ++seen;
      if (wanted.contains(o.key)) ++count.found;
      // Compares as unsigned bytes, which is the order of the listing. With d/a and d/m planned, a
      // page holding d/z settles the count, even if d/a was not found.
      if (std::string_view(o.key) > largest) passed_largest = true;
    }
    // Keys come in ascending order: once past the largest planned key none can follow.
    if (passed_largest || count.found == wanted.size()) co_return count;
    // Reaching the object bound is no error: the plan goes on with cut_short set, which later
    // forces a confirmation. Running out of pages further down refuses the plan instead. The test
    // comes after a whole page, so seen may end above the bound.
    if (seen >= limits.destination_seen_bound) {
      QV_INFO(kCopyPlanTarget, "stopped counting what is already at the copy destination at the object bound",
              log::field("bucket", bucket), log::field("seen", seen));
      count.cut_short = true;
      co_return count;
    }
    auto& next = listed->next_continuation_token;
    if (!next || next->empty()) co_return count;
    if (token && *next == *token) co_return std::unexpected(repeated_page_token());
    if (page >= limits.pages_per_listing) {
      QV_WARN(kCopyPlanTarget, "the copy destination's listing did not end within the page budget; refusing the plan",
              log::field("bucket", bucket), log::field("pages", page));
      co_return std::unexpected(CoreError::internal(
          "The destination folder's listing did not end within " + std::to_string(limits.pages_per_listing) +
          " pages, so what is already there cannot be counted. Choose another destination and try again."));
    }
    token = std::move(*next);
  }
}

}  // namespace

// The usual text of a UUID has 36 characters, four of them hyphens, so an id is cpl- followed by
// 32 hex digits.
std::string new_copy_plan_id() {
  std::string uuid = accounts::random_uuid_v4();
  std::erase(uuid, '-');
  return "cpl-" + uuid;
}

// The parameters are taken by value so that the coroutine's frame owns them across its many
// suspensions; source and destination below are references into that request. The steps run from
// cheap to costly, and each failure returns at once without a partial plan.
asio::awaitable<std::expected<BuiltCopyPlan, CoreError>> build_copy_plan(std::shared_ptr<s3::S3Clients> clients,
                                                                         std::string copy_plan_id,
                                                                         CopyPlanRequest request,
                                                                         CopyPlanLimits limits) {
  if (auto ok = check_copy_plan_request(request, limits.object_cap); !ok)
    co_return std::unexpected(std::move(ok.error()));
  const auto& source = request.source;
  const auto& destination = request.destination;
  const std::vector<std::string> keys = copy_plan_sorted_unique(source.keys);
  const std::vector<std::string> folders = copy_plan_sorted_unique(source.prefixes);
  // A server-side copy is one request made with one set of credentials, so it needs both sides in
  // the same account context. Otherwise the bytes are relayed, even when both contexts turn out to
  // reach the same bucket.
  const CopyRoute route =
      source.account_context_id == destination.account_context_id ? CopyRoute::ServerSide : CopyRoute::ViaThisComputer;

  // The source is resolved before the destination, so when both are out of reach the source's
  // error is the one reported.
  auto source_op = plan_copy_in_bucket_region(*clients, source.account_context_id, source.bucket, source.base_prefix);
  auto source_client = co_await std::move(source_op);
  if (!source_client) co_return std::unexpected(std::move(source_client.error()));
  auto destination_op =
      plan_copy_in_bucket_region(*clients, destination.account_context_id, destination.bucket, destination.key_prefix);
  auto destination_client = co_await std::move(destination_op);
  if (!destination_client) co_return std::unexpected(std::move(destination_client.error()));
  // Two account contexts may reach one bucket; then its refusals hold as within one context.
  const bool one_bucket = source.bucket == destination.bucket && same_service(*source_client, *destination_client);
  // Within one account context these refusals were already made by the first check. They are
  // repeated only when the contexts differ, because it takes the resolved clients to see that both
  // reach the same bucket.
  if (one_bucket && !same_bucket_location(request)) {
    if (auto ok = check_same_bucket_destination(request); !ok) co_return std::unexpected(std::move(ok.error()));
  }

  SelectedCopyObjects objects;
  for (const auto& folder : folders) {
    auto expand_op = expand_copy_folder(*source_client, source.bucket, folder, limits, objects);
    auto expanded = co_await std::move(expand_op);
    if (!expanded) co_return std::unexpected(std::move(expanded.error()));
    // The map keeps growing from folder to folder, so the logged key count is the running total
    // and not this folder's share.
    QV_DEBUG(kCopyPlanTarget, "expanded a copy selection", log::field("bucket", source.bucket),
             log::field("keys", objects.size()),
             log::display("sample", redacted_key_sample(objects, kCopyPlanLogSample)));
  }

  // A key that a folder listing already covered has its size, so only the remaining ones cost a
  // request each.
  std::vector<std::string> to_head;
  for (const auto& key : keys)
    if (!objects.contains(key)) to_head.push_back(key);
  // The two sets share no key, so their sum is the number of distinct objects. With a cap of 1000,
  // 990 listed plus 11 single keys makes 1001 and is refused before any lookup is sent.
  if (objects.size() + to_head.size() > limits.object_cap)
    co_return std::unexpected(copy_object_cap_error(limits.object_cap));
  if (!to_head.empty()) {
    auto heads_op = head_copy_sources(*source_client, source.bucket, to_head, limits.heads_at_once);
    auto heads = co_await std::move(heads_op);
    if (!heads) co_return std::unexpected(std::move(heads.error()));
    // The lookups are matched by position: heads[i] must belong to to_head[i], whatever order the
    // answers came in.
    for (std::size_t i = 0; i < to_head.size(); ++i)
      objects.insert_or_assign(to_head[i], SelectedCopyObject{(*heads)[i].size, (*heads)[i].unavailable});
  }

  BuiltCopyPlan out;
  // Both names refer into out: the reply is the summary to show, and the planned half is what is
  // kept for running it. They are filled side by side so that their objects and ids agree.
  CopyPlan& plan = out.reply;
  StoredCopyPlan& kept = out.planned;
  for (const auto& [key, object] : objects) {
    // The folder's own marker (the key equal to the base prefix) is not copied.
    if (!key.starts_with(source.base_prefix) || key == source.base_prefix) continue;
    // The base prefix is replaced by the destination's: with base photos/ and destination backup/,
    // photos/2024/a.jpg becomes backup/2024/a.jpg. An empty base keeps the whole key. The check
    // above guarantees that the key is at least as long as the base, which substr needs.
    kept.objects.push_back({key, destination.key_prefix + key.substr(source.base_prefix.size()), object.size});
    // Stays at the largest 64-bit value instead of wrapping round to a small total.
    plan.total_bytes = numeric::saturating_add(plan.total_bytes, object.size);
    if (object.unavailable) ++plan.unavailable_count;
  }
  // Tested after the filter, so a folder holding nothing but its own marker also counts as empty.
  // The error names the first folder, or no key when only single keys were selected.
  if (kept.objects.empty())
    co_return std::unexpected(CoreError::no_such_key(source.bucket, folders.empty() ? std::string() : folders.front(),
                                                     "There is nothing to copy there."));
  // Has to wait for the finished key list, because it compares destinations with sources. Moving x
  // to a/x while a/x is itself planned would let the order of the two decide which content
  // survives.
  if (one_bucket) {
    if (auto ok = check_move_onto_its_sources(request, kept.objects); !ok)
      co_return std::unexpected(std::move(ok.error()));
  }

  // Left until last, when no other refusal can follow, since a full destination may take many
  // pages to read.
  auto count_op =
      count_at_copy_destination(*destination_client, destination.bucket, destination.key_prefix, kept.objects, limits);
  auto counted = co_await std::move(count_op);
  if (!counted) co_return std::unexpected(std::move(counted.error()));

  // Copied and not moved, because the stored half takes the same id further down.
  plan.copy_plan_id = copy_plan_id;
  plan.operation = request.operation;
  plan.source_account_context_id = source.account_context_id;
  plan.source_bucket = source.bucket;
  plan.base_prefix = source.base_prefix;
  plan.destination_account_context_id = destination.account_context_id;
  plan.destination_bucket = destination.bucket;
  plan.key_prefix = destination.key_prefix;
  plan.route = route;
  plan.object_count = kept.objects.size();
  plan.existing_at_destination = counted->found;
  // The objects follow the map's order, so the sample is the first keys by name.
  for (std::size_t i = 0; i < kept.objects.size() && i < kCopyPlanSampleKeys; ++i)
    plan.sample_keys.push_back(kept.objects[i].source_key);
  plan.prefixes = folders;
  // A move always asks because it deletes originals. A copy asks when it would meet existing
  // objects, or when the count was cut short: found may then be 0 although planned keys exist
  // further on.
  plan.needs_confirmation = request.operation == CopyOperation::Move || counted->found > 0 || counted->cut_short;

  QV_INFO(
      kCopyPlanTarget, "planned a copy", log::field("copy_plan_id", plan.copy_plan_id),
      log::field("operation", copy_operation_name(plan.operation)), log::field("route", copy_route_name(route)),
      log::field("source_context", plan.source_account_context_id), log::field("source_bucket", plan.source_bucket),
      log::field("destination_context", plan.destination_account_context_id),
      log::field("destination_bucket", plan.destination_bucket), log::field("object_count", plan.object_count),
      log::field("total_bytes", plan.total_bytes), log::field("existing_at_destination", plan.existing_at_destination),
      log::field("destination_uncounted", counted->cut_short), log::field("unavailable_count", plan.unavailable_count),
      log::field("prefixes", folders.size()), log::field("needs_confirmation", plan.needs_confirmation));

  kept.copy_plan_id = std::move(copy_plan_id);
  // The regions come from the clients that answered the probes, so the stored plan carries the
  // region where each bucket was actually reached.
  kept.source = {source.account_context_id, source_client->region, source.bucket};
  kept.destination = {destination.account_context_id, destination_client->region, destination.bucket};
  kept.operation = request.operation;
  kept.route = route;
  co_return out;
}

// The writer appends to out as the calls are made, so their order is the order of the members, and
// each begin_object needs its end_object. build_copy_plan does not set expires_at; the value
// written is whatever the plan holds when it is passed in.
std::string copy_plan_json(const CopyPlan& plan) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_object()
      .member("copyPlanId", plan.copy_plan_id)
      .key("operation")
      .enumeration(plan.operation, copy_operation_name);
  w.key("source")
      .begin_object()
      .member("accountContextId", plan.source_account_context_id)
      .member("bucket", plan.source_bucket)
      .member("basePrefix", plan.base_prefix)
      .end_object();
  w.key("destination")
      .begin_object()
      .member("accountContextId", plan.destination_account_context_id)
      .member("bucket", plan.destination_bucket)
      .member("keyPrefix", plan.key_prefix)
      .end_object();
  w.key("route")
      .enumeration(plan.route, copy_route_name)
      .member("objectCount", plan.object_count)
      .member("totalBytes", plan.total_bytes)
      .member("existingAtDestination", plan.existing_at_destination)
      .member("unavailableCount", plan.unavailable_count)
      .string_array("sampleKeys", plan.sample_keys)
      .string_array("prefixes", plan.prefixes)
      .member("needsConfirmation", plan.needs_confirmation)
      .member("expiresAt", plan.expires_at)
      .end_object();
  return out;
}

}  // namespace qv::copy
