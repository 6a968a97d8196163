/*
 * Gets a multipart upload ready for its parts, either by taking up the one named in the journal or
 * by creating a new one. A saved upload is checked against the service and the journal is brought
 * in line with what is really held there; only when it is gone does control pass on to creation. A
 * new id goes into the journal before success is reported, so a later run can find the upload.
 * Creation that had to be repeated after a lost answer may have opened extra uploads, and these
 * are looked up and aborted on the way.
 */
#include "core/transfer/upload/multipart_start.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/async/clock.h"
#include "core/aws/error_mapping.h"
#include "core/log/log.h"
#include "core/s3/s3_times.h"
#include "core/transfer/journal/journal_retire.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/journal/multipart_abort.h"
#include "core/transfer/upload/multipart_resume.h"
#include "platform/aws/s3/retry_policy.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

struct CreatedUpload {
  std::string upload_id;
  // When the first attempt went out, if an attempt before the answered one may have opened an
  // upload too.
  std::optional<async::Clock::WallTime> doubled_since;
};

asio::awaitable<std::expected<CreatedUpload, CoreError>> create_upload(const MultipartStart& start,
                                                                       TransferControl& control, async::Clock& clock) {
  const MultipartTarget& target = start.target;
  std::optional<async::Clock::WallTime> first;
  bool doubled = false;
  auto attempt = [&start, &target, &clock, &first,
                  &doubled]() -> asio::awaitable<std::expected<std::string, CoreError>> {
    // Set by the first attempt only, before its request goes out, so the time is no later than the
    // start of any upload these attempts may open.
    if (!first) first = clock.wall_now();
    auto op = aws::s3::create_multipart_upload(*target.client.client, start.create);
    auto answer = co_await std::move(op);
    if (!answer) {
      // Once true it stays true. It covers repeats made below this level as well as this failed
      // attempt itself, if the service may have acted on it before the failure.
      doubled = doubled || answer.error().retry.earlier_attempt_may_have_applied ||
                aws::may_have_been_applied(answer.error());
      co_return std::unexpected(aws_errors::map_s3_sdk_error(start.texts.create_operation, answer.error(),
                                                             {.bucket = target.bucket, .key = target.key}));
    }
    doubled = doubled || answer->retry.earlier_attempt_may_have_applied;
    // Without an id no part could be sent and nothing could be aborted, so an empty one counts as
    // a failure even though the call succeeded.
    if (answer->upload_id.empty())
      co_return std::unexpected(CoreError::internal("The service did not return an upload id."));
    co_return std::move(answer->upload_id);
  };
  auto op = run_part_with_retry(start.create_step, control, clock, attempt);
  auto id = co_await std::move(op);
  if (!id) co_return std::unexpected(std::move(id.error()));
  // The start time is handed on only when a second upload is possible; its absence lets the caller
  // skip the cleanup and its listing requests.
  co_return CreatedUpload{std::move(*id), doubled ? first : std::nullopt};
}

// The uploads of the key that creates with lost answers opened: started since the first
// attempt (to the second the service reports, less one for the clocks) and no later than the
// one used, which the service's own clock dates, not the one used and named by no journal. A
// writer who started an upload of the key after ours keeps it; without a date for ours nothing
// is aborted. Best effort: one left behind is only storage until lifecycle rules reap it.
asio::awaitable<void> abort_doubled_uploads(const MultipartStart& start, const std::string& used,
                                            async::Clock::WallTime since, std::filesystem::path journal_dir) {
  const MultipartTarget& target = start.target;
  // Ids that some journal still refers to belong to transfers that may yet be resumed, so they are
  // spared whatever their start time.
  std::set<std::string> named;
  auto journals_op = list_journals_in(std::move(journal_dir));
  for (const ListedJournal& listed : co_await std::move(journals_op))
    if (listed.header.upload_id) named.insert(*listed.header.upload_id);
  // Whole seconds, less one: a first attempt at 12.7 s gives 12000 - 1000 = 11000 ms. Without the
  // rounding, an upload reported as started at 12 s would seem older than the attempt that opened
  // it.
  const std::int64_t since_ms =
      std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count() * 1000 - 1000;
  constexpr int kMaxPages = 10;
  std::vector<std::pair<std::string, std::int64_t>> candidates;  // upload id, initiated
  std::optional<std::int64_t> used_at;
  aws::s3::ListMultipartUploadsRequest request;
  request.bucket = target.bucket;
  // A prefix also matches longer keys, "a/b" finding "a/b.txt" too, hence the exact comparison in
  // the loop.
  request.prefix = target.key;
  for (int page = 0; page < kMaxPages; ++page) {
    auto op = aws::s3::list_multipart_uploads(*target.client.client, request);
    auto listed = co_await std::move(op);
    // A failed page ends the cleanup with nothing aborted, not even candidates from earlier pages,
    // because the start of the upload in use may not be known yet.
    if (!listed) {
      const CoreError e = aws_errors::map_s3_sdk_error("ListMultipartUploads", listed.error(),
                                                       {.bucket = target.bucket, .key = target.key});
      QV_INFO(start.texts.log_target, "could not list the uploads a lost CreateMultipartUpload answer may have opened",
              log::field("bucket", target.bucket), log::field("kind", core_error_kind_name(e.kind())));
      co_return;
    }
    bool past_key = false;
    for (const aws::s3::OpenUploadEntry& open : listed->uploads) {
      if (open.key > target.key) {  // listed in key order: past ours
        past_key = true;
        break;
      }
      if (open.key != target.key) continue;
      const auto started = s3::iso8601_millis(open.initiated);
      // Tested first, so the upload in use can never become a candidate. Its start stays empty if
      // the reported date cannot be parsed.
      if (open.upload_id == used) {
        used_at = started;
      } else if (started && *started >= since_ms && !named.contains(open.upload_id)) {
        // Collected rather than aborted at once: the upload in use, whose start sets the upper
        // limit, may be listed later or on another page.
        candidates.emplace_back(open.upload_id, *started);
      }
    }
    if (past_key || !listed->is_truncated) break;
    // Both markers are needed, since the uploads of a single key can be spread over two pages.
    request.key_marker = listed->next_key_marker;
    request.upload_id_marker = listed->next_upload_id_marker;
  }
  if (!used_at) {
    QV_INFO(start.texts.log_target,
            "the upload in use is not listed with its start; no other upload of the key is aborted",
            log::field("bucket", target.bucket));
    co_return;
  }
  for (const auto& [upload_id, started] : candidates) {
    // With a lower limit of 11000 and ours started at 20000, uploads from 15000 and 20000 are
    // aborted and one from 21000 is kept. Equal times count as ours because the reported dates can
    // be too coarse to separate them.
    if (started > *used_at) continue;
    QV_INFO(start.texts.log_target,
            "aborting a multipart upload that a CreateMultipartUpload with a lost answer opened",
            log::field("bucket", target.bucket));
    auto abort_op = abort_multipart_upload(*target.client.client, target.bucket, target.key, upload_id);
    (void)co_await std::move(abort_op);
  }
}

}  // namespace

