// The request records of the delete commands, read from their JSON argument. Unknown members
// are ignored; a record may also come as an array of its values in declaration order, of
// exactly its length.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/json/value.h"
#include "core/delete/delete_types.h"
#include "core/delete/object_versions.h"

namespace qv::del {

struct DeleteExecuteRequest {
  std::string delete_plan_id;
  std::optional<std::string> confirmation;  // absent and null alike
};
struct CancelDeleteRequest {
  std::string delete_id;
};

std::expected<DeletePlanRequest, json::ReadError> decode_delete_plan_request(const json::Value& value);
std::expected<ListVersionsRequest, json::ReadError> decode_list_versions_request(const json::Value& value);
std::expected<DeleteExecuteRequest, json::ReadError> decode_delete_execute_request(const json::Value& value);
std::expected<CancelDeleteRequest, json::ReadError> decode_cancel_delete_request(const json::Value& value);

}  // namespace qv::del
