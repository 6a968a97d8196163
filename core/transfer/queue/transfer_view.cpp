#include "core/transfer/queue/transfer_view.h"

#include <array>

#include "base/json/writer.h"
#include "core/errors/core_error_json.h"

namespace qv::transfer {
namespace {

template <class E, std::size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

constexpr std::array<std::string_view, 9> kStateNames = {"Queued",    "Running", "Paused", "NeedsDecision", "Retrying",
                                                          "Completed", "Skipped", "Failed", "Cancelled"};
constexpr std::array<std::string_view, 2> kRouteNames = {"ServerSide", "ViaThisComputer"};
constexpr std::array<std::string_view, 4> kPolicyNames = {"Ask", "Skip", "Rename", "Overwrite"};
constexpr std::array<std::string_view, 3> kDecisionNames = {"Skip", "Rename", "Overwrite"};
constexpr std::array<std::string_view, 4> kRefusalNames = {"SourceVersionChanged", "SourceVersionChangedCopyUnverified",
                                                           "SourceVersionUnknown", "SourceAlreadyGone"};

void append_name_or_null(std::string& out, std::optional<std::string_view> name) {
  if (name)
    json::append_json_string(out, *name);
  else
    out += "null";
}

void append_u64_or_null(std::string& out, const std::optional<std::uint64_t>& value) {
  if (value)
    out += std::to_string(*value);
  else
    out += "null";
}

}  // namespace

std::string_view transfer_state_name(TransferState state) { return kStateNames[static_cast<std::size_t>(state)]; }
std::string_view transfer_route_name(TransferRoute route) { return kRouteNames[static_cast<std::size_t>(route)]; }
std::string_view conflict_policy_name(ConflictPolicy policy) { return kPolicyNames[static_cast<std::size_t>(policy)]; }
std::string_view conflict_decision_name(ConflictDecision decision) {
  return kDecisionNames[static_cast<std::size_t>(decision)];
}
std::string_view move_refusal_name(MoveRefusal refusal) { return kRefusalNames[static_cast<std::size_t>(refusal)]; }
std::optional<ConflictPolicy> conflict_policy_from_name(std::string_view name) {
  return from_name<ConflictPolicy>(kPolicyNames, name);
}
std::optional<ConflictDecision> conflict_decision_from_name(std::string_view name) {
  return from_name<ConflictDecision>(kDecisionNames, name);
}

void append_transfer_view(std::string& out, const TransferView& view) {
  out += "{\"transferId\":";
  json::append_json_string(out, view.transfer_id);
  out += ",\"direction\":";
  json::append_json_string(out, transfer_direction_name(view.direction));
  out += ",\"accountContextId\":";
  json::append_json_string(out, view.account_context_id);
  out += ",\"bucket\":";
  json::append_json_string(out, view.bucket);
  out += ",\"key\":";
  json::append_json_string(out, view.key);
  out += ",\"localPath\":";
  json::append_json_string(out, view.local_path);
  out += ",\"remappedLocalName\":";
  json::append_json_string_or_null(out, view.remapped_local_name);
  out += ",\"destination\":";
  if (view.destination) {
    out += "{\"accountContextId\":";
    json::append_json_string(out, view.destination->account_context_id);
    out += ",\"bucket\":";
    json::append_json_string(out, view.destination->bucket);
    out += ",\"key\":";
    json::append_json_string(out, view.destination->key);
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"route\":";
  append_name_or_null(out, view.route ? std::optional(transfer_route_name(*view.route)) : std::nullopt);
  out += ",\"failedAt\":";
  append_name_or_null(out, view.failed_at ? std::optional(move_stage_name(*view.failed_at)) : std::nullopt);
  out += ",\"moveRefusal\":";
  append_name_or_null(out, view.move_refusal ? std::optional(move_refusal_name(*view.move_refusal)) : std::nullopt);
  out += ',';
  serialize_verification(out, view.verification);
  out += ",\"state\":";
  json::append_json_string(out, transfer_state_name(view.state));
  out += ",\"bytesDone\":";
  out += std::to_string(view.bytes_done);
  out += ",\"bytesTotal\":";
  append_u64_or_null(out, view.bytes_total);
  out += ",\"error\":";
  if (view.error)
    serialize_core_error(*view.error, out);
  else
    out += "null";
  out += ",\"createdAt\":";
  out += std::to_string(view.created_at);
  out += '}';
}

std::string transfer_view_json(const TransferView& view) {
  std::string out;
  append_transfer_view(out, view);
  return out;
}

std::string transfer_views_json(const std::vector<TransferView>& views) {
  std::string out = "[";
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (i) out += ',';
    append_transfer_view(out, views[i]);
  }
  out += ']';
  return out;
}

}  // namespace qv::transfer
