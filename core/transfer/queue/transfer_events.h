// The events of the transfers channel and their JSON text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/transfer/control/progress_state.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv::transfer {

struct TransferAdded {
  TransferView transfer;
  bool operator==(const TransferAdded&) const = default;
};
struct TransferProgress {
  std::string transfer_id;
  ProgressSnapshot snapshot;
  bool operator==(const TransferProgress&) const = default;
};
struct TransferStateChanged {
  std::string transfer_id;
  TransferState state = TransferState::Queued;
  std::optional<CoreError> error;
  std::optional<MoveStage> failed_at;
  std::optional<MoveRefusal> move_refusal;
  std::optional<TransferVerification> verification;
  bool operator==(const TransferStateChanged&) const = default;
};
struct TransferConflictDetected {
  std::string transfer_id;
  std::string target;
  std::optional<std::int64_t> existing_size;
  std::optional<std::int64_t> existing_modified;
  bool operator==(const TransferConflictDetected&) const = default;
};
struct TransferKeyRemapped {
  std::string transfer_id;
  std::string key;
  std::string local_name;
  bool operator==(const TransferKeyRemapped&) const = default;
};
// A Keep both gave the transfer another destination; the view names it.
struct TransferRetargeted {
  TransferView transfer;
  bool operator==(const TransferRetargeted&) const = default;
};
struct TransferRemoved {
  std::string transfer_id;
  bool operator==(const TransferRemoved&) const = default;
};

using TransferEvent = std::variant<TransferAdded, TransferProgress, TransferStateChanged, TransferConflictDetected,
                                   TransferKeyRemapped, TransferRetargeted, TransferRemoved>;

// {"event":"<variant>",<fields in order>} with absent values as null and no white space.
std::string transfer_event_json(const TransferEvent& event);

// A subscriber: takes its own copy of each event and answers whether its channel took it.
// One that answers false is dropped from the queue.
using TransferListener = std::shared_ptr<std::function<bool(TransferEvent)>>;

}  // namespace qv::transfer
