// Replies and channels of the driver: each writes its lines through the shared writer and the
// call counter tells when every call has answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "shell/ipc/invocation.h"
#include "tools/ipc_driver/line_writer.h"

namespace qv::driver {

class CallCounter {
 public:
  void started();
  void answered();
  // False when calls were still open at the deadline.
  bool wait_until_idle_for(std::chrono::steady_clock::duration limit);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::uint64_t open_ = 0;
};

std::unique_ptr<ipc::Reply> make_reply(std::string id, std::shared_ptr<LineWriter> out,
                                       std::shared_ptr<CallCounter> calls);
std::shared_ptr<ipc::Channel> make_channel(std::string id, std::shared_ptr<LineWriter> out);

}  // namespace qv::driver
