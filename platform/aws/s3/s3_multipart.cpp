/*
 * Sends the S3 multipart calls and turns each answer into a typed result or an error. The UploadId
 * from create_multipart_upload ties the rest together: upload_part, list_parts,
 * complete_multipart_upload and abort_multipart_upload send it back as the `uploadId` query value.
 * The ETags that upload_part returns go into the body that completes the upload, while
 * list_multipart_uploads finds uploads still open in a bucket. Each call is a coroutine that
 * builds one request, awaits it and hands a failed send on to the caller. No state is kept here
 * between calls.
 */
#include "platform/aws/s3/s3_multipart.h"

#include "platform/aws/s3/s3_call.h"

namespace qv::aws::s3 {

using detail::add_header;

namespace {

// Appends one element per value that is present and nothing for the others. The checksum type is
// not written here; complete_multipart_upload sends it as a header.
void checksum_elements(std::string& out, const Checksums& c) {
  auto el = [&](const char* n, const std::optional<std::string>& v) {
    if (v) out += std::string("<") + n + ">" + xml::escape(*v) + "</" + n + ">";
  };
  el("ChecksumCRC32", c.crc32);
  el("ChecksumCRC32C", c.crc32c);
  el("ChecksumCRC64NVME", c.crc64nvme);
  el("ChecksumSHA1", c.sha1);
  el("ChecksumSHA256", c.sha256);
}

// Writes the parts in the order given, without sorting. S3 wants ascending part numbers and
// rejects the request otherwise, so the caller must order them. An empty vector yields a root
// element with no Part.
std::string complete_body(const std::vector<CompletedPart>& parts) {
  std::string out = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const auto& p : parts) {
    out += "<Part>";
    checksum_elements(out, p.checksums);
    // An empty element would name a part whose ETag is "", which no part has.
    if (p.etag) out += "<ETag>" + xml::escape(*p.etag) + "</ETag>";
    out += "<PartNumber>" + std::to_string(p.part_number) + "</PartNumber></Part>";
  }
  out += "</CompleteMultipartUpload>";
  return out;
}

}  // namespace

boost::asio::awaitable<Result<CreateMultipartUploadResult>> create_multipart_upload(
    const AwsClient& client, CreateMultipartUploadRequest request) {
  auto r = detail::make_request("POST", request.bucket, request.key);
  // The valueless `uploads` query is what makes this POST start a multipart upload.
  r.query.push_back({"uploads", ""});
  add_header(r, "Content-Type", request.content_type);
  add_content_headers(request.content, r.headers);
  add_header(r, "x-amz-checksum-algorithm", request.checksum_algorithm);
  add_header(r, "x-amz-checksum-type", request.checksum_type);
  add_header(r, "x-amz-storage-class", request.storage_class);
  add_metadata_headers(request.metadata, r.headers);
  r.send_once = request.send_once;
  // Declared in the coroutine so that it outlives `root`, which is only a handle into this
  // document.
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "InitiateMultipartUploadResult");
  if (!root) co_return std::unexpected(std::move(root.error()));
  auto id = xml::text(*root, "UploadId");
  // An upload without its id could be neither filled, completed nor aborted, so an empty id is an
  // error even though the request succeeded.
  if (id.empty()) co_return std::unexpected(unreadable_response(std::move(*res), "no UploadId in the answer"));
  co_return CreateMultipartUploadResult{std::move(id), header(*res, "x-amz-checksum-algorithm"),
                                        header(*res, "x-amz-checksum-type"), response_meta(*res), res->retry};
}

