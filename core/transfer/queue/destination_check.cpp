/*
 * Finds out whether a transfer's destination is taken and turns that, with the conflict policy or
 * the user's answer, into a verdict to proceed or skip. Uploads and copies send a HeadObject,
 * downloads look at the local path, and downloads and copies also consult the endpoints claimed by
 * the queue's other transfers. A free destination proceeds at once, while a taken one is skipped,
 * renamed, overwritten or put to the user. A rename updates the row and its claim before the
 * verdict is returned. The queue's mutex is not held across a suspension, and the transfer slot is
 * given up only while a decision is awaited.
 */
#include "core/transfer/queue/destination_check.h"

#include <sys/stat.h>

#include "base/async/notify.h"
#include "core/aws/error_mapping.h"
#include "core/clock/clock.h"
#include "core/log/log.h"
#include "core/s3/s3_times.h"
#include "core/transfer/control/transfer_limit.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/queue/conflict_names.h"
#include "core/transfer/queue/transfer_context.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kDestinationCheckTarget = "quorvane_core::transfer::queue";
// Bounds the search for a free name: an upload or copy may send one HeadObject per candidate, one
// after another.
constexpr unsigned kRenameCandidates = 1000;

// Wraps the optional so that "nothing there" is a successful answer, distinct from a failed
// request.
struct Head {
  std::optional<aws::s3::ObjectInfo> info;  // none: nothing there
};

// A null `info` gives facts with the target alone: the name is claimed by another transfer, but no
// object was seen there.
DestinationFacts conflict_from_head(const std::string& bucket, const std::string& key,
                                    const aws::s3::ObjectInfo* info) {
  DestinationFacts facts{bucket + "/" + key, std::nullopt, std::nullopt, std::nullopt};
  if (!info) return facts;
  // The unsigned size is capped before the cast, so one above INT64_MAX reads as INT64_MAX and not
  // as a negative number.
  facts.existing_size = static_cast<std::int64_t>(std::min<std::uint64_t>(info->size, INT64_MAX));
  if (!info->last_modified.empty()) facts.existing_modified = s3::http_date_millis(info->last_modified);
  if (!info->etag.empty()) facts.etag = info->etag;
  return facts;
}

asio::awaitable<std::expected<aws::s3::ObjectInfo, CoreError>> head(const s3::S3ClientHandle& client,
                                                                    const std::string& bucket, const std::string& key) {
  aws::s3::HeadObjectRequest request;
  request.bucket = bucket;
  request.key = key;
  auto op = aws::s3::head_object(*client.client, std::move(request));
  auto answer = co_await std::move(op);
  if (!answer)
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("HeadObject", answer.error(), {.bucket = bucket, .key = key}));
  co_return std::move(*answer);
}

// NoSuchKey: nothing there; AccessDenied: nothing known, the engine writes only where nothing is.
asio::awaitable<std::expected<Head, CoreError>> probe(const s3::S3ClientHandle& client, const std::string& bucket,
                                                      const std::string& key) {
  auto answer = co_await head(client, bucket, key);
  if (answer) co_return Head{std::move(*answer)};
  if (answer.error().kind() == CoreErrorKind::NoSuchKey) co_return Head{};
  if (answer.error().kind() == CoreErrorKind::AccessDenied) {
    QV_INFO(kDestinationCheckTarget,
            "cannot check whether the object exists; uploading, conditionally on nothing being there",
            log::field("bucket", bucket));
    co_return Head{};
  }
  co_return std::unexpected(std::move(answer.error()));
}

struct LocalFacts {
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> modified_ms;
};

