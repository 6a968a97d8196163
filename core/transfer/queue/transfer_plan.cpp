/*
 * Builds the journal header of a run from the row's view, its target and what is known of the
 * source. The view gives the direction and names, the target gives the sizes and paths, and the
 * part size is worked out from the total. The creation time is stamped last.
 */
#include "core/transfer/queue/transfer_plan.h"

#include "core/clock/clock.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/upload/upload_part_plan.h"

namespace qv::transfer {
namespace {

std::uint64_t part_size_or_default(std::uint64_t size, std::uint64_t default_part_size) {
  // A size for which no part plan exists falls back to the default here, so the caller always gets
  // a number.
  auto plan = plan_upload_parts(size, default_part_size);
  return plan ? plan->part_size : default_part_size;
}

}  // namespace

std::uint64_t upload_plan_part_size(std::uint64_t size) { return part_size_or_default(size, kUploadPartSize); }

JournalHeader plan_transfer(const TransferView& view, const TransferTarget& target,
                            const std::optional<SourceIdentity>& identity,
                            const std::optional<CopySourceHead>& copy_source) {
  JournalHeader plan;
  plan.version = kJournalVersion;
  plan.direction = view.direction;
  plan.account_context_id = view.account_context_id;
  plan.bucket = view.bucket;
  plan.key = view.key;
  if (const auto* upload = std::get_if<UploadTarget>(&target)) {
    plan.local_path = path_text(upload->source);
    plan.total_bytes = upload->size;
    plan.part_size = upload_plan_part_size(upload->size);
  } else if (const auto* download = std::get_if<DownloadTarget>(&target)) {
    plan.local_path = path_text(download->file);
    plan.total_bytes = download->size;
    plan.part_size = plan_download_ranges(download->size).range_size;
    plan.etag = download->expected_etag;
  } else {
    // A copy has no local file, so `local_path` keeps its default; the destination fields are
    // filled in this branch only.
    const auto& copy = std::get<CopyOrMoveTarget>(target);
    // The size read from the source's head wins over the one noted when the copy was queued. It
    // must be settled before the next statement, which derives the part size from it.
    plan.total_bytes = copy_source ? copy_source->size : copy.size;
    // The default is 8 MiB when the bytes pass through this computer and 64 MiB when they do not.
    plan.part_size = part_size_or_default(plan.total_bytes, copy.route == TransferRoute::ViaThisComputer
                                                                ? kCopyPartSizeViaThisComputer
                                                                : kCopyPartSizeServerSide);
    if (copy_source) plan.etag = copy_source->etag;
    plan.destination_account_context_id = copy.destination.account_context_id;
    plan.destination_bucket = copy.destination.bucket;
    plan.destination_key = copy.destination.key;
  }
  // Without an identity both source fields keep their defaults.
  if (identity) {
    plan.source_modified_nanos = identity->source_modified_nanos;
    plan.source_file_id = identity->source_file_id;
  }
  plan.created_at = unix_now_ms();
  return plan;
}

}  // namespace qv::transfer
