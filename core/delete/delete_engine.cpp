/*
 * Deletes a plan's targets in slices of up to kDeleteBatchSize and reports the outcome through the
 * run's sink. run_delete drives the loop and picks the final event, send_batch settles one slice
 * including its retry pass, and delete_objects_batch talks to the service and returns the keys
 * that failed. Deleted keys are never listed: their number is the slice size minus the errors left
 * over. Totals and failures gather in a RunState that run_delete owns and send_batch updates.
 */
#include "core/delete/delete_engine.h"

#include "base/numeric/saturating.h"
#include "base/text/ascii_case.h"
#include "core/aws/error_mapping.h"
#include "core/log/log.h"
#include "core/redact/redact.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/control/transfer_control.h"
#include "platform/aws/s3/s3_delete_objects.h"
#include "platform/aws/s3/s3_object.h"
#include "platform/aws/s3/xml_read.h"

namespace qv::del {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kDeleteEngineTarget = "quorvane_core::delete::engine";

// Finds the planned target an error belongs to. In Current mode the key decides; in Versions mode
// a named version must match as well. With targets (a, v1) and (a, v2), an error for a with v2
// gives the second target, while an error for a without a version gives nothing, since either
// could be meant.
std::optional<ObjectVersionRef> match_target(const aws::s3::DeleteError& e, DeleteMode mode,
                                             std::span<const ObjectVersionRef> targets) {
  if (mode == DeleteMode::Current || e.version_id) {
    for (const auto& t : targets) {
      if (t.key != e.key) continue;
      if (mode == DeleteMode::Current || t.version_id == e.version_id) return t;
    }
    return std::nullopt;
  }
  // No version named: only an unambiguous key matches.
  const ObjectVersionRef* found = nullptr;
  for (const auto& t : targets) {
    if (t.key != e.key) continue;
    if (found) return std::nullopt;
    found = &t;
  }
  return found ? std::optional<ObjectVersionRef>(*found) : std::nullopt;
}

// Requires a matched target because the retry pass is built from `matched`; an error that fits no
// target has nothing to send again.
bool retryable(const KeyDeleteError& e) {
  return e.matched && (ascii_iequals(e.code, "SlowDown") || ascii_iequals(e.code, "InternalError"));
}

// A missing key is what a Current delete wanted, so it counts as deleted. In Versions mode the
// same codes stay failures.
bool already_gone(const KeyDeleteError& e, DeleteMode mode) {
  return e.matched && mode == DeleteMode::Current && (e.code == "NoSuchKey" || e.code == "NotFound");
}

// Stopped covers both a cancel and a batch that failed as a whole, and ends in a Failed event.
// ChannelClosed sends no final event, as the sink has already reported that nobody is listening.
enum class Outcome { Finished, Stopped, ChannelClosed };

// Running totals of one run. `error` must be set on every path that ends in Outcome::Stopped,
// because run_delete dereferences it there without a check.
struct RunState {
  std::uint64_t total = 0;
  std::uint64_t deleted = 0;
  std::vector<DeleteFailure> failures;
  std::optional<CoreError> error;
};

// One batch with its retry pass; false when the batch failed as a whole (error set).
asio::awaitable<bool> send_batch(DeleteRun& run, std::span<const ObjectVersionRef> batch, RunState& state) {
  auto first_op = delete_objects_batch(run.client, run.plan, batch, *run.control, *run.clock);
  auto first = co_await std::move(first_op);
  if (!first) {
    QV_WARN(kDeleteEngineTarget, "a delete batch failed; stopping the run", log::field("delete_id", run.delete_id),
            log::field("bucket", run.plan.bucket), log::field("kind", core_error_kind_name(first.error().kind())),
            log::field("deleted", state.deleted));
    // Ends the whole run: later slices are not sent, and the counts from earlier ones stay in
    // `state` for the Failed event.
    state.error = std::move(first.error());
    co_return false;
  }
  std::vector<KeyDeleteError> retry, rest;
  for (auto& e : *first) (retryable(e) ? retry : rest).push_back(std::move(e));
  if (!retry.empty()) {
    // A cancel seen here skips the retry; the run stops before the next batch.
    if (run.control->cancel_token.is_cancelled()) {
      // Keys that were not retried still count as errors, so they join `rest` and are reported
      // with the code of the first pass.
      for (auto& e : retry) rest.push_back(std::move(e));
    } else {
      std::vector<ObjectVersionRef> again;
      // Dereferencing is sound because retryable() accepts only errors that have a match.
      for (const auto& e : retry) again.push_back(*e.matched);
      QV_DEBUG(kDeleteEngineTarget, "retrying per-key delete failures once", log::field("bucket", run.plan.bucket),
               log::field("keys", again.size()));
      auto second_op = delete_objects_batch(run.client, run.plan, again, *run.control, *run.clock);
      auto second = co_await std::move(second_op);
      if (second) {
        // The second answer replaces the first for the retried keys: those that now succeed appear
        // nowhere in `rest`, and those throttled again become failures, as there is no third pass.
        for (auto& e : *second) rest.push_back(std::move(e));
      } else {
        QV_DEBUG(kDeleteEngineTarget, "the per-key retry pass failed",
                 log::field("kind", core_error_kind_name(second.error().kind())));
        // A retry request that fails as a whole does not stop the run. Its keys keep their first
        // errors and the next slice goes ahead.
        for (auto& e : retry) rest.push_back(std::move(e));
      }
    }
  }
  // Take 1000 targets with 5 throttled keys and 2 other errors. If 3 of the 5 fail again, `rest`
  // holds 5 and 995 count as deleted; if one of those 5 is already gone, the loop below makes it
  // 996. The comparison keeps the unsigned subtraction from wrapping when an answer holds more
  // errors than there were targets.
  std::uint64_t deleted = batch.size() > rest.size() ? batch.size() - rest.size() : 0;
  for (auto& e : rest) {
    if (already_gone(e, run.plan.mode)) {
      deleted = numeric::saturating_add(deleted, 1);
      continue;
    }
    QV_DEBUG(kDeleteEngineTarget, "a key was not deleted", log::field("bucket", run.plan.bucket),
             log::field("key", redact_excerpt(e.reported_key)), log::field("code", e.code),
             log::field("in_batch", e.matched.has_value()));
    DeleteFailure f;
    // An error without a match is still reported, under the key the service named and with no
    // version.
    f.key = e.matched ? e.matched->key : e.reported_key;
    f.version_id = e.matched ? e.matched->version_id : std::nullopt;
    f.reason = classify_delete_failure(e.code, e.message);
    f.message = shape_failure_message(e.message, f.reason);
    state.failures.push_back(std::move(f));
  }
  state.deleted = numeric::saturating_add(state.deleted, deleted);
  *run.deleted = state.deleted;
  co_return true;
}

// DeleteObject of one target under the batch's retry rule; a failure is that key's alone.
asio::awaitable<std::optional<KeyDeleteError>> delete_one_object(const s3::S3ClientHandle& client,
                                                                 const PlannedDelete& plan,
                                                                 const ObjectVersionRef& target,
                                                                 transfer::TransferControl& control,
                                                                 async::Clock& clock) {
  // These sit outside the attempt so that the service's own code and text outlive it; the mapped
  // CoreError alone would lose the raw code that retryable() and classify_delete_failure()
  // compare. A later failed attempt overwrites them.
  std::optional<std::string> code;
  std::string message;
  auto attempt = [&]() -> asio::awaitable<std::expected<void, CoreError>> {
    aws::s3::DeleteObjectRequest r;
    r.bucket = plan.bucket;
    r.key = target.key;
    if (plan.mode == DeleteMode::Versions) r.version_id = target.version_id;
    r.send_once = true;
    auto op = aws::s3::delete_object(*client.client, std::move(r));
    auto answer = co_await std::move(op);
    if (!answer) {
      code = answer.error().code;
      message = answer.error().message;
      co_return std::unexpected(
          aws_errors::map_s3_sdk_error("DeleteObject", answer.error(), {.bucket = plan.bucket, .key = target.key}));
    }
    co_return std::expected<void, CoreError>{};
  };
  auto sent_op = transfer::run_part_with_retry(transfer::TransferStep::DeleteBatch, control, clock, attempt);
  auto sent = co_await std::move(sent_op);
  if (sent) co_return std::nullopt;
  // No code means no attempt came back with a service error, for instance when the retry helper
  // ended before sending. The CoreError's message and kind name then stand in.
  if (!code) message = sent.error().message();
  // `target` is filled in as the match directly, so send_batch can retry or classify this key like
  // one from a DeleteObjects answer.
  co_return KeyDeleteError{target.key, code.value_or(std::string(core_error_kind_name(sent.error().kind()))),
                           std::move(message), target};
}

}  // namespace

