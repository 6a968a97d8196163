/*
 * Answers file dialogs from a queue and prints the addresses a browser would open. An answer and a
 * dialog may arrive in either order: whichever comes first waits in its own deque under the shared
 * mutex. The pickers then turn a cancelled dialog into an empty result.
 */
#include "tools/ipc_driver/driver_platform.h"

#include "base/json/writer.h"
#include "shell/run_program.h"

namespace qv::driver {

void QueuedFilePicker::queue(PickAnswer answer) {
  std::unique_lock lock(mutex_);
  while (!waiting_.empty()) {
    auto sender = std::move(waiting_.front());
    waiting_.pop_front();
    // A dialog whose caller went away does not consume the answer.
    auto sent = std::move(sender).send(std::move(answer));
    if (sent) return;
    // A failed send hands the answer back, so it can go to the next waiting dialog or be kept for
    // a later one.
    answer = std::move(sent.error());
  }
  answers_.push_back(std::move(answer));
}

boost::asio::awaitable<PickAnswer> QueuedFilePicker::next_answer() {
  // Declared outside the locked block, so the wait below does not hold the mutex that queue()
  // needs to deliver the answer.
  std::optional<async::OneShot<PickAnswer>::Receiver> receiver;
  {
    std::lock_guard lock(mutex_);
    if (!answers_.empty()) {
      PickAnswer answer = std::move(answers_.front());
      answers_.pop_front();
      co_return answer;
    }
    auto [sender, rx] = async::OneShot<PickAnswer>::channel();
    waiting_.push_back(std::move(sender));
    receiver.emplace(std::move(rx));
  }
  auto answer = co_await receiver->recv();
  // The sender went away without an answer, which counts as a cancelled dialog.
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

boost::asio::awaitable<std::vector<std::filesystem::path>> QueuedFilePicker::pick_upload_files() {
  PickAnswer answer = co_await next_answer();
  co_return answer ? std::move(*answer) : std::vector<std::filesystem::path>{};
}

boost::asio::awaitable<std::optional<std::filesystem::path>> QueuedFilePicker::pick_folder() {
  PickAnswer answer = co_await next_answer();
  // An empty list counts as cancelled too, and of several paths the first is taken.
  if (!answer || answer->empty()) co_return std::nullopt;
  co_return answer->front();
}

boost::asio::awaitable<std::optional<std::filesystem::path>> QueuedFilePicker::pick_upload_folder() {
  return pick_folder();
}
boost::asio::awaitable<std::optional<std::filesystem::path>> QueuedFilePicker::pick_download_dir() {
  return pick_folder();
}
boost::asio::awaitable<std::optional<std::filesystem::path>> QueuedFilePicker::pick_sync_folder() {
  return pick_folder();
}

boost::asio::awaitable<std::expected<void, IoError>> PrintingBrowserOpener::open_url(std::string url) {
  std::string line = "{\"browser\":";
  json::append_json_string(line, url);
  line += "}";
  // Printed before the outcome is decided, so the address shows up even when opening is set to
  // fail.
  out_->write_line(std::move(line));
  if (fails_)
    co_return std::unexpected(IoError{std::make_error_code(std::errc::no_such_file_or_directory), "no browser"});
  if (!command_) co_return std::expected<void, IoError>{};
  auto launching = shell::launch_program(*command_, std::move(url));
  co_return co_await std::move(launching);
}

}  // namespace qv::driver
