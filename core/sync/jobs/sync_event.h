// One message of the sync channel.
#pragma once

#include <string>
#include <variant>

#include "core/sync/jobs/status_types.h"

namespace qv::sync {

// The job id appears twice in the event's JSON, here and inside the status; event_json writes both
// without comparing them.
struct StatusChanged {
  std::string job_id;
  SyncJobStatus status;
  bool operator==(const StatusChanged&) const = default;
};

struct LogAppended {
  std::string job_id;
  SyncLogEntry entry;
  bool operator==(const LogAppended&) const = default;
};

using SyncEvent = std::variant<StatusChanged, LogAppended>;

}  // namespace qv::sync