asio::awaitable<std::expected<std::vector<KeyDeleteError>, CoreError>> delete_objects_batch(
    const s3::S3ClientHandle& client, const PlannedDelete& plan, std::span<const ObjectVersionRef> targets,
    transfer::TransferControl& control, async::Clock& clock) {
  // Checked before anything is sent. S3 accepts at most 1000 keys in one DeleteObjects request,
  // and an empty list is not a valid request either.
  if (targets.empty() || targets.size() > kDeleteBatchSize)
    co_return std::unexpected(CoreError::internal("Could not build the delete request."));
  std::vector<aws::s3::ObjectIdentifier> objects;
  std::vector<KeyDeleteError> out;
  objects.reserve(targets.size());
  for (const auto& t : targets) {
    // In Current mode a version held by the target is left out, so the request addresses the key
    // itself and not one stored version.
    const auto version = plan.mode == DeleteMode::Versions ? t.version_id : std::nullopt;
    // A key no XML document can hold would spoil the whole request: it goes on its own.
    if (!aws::xml::can_carry(t.key) || (version && !aws::xml::can_carry(*version))) {
      auto one_op = delete_one_object(client, plan, t, control, clock);
      if (auto failed = co_await std::move(one_op)) out.push_back(std::move(*failed));
      continue;
    }
    objects.push_back({t.key, version});
  }
  // Reached when every target was sent on its own; an empty DeleteObjects request must not follow.
  if (objects.empty()) co_return out;
  auto attempt = [&]() -> asio::awaitable<std::expected<aws::s3::DeleteObjectsResult, CoreError>> {
    aws::s3::DeleteObjectsRequest r;
    r.bucket = plan.bucket;
    // Copied, not moved: the retry helper may run this again, and a moved-from list would make the
    // next request empty.
    r.objects = objects;
    // Quiet mode makes the service list only the errors. A key missing from the answer is
    // therefore a deleted one, which the subtraction in send_batch depends on.
    r.quiet = true;
    r.send_once = true;  // the retry rule below is the only one
    auto op = aws::s3::delete_objects(*client.client, std::move(r));
    auto answer = co_await std::move(op);
    if (!answer)
      co_return std::unexpected(aws_errors::map_s3_sdk_error("DeleteObjects", answer.error(), {.bucket = plan.bucket}));
    co_return std::move(*answer);
  };
  auto sent_op = transfer::run_part_with_retry(transfer::TransferStep::DeleteBatch, control, clock, attempt);
  auto sent = co_await std::move(sent_op);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  for (auto& e : sent->errors) {
    // Has to come before the moves on the next line, since the matching reads the error's key and
    // version.
    auto matched = match_target(e, plan.mode, targets);
    out.push_back({std::move(e.key), std::move(e.code), std::move(e.message), std::move(matched)});
  }
  co_return out;
}

