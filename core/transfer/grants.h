// Local paths the user picked or dropped, and the pickers that produce them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qv::transfer {

// The native file dialogs. None fails: every way of not getting an answer reads as a cancel.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  virtual boost::asio::awaitable<std::vector<std::filesystem::path>> pick_upload_files() = 0;
  virtual boost::asio::awaitable<std::optional<std::filesystem::path>> pick_upload_folder() = 0;
  virtual boost::asio::awaitable<std::optional<std::filesystem::path>> pick_download_dir() = 0;
  virtual boost::asio::awaitable<std::optional<std::filesystem::path>> pick_sync_folder() = 0;
};

// Shows nothing: every pick answers at once as cancelled.
class NoFilePicker final : public FilePicker {
 public:
  boost::asio::awaitable<std::vector<std::filesystem::path>> pick_upload_files() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_upload_folder() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_download_dir() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_sync_folder() override;
};

class GrantTable {
 public:
  std::size_t size() const {
    std::lock_guard lock(map_mutex_);
    return size_;
  }

 private:
  mutable std::mutex map_mutex_;
  std::size_t size_ = 0;
};

// The receivers of window drops.
class DropListeners {
 public:
  explicit DropListeners(std::shared_ptr<GrantTable> grants) : grants_(std::move(grants)) {}
  const std::shared_ptr<GrantTable>& grants() const { return grants_; }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::shared_ptr<GrantTable> grants_;
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
};

}  // namespace qv::transfer
