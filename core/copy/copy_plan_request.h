// The request of a copy plan, read from the command's JSON argument. Every member is required;
// unknown members are ignored; a record may also come as the array of its values in
// declaration order, of exactly its length.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "core/copy/copy_plan_store.h"

namespace qv::copy {

struct CopySourceSelection {
  std::string account_context_id;
  std::string bucket;
  std::string base_prefix;
  std::vector<std::string> keys;
  std::vector<std::string> prefixes;
};

struct CopyDestination {
  std::string account_context_id;
  std::string bucket;
  std::string key_prefix;
};

struct CopyPlanRequest {
  CopyOperation operation = CopyOperation::Copy;
  CopySourceSelection source;
  CopyDestination destination;
};

std::expected<CopyPlanRequest, json::ReadError> decode_copy_plan_request(const json::Value& value);

}  // namespace qv::copy
