// The last stage of a move: deleting the source only while it still has the copied ETag.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <variant>

#include "core/copy/copy_run.h"

namespace qv::transfer {

struct SourceDeleted {};
struct SourceDeleteRefused {
  MoveRefusal refusal = MoveRefusal::SourceVersionChanged;
  CoreError error;
};
struct SourceDeleteFailed {
  CoreError error;
};
using SourceDeleteOutcome = std::variant<SourceDeleted, SourceDeleteRefused, SourceDeleteFailed>;

// DeleteObject with If-Match `required_etag`; a refusal is read back to tell gone from kept.
boost::asio::awaitable<SourceDeleteOutcome> delete_move_source(const CopyJob& job, TransferControl& control,
                                                               async::Clock& clock, std::string required_etag);

// Conflict on the source: it changed after the copy, so it was kept.
CoreError move_source_changed_error(const CopyJob& job);

}  // namespace qv::transfer
