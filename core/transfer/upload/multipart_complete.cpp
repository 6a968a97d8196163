/*
 * Turns the recorded parts of an upload into the finished object, and works out what a refused
 * completion means. The retrying entry point sorts the parts and runs single attempts under the
 * part retry rule, while one flag shared by the attempts remembers that an earlier one may have
 * landed. A refused attempt that could be the echo of such a completion goes to a read-back, which
 * asks for the upload first and the object second. The object is reported as this upload's result
 * only when neither answer contradicts that; otherwise the original refusal stands.
 */
#include "core/transfer/upload/multipart_complete.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/aws/error_mapping.h"
#include "core/log/log.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/upload/upload_steps.h"
#include "core/transfer/upload/write_condition.h"
#include "platform/aws/s3/s3_answer_text.h"
#include "platform/aws/s3/s3_multipart.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

// Any 404 counts, whatever its code, so a true result alone does not prove that a completion
// landed. The callers pair it with the size and part count of the object.
bool upload_is_gone(const aws::AwsFailure& failure) {
  if (failure.code && *failure.code == "NoSuchUpload") return true;
  return failure.response && failure.response->status == 404;
}

// After a refused completion: the object when it is the one this upload completed earlier.
asio::awaitable<std::optional<CompletedObject>> read_back_refused_complete(const MultipartTarget& target,
                                                                           std::uint64_t part_count) {
  // The upload is asked for before the object because a completion uses its upload up: while the
  // id can still be listed, an object at the key came from some other write.
  aws::s3::ListPartsRequest list;
  list.bucket = target.bucket;
  list.key = target.key;
  list.upload_id = target.upload_id;
  list.send_once = true;
  auto list_op = aws::s3::list_parts(*target.client.client, std::move(list));
  auto listed = co_await std::move(list_op);
  if (listed) {
    QV_INFO(kUploadTarget, "a retried complete was refused and the upload is still open, so the object is not ours",
            log::field("bucket", target.bucket));
    co_return std::nullopt;
  }
  // Neither listed nor gone leaves the question open. The mapped error serves only the log line;
  // the empty result makes the caller return the refusal it already holds.
  if (!upload_is_gone(listed.error())) {
    const CoreError e =
        aws_errors::map_s3_sdk_error("ListParts", listed.error(), {.bucket = target.bucket, .key = target.key});
    QV_INFO(kUploadTarget, "could not tell whether a retried complete had already landed; reporting the refusal",
            log::field("kind", core_error_kind_name(e.kind())));
    co_return std::nullopt;
  }
  aws::s3::HeadObjectRequest head;
  head.bucket = target.bucket;
  head.key = target.key;
  // S3 leaves stored checksums out of a HeadObject answer unless asked, and the result below reads
  // its checksum and type from there.
  head.checksum_mode = true;
  auto head_op = aws::s3::head_object(*target.client.client, std::move(head));
  auto object = co_await std::move(head_op);
  if (!object) {
    const CoreError e =
        aws_errors::map_s3_sdk_error("HeadObject", object.error(), {.bucket = target.bucket, .key = target.key});
    QV_INFO(kUploadTarget, "a retried complete was refused and the object cannot be read back; reporting the refusal",
            log::field("kind", core_error_kind_name(e.kind())));
    co_return std::nullopt;
  }
  if (object->size != target.size) {
    QV_WARN(kUploadTarget, "a retried complete was refused and the object at the key is a different size",
            log::field("bucket", target.bucket), log::field("size", object->size), log::field("expected", target.size));
    co_return std::nullopt;
  }
  // With 3 parts sent, an ETag ending in "-3" passes and one ending in "-4" is turned down. An
  // ETag that carries no count is not held against the object, so the size check alone decides
  // then.
  if (auto declared = etag_part_count(object->etag); declared && *declared != part_count) {
    QV_WARN(kUploadTarget, "a refused complete left an object stitched from a different number of parts",
            log::field("bucket", target.bucket), log::field("declared", *declared), log::field("expected", part_count));
    co_return std::nullopt;
  }
  QV_INFO(kUploadTarget,
          "the first attempt at completing this upload had already landed; reporting it as the "
          "success it was",
          log::field("bucket", target.bucket));
  co_return CompletedObject{aws::s3::present_text(std::move(object->etag)),
                            checksum_slot(object->checksums, target.checksum), object->checksums.type};
}

}  // namespace

