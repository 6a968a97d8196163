/*
 * Decides which parts of a saved upload can be kept by comparing the service's own listing with
 * the part plan. Pages are fetched one after another, each behind a checkpoint and under the retry
 * rule, and every entry is folded into a map keyed by part number. A number that is doubtful once
 * stays marked for re-sending, and only the undisputed parts are returned.
 */
#include "core/transfer/upload/multipart_resume.h"

#include <map>
#include <variant>

#include "core/aws/error_mapping.h"
#include "core/log/log.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/upload/upload_steps.h"
#include "platform/aws/s3/s3_answer_text.h"
#include "platform/aws/s3/s3_multipart.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

// Marks a part number as refused. Erasing the entry instead would let a later listing of the same
// number be accepted as new.
struct Resend {};
using Reconciled = std::variant<JournalPart, Resend>;

void hold_listed_part(const MultipartTarget& target, const PartPlan& plan, const aws::s3::PartEntry& entry,
                      std::map<std::uint32_t, Reconciled>& parts) {
  // Tested before the cast, which would turn -1 into 4294967295.
  if (entry.part_number <= 0) return;
  const auto number = static_cast<std::uint32_t>(entry.part_number);
  if (number > plan.part_count) return;  // outside the plan: left out of the completion
  const std::uint64_t expected = plan.length(number);
  if (entry.size != expected) {
    QV_INFO(kUploadTarget, "re-sending a part whose size does not match the plan", log::field("bucket", target.bucket),
            log::field("number", number), log::field("size", entry.size), log::field("expected", expected));
    // Overwrites a part accepted earlier under this number, so a wrong size wins whichever entry
    // comes first.
    parts.insert_or_assign(number, Resend{});
    return;
  }
  JournalPart part{number, entry.size, aws::s3::present_text(entry.etag),
                   checksum_slot(entry.checksums, target.checksum)};
  auto [it, fresh] = parts.try_emplace(number, part);
  if (fresh) return;
  // Null when the number is already marked for re-sending, and it then stays so. If part 3 is
  // listed with ETag A and then B, it is refused, and a third entry with A does not bring it back.
  // An identical repeat, such as one at a page border, changes nothing.
  auto* held = std::get_if<JournalPart>(&it->second);
  if (held && held->etag == part.etag && held->checksum == part.checksum) return;
  QV_WARN(kUploadTarget, "the service listed one part number more than once; re-sending that part",
          log::field("bucket", target.bucket), log::field("number", number));
  it->second = Resend{};
}

}  // namespace

asio::awaitable<std::expected<std::vector<JournalPart>, CoreError>> reconcile_listed_parts(
    const MultipartTarget& target, const PartPlan& plan, TransferControl& control, async::Clock& clock) {
  std::map<std::uint32_t, Reconciled> parts;
  std::optional<int> marker;
  for (;;) {
    auto gate = co_await transfer_checkpoint(control);
    if (!gate) co_return std::unexpected(std::move(gate.error()));
    // `marker` is captured by reference and moves only after a page has succeeded, so a retry asks
    // for the same page again.
    auto attempt = [&target, &marker]() -> asio::awaitable<std::expected<aws::s3::ListPartsResult, CoreError>> {
      aws::s3::ListPartsRequest request;
      request.bucket = target.bucket;
      request.key = target.key;
      request.upload_id = target.upload_id;
      request.part_number_marker = marker;
      auto op = aws::s3::list_parts(*target.client.client, std::move(request));
      auto page = co_await std::move(op);
      if (!page)
        co_return std::unexpected(
            aws_errors::map_s3_sdk_error("ListParts", page.error(), {.bucket = target.bucket, .key = target.key}));
      co_return std::move(*page);
    };
    auto op = run_part_with_retry(TransferStep::ListParts, control, clock, attempt);
    auto page = co_await std::move(op);
    if (!page) co_return std::unexpected(std::move(page.error()));
    for (const auto& entry : page->parts) hold_listed_part(target, plan, entry, parts);
    // A broken or repeating marker ends the listing with what it gathered.
    if (!page->is_truncated || !page->next_part_number_marker || page->next_part_number_marker == marker) break;
    marker = page->next_part_number_marker;
  }
  std::vector<JournalPart> kept;
  kept.reserve(4);
  // The map iterates in key order, which gives the ascending part numbers. Refused parts are
  // simply left out: the caller learns of them by their absence.
  for (auto& [number, state] : parts) {
    if (auto* part = std::get_if<JournalPart>(&state)) kept.push_back(std::move(*part));
  }
  co_return kept;
}

}  // namespace qv::transfer