// Any failure, a missing path included, reads as nothing there.
std::optional<LocalFacts> local_facts(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a dangling link still counts as something there, and
  // the size and time are the link's own.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  LocalFacts facts;
  facts.size = static_cast<std::int64_t>(st.st_size);
  // A time before 1970 leaves modified_ms empty; the file still counts as existing.
  if (st.st_mtim.tv_sec >= 0) facts.modified_ms = unix_ms_from(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return facts;
}

// The text under which an object is looked up among the claims, such as "s3:acc/photos/cat.jpg".
// The account is part of it, so the same bucket and key under two accounts are two endpoints.
std::string s3_key(const std::string& account, const std::string& bucket, const std::string& key) {
  return "s3:" + account + "/" + bucket + "/" + key;
}

std::string download_candidate_name(const std::filesystem::path& file, unsigned n) {
  std::string name = file.filename().string();
  // An empty file name, or one that path_text changes, can't be numbered as it is; the candidates
  // then become "file (1)", "file (2)" and so on, without the old extension.
  if (name.empty() || path_text(file.filename()) != name) name = "file";
  return numbered_name(name, n);
}

CoreError no_free_name(const TransferTarget& target, const TransferView& view) {
  if (const auto* download = std::get_if<DownloadTarget>(&target))
    return CoreError::conflict(path_text(download->file), "Could not find a free file name next to that one.");
  if (const auto* copy = std::get_if<CopyOrMoveTarget>(&target))
    return CoreError::conflict(copy->destination.bucket + "/" + copy->destination.key,
                               "Could not find a free object name next to that one.");
  return CoreError::conflict(view.bucket + "/" + view.key, "Could not find a free object name next to that one.");
}

// Takes the first of the numbered names that is free, starting at 1, and points the row at it
// before answering. The verdict has no facts and overwrite off, since the new name was found
// empty. If "cat (1).jpg" is taken and "cat (2).jpg" is not, the second is used; when the
// candidates run out the result is a conflict error.
asio::awaitable<std::expected<DestinationVerdict, CoreError>> rename(TransferContext& context,
                                                                     const DestinationCheck& check) {
  TransferQueue& queue = *context.queue;
  const TransferView& view = check.view;
  for (unsigned n = 1; n <= kRenameCandidates; ++n) {
    if (const auto* download = std::get_if<DownloadTarget>(&check.target)) {
      const auto candidate = download->file.parent_path() / download_candidate_name(download->file, n);
      // A name can be taken without a file on disk, when another transfer has claimed it but not
      // yet written it.
      if (local_facts(candidate) || endpoint_taken(queue, "fs:" + path_text(candidate), check.transfer_id)) continue;
      DownloadTarget moved = *download;
      moved.file = candidate;
      retarget_transfer(queue, check.transfer_id, moved, view.key);
      co_return ProceedVerdict{std::move(moved), view.key, std::nullopt, false};
    }
    if (const auto* copy = std::get_if<CopyOrMoveTarget>(&check.target)) {
      const std::string candidate = numbered_name(copy->destination.key, n);
      if (endpoint_taken(queue, s3_key(copy->destination.account_context_id, copy->destination.bucket, candidate),
                         check.transfer_id))
        continue;
      auto answer = co_await head(*check.destination_client, copy->destination.bucket, candidate);
      // Only a definite NoSuchKey makes the name free. AccessDenied, which the first check of a
      // destination reads as nothing there, rules a candidate out here, as does any other error.
      if (answer || answer.error().kind() != CoreErrorKind::NoSuchKey) continue;
      CopyOrMoveTarget moved = *copy;
      moved.destination.key = candidate;
      retarget_transfer(queue, check.transfer_id, moved, view.key);
      co_return ProceedVerdict{std::move(moved), view.key, std::nullopt, false};
    }
    const std::string candidate = numbered_name(view.key, n);
    auto answer = co_await head(check.client, view.bucket, candidate);
    if (answer || answer.error().kind() != CoreErrorKind::NoSuchKey) continue;
    if (endpoint_taken(queue, s3_key(view.account_context_id, view.bucket, candidate), check.transfer_id)) continue;
    // For an upload the target stays as it was and only the key changes, so the new name travels
    // as the upload key, here and in the verdict.
    retarget_transfer(queue, check.transfer_id, check.target, candidate);
    co_return ProceedVerdict{check.target, candidate, std::nullopt, false};
  }
  co_return std::unexpected(no_free_name(check.target, view));
}

// Reads the confirmation from the row itself, not from `check`, because the user may have given it
// while ask() was waiting. A row that is gone counts as unconfirmed. This is the only place that
// answers with overwrite on and with the facts of what is there.
std::expected<DestinationVerdict, CoreError> overwrite(TransferQueue& queue, const DestinationCheck& check,
                                                       DestinationFacts facts) {
  bool confirmed = false;
  {
    std::lock_guard lock(queue.mutex);
    const TransferRow* row = find_transfer_row(queue, check.transfer_id);
    confirmed = row && row->overwrite_confirmed;
  }
  if (!confirmed)
    return std::unexpected(
        CoreError::invalid_input("overwriteConfirmed", "Overwriting requires explicit confirmation."));
  return ProceedVerdict{check.target, check.view.key, std::move(facts), true};
}

// The row's recorded decision, or none while it waits (or is gone).
std::optional<ConflictDecision> recorded_decision(TransferQueue& queue, const std::string& id) {
  std::lock_guard lock(queue.mutex);
  const TransferRow* row = find_transfer_row(queue, id);
  return row ? row->decision : std::nullopt;
}

// Shows the row as NeedsDecision, announces the conflict, gives up the slot and sleeps until a
// decision is recorded or the transfer is cancelled. The slot is taken again before the decision
// is acted on, so a normal answer leaves the caller holding it, while a cancel during the wait
// returns without it.
asio::awaitable<std::expected<DestinationVerdict, CoreError>> ask(TransferContext& context,
                                                                  const DestinationCheck& check, DestinationFacts facts,
                                                                  bool own_move_copy, TransferSlot& slot) {
  TransferQueue& queue = *context.queue;
  if (own_move_copy)
    QV_INFO(kDestinationCheckTarget,
            "asking about the destination of a move: the object there is a copy another move wrote, which the "
            "confirmation was not about",
            log::field("bucket", check.view.bucket));
  set_transfer_state(queue, check.transfer_id, TransferState::NeedsDecision, std::nullopt);
  broadcast_transfer_event(
      queue, TransferConflictDetected{check.transfer_id, facts.target, facts.existing_size, facts.existing_modified});
  // Other transfers may run while the user thinks.
  release_transfer_slot(slot);
  std::optional<ConflictDecision> decision;
  for (;;) {
    // The ticket must be taken before the cancel flag and the decision are read. Taken after them,
    // a notification arriving in between could be missed and the wait might never end.
    const auto ticket = check.decision_notify->ticket();
    if (check.control->cancel_token.is_cancelled()) co_return std::unexpected(transfer_cancelled_error());
    decision = recorded_decision(queue, check.transfer_id);
    if (decision) break;
    // Waking proves nothing by itself: the loop goes round and reads the flag and the decision
    // again.
    auto woke = co_await check.decision_notify->wait(ticket);
    if (!woke) co_return std::unexpected(transfer_cancelled_error());
  }
  if (!co_await acquire_transfer_slot(slot)) co_return std::unexpected(transfer_cancelled_error());
  switch (*decision) {
    case ConflictDecision::Skip:
      co_return SkipVerdict{};
    case ConflictDecision::Rename:
      co_return co_await rename(context, check);
    case ConflictDecision::Overwrite:
      break;
  }
  // These are the facts found before the wait; the destination is not looked at again.
  co_return overwrite(queue, check, std::move(facts));
}

}  // namespace

