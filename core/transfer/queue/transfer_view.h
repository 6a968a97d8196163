// What the front end sees of one transfer, the states it passes through, and what the enqueue
// decided about its destination.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/checksums/checksum.h"
#include "core/transfer/checksums/transfer_verification.h"
#include "core/transfer/journal/journal_format.h"
#include "core/transfer/upload/upload_job.h"

namespace qv::json {
class StreamWriter;
}

namespace qv::transfer {

// Declaration order is the wire order; Completed and later are finished.
enum class TransferState : std::uint8_t {
  Queued,
  Running,
  Paused,
  NeedsDecision,
  Retrying,
  Completed,
  Skipped,
  Failed,
  Cancelled
};
inline bool is_finished(TransferState state) { return state >= TransferState::Completed; }

enum class TransferRoute : std::uint8_t { ServerSide, ViaThisComputer };
enum class ConflictPolicy : std::uint8_t { Ask, Skip, Rename, Overwrite };
enum class ConflictDecision : std::uint8_t { Skip, Rename, Overwrite };
enum class MoveRefusal : std::uint8_t {
  SourceVersionChanged,
  SourceVersionChangedCopyUnverified,
  SourceVersionUnknown,
  SourceAlreadyGone
};

std::string_view transfer_state_name(TransferState state);
std::string_view transfer_route_name(TransferRoute route);
std::string_view conflict_policy_name(ConflictPolicy policy);
std::string_view conflict_decision_name(ConflictDecision decision);
std::string_view move_refusal_name(MoveRefusal refusal);
std::optional<ConflictPolicy> conflict_policy_from_name(std::string_view name);
std::optional<ConflictDecision> conflict_decision_from_name(std::string_view name);

struct TransferDestination {
  std::string account_context_id;
  std::string bucket;
  std::string key;
  bool operator==(const TransferDestination&) const = default;
};

struct TransferView {
  std::string transfer_id;
  TransferDirection direction = TransferDirection::Upload;
  std::string account_context_id;
  std::string bucket;
  std::string key;
  std::string local_path;
  std::optional<std::string> remapped_local_name;
  std::optional<TransferDestination> destination;
  std::optional<TransferRoute> route;
  std::optional<MoveStage> failed_at;
  std::optional<MoveRefusal> move_refusal;
  std::optional<TransferVerification> verification;
  TransferState state = TransferState::Queued;
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
  std::optional<CoreError> error;
  std::int64_t created_at = 0;

  bool operator==(const TransferView&) const = default;
};

// The destination is the object the view names.
struct UploadTarget {
  std::filesystem::path source;
  std::uint64_t size = 0;
  // What the file was at enqueue; the run refuses any other file at the path. None after a
  // Retry, which takes the file as it is then.
  std::optional<SourceSnapshot> planned;
  bool operator==(const UploadTarget&) const = default;
};

struct DownloadTarget {
  std::filesystem::path folder;
  std::filesystem::path file;
  std::optional<std::string> expected_etag;
  std::optional<std::pair<std::string, ChecksumKind>> expected_checksum;  // S3 text form
  std::uint64_t size = 0;
  bool operator==(const DownloadTarget&) const = default;
};

struct CopyOrMoveTarget {
  TransferDestination destination;
  std::uint64_t size = 0;
  bool move = false;
  TransferRoute route = TransferRoute::ServerSide;
  bool operator==(const CopyOrMoveTarget&) const = default;
};

using TransferTarget = std::variant<UploadTarget, DownloadTarget, CopyOrMoveTarget>;

// The 17 members in their fixed order, absent values as null, no white space.
void write_transfer_view(json::StreamWriter& w, const TransferView& view);
std::string transfer_view_json(const TransferView& view);
// A JSON array of views.
std::string transfer_views_json(const std::vector<TransferView>& views);

}  // namespace qv::transfer
