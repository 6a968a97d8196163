/*
 * Turns chosen keys and prefixes into one sorted list of download candidates. Keys are read first,
 * then each prefix is listed into the same vector, and a final step sorts it and drops repeats.
 * The vector is shared on purpose: the object cap is measured against its size, and chosen keys
 * standing ahead of listed objects lets them win when both name the same one. The first error ends
 * the run and discards what was gathered.
 */
#include "core/transfer/enqueue/download_expand.h"

#include <algorithm>

#include "core/aws/error_mapping.h"
#include "core/transfer/checksums/full_object_checksum.h"
#include "platform/aws/s3/s3_list.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
using Candidates = std::vector<DownloadCandidate>;

// The references are held across a wait, so the caller must keep their targets alive until the
// result is in.
asio::awaitable<std::expected<DownloadCandidate, CoreError>> head_candidate(const s3::S3ClientHandle& client,
                                                                            const std::string& bucket,
                                                                            const std::string& key) {
  aws::s3::HeadObjectRequest r;
  r.bucket = bucket;
  r.key = key;
  // S3 returns an object's stored checksums from HeadObject only when checksum mode is on.
  r.checksum_mode = true;
  auto op = aws::s3::head_object(*client.client, std::move(r));
  auto answer = co_await std::move(op);
  if (!answer) {
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("HeadObject", answer.error(), {.bucket = bucket, .key = key}));
  }
  DownloadCandidate c;
  c.key = key;
  if (!answer->etag.empty()) c.etag = std::move(answer->etag);
  c.expected_checksum = preferred_full_object_checksum(answer->checksums, answer->etag);
  c.size = answer->size;
  co_return c;
}

asio::awaitable<std::expected<void, CoreError>> list_prefix(const s3::S3ClientHandle& client, const std::string& bucket,
                                                            const std::string& prefix,
                                                            const DownloadExpandLimits& limits, Candidates& out) {
  std::optional<std::string> token;
  for (std::uint32_t pages = 1;; ++pages) {
    aws::s3::ListObjectsV2Request r;
    r.bucket = bucket;
    r.prefix = prefix;
    r.continuation_token = token;
    auto op = aws::s3::list_objects_v2(*client.client, std::move(r));
    auto answer = co_await std::move(op);
    if (!answer) {
      co_return std::unexpected(aws_errors::map_s3_sdk_error("ListObjectsV2", answer.error(), {.bucket = bucket}));
    }
    for (auto& entry : answer->objects) {
      // Folder markers hold no file; the list layer reads a missing Key as empty.
      if (entry.key.empty() || entry.key.ends_with('/')) continue;
      // Checked before the push, so exactly max_objects fit. With a cap of 3 and 2 chosen keys in
      // `out`, one listed object is taken and the next ends the expansion. Repeats count too, as
      // they are removed only at the end.
      if (out.size() >= limits.max_objects) co_return std::unexpected(too_many_objects_error(limits.max_objects));
      DownloadCandidate c;
      c.key = std::move(entry.key);
      c.etag = std::move(entry.etag);
      c.size = entry.size;
      out.push_back(std::move(c));
    }
    if (!answer->next_continuation_token || !answer->is_truncated) co_return std::expected<void, CoreError>{};
    // On the first page `token` is empty and cannot match. Later, an unchanged token would fetch
    // the same page over and over until a cap stopped it.
    if (answer->next_continuation_token == token) {
      co_return std::unexpected(CoreError::internal("The service repeated a listing page token."));
    }
    // With max_pages 2, a listing that ends on page 2 has already returned above; one still
    // truncated there fails without a third request.
    if (pages >= limits.max_pages) {
      co_return std::unexpected(CoreError::internal("That folder needs more than " + std::to_string(limits.max_pages) +
                                                    " listing pages. Download a smaller folder at a time."));
    }
    token = std::move(answer->next_continuation_token);
  }
}

}  // namespace

CoreError too_many_objects_error(std::uint64_t limit) {
  return CoreError::invalid_input(
      "keys", "That is more than " + std::to_string(limit) + " objects. Download a smaller folder at a time.");
}

asio::awaitable<std::expected<std::vector<DownloadCandidate>, CoreError>> expand_download_selection(
    s3::S3ClientHandle client, std::string bucket, std::vector<std::string> keys, std::vector<std::string> prefixes,
    DownloadExpandLimits limits) {
  Candidates out;
  for (const std::string& key : keys) {
    auto op = head_candidate(client, bucket, key);
    auto candidate = co_await std::move(op);
    if (!candidate) co_return std::unexpected(std::move(candidate.error()));
    out.push_back(std::move(*candidate));
  }
  for (const std::string& prefix : prefixes) {
    auto op = list_prefix(client, bucket, prefix, limits, out);
    auto listed = co_await std::move(op);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
  }
  // Stable, so a chosen key keeps its HeadObject candidate over a listed one.
  std::ranges::stable_sort(out, {}, &DownloadCandidate::key);
  // unique compares neighbours only, so it depends on the sort. Chosen `b` with listed `a` and `b`
  // sorts to a, b (HeadObject), b (listed), and the last is erased.
  auto repeats = std::ranges::unique(out, {}, &DownloadCandidate::key);
  out.erase(repeats.begin(), repeats.end());
  co_return out;
}

}  // namespace qv::transfer
