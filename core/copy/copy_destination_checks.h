// The refusals of a copy plan's request that need no request to the service, and those that
// need only the clients the plan settled on.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "core/copy/copy_plan_request.h"
#include "core/copy/copy_plan_store.h"
#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::copy {

// The same account context and the same bucket, byte for byte.
bool same_bucket_location(const CopyPlanRequest& request);

// Whether two clients reach one service, where one bucket name is one bucket whichever account
// context reaches it.
bool same_service(const s3::S3ClientHandle& a, const s3::S3ClientHandle& b);

// A move within one bucket into one of its selected folders or below one.
std::expected<void, CoreError> check_move_into_itself(const CopyPlanRequest& request);

// Buckets, prefixes, the selection's keys and folders, the same-folder and into-itself
// refusals, in that order. More distinct keys than `object_cap` is the cap's refusal.
std::expected<void, CoreError> check_copy_plan_request(const CopyPlanRequest& request, std::uint64_t object_cap);

// The same-folder and into-itself refusals for a request whose two sides are one bucket,
// however its account contexts differ.
std::expected<void, CoreError> check_same_bucket_destination(const CopyPlanRequest& request);

// A move within one bucket whose destination key is another planned object's source key: which
// of the two ran first would decide what survives.
std::expected<void, CoreError> check_move_onto_its_sources(const CopyPlanRequest& request,
                                                           const std::vector<PlannedCopyObject>& objects);

CoreError copy_object_cap_error(std::uint64_t object_cap);

}  // namespace qv::copy
