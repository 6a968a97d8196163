/*
 * Settles whether an object can be downloaded now. An entry not marked archived passes without a
 * request, so only archived ones cost a HeadObject; the answer to that is then judged by its
 * restore state.
 */
#include "core/sync/actions/archived_object.h"

#include "core/aws/error_mapping.h"
#include "core/copy/copy_source.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::sync {

boost::asio::awaitable<std::expected<void, CoreError>> check_archived_object_readable(const SyncActionContext& context,
                                                                                      const RemoteEntry& remote) {
  if (!remote.archived) co_return std::expected<void, CoreError>{};
  // A listing says nothing of restores; the object's own answer does.
  aws::s3::HeadObjectRequest head;
  head.bucket = context.bucket;
  head.key = remote.key;
  auto op = aws::s3::head_object(*context.client.client, std::move(head));
  auto answer = co_await std::move(op);
  if (!answer) {
    // A failed request is passed on as an error with bucket and key, never taken as a sign that
    // the object is readable.
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("HeadObject", answer.error(), {.bucket = context.bucket, .key = remote.key}));
  }
  if (!transfer::unrestored_archive(*answer)) co_return std::expected<void, CoreError>{};
  co_return std::unexpected(CoreError::conflict(
      context.bucket + "/" + remote.key,
      "That object is in " + answer->storage_class +
          " storage and has not been restored, so its contents cannot be read yet. Restore it first; sync will "
          "then download it."));
}

}  // namespace qv::sync
