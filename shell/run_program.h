// Starting a desktop program with one argument, without a shell, and never waiting for it on a thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

#include "core/store/store_writer.h"

namespace qv::shell {

// How long a launched program's exit still counts as its report.
inline constexpr std::chrono::seconds kLaunchReportWait{5};

// Looks `program` up on PATH and starts it. A start failure, or a signal or non-zero exit within
// `report_wait`, is the error; a program still running then (a browser kept in the foreground)
// counts as launched. Its exit is watched by the event loop, so no thread waits for it, and it is
// reaped whenever it ends. Cancelling the wait leaves the program running and reaped the same way.
boost::asio::awaitable<std::expected<void, IoError>> launch_program(
    std::string program, std::string argument, std::chrono::steady_clock::duration report_wait = kLaunchReportWait);

}  // namespace qv::shell
