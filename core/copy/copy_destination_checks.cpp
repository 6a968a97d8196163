#include "core/copy/copy_destination_checks.h"

#include <set>
#include <string>

#include "core/validate/request_fields.h"
#include "platform/aws/s3/aws_request.h"

namespace qv::copy {
namespace {

std::expected<void, CoreError> refuse_move_into_itself(const CopyPlanRequest& request) {
  if (request.operation != CopyOperation::Move) return {};
  for (const auto& folder : request.source.prefixes) {
    if (request.destination.key_prefix.starts_with(folder))
      return std::unexpected(CoreError::invalid_input(
          "destination.keyPrefix",
          "A folder cannot be moved into itself or into one of its own subfolders. Choose a destination outside it."));
  }
  return {};
}

}  // namespace

bool same_bucket_location(const CopyPlanRequest& request) {
  return request.source.account_context_id == request.destination.account_context_id &&
         request.source.bucket == request.destination.bucket;
}

bool same_service(const s3::S3ClientHandle& a, const s3::S3ClientHandle& b) {
  if (a.account_context_id == b.account_context_id) return true;
  return a.client && b.client && aws::same_s3_service(a.client->config().endpoint, b.client->config().endpoint);
}

std::expected<void, CoreError> check_move_into_itself(const CopyPlanRequest& request) {
  if (!same_bucket_location(request)) return {};
  return refuse_move_into_itself(request);
}

std::expected<void, CoreError> check_same_bucket_destination(const CopyPlanRequest& request) {
  if (request.destination.key_prefix == request.source.base_prefix)
    return std::unexpected(CoreError::invalid_input(
        "destination.keyPrefix", request.operation == CopyOperation::Copy
                                     ? "That is the folder the objects are already in. Choose a different destination."
                                     : "Those objects are already in that folder. Choose a different destination."));
  return refuse_move_into_itself(request);
}

std::expected<void, CoreError> check_move_onto_its_sources(const CopyPlanRequest& request,
                                                           const std::vector<PlannedCopyObject>& objects) {
  if (request.operation != CopyOperation::Move) return {};
  std::set<std::string_view> sources;
  for (const auto& o : objects) sources.insert(o.source_key);
  for (const auto& o : objects) {
    if (sources.contains(o.destination_key))
      return std::unexpected(CoreError::invalid_input(
          "destination.keyPrefix",
          "Some of the objects would be moved onto others that are being moved too, so the result would depend on "
          "which went first. Choose a destination outside the selection, or move them in separate steps."));
  }
  return {};
}

CoreError copy_object_cap_error(std::uint64_t object_cap) {
  return CoreError::invalid_input("source", "A single copy can cover at most " + std::to_string(object_cap) +
                                                " objects. Narrow the selection and try again.");
}

std::expected<void, CoreError> check_copy_plan_request(const CopyPlanRequest& request, std::uint64_t object_cap) {
  const auto& source = request.source;
  const auto& destination = request.destination;
  if (auto ok = validate::validate_bucket_name(source.bucket); !ok) return ok;
  if (auto ok = validate::validate_bucket_name(destination.bucket); !ok) return ok;
  if (auto ok = validate::validate_folder_prefix("source.basePrefix", source.base_prefix); !ok) return ok;
  if (auto ok = validate::validate_folder_prefix("destination.keyPrefix", destination.key_prefix); !ok) return ok;
  if (source.keys.empty() && source.prefixes.empty())
    return std::unexpected(CoreError::invalid_input("source", "Nothing was selected to copy."));
  for (const auto& key : source.keys) {
    if (key.empty()) return std::unexpected(CoreError::invalid_input("key", "An object key is required."));
    if (auto ok = validate::validate_text_field("key", key); !ok) return ok;
    if (!key.starts_with(source.base_prefix))
      return std::unexpected(
          CoreError::invalid_input("keys", "Every selected object must be inside the folder being copied from."));
    if (key == source.base_prefix)
      return std::unexpected(
          CoreError::invalid_input("keys", "The folder being copied from is not one of the objects in it."));
  }
  for (const auto& prefix : source.prefixes) {
    if (auto ok = validate::validate_text_field("prefix", prefix); !ok) return ok;
    if (!prefix.starts_with(source.base_prefix))
      return std::unexpected(
          CoreError::invalid_input("prefixes", "Every selected folder must be inside the folder being copied from."));
    if (!prefix.empty() && !prefix.ends_with('/'))
      return std::unexpected(CoreError::invalid_input("prefixes", "A folder prefix must end with '/'."));
  }
  if (same_bucket_location(request)) {
    if (auto ok = check_same_bucket_destination(request); !ok) return ok;
  }
  // More distinct keys than the cap can never plan; refuse before any request.
  if (source.keys.size() > object_cap &&
      std::set<std::string_view>(source.keys.begin(), source.keys.end()).size() > object_cap)
    return std::unexpected(copy_object_cap_error(object_cap));
  return {};
}

}  // namespace qv::copy
