// The refusals of a copy plan's request that need no request to the service.
#pragma once

#include <cstdint>
#include <expected>

#include "core/copy/copy_plan_request.h"
#include "core/errors/core_error.h"

namespace qv::copy {

// The same account context and the same bucket, byte for byte.
bool same_bucket_location(const CopyPlanRequest& request);

// A move within one bucket into one of its selected folders or below one.
std::expected<void, CoreError> check_move_into_itself(const CopyPlanRequest& request);

// Buckets, prefixes, the selection's keys and folders, the same-folder and into-itself
// refusals, in that order. More distinct keys than `object_cap` is the cap's refusal.
std::expected<void, CoreError> check_copy_plan_request(const CopyPlanRequest& request, std::uint64_t object_cap);

CoreError copy_object_cap_error(std::uint64_t object_cap);

}  // namespace qv::copy
