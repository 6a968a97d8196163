#include "core/sync/actions/action_content_check.h"

#include "core/aws/error_mapping.h"
#include "core/sync/actions/object_bytes_match.h"
#include "core/transfer/checksums/etag_md5.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::sync {
namespace {

namespace asio = boost::asio;

CoreError head_error(const SyncActionContext& context, const RemoteEntry& remote, const aws::AwsFailure& failure) {
  return aws_errors::map_s3_sdk_error("HeadObject", failure, {.bucket = context.bucket, .key = remote.key});
}

// Whether parts of `part_size` bytes, the last one shorter, make `parts` parts of `size` bytes.
bool parts_fit(std::uint64_t size, std::uint64_t part_size, std::uint32_t parts) {
  if (part_size == 0) return false;
  if (size == 0) return parts == 1;
  return (size - 1) / part_size + 1 == parts;
}

// A multipart ETag settles the question when the upload's parts were of one size: the first
// part's length (HeadObject of part 1) is then the size to work the file's own ETag out with.
// None when it cannot: the ETag is no digest (SSE-KMS, SSE-C) or the parts were of varying sizes.
asio::awaitable<std::expected<std::optional<bool>, CoreError>> multipart_etag_settles(
    const SyncActionContext& context, const RemoteEntry& remote, const std::filesystem::path& path,
    const transfer::MultipartEtag& listed) {
  aws::s3::HeadObjectRequest head;
  head.bucket = context.bucket;
  head.key = remote.key;
  head.part_number = 1;
  auto op = aws::s3::head_object(*context.client.client, std::move(head));
  auto part = co_await std::move(op);
  // A service that knows no part numbers leaves it to the checks that follow, which report
  // what is wrong with the object or the account.
  if (!part) co_return std::optional<bool>();
  if (!transfer::etag_is_content_md5({part->server_side_encryption, part->sse_customer_algorithm}))
    co_return std::optional<bool>();
  if (part->parts_count && *part->parts_count != listed.parts) co_return std::optional<bool>();
  if (!parts_fit(remote.size, part->size, listed.parts)) co_return std::optional<bool>();
  auto mine = co_await local_multipart_etag(path, part->size);
  if (!mine) co_return std::unexpected(std::move(mine.error()));
  co_return std::optional<bool>(*mine == listed.md5_of_parts + "-" + std::to_string(listed.parts));
}

}  // namespace

asio::awaitable<std::expected<bool, CoreError>> conflict_sides_match(const SyncActionContext& context,
                                                                     const SyncAction& action,
                                                                     const LocalContent& content) {
  co_return co_await file_matches_object(context, *action.remote, action.local->path, action.local->size(),
                                         content.md5);
}

asio::awaitable<std::expected<bool, CoreError>> file_matches_object(const SyncActionContext& context,
                                                                    const RemoteEntry& remote,
                                                                    std::filesystem::path path, std::uint64_t size,
                                                                    std::string md5) {
  if (size != remote.size) co_return false;
  // An equal MD5 settles it. A differing one does not: the listing cannot show that the object
  // is encrypted in a way that makes its ETag no digest of its bytes.
  const auto listed_md5 = transfer::etag_md5_hex(remote.etag);
  if (listed_md5 && *listed_md5 == md5) co_return true;
  if (const auto listed_parts = transfer::multipart_etag_of(remote.etag)) {
    auto settled = co_await multipart_etag_settles(context, remote, path, *listed_parts);
    if (!settled) co_return std::unexpected(std::move(settled.error()));
    if (*settled) co_return **settled;
  }

  aws::s3::HeadObjectRequest head;
  head.bucket = context.bucket;
  head.key = remote.key;
  head.checksum_mode = true;  // otherwise AWS leaves the checksums out
  auto op = aws::s3::head_object(*context.client.client, std::move(head));
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(head_error(context, remote, answer.error()));
  if (answer->size != remote.size) co_return false;
  const transfer::ObjectEncryption encryption{answer->server_side_encryption, answer->sse_customer_algorithm};
  if (listed_md5 && transfer::etag_is_content_md5(encryption)) co_return false;
  auto matches = co_await local_matches_object_checksum(path, std::move(answer->checksums), answer->etag);
  if (!matches) co_return std::unexpected(std::move(matches.error()));
  if (*matches) co_return **matches;
  // Nothing short of the bytes themselves tells.
  co_return co_await object_matches_local_file(context, remote, std::move(path));
}

}  // namespace qv::sync
