// The picker commands' logic: one dialog at a time, then grants for what the user chose.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/grants/grants.h"

namespace qv::transfer {

inline constexpr std::size_t kMaxPickedFiles = 1024;

// Holds the "a file dialog is open" flag; releasing the claim clears it on every way out.
class DialogClaim {
 public:
  // Nullopt (and a DEBUG line) when another command holds the flag.
  static std::optional<DialogClaim> try_claim(std::shared_ptr<std::atomic<bool>> flag);
  DialogClaim(DialogClaim&& other) noexcept = default;
  DialogClaim& operator=(DialogClaim&&) = delete;
  ~DialogClaim();

 private:
  explicit DialogClaim(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct PickerServices {
  std::shared_ptr<FilePicker> picker;
  std::shared_ptr<GrantTable> grants;
  std::shared_ptr<std::atomic<bool>> dialog_open;  // Core's file_dialog_open
};

enum class FolderPick { UploadFolder, DownloadDir, SyncFolder };

// Read grants in the dialog's order; empty when cancelled or when a dialog is already open.
boost::asio::awaitable<std::expected<std::vector<Grant>, CoreError>> fs_pick_upload_files(PickerServices services);
// One grant with the pick's access (Read, Write, Sync), or none.
boost::asio::awaitable<std::expected<std::optional<Grant>, CoreError>> fs_pick_folder(PickerServices services,
                                                                                      FolderPick which);
// The shared tail: registers the chosen folder with the access.
boost::asio::awaitable<std::expected<Grant, CoreError>> pick_folder(std::shared_ptr<GrantTable> grants,
                                                                    std::filesystem::path path, GrantAccess access);

}  // namespace qv::transfer
