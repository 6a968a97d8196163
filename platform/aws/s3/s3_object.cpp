/*
 * Sends the HEAD, GET, PUT and DELETE calls for one object and reads the results from the response
 * headers. Each coroutine builds a request, awaits it and returns a failed send as the error.
 * head_object and get_object share info_from, so both report an object the same way.
 * ranged_get_check stands apart: it makes a check for the head of a ranged GET, to be run by the
 * sink that receives the body.
 */
#include "platform/aws/s3/s3_object.h"

#include <charconv>

#include "platform/aws/s3/s3_call.h"

namespace qv::aws::s3 {

namespace {

using detail::add_header;

// Text fields without an optional become "" when their header is missing, and a missing length
// becomes 0; optional fields stay empty.
ObjectInfo info_from(const http::HttpResponse& res) {
  ObjectInfo i;
  // The length of this answer, not always of the object: a GET with "bytes=0-99" that is answered
  // with 206 gives 100 here.
  i.size = header_u64(res, "content-length").value_or(0);
  i.etag = header(res, "etag").value_or("");
  i.last_modified = header(res, "last-modified").value_or("");
  i.content_type = header(res, "content-type").value_or("");
  i.content = content_headers_from(res);
  i.metadata = metadata_from_headers(res.headers);
  i.checksums = checksums_from_headers(res.headers);
  i.storage_class = header(res, "x-amz-storage-class").value_or("");
  i.version_id = header(res, "x-amz-version-id");
  i.server_side_encryption = header(res, "x-amz-server-side-encryption");
  i.sse_customer_algorithm = header(res, "x-amz-server-side-encryption-customer-algorithm");
  i.restore = header(res, "x-amz-restore");
  i.parts_count = header_u64(res, "x-amz-mp-parts-count");
  i.meta = response_meta(res);
  return i;
}

// "bytes first-last/total" (total may be "*").
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_content_range(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto num = [](std::string_view t) -> std::optional<std::uint64_t> {
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The number must fill the whole text: "12x", an empty piece and a value beyond 64 bits are
    // all refused.
    if (t.empty() || ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
    return n;
  };
  auto first = num(v.substr(0, dash)), last = num(v.substr(dash + 1, slash - dash - 1));
  auto total = v.substr(slash + 1);
  if (!first || !last || (total != "*" && !num(total))) return std::nullopt;
  return std::pair{*first, *last};
}

}  // namespace

// The bounds and the ETag are captured by value, so the returned check does not depend on the
// caller's variables.
http::HeadCheck ranged_get_check(std::uint64_t first, std::uint64_t last, std::optional<std::string> etag) {
  return [first, last, etag = std::move(etag)](const http::HttpResponse& head) -> std::expected<void, std::string> {
    // A server may ignore Range and answer 200 with the whole object, whose bytes would then land
    // at the wrong offset.
    if (head.status != 206)
      return std::unexpected("status " + std::to_string(head.status) + " instead of 206 for a range");
    auto range = head.headers.get("content-range");
    auto got = range ? parse_content_range(*range) : std::nullopt;
    // Both ends must match exactly, so `last` has to lie inside the object: asking for 0-99 of a
    // 50-byte object gets "bytes 0-49/50" and is refused.
    if (!got || got->first != first || got->second != last)
      return std::unexpected("Content-Range \"" + std::string(range.value_or("")) + "\" is not bytes " +
                             std::to_string(first) + "-" + std::to_string(last));
    // Compared as raw text, including the quotes S3 puts around an ETag. An answer with no ETag
    // also fails when one is expected.
    if (etag && head.headers.get("etag") != std::optional<std::string_view>(*etag))
      return std::unexpected("the ETag is not " + *etag);
    return {};
  };
}

// Reads the headers without the content. As a HEAD answer has no body, S3 can send no error
// document with a failure, only the status and headers.
boost::asio::awaitable<Result<ObjectInfo>> head_object(const AwsClient& client, HeadObjectRequest request) {
  auto r = detail::make_request("HEAD", request.bucket, request.key);
  if (request.version_id) r.query.push_back({"versionId", *request.version_id});
  if (request.part_number) r.query.push_back({"partNumber", std::to_string(*request.part_number)});
  if (request.checksum_mode) r.headers.push_back({"x-amz-checksum-mode", "ENABLED"});
  add_header(r, "If-Match", request.if_match);
  r.send_once = request.send_once;
  auto op = client.send(std::move(r));
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  co_return info_from(*res);
}

// Passes `range` on as given and does not compare it with the answer; the caller gets
// `content_range` for that, or uses a `response_sink` that checks the head.
boost::asio::awaitable<Result<GetObjectResult>> get_object(const AwsClient& client, GetObjectRequest request) {
  auto r = detail::make_request("GET", request.bucket, request.key);
  if (request.version_id) r.query.push_back({"versionId", *request.version_id});
  add_header(r, "Range", request.range);
  add_header(r, "If-Match", request.if_match);
  if (request.checksum_mode) r.headers.push_back({"x-amz-checksum-mode", "ENABLED"});
  r.sink = std::move(request.sink);
  r.response_sink = std::move(request.response_sink);
  r.send_once = request.send_once;
  auto op = client.send(std::move(r));
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  GetObjectResult out;
  out.info = info_from(*res);
  out.content_range = header(*res, "content-range");
  // Moved out only after the headers have been read into `info`.
  out.body = std::move(res->body);
  out.retry = res->retry;
  co_return out;
}

boost::asio::awaitable<Result<PutObjectResult>> put_object(const AwsClient& client, PutObjectRequest request) {
  auto filled = detail::fill_body_checksum(request.checksum_algorithm, request.body, request.checksums);
  // The checksum must be known before add_checksum_headers runs and while the body is still in
  // `request`. A failure here returns before anything is sent.
  if (auto ok = co_await std::move(filled); !ok) co_return std::unexpected(std::move(ok.error()));
  auto r = detail::make_request("PUT", request.bucket, request.key);
  add_header(r, "Content-Type", request.content_type);
  add_content_headers(request.content, r.headers);
  add_header(r, "Content-MD5", request.content_md5);
  add_header(r, "If-None-Match", request.if_none_match);
  add_header(r, "If-Match", request.if_match);
  add_header(r, "x-amz-sdk-checksum-algorithm", request.checksum_algorithm);
  add_header(r, "x-amz-storage-class", request.storage_class);
  add_checksum_headers(request.checksums, r.headers);
  add_metadata_headers(request.metadata, r.headers);
  r.body = std::move(request.body);
  r.send_once = request.send_once;
  auto op = client.send(std::move(r));
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  co_return PutObjectResult{header(*res, "etag").value_or(""),
                            header(*res, "x-amz-version-id"),
                            checksums_from_headers(res->headers),
                            header(*res, "x-amz-server-side-encryption"),
                            header(*res, "x-amz-server-side-encryption-customer-algorithm"),
                            response_meta(*res),
                            res->retry};
}

// In a versioned bucket, a delete without `version_id` only puts a delete marker on top, while one
// with it removes that version for good. S3 also reports success when the key does not exist.
boost::asio::awaitable<Result<DeleteObjectResult>> delete_object(const AwsClient& client, DeleteObjectRequest request) {
  auto r = detail::make_request("DELETE", request.bucket, request.key);
  if (request.version_id) r.query.push_back({"versionId", *request.version_id});
  add_header(r, "If-Match", request.if_match);
  r.send_once = request.send_once;
  auto op = client.send(std::move(r));
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  // A missing header counts as false. On true, the version id is that of the delete marker made or
  // removed.
  co_return DeleteObjectResult{header(*res, "x-amz-version-id"), header(*res, "x-amz-delete-marker") == "true",
                               response_meta(*res), res->retry};
}

}  // namespace qv::aws::s3
