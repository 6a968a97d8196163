#include "core/browse/object_details.h"

#include "base/json/stream_writer.h"
#include "core/aws/error_mapping.h"
#include "core/s3/s3_times.h"
#include "core/validate/request_fields.h"
#include "platform/aws/s3/s3_answer_text.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::browse {
namespace {

namespace asio = boost::asio;

asio::awaitable<std::expected<aws::s3::ObjectInfo, CoreError>> s3_head_object(s3::S3ClientHandle handle,
                                                                              HeadObjectRequest request,
                                                                              bool checksum_mode) {
  aws::s3::HeadObjectRequest r;
  r.bucket = request.bucket;
  r.key = request.key;
  r.version_id = request.version_id;
  r.checksum_mode = checksum_mode;
  auto op = aws::s3::head_object(*handle.client, std::move(r));
  auto answer = co_await std::move(op);
  if (!answer)
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("HeadObject", answer.error(), {.bucket = request.bucket, .key = request.key}));
  co_return std::move(*answer);
}

// Checksum mode makes the service decrypt an SSE-KMS object's checksum, which a user without
// kms:Decrypt is refused; the details without the checksum are read then.
asio::awaitable<std::expected<aws::s3::ObjectInfo, CoreError>> head_with_checksum(s3::S3ClientHandle handle,
                                                                                  HeadObjectRequest request) {
  auto with_op = s3_head_object(handle, request, true);
  auto answer = co_await std::move(with_op);
  if (answer || answer.error().kind() != CoreErrorKind::AccessDenied) co_return answer;
  auto without_op = s3_head_object(std::move(handle), std::move(request), false);
  co_return co_await std::move(without_op);
}

std::optional<ObjectChecksum> first_checksum(const aws::s3::Checksums& c) {
  const std::pair<const char*, const std::optional<std::string>*> order[] = {{"CRC64NVME", &c.crc64nvme},
                                                                             {"CRC32C", &c.crc32c},
                                                                             {"CRC32", &c.crc32},
                                                                             {"SHA256", &c.sha256},
                                                                             {"SHA1", &c.sha1}};
  for (const auto& [name, value] : order) {
    if (*value) return ObjectChecksum{name, **value};
  }
  return std::nullopt;
}

ObjectDetails details_of(const HeadObjectRequest& request, aws::s3::ObjectInfo info) {
  ObjectDetails d;
  d.bucket = request.bucket;
  d.key = request.key;
  d.size = info.size;
  d.last_modified = s3::http_date_millis(info.last_modified);
  d.etag = aws::s3::present_text(std::move(info.etag));
  d.version_id = std::move(info.version_id);
  d.content_type = aws::s3::present_text(std::move(info.content_type));
  d.storage_class = aws::s3::present_text(std::move(info.storage_class));
  d.checksum = first_checksum(info.checksums);
  d.server_side_encryption = std::move(info.server_side_encryption);
  return d;
}

}  // namespace

asio::awaitable<std::expected<ObjectDetails, CoreError>> head_object_details(std::shared_ptr<s3::S3Clients> clients,
                                                                             HeadObjectRequest request) {
  if (auto ok = validate::validate_bucket_name(request.bucket); !ok) co_return std::unexpected(std::move(ok.error()));
  if (auto ok = validate::validate_object_key(request.key); !ok) co_return std::unexpected(std::move(ok.error()));
  if (request.version_id) {
    if (request.version_id->empty())
      co_return std::unexpected(
          CoreError::invalid_input("versionId", "A version id must not be empty; use null for the current version."));
    if (auto ok = validate::validate_text_field("versionId", *request.version_id); !ok)
      co_return std::unexpected(std::move(ok.error()));
  }
  auto handle = clients->s3_client_for_bucket(request.account_context_id, request.bucket, s3::ClientKind::Browse);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  auto first_op = head_with_checksum(*handle, request);
  auto answer = co_await std::move(first_op);
  if (!answer) {
    const auto* redirect = answer.error().get_if<errors::RegionRedirect>();
    if (!redirect || !redirect->region) co_return std::unexpected(std::move(answer.error()));
    const std::string region = *redirect->region;
    clients->remember_bucket_region(request.account_context_id, request.bucket, region);
    auto moved = clients->s3_client_for_region(request.account_context_id, region, s3::ClientKind::Browse);
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    handle = std::move(moved);
    auto second_op = head_with_checksum(*handle, request);
    answer = co_await std::move(second_op);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
  }
  clients->remember_bucket_region(request.account_context_id, request.bucket, handle->region);
  co_return details_of(request, std::move(*answer));
}

std::string object_details_json(const ObjectDetails& d) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_object()
      .member("bucket", d.bucket)
      .member("key", d.key)
      .member("size", d.size)
      .member("lastModified", d.last_modified)
      .member("etag", d.etag)
      .member("versionId", d.version_id)
      .member("contentType", d.content_type)
      .member("storageClass", d.storage_class)
      .key("checksum");
  if (d.checksum) {
    w.begin_object().member("algorithm", d.checksum->algorithm).member("value", d.checksum->value).end_object();
  } else {
    w.null();
  }
  w.member("serverSideEncryption", d.server_side_encryption).end_object();
  return out;
}

}  // namespace qv::browse
