// Pause, resume, cancel, retry and clear of queued transfers, and the answers to conflict
// prompts.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "core/errors/core_error.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv::transfer {

struct TransferContext;

struct TransferRef {
  std::string transfer_id;
};

struct ResolveConflictRequest {
  std::string transfer_id;
  ConflictDecision decision = ConflictDecision::Skip;
  bool apply_to_all = false;
  std::optional<std::vector<std::string>> transfer_ids;
  bool overwrite_confirmed = false;
};

// The object form or the array of its values in declaration order; unknown members ignored.
std::expected<TransferRef, json::ReadError> decode_transfer_ref(const json::Value& value);
std::expected<ResolveConflictRequest, json::ReadError> decode_resolve_conflict_request(const json::Value& value);

std::expected<void, CoreError> pause_transfer(TransferContext& context, std::string_view transfer_id);
std::expected<void, CoreError> resume_transfer(TransferContext& context, std::string_view transfer_id);
std::expected<void, CoreError> cancel_transfer(TransferContext& context, std::string_view transfer_id);
// A finished row goes back to Queued with a new task on `runtime`.
std::expected<void, CoreError> retry_transfer(std::shared_ptr<TransferContext> context, std::string_view transfer_id,
                                              boost::asio::any_io_executor runtime);
void clear_finished_transfers(TransferContext& context);

std::expected<void, CoreError> validate_conflict_decision(const ResolveConflictRequest& request);
std::expected<void, CoreError> resolve_conflict(TransferContext& context, const ResolveConflictRequest& request);

}  // namespace qv::transfer
