// Whether a conflict's local file and object hold the same bytes, by the cheapest test that can
// tell: sizes, the listed ETag's MD5, then one HeadObject and its whole-object checksum.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>

#include "core/errors/core_error.h"
#include "core/sync/local_content.h"
#include "core/sync/sync_action.h"

namespace qv::sync {

// The action must carry both sides. True only when the contents are shown to be equal.
boost::asio::awaitable<std::expected<bool, CoreError>> conflict_sides_match(const SyncActionContext& context,
                                                                           const SyncAction& action,
                                                                           const LocalContent& content);

}  // namespace qv::sync
