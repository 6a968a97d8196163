/*
 * Resolves a selection into the exact list of objects to delete, as a reply to show and a record
 * to execute. build_delete_plan validates the request, reads the bucket's versioning state, lists
 * each folder into one ordered map that already holds the selected keys, and fills both records
 * from the same target list. The first error ends the work, so a partial plan never comes out.
 * Nothing is deleted or stored here; the caller supplies the id and the expiry and receives both
 * records.
 */
#include "core/delete/delete_plan.h"

#include <algorithm>
#include <limits>
#include <map>

#include "base/json/stream_writer.h"
#include "core/accounts/model/add_account_ids.h"
#include "core/aws/error_mapping.h"
#include "core/delete/delete_phrase.h"
#include "core/log/log.h"
#include "core/redact/redact.h"
#include "core/validate/request_fields.h"
#include "platform/aws/s3/s3_list.h"

namespace qv::del {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kDeletePlanTarget = "quorvane_core::delete::plan";
constexpr std::size_t kSampleKeys = 20;
constexpr std::size_t kLogSampleKeys = 5;

using Check = std::expected<void, CoreError>;
using ObjectMap = std::map<std::string, std::uint64_t>;

CoreError nothing_selected() { return CoreError::invalid_input("selection", "Nothing was selected to delete."); }

CoreError object_limit(std::uint64_t max) {
  return CoreError::invalid_input("selection", "A single delete can cover at most " + std::to_string(max) +
                                                   " objects. Narrow the selection and try again.");
}

// std::unique drops only adjacent repeats, so the sort must come first. It also fixes the order in
// which folders are expanded and shown.
std::vector<std::string> sorted_unique(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

Check check_versions(const VersionsSelection& s, const PlanLimits& limits) {
  if (s.versions.empty()) return std::unexpected(nothing_selected());
  // The limit applies to the references as sent, before chosen_versions drops repeats: 1001 copies
  // of one version are refused under the default of 1000.
  if (s.versions.size() > limits.max_versions)
    return std::unexpected(CoreError::invalid_input(
        "selection",
        "At most " + std::to_string(limits.max_versions) + " versions can be deleted at once. Select fewer versions."));
  for (const auto& v : s.versions) {
    if (v.key.empty()) return std::unexpected(CoreError::invalid_input("key", "An object key is required."));
    if (auto ok = validate::validate_text_field("key", v.key); !ok) return ok;
    // An absent id is viewed as an empty one, so a single test refuses both and each reference
    // that passes carries a real id.
    const std::string_view id = v.version_id ? std::string_view(*v.version_id) : std::string_view();
    if (id.empty())
      return std::unexpected(
          CoreError::invalid_input("versionId", "A version id must not be empty; use null for the current version."));
    if (auto ok = validate::validate_text_field("versionId", id); !ok) return ok;
  }
  return {};
}

Check check_current(const CurrentSelection& s, const PlanLimits& limits) {
  for (const auto& key : s.keys) {
    if (auto ok = validate::validate_object_key(key); !ok) return ok;
  }
  if (s.keys.empty() && s.prefixes.empty()) return std::unexpected(nothing_selected());
  for (const auto& prefix : s.prefixes) {
    // An empty prefix matches every key, so a listing with it would put the whole bucket into the
    // plan.
    if (prefix.empty())
      return std::unexpected(CoreError::invalid_input(
          "prefixes", "Deleting a whole bucket is not supported. Select the folders or objects to delete."));
    // S3 matches prefixes as plain text: "logs" would also take in "logs-old/a", while "logs/"
    // stays inside the folder.
    if (!prefix.ends_with('/'))
      return std::unexpected(CoreError::invalid_input("prefixes", "A folder prefix must end with '/'."));
    if (auto ok = validate::validate_text_field("key", prefix); !ok) return ok;
  }
  // An early refusal before any request is sent, counting repeated keys too. Objects found by
  // listing are held to the same limit in expand_folder.
  if (s.keys.size() > limits.max_objects) return std::unexpected(object_limit(limits.max_objects));
  return {};
}

std::vector<ObjectVersionRef> chosen_versions(std::vector<ObjectVersionRef> versions) {
  // Ordering by key and then version id covers the same two members that operator== compares, so
  // equal references end up side by side for std::unique.
  std::sort(versions.begin(), versions.end(),
            [](const auto& a, const auto& b) { return std::tie(a.key, a.version_id) < std::tie(b.key, b.version_id); });
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  return versions;
}

// Every object under one folder into the map, page after page.
asio::awaitable<Check> expand_folder(const s3::S3ClientHandle& handle, const std::string& bucket,
                                     const std::string& folder, const PlanLimits& limits, ObjectMap& objects) {
  std::optional<std::string> token;
  // The page count starts at 1 and is tested only when another page remains, so a folder that ends
  // exactly on the last allowed page is still accepted. With the defaults that is page 1000.
  for (std::uint32_t page = 1;; ++page) {
    aws::s3::ListObjectsV2Request r;
    r.bucket = bucket;
    r.prefix = folder;
    r.max_keys = limits.page_size;
    r.continuation_token = token;
    auto op = aws::s3::list_objects_v2(*handle.client, std::move(r));
    auto listed = co_await std::move(op);
    if (!listed)
      co_return std::unexpected(
          aws_errors::map_s3_sdk_error("ListObjectsV2(delete plan)", listed.error(), {.bucket = bucket}));
    for (auto& o : listed->objects) {
      if (o.key.empty()) continue;
      // Keying by object name makes overlapping folders count once: "a/b/x" is found under both
      // "a/" and "a/b/" but gives one target. A selected key stored earlier with size 0 gets its
      // listed size here.
      objects.insert_or_assign(std::move(o.key), o.size);
    }
    // The map is shared by the selected keys and all folders, so this tests the running total.
    // Testing after each page stops a huge folder early instead of holding its full listing in
    // memory.
    if (objects.size() > limits.max_objects) co_return std::unexpected(object_limit(limits.max_objects));
    auto& next = listed->next_continuation_token;
    if (!next || next->empty()) co_return Check{};
    // A token equal to the one just sent would fetch the same page again. Only the previous token
    // is compared; a longer cycle is ended by the page budget.
    if (token && *next == *token)
      co_return std::unexpected(CoreError::internal("The service repeated a listing page token."));
    // A folder the user confirmed by name is deleted whole or not at all.
    if (page >= limits.pages_per_folder) {
      QV_WARN(kDeletePlanTarget, "a folder listing did not end within the page budget; refusing the plan",
              log::field("bucket", bucket), log::field("pages", page));
      co_return std::unexpected(
          CoreError::internal("The folder listing did not end within " + std::to_string(limits.pages_per_folder) +
                              " pages, so the folder cannot be deleted whole. Select a smaller folder and try again."));
    }
    // next refers into listed, which is destroyed at the end of this pass, so the token is moved
    // out for the next request.
    token = std::move(*next);
  }
}

std::uint64_t total_size(const ObjectMap& objects) {
  std::uint64_t total = 0;
  for (const auto& [key, size] : objects) {
    // Comparing with the room left avoids the wrap-around of adding first. With 5 left below the
    // maximum, a size of 10 gives the maximum, while a size of 5 is added and just reaches it.
    total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + size;
  }
  return total;
}

}  // namespace

std::string new_delete_plan_id() {
  std::string uuid = accounts::random_uuid_v4();
  std::erase(uuid, '-');
  return "dpl-" + uuid;
}

asio::awaitable<std::expected<BuiltPlan, CoreError>> build_delete_plan(std::shared_ptr<s3::S3Clients> clients,
                                                                       std::string delete_plan_id,
                                                                       DeletePlanRequest request,
                                                                       std::int64_t expires_at, PlanLimits limits) {
  if (auto ok = validate::validate_bucket_name(request.bucket); !ok) co_return std::unexpected(std::move(ok.error()));
  // Both pointers look into request, which the coroutine holds by value, so they stay valid across
  // each co_await. The variant has two alternatives, so when versions is null current is set,
  // which the dereferences below rely on.
  const auto* versions = std::get_if<VersionsSelection>(&request.selection);
  const auto* current = std::get_if<CurrentSelection>(&request.selection);
  const DeleteMode mode = versions ? DeleteMode::Versions : DeleteMode::Current;
  Check checked = versions ? check_versions(*versions, limits) : check_current(*current, limits);
  if (!checked) co_return std::unexpected(std::move(checked.error()));

  std::vector<std::string> folders;
  ObjectMap objects;
  if (current) {
    folders = sorted_unique(current->prefixes);
    // The size of a selected key is not looked up, so it enters as 0. total_bytes therefore covers
    // only objects that a folder listing returned.
    for (const auto& key : current->keys) objects.insert_or_assign(key, 0);
  }

  auto first = clients->s3_client_for_bucket(request.account_context_id, request.bucket, s3::ClientKind::Browse);
  if (!first) co_return std::unexpected(std::move(first.error()));
  // The handle in first is moved into this read, so later requests must use the client that comes
  // back in read.
  auto read_op = browse::read_bucket_versioning_in_region(clients, std::move(*first), request.bucket);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(std::move(read.error()));
  const browse::VersioningState versioning = read->state;
  // A reference into read, which must outlive the folder listings and the copy of the region at
  // the end.
  const s3::S3ClientHandle& handle = read->client;

  std::vector<ObjectVersionRef> targets;
  std::uint64_t total_bytes = 0;
  // Explicit versions need no listing; total_bytes stays 0 for them because no sizes are read.
  if (versions) {
    targets = chosen_versions(versions->versions);
  } else {
    for (const auto& folder : folders) {
      auto expand_op = expand_folder(handle, request.bucket, folder, limits, objects);
      auto expanded = co_await std::move(expand_op);
      if (!expanded) co_return std::unexpected(std::move(expanded.error()));
    }
    total_bytes = total_size(objects);
    QV_DEBUG(kDeletePlanTarget, "expanded a delete selection", log::field("bucket", request.bucket),
             log::field("keys", objects.size()), log::display("sample", redacted_key_sample(objects, kLogSampleKeys)));
    targets.reserve(objects.size());
    // A map key is const and so is copied. The targets inherit the map's key order, and the absent
    // version id marks a delete of the current version.
    for (auto& [key, size] : objects) targets.push_back({key, std::nullopt});
  }

  BuiltPlan out;
  DeletePlan& plan = out.reply;
  plan.delete_plan_id = delete_plan_id;
  plan.account_context_id = request.account_context_id;
  plan.bucket = request.bucket;
  plan.mode = mode;
  plan.versioning = versioning;
  // In a bucket with versioning enabled, a delete without a version id adds a delete marker and
  // keeps the older data. Deleting a named version removes it for good, and any other versioning
  // state is reported as not recoverable.
  plan.recoverable = mode == DeleteMode::Current && versioning == browse::VersioningState::Enabled;
  plan.object_count = targets.size();
  plan.total_bytes = total_bytes;
  // Takes the first 20 targets in sorted order. In Versions mode a key can appear more than once,
  // since two versions of one object are two targets.
  for (std::size_t i = 0; i < targets.size() && i < kSampleKeys; ++i) plan.sample_keys.push_back(targets[i].key);
  plan.prefixes = folders;
  // Uses the count after repeats were dropped, so the number to type equals the number of targets.
  // For the single folder "logs/2024/" the phrase is "2024".
  plan.confirmation_phrase = confirmation_phrase(mode, plan.object_count, folders);
  plan.expires_at = expires_at;

  QV_INFO(kDeletePlanTarget, "planned a delete", log::field("delete_plan_id", plan.delete_plan_id),
          log::field("account_context_id", plan.account_context_id), log::field("bucket", plan.bucket),
          log::field("mode", delete_mode_name(mode)),
          log::field("versioning", browse::versioning_state_name(plan.versioning)),
          log::field("recoverable", plan.recoverable), log::field("object_count", plan.object_count),
          log::field("total_bytes", plan.total_bytes), log::field("prefixes", folders.size()),
          log::field("typed_confirmation", plan.confirmation_phrase.has_value()));

  // The request and the targets are moved from only here, after the reply was filled and the log
  // line written. The phrase is copied because both records need it: one shows it, the other is
  // checked against what was typed.
  PlannedDelete& kept = out.planned;
  kept.delete_plan_id = std::move(delete_plan_id);
  kept.account_context_id = std::move(request.account_context_id);
  kept.region = handle.region;
  kept.bucket = std::move(request.bucket);
  kept.targets = std::move(targets);
  kept.confirmation_phrase = plan.confirmation_phrase;
  kept.expires_at = expires_at;
  kept.mode = mode;
  kept.versioning = plan.versioning;
  co_return out;
}

std::string delete_plan_json(const DeletePlan& plan) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_object()
      .member("deletePlanId", plan.delete_plan_id)
      .member("accountContextId", plan.account_context_id)
      .member("bucket", plan.bucket)
      .key("mode")
      .enumeration(plan.mode, delete_mode_name)
      .key("versioning")
      .enumeration(plan.versioning, browse::versioning_state_name)
      .member("recoverable", plan.recoverable)
      .member("objectCount", plan.object_count)
      .member("totalBytes", plan.total_bytes)
      .string_array("sampleKeys", plan.sample_keys)
      .string_array("prefixes", plan.prefixes)
      .member("confirmationPhrase", plan.confirmation_phrase)
      .member("expiresAt", plan.expires_at)
      .end_object();
  return out;
}

std::string_view delete_mode_name(DeleteMode mode) { return mode == DeleteMode::Versions ? "Versions" : "Current"; }

}  // namespace qv::del
