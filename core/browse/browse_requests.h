// The request records of the browsing commands, read from their JSON argument. Unknown
// members are ignored, null reads as absent, and an array of the field values in
// declaration order is accepted in place of the object.
#pragma once

#include <expected>
#include <string>

#include "base/json/value.h"
#include "core/browse/object_details.h"
#include "core/browse/object_listing.h"
#include "core/browse/presign.h"

namespace qv::browse {

struct AccountRequest {
  std::string account_context_id;
};
struct BucketRequest {
  std::string account_context_id;
  std::string bucket;
};
struct CancelListingRequest {
  std::string listing_id;
};

std::expected<AccountRequest, json::ReadError> decode_account_request(const json::Value& value);
std::expected<BucketRequest, json::ReadError> decode_bucket_request(const json::Value& value);
std::expected<ListObjectsRequest, json::ReadError> decode_list_objects_request(const json::Value& value);
std::expected<CancelListingRequest, json::ReadError> decode_cancel_listing_request(const json::Value& value);
std::expected<HeadObjectRequest, json::ReadError> decode_head_object_request(const json::Value& value);
std::expected<PresignGetRequest, json::ReadError> decode_presign_get_request(const json::Value& value);

}  // namespace qv::browse
