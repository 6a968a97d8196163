/*
 * Has the service copy an object, or a range of one into a part of a multipart upload, without the
 * data passing through this client. Both operations name the source in headers set by add_source,
 * send a PUT and read an XML answer. The results join fields from that XML with version ids from
 * the response headers, and carry the retry facts along, so a caller can see whether an earlier
 * attempt may have landed.
 */
#include "platform/aws/s3/s3_copy.h"

#include "platform/aws/s3/s3_call.h"
#include "platform/aws/sigv4/uri_encode.h"

namespace qv::aws::s3 {

using detail::add_header;

std::string copy_source_header(const CopySource& s) {
  auto v = uri_encode(s.bucket + "/" + s.key, true);
  // Added after the path is encoded, so that the only bare '?' is the one before the version: a
  // key "a?b" is written "a%3Fb".
  if (s.version_id) v += "?versionId=" + uri_encode(*s.version_id, false);
  return v;
}

namespace {

void add_source(AwsRequest& r, const CopySource& s) {
  r.headers.push_back({"x-amz-copy-source", copy_source_header(s)});
  // This condition is on the source's ETag; the plain If-Match in copy_object is on the object at
  // the destination.
  add_header(r, "x-amz-copy-source-if-match", s.if_match);
}

}  // namespace

boost::asio::awaitable<Result<CopyObjectResult>> copy_object(const AwsClient& client, CopyObjectRequest request) {
  auto r = detail::make_request("PUT", request.bucket, request.key);
  add_source(r, request.source);
  add_header(r, "x-amz-metadata-directive", request.metadata_directive);
  add_header(r, "Content-Type", request.content_type);
  add_header(r, "x-amz-checksum-algorithm", request.checksum_algorithm);
  add_header(r, "x-amz-storage-class", request.storage_class);
  add_header(r, "If-None-Match", request.if_none_match);
  add_header(r, "If-Match", request.if_match);
  add_header(r, "x-amz-tagging-directive", request.tagging_directive);
  // An empty value is still sent, since add_header only asks whether the option is set. With
  // REPLACE that gives a copy without tags.
  add_header(r, "x-amz-tagging", request.tagging);
  add_metadata_headers(request.metadata, r.headers);
  // S3 may answer 200 before a copy has finished and then report its failure in the body, so the
  // status alone does not prove success.
  r.error_in_200 = true;
  r.send_once = request.send_once;
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "CopyObjectResult");
  if (!root) co_return std::unexpected(std::move(root.error()));
  co_return CopyObjectResult{xml::text(*root, "ETag"),
                             xml::text(*root, "LastModified"),
                             header(*res, "x-amz-version-id"),
                             header(*res, "x-amz-copy-source-version-id"),
                             detail::checksums_from_xml(*root),
                             response_meta(*res),
                             res->retry};
}

boost::asio::awaitable<Result<UploadPartCopyResult>> upload_part_copy(const AwsClient& client,
                                                                      UploadPartCopyRequest request) {
  auto r = detail::make_request("PUT", request.bucket, request.key);
  r.query.push_back({"partNumber", std::to_string(request.part_number)});
  r.query.push_back({"uploadId", request.upload_id});
  add_source(r, request.source);
  // Without a range the whole source object becomes the part.
  add_header(r, "x-amz-copy-source-range", request.source_range);
  r.error_in_200 = true;
  r.send_once = request.send_once;
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "CopyPartResult");
  if (!root) co_return std::unexpected(std::move(root.error()));
  // Completing the upload takes this ETag together with the part number, so the caller has to keep
  // both.
  co_return UploadPartCopyResult{xml::text(*root, "ETag"),
                                 xml::text(*root, "LastModified"),
                                 header(*res, "x-amz-copy-source-version-id"),
                                 detail::checksums_from_xml(*root),
                                 response_meta(*res),
                                 res->retry};
}

}  // namespace qv::aws::s3
