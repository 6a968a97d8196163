// The driver's stand-ins for the desktop: pickers answered from queued "pick" lines, a browser
// opener that prints the address.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/oneshot.h"
#include "core/service/browser_opener.h"
#include "core/transfer/grants/grants.h"
#include "tools/ipc_driver/line_writer.h"

namespace qv::driver {

// One queued dialog answer: the chosen paths, or none for a cancelled dialog.
using PickAnswer = std::optional<std::vector<std::filesystem::path>>;

class QueuedFilePicker final : public transfer::FilePicker {
 public:
  void queue(PickAnswer answer);

  boost::asio::awaitable<std::vector<std::filesystem::path>> pick_upload_files() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_upload_folder() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_download_dir() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_sync_folder() override;

 private:
  // The next answer, waiting for a "pick" line when none is queued.
  boost::asio::awaitable<PickAnswer> next_answer();
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_folder();

  std::mutex mutex_;
  std::deque<PickAnswer> answers_;
  std::deque<async::OneShot<PickAnswer>::Sender> waiting_;
};

// Prints {"browser": url}; then, given a command, launches it with the URL as its one argument
// as the desktop's opener is launched (a non-zero exit while it is waited for fails the launch).
class PrintingBrowserOpener final : public BrowserOpener {
 public:
  PrintingBrowserOpener(std::shared_ptr<LineWriter> out, bool fails, std::optional<std::string> command = std::nullopt)
      : out_(std::move(out)), fails_(fails), command_(std::move(command)) {}
  boost::asio::awaitable<std::expected<void, IoError>> open_url(std::string url) override;

 private:
  std::shared_ptr<LineWriter> out_;
  bool fails_;
  std::optional<std::string> command_;
};

}  // namespace qv::driver
