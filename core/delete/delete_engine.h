// The background task behind one delete: DeleteObjects batches one after another, one retry
// pass for throttled keys, Progress after each batch and a final Done or Failed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/delete/delete_events.h"
#include "core/delete/delete_services.h"
#include "core/delete/delete_types.h"
#include "core/s3/s3_clients.h"

namespace qv::transfer {
struct TransferControl;
}

namespace qv::del {

inline constexpr std::size_t kDeleteBatchSize = 1000;

struct DeleteRun {
  std::string delete_id;
  PlannedDelete plan;
  s3::S3ClientHandle client;
  std::shared_ptr<transfer::TransferControl> control;
  DeleteEventSink sink;
  std::shared_ptr<RunningDeletes> running;
  std::shared_ptr<async::Clock> clock;
  // What the run has deleted so far, for the report of a run whose task threw.
  std::shared_ptr<std::uint64_t> deleted = std::make_shared<std::uint64_t>(0);
};

// One per-key error of an answer, with the planned target it refers to when one matches.
struct KeyDeleteError {
  std::string reported_key;
  std::string code;
  std::string message;
  std::optional<ObjectVersionRef> matched;
};

boost::asio::awaitable<std::expected<std::vector<KeyDeleteError>, CoreError>> delete_objects_batch(
    const s3::S3ClientHandle& client, const PlannedDelete& plan, std::span<const ObjectVersionRef> targets,
    transfer::TransferControl& control, async::Clock& clock);

// Runs to the end; everything it has to say goes to the sink and the log.
boost::asio::awaitable<void> run_delete(DeleteRun run);

}  // namespace qv::del