asio::awaitable<std::expected<StartedMultipart, CoreError>> start_or_resume_multipart(const MultipartStart& start,
                                                                                      TransferJournal& journal,
                                                                                      TransferControl& control,
                                                                                      async::Clock& clock) {
  const MultipartTarget& base = start.target;
  if (journal.header.upload_id) {
    const std::string saved = *journal.header.upload_id;
    MultipartTarget target = base;  // outlives the awaited call
    target.upload_id = saved;
    auto op = reconcile_listed_parts(target, start.plan, control, clock);
    auto kept = co_await std::move(op);
    if (kept) {
      QV_INFO(start.texts.log_target, start.texts.resuming, log::field("bucket", base.bucket),
              log::field("parts", kept->size()), log::field("of", start.plan.part_count));
      // The journal is rewritten only when it differs, so an unchanged resume costs no write.
      if (journal.parts != *kept) {
        // Lines the service does not back would make later appends of those parts no-ops.
        journal.parts = *kept;
        auto rewrite_op = rewrite_transfer_journal(journal);
        auto rewritten = co_await std::move(rewrite_op);
        if (!rewritten) co_return std::unexpected(std::move(rewritten.error()));
      }
      co_return StartedMultipart{std::move(*kept), true};
    }
    // Just this kind leads to a new upload. After any other error, such as a lost network or a
    // cancellation, the saved upload and its journal are left alone for a later run.
    if (kept.error().kind() != CoreErrorKind::NoSuchKey) co_return std::unexpected(std::move(kept.error()));
    QV_INFO(start.texts.log_target, "the saved multipart upload is gone; starting a new one",
            log::field("bucket", base.bucket), log::field("kind", core_error_kind_name(kept.error().kind())));
    auto abort_op = abort_multipart_upload(*base.client.client, base.bucket, base.key, saved);
    (void)co_await std::move(abort_op);
  }
  auto create_op = create_upload(start, control, clock);
  auto created = co_await std::move(create_op);
  if (!created) co_return std::unexpected(std::move(created.error()));
  const std::string& id = created->upload_id;
  // The old parts belong to the upload that is gone. They are dropped before the new id is
  // recorded, so that they are never paired with it.
  journal.parts.clear();
  auto record_op = journal_record_upload_id(journal, id);
  auto recorded = co_await std::move(record_op);
  // Runs before the recording result is looked at, so extra uploads are cleared even if the
  // journal write failed. `id` refers into `created`, which outlives both awaits.
  if (created->doubled_since) {
    auto extra_op = abort_doubled_uploads(start, id, *created->doubled_since, journal.path().parent_path());
    co_await std::move(extra_op);
  }
  // An upload the journal does not name could not be found by a later run, so it is aborted here.
  // The warning appears only if that fails too, and the caller gets the journal's error either
  // way.
  if (!recorded) {
    auto abort_op = abort_multipart_upload(*base.client.client, base.bucket, base.key, id);
    if (!co_await std::move(abort_op))
      QV_WARN(start.texts.log_target, start.texts.not_journalled, log::field("bucket", base.bucket));
    co_return std::unexpected(std::move(recorded.error()));
  }
  co_return StartedMultipart{};
}

}  // namespace qv::transfer
