// Turns a delete selection into an exact, bounded plan: checks, the versioning read, folder
// expansion, counts, recoverability and the confirmation phrase.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/delete/delete_types.h"
#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::del {

struct PlanLimits {
  std::uint64_t max_objects = 100000;
  std::size_t max_versions = 1000;
  int page_size = 1000;  // max-keys of each listing page
  std::uint32_t pages_per_folder = 1000;
};

struct BuiltPlan {
  DeletePlan reply;
  PlannedDelete planned;
};

boost::asio::awaitable<std::expected<BuiltPlan, CoreError>> build_delete_plan(std::shared_ptr<s3::S3Clients> clients,
                                                                              std::string delete_plan_id,
                                                                              DeletePlanRequest request,
                                                                              std::int64_t expires_at,
                                                                              PlanLimits limits = {});

// "dpl-" and 32 lower-case hexadecimal digits of a random UUID.
std::string new_delete_plan_id();

// The reply object, members in wire order.
std::string delete_plan_json(const DeletePlan& plan);

}  // namespace qv::del