asio::awaitable<void> run_delete(DeleteRun run) {
  RunState state;
  state.total = run.plan.targets.size();
  Outcome outcome = Outcome::Finished;
  // `run` is taken by value, so the plan lives in this coroutine's frame and the spans into it
  // stay valid across every await.
  const std::span<const ObjectVersionRef> all(run.plan.targets);
  for (std::size_t start = 0; start < all.size(); start += kDeleteBatchSize) {
    if (run.control->cancel_token.is_cancelled()) {
      state.error = transfer::transfer_cancelled_error();
      outcome = Outcome::Stopped;
      break;
    }
    // 2500 targets give slices of 1000, 1000 and 500. An empty plan skips the loop and ends as
    // Finished with zero counts.
    const auto batch = all.subspan(start, std::min(kDeleteBatchSize, all.size() - start));
    auto batch_op = send_batch(run, batch, state);
    if (!co_await std::move(batch_op)) {
      outcome = Outcome::Stopped;
      break;
    }
    DeleteProgress progress{run.delete_id, run.plan.account_context_id, run.plan.bucket,
                            state.deleted, state.failures.size(),       state.total};
    if (!run.sink(delete_event_json(progress))) {
      outcome = Outcome::ChannelClosed;
      break;
    }
  }

  // Gone from the table before the last event, so a late cancel finds nothing.
  run.running->remove(run.delete_id);
  const auto mode = delete_mode_name(run.plan.mode);
  switch (outcome) {
    case Outcome::Finished:
      QV_INFO(kDeleteEngineTarget, "delete finished", log::field("delete_id", run.delete_id),
              log::field("account_context_id", run.plan.account_context_id), log::field("bucket", run.plan.bucket),
              log::field("mode", mode), log::field("total", state.total), log::field("deleted", state.deleted),
              log::field("failed", state.failures.size()));
      // Moves the failures out, so the log call that reads their number has to stay ahead of it.
      run.sink(delete_event_json(DeleteDone{run.delete_id, run.plan.account_context_id, run.plan.bucket, state.deleted,
                                            std::move(state.failures)}));
      break;
    case Outcome::Stopped:
      QV_INFO(kDeleteEngineTarget, "delete stopped early", log::field("delete_id", run.delete_id),
              log::field("account_context_id", run.plan.account_context_id), log::field("bucket", run.plan.bucket),
              log::field("total", state.total), log::field("deleted", state.deleted),
              log::field("failed", state.failures.size()),
              log::field("kind", core_error_kind_name(state.error->kind())));
      run.sink(delete_event_json(DeleteFailed{run.delete_id, run.plan.account_context_id, run.plan.bucket,
                                              state.deleted, std::move(state.failures), std::move(*state.error)}));
      break;
    case Outcome::ChannelClosed:
      QV_DEBUG(kDeleteEngineTarget, "delete channel closed; stopped", log::field("delete_id", run.delete_id),
               log::field("deleted", state.deleted));
      break;
  }
}

}  // namespace qv::del
