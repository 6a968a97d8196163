// Whether a transfer's destination is taken, and what its conflict policy (or the user) makes
// of it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv::async {
class Notify;
}

namespace qv::transfer {

struct TransferContext;
struct TransferControl;
struct TransferQueue;
struct TransferSlot;

struct DestinationFacts {
  std::string target;
  std::optional<std::int64_t> existing_size;
  std::optional<std::int64_t> existing_modified;
  std::optional<std::string> etag;
  bool operator==(const DestinationFacts&) const = default;
};

struct ProceedVerdict {
  TransferTarget target;
  std::string upload_key;  // the view's key unless a Rename gave an upload a new one
  std::optional<DestinationFacts> facts;
  bool overwrite = false;
};
struct SkipVerdict {};
using DestinationVerdict = std::variant<ProceedVerdict, SkipVerdict>;

// What a move's saved journal says of an earlier attempt that reached DeleteSource.
struct MoveJournalState {
  std::optional<std::string> etag;
  std::optional<std::string> move_destination_etag;
};

// Refers to the run's own inputs, which outlive the check: nothing here is copied per run.
struct DestinationCheck {
  const std::string& transfer_id;
  const TransferView& view;
  const TransferTarget& target;
  const s3::S3ClientHandle& client;
  const std::optional<s3::S3ClientHandle>& destination_client;  // copies and moves
  const std::shared_ptr<TransferControl>& control;
  const std::shared_ptr<async::Notify>& decision_notify;
  const std::optional<MoveJournalState>& move_journal;
  ConflictPolicy policy = ConflictPolicy::Ask;
  bool overwrite_confirmed = false;
};

// Gives the slot back while it waits for the user and takes it again before it answers.
boost::asio::awaitable<std::expected<DestinationVerdict, CoreError>> check_transfer_destination(
    TransferContext& context, DestinationCheck check, TransferSlot& slot);

// After a Rename: points the row at its new destination, moves its claim and announces the new view.
void retarget_transfer(TransferQueue& queue, std::string_view transfer_id, const TransferTarget& new_target,
                       const std::string& new_upload_key);

}  // namespace qv::transfer
