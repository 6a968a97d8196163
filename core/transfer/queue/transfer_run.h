// One attempt at one queued transfer: destination, slot, source, plan, journal, engine.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv::async {
class Notify;
}

namespace qv::transfer {

struct TransferContext;
struct TransferControl;
struct TransferSlot;

// What the task read of the row at the start of a round.
struct RunInputs {
  std::string transfer_id;
  TransferView view;
  TransferTarget target;
  s3::S3ClientHandle client;
  std::shared_ptr<TransferControl> control;
  std::shared_ptr<async::Notify> decision_notify;
  ConflictPolicy policy = ConflictPolicy::Ask;
  bool overwrite_confirmed = false;
};

enum class RunOutcome { Completed, Skipped };

// The final state is the task's to set; a failed attempt keeps its journal for the next one.
// `inputs` stays the caller's (its client is swapped for one the run's cancel stops).
boost::asio::awaitable<std::expected<RunOutcome, CoreError>> run_transfer_once(std::shared_ptr<TransferContext> context,
                                                                               RunInputs& inputs, TransferSlot& slot);

}  // namespace qv::transfer