// Uploads one part and returns the ETag needed to complete the upload. S3 replaces a part when the
// same number is sent again under the same upload id, so a repeat does not add a second one.
boost::asio::awaitable<Result<UploadPartResult>> upload_part(const AwsClient& client, UploadPartRequest request) {
  // Has to come before the request is built: the checksum is taken from the body, which is moved
  // away below, and the headers are made from `request.checksums`. If it fails, nothing is sent.
  auto filled = detail::fill_body_checksum(request.checksum_algorithm, request.body, request.checksums);
  if (auto ok = co_await std::move(filled); !ok) co_return std::unexpected(std::move(ok.error()));
  auto r = detail::make_request("PUT", request.bucket, request.key);
  r.query.push_back({"partNumber", std::to_string(request.part_number)});
  r.query.push_back({"uploadId", request.upload_id});
  add_header(r, "Content-MD5", request.content_md5);
  add_header(r, "x-amz-sdk-checksum-algorithm", request.checksum_algorithm);
  add_checksum_headers(request.checksums, r.headers);
  r.body = std::move(request.body);
  r.send_once = request.send_once;
  auto op = client.send(std::move(r));
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  // A missing ETag header becomes "" rather than an error, so a caller that needs the ETag has to
  // check for it.
  co_return UploadPartResult{header(*res, "etag").value_or(""), checksums_from_headers(res->headers),
                             response_meta(*res), res->retry};
}

// Fetches one page of the parts stored so far. A caller continues by passing
// `next_part_number_marker` as the next `part_number_marker`: after parts 1 to 1000 with marker
// 1000, the next page starts above 1000.
boost::asio::awaitable<Result<ListPartsResult>> list_parts(const AwsClient& client, ListPartsRequest request) {
  auto r = detail::make_request("GET", request.bucket, request.key);
  if (request.max_parts) r.query.push_back({"max-parts", std::to_string(*request.max_parts)});
  if (request.part_number_marker)
    r.query.push_back({"part-number-marker", std::to_string(*request.part_number_marker)});
  r.query.push_back({"uploadId", request.upload_id});
  r.send_once = request.send_once;
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "ListPartsResult", "ListPartsResponse");
  if (!root) co_return std::unexpected(std::move(root.error()));
  ListPartsResult out;
  for (auto p : root->children("Part")) {
    // A missing or unreadable PartNumber turns into 0, which is no valid number, as S3 counts
    // parts from 1.
    out.parts.push_back({static_cast<int>(xml::u64(p, "PartNumber").value_or(0)), xml::text(p, "ETag"),
                         xml::u64(p, "Size").value_or(0), xml::text(p, "LastModified"), detail::checksums_from_xml(p)});
  }
  out.is_truncated = xml::flag(*root, "IsTruncated");
  // Kept whenever it is sent, so `is_truncated`, not the marker's presence, tells whether another
  // page follows.
  if (auto m = xml::u64(*root, "NextPartNumberMarker")) out.next_part_number_marker = static_cast<int>(*m);
  out.checksum_algorithm = xml::optional_text(*root, "ChecksumAlgorithm");
  out.checksum_type = xml::optional_text(*root, "ChecksumType");
  out.meta = response_meta(*res);
  // Without a marker the caller would either fetch the same page again or take a partial list for
  // the full one. The check comes last because it moves `*res` away, which the lines above still
  // read.
  if (out.is_truncated && !out.next_part_number_marker)
    co_return std::unexpected(unreadable_response(std::move(*res), "a truncated part list without a marker"));
  co_return out;
}

