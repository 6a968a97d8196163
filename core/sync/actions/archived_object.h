// Whether an object the listing showed in an archive storage class can be read yet.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>

#include "core/errors/core_error.h"
#include "core/sync/actions/sync_action.h"
#include "core/sync/scan/remote_entry.h"

namespace qv::sync {

// Nothing for an object that is not archived. An archived one is asked about its restore: until
// that has finished, a Conflict whose text says the object must be restored first.
boost::asio::awaitable<std::expected<void, CoreError>> check_archived_object_readable(const SyncActionContext& context,
                                                                                      const RemoteEntry& remote);

}  // namespace qv::sync