// Strips the surrounding quotes, then reads everything after the first hyphen as one number:
// "ab12-3" in quotes gives 3. No hyphen, nothing after it, trailing characters as in "ab12-3x", or
// a value too large for 64 bits all give none.
std::optional<std::uint64_t> etag_part_count(std::string_view etag) {
  while (!etag.empty() && etag.front() == '"') etag.remove_prefix(1);
  while (!etag.empty() && etag.back() == '"') etag.remove_suffix(1);
  const auto hyphen = etag.find('-');
  if (hyphen == std::string_view::npos) return std::nullopt;
  std::string_view rest = etag.substr(hyphen + 1);
  // from_chars accepts no plus sign, so a single leading one is removed by hand.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t count = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
  // from_chars stops quietly at the first non-digit; comparing the end pointer is what rejects a
  // number followed by other text.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return count;
}

asio::awaitable<std::expected<CompletedObject, CoreError>> complete_multipart_once(
    const MultipartTarget& target, const std::vector<JournalPart>& parts, bool earlier_attempt_may_have_landed) {
  aws::s3::CompleteMultipartUploadRequest request;
  request.bucket = target.bucket;
  request.key = target.key;
  request.upload_id = target.upload_id;
  request.parts.reserve(parts.size());
  for (const auto& p : parts) {
    aws::s3::CompletedPart out;
    // Part numbers are unsigned here and signed in the request. The cap keeps a value above
    // 2147483647 from turning negative in the cast.
    out.part_number = static_cast<int>(std::min<std::uint32_t>(p.part, std::numeric_limits<std::int32_t>::max()));
    out.etag = p.etag;
    checksum_slot(out.checksums, target.checksum) = p.checksum;
    request.parts.push_back(std::move(out));
  }
  set_write_condition(target.allow_overwrite, target.expected_etag, request.if_none_match, request.if_match);
  auto op = aws::s3::complete_multipart_upload(*target.client.client, std::move(request));
  auto answer = co_await std::move(op);
  if (answer)
    co_return CompletedObject{aws::s3::present_text(std::move(answer->etag)),
                              checksum_slot(answer->checksums, target.checksum), answer->checksums.type};
  CoreError refusal = aws_errors::map_s3_sdk_error("CompleteMultipartUpload", answer.error(),
                                                   {.bucket = target.bucket, .key = target.key});
  // An upload that vanished after a completion whose answer was lost is most likely that
  // completion's doing: read back before calling it lost.
  const bool lost_answer = earlier_attempt_may_have_landed || answer.error().retry.earlier_attempt_may_have_applied;
  // A Conflict is read back even on a first attempt, since the object that broke the write
  // condition may be this upload's own. A vanished upload is read back only if an answer was lost:
  // attempt 1 lands but its connection drops, attempt 2 gets NoSuchUpload, and the read-back turns
  // that into success.
  const bool read_back = refusal.kind() == CoreErrorKind::Conflict || (lost_answer && upload_is_gone(answer.error()));
  if (!read_back) co_return std::unexpected(std::move(refusal));
  auto back_op = read_back_refused_complete(target, parts.size());
  auto ours = co_await std::move(back_op);
  if (!ours) co_return std::unexpected(std::move(refusal));
  co_return std::move(*ours);
}

asio::awaitable<std::expected<CompletedObject, CoreError>> complete_multipart_with_retry(const MultipartTarget& target,
                                                                                         std::vector<JournalPart> parts,
                                                                                         TransferControl& control,
                                                                                         async::Clock& clock) {
  std::stable_sort(parts.begin(), parts.end(),
                   [](const JournalPart& a, const JournalPart& b) { return a.part < b.part; });
  // Set once an attempt ended without an answer: it may have completed the upload. A resumed
  // upload may have been completed by the run that saved it.
  bool landed = target.resumed;
  // The lambda holds references into this coroutine's frame. That is sound because the frame stays
  // suspended here until the last attempt has ended.
  auto attempt = [&target, &parts, &landed, &control]() -> asio::awaitable<std::expected<CompletedObject, CoreError>> {
    // A count, not a paused flag, also catches a pause that was already resumed when the answer
    // came: 2 before and 3 after means this request was cut off.
    const std::uint64_t pauses = control.requests->pauses();
    auto op = complete_multipart_once(target, parts, landed);
    auto result = co_await std::move(op);
    // A pause cuts the answer off as a dropped connection does.
    if (!result && (result.error().kind() == CoreErrorKind::Network || control.requests->pauses() != pauses))
      landed = true;
    co_return result;
  };
  auto op = run_part_with_retry(TransferStep::CompleteMultipart, control, clock, attempt);
  co_return co_await std::move(op);
}

}  // namespace qv::transfer
