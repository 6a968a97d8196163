/*
 * Decodes the JSON argument of the browsing commands into request records. The decoders share one
 * path: array_as_record gives a positional array its member names, an ObjectReader over that local
 * record fills the output, and finish returns either the filled output or the read error.
 */
#include "core/browse/browse_requests.h"

#include <initializer_list>
#include <string_view>

#include "base/json/decode.h"

namespace qv::browse {
namespace {

// The decoders do not check their required and optional calls one by one; a read error comes out
// here. A decoder that returned without finish could hand out a half-filled request as a good one.
template <class T>
std::expected<T, json::ReadError> finish(const json::ObjectReader& reader, T out) {
  if (auto done = reader.finish(json::UnknownMembers::Ignore); !done) return std::unexpected(done.error());
  return out;
}

}  // namespace

std::expected<AccountRequest, json::ReadError> decode_account_request(const json::Value& value) {
  // The names give the positions of an array argument, so ["acc-1"] reads as accountContextId
  // "acc-1".
  const json::Value record = json::array_as_record(value, {"accountContextId"});
  AccountRequest out;
  json::ObjectReader r(record);
  r.required("accountContextId", out.account_context_id);
  return finish(r, std::move(out));
}

std::expected<BucketRequest, json::ReadError> decode_bucket_request(const json::Value& value) {
  const json::Value record = json::array_as_record(value, {"accountContextId", "bucket"});
  BucketRequest out;
  json::ObjectReader r(record);
  r.required("accountContextId", out.account_context_id).required("bucket", out.bucket);
  return finish(r, std::move(out));
}

std::expected<ListObjectsRequest, json::ReadError> decode_list_objects_request(const json::Value& value) {
  // The order of this list is part of the input format: ["acc-1", "photos", "2024/", "/", 100]
  // gives prefix "2024/" and page size 100. Reordering the names would silently change what such
  // an array means.
  const json::Value record =
      json::array_as_record(value, {"accountContextId", "bucket", "prefix", "delimiter", "pageSize"});
  ListObjectsRequest out;
  json::ObjectReader r(record);
  // The prefix has to be sent, while a request without delimiter or pageSize still decodes.
  r.required("accountContextId", out.account_context_id)
      .required("bucket", out.bucket)
      .required("prefix", out.prefix)
      .optional("delimiter", out.delimiter)
      .optional("pageSize", out.page_size);
  return finish(r, std::move(out));
}

std::expected<CancelListingRequest, json::ReadError> decode_cancel_listing_request(const json::Value& value) {
  const json::Value record = json::array_as_record(value, {"listingId"});
  CancelListingRequest out;
  json::ObjectReader r(record);
  r.required("listingId", out.listing_id);
  return finish(r, std::move(out));
}

std::expected<HeadObjectRequest, json::ReadError> decode_head_object_request(const json::Value& value) {
  // The optional versionId stands last, after the members that must be present.
  const json::Value record = json::array_as_record(value, {"accountContextId", "bucket", "key", "versionId"});
  HeadObjectRequest out;
  json::ObjectReader r(record);
  r.required("accountContextId", out.account_context_id)
      .required("bucket", out.bucket)
      .required("key", out.key)
      .optional("versionId", out.version_id);
  return finish(r, std::move(out));
}

std::expected<PresignGetRequest, json::ReadError> decode_presign_get_request(const json::Value& value) {
  const json::Value record = json::array_as_record(value, {"accountContextId", "bucket", "key", "expiresInSecs"});
  PresignGetRequest out;
  json::ObjectReader r(record);
  // expiresInSecs may be left out, and no default is filled in here.
  r.required("accountContextId", out.account_context_id)
      .required("bucket", out.bucket)
      .required("key", out.key)
      .optional("expiresInSecs", out.expires_in_secs);
  return finish(r, std::move(out));
}

}  // namespace qv::browse
