#include "core/browse/presign.h"

#include "base/json/stream_writer.h"
#include "core/aws/error_mapping.h"
#include "core/browse/object_details.h"
#include "core/clock/clock.h"
#include "core/log/log.h"
#include "core/validate/request_fields.h"
#include "platform/aws/s3/s3_presign.h"

namespace qv::browse {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kPresignTarget = "quorvane_core::browse";

asio::awaitable<void> learn_bucket_region(std::shared_ptr<s3::S3Clients> clients, const PresignGetRequest& request) {
  if (clients->learned_bucket_region(request.account_context_id, request.bucket)) co_return;
  HeadObjectRequest head{request.account_context_id, request.bucket, request.key, std::nullopt};
  auto op = head_object_details(clients, std::move(head));
  auto read = co_await std::move(op);
  if (read) co_return;
  const auto* redirect = read.error().get_if<errors::RegionRedirect>();
  if (redirect && redirect->region) {
    clients->remember_bucket_region(request.account_context_id, request.bucket, *redirect->region);
    co_return;
  }
  QV_DEBUG(kPresignTarget, "could not learn the bucket's region before presigning; signing for the account's region",
           log::field("account_context_id", request.account_context_id), log::field("bucket", request.bucket),
           log::field("kind", core_error_kind_name(read.error().kind())));
}

}  // namespace

asio::awaitable<std::expected<PresignedGetUrl, CoreError>> presign_get_object(std::shared_ptr<s3::S3Clients> clients,
                                                                              PresignGetRequest request) {
  const std::int64_t expires = request.expires_in_secs.value_or(kDefaultPresignSecs);
  if (expires < 1 || expires > kMaxPresignSecs)
    co_return std::unexpected(
        CoreError::invalid_input("expiresInSecs", "Expiry must be between 1 second and 604800 seconds (7 days)."));
  if (auto ok = validate::validate_bucket_name(request.bucket); !ok) co_return std::unexpected(std::move(ok.error()));
  if (auto ok = validate::validate_object_key(request.key); !ok) co_return std::unexpected(std::move(ok.error()));
  auto learn = learn_bucket_region(clients, request);
  co_await std::move(learn);
  auto handle = clients->s3_client_for_bucket(request.account_context_id, request.bucket, s3::ClientKind::Browse);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  aws::s3::PresignGetObjectRequest p{request.bucket, request.key, std::nullopt, std::chrono::seconds(expires)};
  auto op = aws::s3::presign_get_object(*handle->client, std::move(p));
  auto url = co_await std::move(op);
  if (!url)
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("GetObject(presign)", url.error(), {.bucket = request.bucket}));
  PresignedGetUrl link{std::move(*url), unix_now_ms() + expires * 1000};
  const auto query = link.url.find('?');
  QV_INFO(kPresignTarget, "issued a presigned GET URL", log::field("account_context_id", request.account_context_id),
          log::field("bucket", request.bucket), log::field("region", handle->region),
          log::field("expires_in_secs", expires), log::field("url", std::string_view(link.url).substr(0, query)));
  co_return link;
}

std::string presigned_get_url_json(const PresignedGetUrl& link) {
  std::string out;
  json::StreamWriter(out).begin_object().member("url", link.url).member("expiresAt", link.expires_at).end_object();
  return out;
}

}  // namespace qv::browse