void retarget_transfer(TransferQueue& queue, std::string_view transfer_id, const TransferTarget& new_target,
                       const std::string& new_upload_key) {
  {
    std::lock_guard lock(queue.mutex);
    TransferRow* row = find_transfer_row(queue, transfer_id);
    if (!row) return;
    // Releasing works from the row, so it has to come before retarget_row changes the destination,
    // and claiming has to come after. One lock covers all three, so no other holder of the mutex
    // sees the row without its claim.
    release_endpoint(queue, *row);
    retarget_row(queue.texts, *row, new_target, new_upload_key);
    claim_endpoint(queue, *row);
    // Listeners show the name the object or file really goes to.
    post_transfer_event(queue, TransferRetargeted{row_view(*row)});
  }
  // Events are posted under the lock but delivered after it is dropped.
  deliver_transfer_events(queue);
}

asio::awaitable<std::expected<DestinationVerdict, CoreError>> check_transfer_destination(TransferContext& context,
                                                                                         DestinationCheck check,
                                                                                         TransferSlot& slot) {
  TransferQueue& queue = *context.queue;
  // Stays empty while the destination is free; any value, even one with only a target, means a
  // conflict.
  std::optional<DestinationFacts> facts;
  if (std::holds_alternative<UploadTarget>(check.target)) {
    auto found = co_await probe(check.client, check.view.bucket, check.view.key);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (found->info) facts = conflict_from_head(check.view.bucket, check.view.key, &*found->info);
  } else if (const auto* download = std::get_if<DownloadTarget>(&check.target)) {
    const auto local = local_facts(download->file);
    const bool shared = endpoint_taken(queue, "fs:" + path_text(download->file), check.transfer_id);
    // Either sign is enough. With a claim but no file, the size and time stay empty.
    if (local || shared)
      facts = DestinationFacts{path_text(download->file), local ? local->size : std::nullopt,
                               local ? local->modified_ms : std::nullopt, std::nullopt};
  } else {
    const auto& copy = std::get<CopyOrMoveTarget>(check.target);
    const bool shared = endpoint_taken(
        queue, s3_key(copy.destination.account_context_id, copy.destination.bucket, copy.destination.key),
        check.transfer_id);
    auto answer = co_await head(*check.destination_client, copy.destination.bucket, copy.destination.key);
    if (answer) {
      facts = conflict_from_head(copy.destination.bucket, copy.destination.key, &*answer);
    } else if (answer.error().kind() == CoreErrorKind::NoSuchKey ||
               answer.error().kind() == CoreErrorKind::AccessDenied) {
      if (answer.error().kind() == CoreErrorKind::AccessDenied)
        QV_INFO(kDestinationCheckTarget,
                "cannot check whether the object exists; uploading, conditionally on nothing being there",
                log::field("bucket", copy.destination.bucket));
      // With no object seen, another transfer's claim alone makes the conflict. Without one,
      // `facts` stays empty and the copy proceeds with overwrite off.
      if (shared) facts = conflict_from_head(copy.destination.bucket, copy.destination.key, nullptr);
    } else {
      co_return std::unexpected(std::move(answer.error()));
    }
  }
  if (!facts) co_return ProceedVerdict{check.target, check.view.key, std::nullopt, false};

  // True when the object found has the etag the move's journal recorded for its destination. Local
  // files and conflicts known only from a claim have no etag, so it is false for them.
  const bool own_move_copy = check.move_journal && check.move_journal->move_destination_etag && facts->etag &&
                             *check.move_journal->move_destination_etag == *facts->etag;
  switch (check.policy) {
    case ConflictPolicy::Skip:
      co_return SkipVerdict{};
    case ConflictPolicy::Rename:
      co_return co_await rename(context, check);
    case ConflictPolicy::Overwrite:
      // A confirmation given beforehand does not cover a copy written by a move, so that case
      // falls through to ask(), as does a missing confirmation.
      if (check.overwrite_confirmed && !own_move_copy) co_return overwrite(queue, check, std::move(*facts));
      break;
    case ConflictPolicy::Ask:
      break;
  }
  co_return co_await ask(context, check, std::move(*facts), own_move_copy, slot);
}

}  // namespace qv::transfer