// Asks S3 to join the listed parts into one object. Per-part checksums travel in the XML body,
// whole-object checksums in the headers, so the two sets in the request must not be mixed up.
boost::asio::awaitable<Result<CompleteMultipartUploadResult>> complete_multipart_upload(
    const AwsClient& client, CompleteMultipartUploadRequest request) {
  auto r = detail::make_request("POST", request.bucket, request.key);
  r.query.push_back({"uploadId", request.upload_id});
  r.headers.push_back({"Content-Type", "application/xml"});
  add_header(r, "If-None-Match", request.if_none_match);
  add_header(r, "If-Match", request.if_match);
  add_checksum_headers(request.checksums, r.headers);
  add_header(r, "x-amz-checksum-type", request.checksums.type);
  // S3 compares this with the summed size of the parts and fails the call when they differ.
  if (request.object_size) r.headers.push_back({"x-amz-mp-object-size", std::to_string(*request.object_size)});
  r.body = complete_body(request.parts);
  // S3 may send status 200 before the parts are joined and then report a failure in the body, so
  // for this call the status alone does not prove success.
  r.error_in_200 = true;
  r.send_once = request.send_once;
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "CompleteMultipartUploadResult", "CompleteMultipartUploadResponse");
  if (!root) co_return std::unexpected(std::move(root.error()));
  // Checksums in the body win. The headers are read only when the body has none at all; the two
  // sources are not merged.
  auto sums = detail::checksums_from_xml(*root);
  if (sums.empty()) sums = checksums_from_headers(res->headers);
  co_return CompleteMultipartUploadResult{
      xml::text(*root, "ETag"), xml::text(*root, "Location"), header(*res, "x-amz-version-id"),
      std::move(sums),          response_meta(*res),          res->retry};
}

// Ends an upload without making an object; the answer has no XML to parse, so it goes through
// `client.send` directly. A part still in flight may be stored after the abort, so stop part
// uploads first or check with list_parts and abort again.
boost::asio::awaitable<Result<ResponseMeta>> abort_multipart_upload(const AwsClient& client,
                                                                    AbortMultipartUploadRequest request) {
  auto r = detail::make_request("DELETE", request.bucket, request.key);
  r.query.push_back({"uploadId", request.upload_id});
  r.send_once = request.send_once;
  auto op = client.send(std::move(r));
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  co_return response_meta(*res);
}

boost::asio::awaitable<Result<ListMultipartUploadsResult>> list_multipart_uploads(const AwsClient& client,
                                                                                  ListMultipartUploadsRequest request) {
  auto r = detail::make_request("GET", request.bucket);
  r.query.push_back({"uploads", ""});
  // Keys may hold characters that XML 1.0 cannot carry, such as most control characters;
  // url-encoding brings them through.
  r.query.push_back({"encoding-type", "url"});
  if (request.key_marker) r.query.push_back({"key-marker", *request.key_marker});
  if (request.prefix) r.query.push_back({"prefix", *request.prefix});
  if (request.upload_id_marker) r.query.push_back({"upload-id-marker", *request.upload_id_marker});
  r.send_once = request.send_once;
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "ListMultipartUploadsResult");
  if (!root) co_return std::unexpected(std::move(root.error()));
  // Decodes only if the answer says it is encoded. Key "a%20b" arrives encoded as "a%2520b" and
  // decodes to itself; decoding a plain "a%20b" would wrongly give "a b".
  const bool encoded = xml::text(*root, "EncodingType") == "url";
  // An absent element stays absent, so a missing NextKeyMarker is not mistaken for an empty one.
  auto key_text = [encoded](pugi::xml_node n, const char* name) {
    auto t = xml::optional_text(n, name);
    if (t && encoded) *t = xml::url_decode(*t);
    return t;
  };
  ListMultipartUploadsResult out;
  for (auto u : root->children("Upload"))
    out.uploads.push_back({key_text(u, "Key").value_or(""), xml::text(u, "UploadId"), xml::text(u, "Initiated")});
  out.is_truncated = xml::flag(*root, "IsTruncated");
  out.next_key_marker = key_text(*root, "NextKeyMarker");
  // Upload ids are taken as sent; the url encoding applies to key-like fields only.
  out.next_upload_id_marker = xml::optional_text(*root, "NextUploadIdMarker");
  out.meta = response_meta(*res);
  // Either marker is enough to go on, so only the lack of both is an error. One key can have
  // several open uploads, which is why the upload id marker exists beside the key marker.
  if (out.is_truncated && !out.next_key_marker && !out.next_upload_id_marker)
    co_return std::unexpected(unreadable_response(std::move(*res), "a truncated upload list without a marker"));
  co_return out;
}

}  // namespace qv::aws::s3
