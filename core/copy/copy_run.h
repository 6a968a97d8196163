// Moving the bytes of one queued copy to its destination, by the route its plan chose.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/errors/core_error.h"
#include "core/transfer/queue/transfer_engines.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

// Where the routes switch to parts and how large the parts are; tests make them small.
struct CopyLimits {
  std::uint64_t largest_copy_object = 5368709120ull;
  std::uint64_t server_side_part_size = 64ull << 20;
  std::uint64_t largest_relay = 8ull << 20;
  std::uint64_t relay_part_size = 8ull << 20;
};

// What a successful copy wrote.
struct CopyOutcome {
  std::optional<std::string> etag;             // as the destination reported it
  std::optional<std::uint32_t> relayed_crc32;  // of the bytes that went through this computer
  bool operator==(const CopyOutcome&) const = default;
};

// Checks the saved source against the plan, runs the route and rechecks the source when it
// failed.
boost::asio::awaitable<std::expected<CopyOutcome, CoreError>> run_copy(const CopyJob& job, TransferJournal& journal,
                                                                       TransferControl& control,
                                                                       ProgressState& progress, async::Clock& clock,
                                                                       CopyLimits limits = {});

}  // namespace qv::transfer
