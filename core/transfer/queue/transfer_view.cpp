/*
 * Turns the transfer enums and TransferView into the text the front end reads. An enum value is
 * the index into its name table, so each table must follow its enum's declaration order; conflict
 * policies and decisions can also be read back from their names. The JSON functions share one
 * object writer, so a row looks the same alone and in a list.
 */
#include "core/transfer/queue/transfer_view.h"

#include <array>

#include "base/json/stream_writer.h"
#include "core/errors/core_error_json.h"

namespace qv::transfer {
namespace {

// Looks for an exact, case-sensitive match and casts its index back to the enum; an unknown name
// gives nullopt. "Rename" is index 2 in kPolicyNames but 1 in kDecisionNames, so the table passed
// must be the one that belongs to E.
template <class E, std::size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// A new enumerator needs its name at the same position and a larger array size: the lookups below
// index without a bounds check.
constexpr std::array<std::string_view, 9> kStateNames = {"Queued",    "Running", "Paused", "NeedsDecision", "Retrying",
                                                         "Completed", "Skipped", "Failed", "Cancelled"};
constexpr std::array<std::string_view, 2> kRouteNames = {"ServerSide", "ViaThisComputer"};
constexpr std::array<std::string_view, 4> kPolicyNames = {"Ask", "Skip", "Rename", "Overwrite"};
constexpr std::array<std::string_view, 3> kDecisionNames = {"Skip", "Rename", "Overwrite"};
constexpr std::array<std::string_view, 4> kRefusalNames = {"SourceVersionChanged", "SourceVersionChangedCopyUnverified",
                                                           "SourceVersionUnknown", "SourceAlreadyGone"};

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

void write_transfer_view(json::StreamWriter& w, const TransferView& view) {
  w.begin_object()
      .member("transferId", view.transfer_id)
      .key("direction")
      .enumeration(view.direction, transfer_direction_name)
      .member("accountContextId", view.account_context_id)
      .member("bucket", view.bucket)
      .member("key", view.key)
      .member("localPath", view.local_path)
      .member("remappedLocalName", view.remapped_local_name)
      .key("destination");
  // The chain above ends on a key, so exactly one value must follow on either branch.
  if (view.destination) {
    w.begin_object()
        .member("accountContextId", view.destination->account_context_id)
        .member("bucket", view.destination->bucket)
        .member("key", view.destination->key)
        .end_object();
  } else {
    w.null();
  }
  w.key("route").enumeration(view.route, transfer_route_name);
  w.key("failedAt").enumeration(view.failed_at, move_stage_name);
  w.key("moveRefusal").enumeration(view.move_refusal, move_refusal_name);
  // Writes its key as well as its value, while serialize_core_error below writes only a value and
  // needs the key first.
  serialize_verification(w, view.verification);
  w.key("state").enumeration(view.state, transfer_state_name).member("bytesDone", view.bytes_done);
  w.member("bytesTotal", view.bytes_total).key("error");
  serialize_core_error(view.error, w);
  w.member("createdAt", view.created_at).end_object();
}

std::string transfer_view_json(const TransferView& view) {
  std::string out;
  json::StreamWriter w(out);
  write_transfer_view(w, view);
  return out;
}

// Keeps the order of the vector; an empty one gives [].
std::string transfer_views_json(const std::vector<TransferView>& views) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_array();
  for (const TransferView& view : views) write_transfer_view(w, view);
  w.end_array();
  return out;
}

}  // namespace qv::transfer
