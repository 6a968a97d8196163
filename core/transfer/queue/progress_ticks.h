// Progress of the runs in their engines: a first Progress when a run starts, one every 200 ms
// from a single reporter that ticks every such run of the queue, and a closing one.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <string>

namespace qv::async {
class Clock;
}

namespace qv::transfer {

struct TransferQueue;
struct ProgressState;

// Sends the run's first Progress and puts it on the queue's reporter, which is started on a
// strand of `executor` when no run was ticking. The reporter sleeps on `clock` and stops at the
// first tick that finds no run left.
void start_progress_ticks(const std::shared_ptr<TransferQueue>& queue, const std::shared_ptr<async::Clock>& clock,
                          const boost::asio::any_io_executor& executor, const std::string& transfer_id,
                          const std::shared_ptr<ProgressState>& progress);

// The run's last Progress; it takes the run off the reporter, and no later tick sends anything for it.
void send_closing_progress(TransferQueue& queue, const std::string& transfer_id, ProgressState& progress);

}  // namespace qv::transfer
