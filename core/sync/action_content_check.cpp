#include "core/sync/action_content_check.h"

#include "core/aws/error_mapping.h"
#include "core/sync/etag_md5.h"
#include "platform/aws/s3_object.h"

namespace qv::sync {

boost::asio::awaitable<std::expected<bool, CoreError>> conflict_sides_match(const SyncActionContext& context,
                                                                           const SyncAction& action,
                                                                           const LocalContent& content) {
  const RemoteEntry& remote = *action.remote;
  if (action.local->size() != remote.size) co_return false;
  // An equal MD5 settles it. A differing one does not: the listing cannot show that the object
  // is encrypted in a way that makes its ETag no digest of its bytes.
  const auto listed_md5 = etag_md5_hex(remote.etag);
  if (listed_md5 && *listed_md5 == content.md5) co_return true;

  aws::s3::HeadObjectRequest head;
  head.bucket = context.bucket;
  head.key = remote.key;
  head.checksum_mode = true;  // otherwise AWS leaves the checksums out
  auto op = aws::s3::head_object(*context.client.client, std::move(head));
  auto answer = co_await std::move(op);
  if (!answer) {
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("HeadObject", answer.error(), {.bucket = context.bucket, .key = remote.key}));
  }
  if (answer->size != remote.size) co_return false;
  const ObjectEncryption encryption{answer->server_side_encryption, answer->sse_customer_algorithm};
  if (listed_md5 && etag_is_content_md5(encryption)) co_return false;
  auto matches = co_await local_matches_object_checksum(action.local->path, std::move(answer->checksums));
  if (!matches) co_return std::unexpected(std::move(matches.error()));
  co_return matches->value_or(false);
}

}  // namespace qv::sync
