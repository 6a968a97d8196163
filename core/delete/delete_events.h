// What a running delete tells the front end: Progress after every batch, then Done or Failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/delete/delete_failures.h"
#include "core/errors/core_error.h"

namespace qv::del {

// Sends one event text on the run's channel; false once the front end has gone.
using DeleteEventSink = std::function<bool(std::string json)>;

struct DeleteProgress {
  std::string delete_id;
  std::string account_context_id;
  std::string bucket;
  std::uint64_t deleted = 0;
  std::uint64_t failed = 0;
  std::uint64_t total = 0;
};
struct DeleteDone {
  std::string delete_id;
  std::string account_context_id;
  std::string bucket;
  std::uint64_t deleted = 0;
  std::vector<DeleteFailure> failures;
};
struct DeleteFailed {
  std::string delete_id;
  std::string account_context_id;
  std::string bucket;
  std::uint64_t deleted = 0;
  std::vector<DeleteFailure> failures;
  CoreError error;
};
using DeleteEvent = std::variant<DeleteProgress, DeleteDone, DeleteFailed>;

std::string delete_event_json(const DeleteEvent& event);

}  // namespace qv::del
