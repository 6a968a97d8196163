/*
 * Runs the pick commands: claim the shared dialog flag, await the picker, register what was chosen
 * and return the records. The claim lives in the coroutine until it ends, so the flag covers
 * registration too and is cleared on errors and early returns. A command that finds the flag taken
 * succeeds with an empty answer, just as after a cancel.
 */
#include "core/transfer/grants/grants_pickers.h"

#include "core/log/log.h"
#include "core/transfer/grants/grants_register.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kServiceTarget = "quorvane_core::service";

// Fixes the access by the kind of pick. A folder picked for downloads gets Write, so resolve_grant
// later refuses it where Read is asked for.
GrantAccess access_of(FolderPick which) {
  switch (which) {
    case FolderPick::UploadFolder:
      return GrantAccess::Read;
    case FolderPick::DownloadDir:
      return GrantAccess::Write;
    case FolderPick::SyncFolder:
      return GrantAccess::Sync;
  }
  return GrantAccess::Read;
}

boost::asio::awaitable<std::optional<std::filesystem::path>> ask_folder(FilePicker& picker, FolderPick which) {
  switch (which) {
    case FolderPick::UploadFolder:
      co_return co_await picker.pick_upload_folder();
    case FolderPick::DownloadDir:
      co_return co_await picker.pick_download_dir();
    case FolderPick::SyncFolder:
      co_return co_await picker.pick_sync_folder();
  }
  co_return std::nullopt;
}

std::string too_many_message() {
  return "Too many items were selected at once (limit " + std::to_string(kMaxPickedFiles) +
         "). Select fewer, or pick the containing folder instead.";
}

}  // namespace

std::optional<DialogClaim> DialogClaim::try_claim(std::shared_ptr<std::atomic<bool>> flag) {
  bool expected = false;
  // Tests and sets in one atomic step, so that of two commands racing for a clear flag just one
  // wins. A separate load and store could let both open a dialog.
  if (!flag->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    QV_DEBUG(kServiceTarget, "a file dialog is already open; answering as a cancel");
    return std::nullopt;
  }
  return DialogClaim(std::move(flag));
}

DialogClaim::~DialogClaim() {
  // A moved-from claim holds a null pointer, so moving one into the optional does not clear the
  // flag early.
  if (flag_) flag_->store(false, std::memory_order_release);
}

boost::asio::awaitable<std::expected<std::vector<Grant>, CoreError>> fs_pick_upload_files(PickerServices services) {
  std::optional<DialogClaim> claim = DialogClaim::try_claim(services.dialog_open);
  if (!claim) co_return std::vector<Grant>{};
  std::vector<std::filesystem::path> paths = co_await services.picker->pick_upload_files();
  // Checked before anything is registered, so an oversized pick adds no grants: 1024 paths pass,
  // 1025 are refused as a whole.
  if (paths.size() > kMaxPickedFiles)
    co_return std::unexpected(CoreError::invalid_input("selection", too_many_message()));
  std::vector<Grant> grants;
  grants.reserve(paths.size());
  for (std::filesystem::path& path : paths) {
    auto entry = co_await register_grants(services.grants, std::move(path), GrantAccess::Read);
    // The first failure ends the command with its error and no list. Grants already stored for
    // earlier paths stay in the table.
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    grants.push_back(grant_record(*entry));
  }
  co_return grants;
}

boost::asio::awaitable<std::expected<Grant, CoreError>> pick_folder(std::shared_ptr<GrantTable> grants,
                                                                    std::filesystem::path path, GrantAccess access) {
  // The folder check happens in here, and just for Write and Sync; with Read a regular file is
  // accepted as well.
  auto entry = co_await register_grants(std::move(grants), std::move(path), access);
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  co_return grant_record(*entry);
}

boost::asio::awaitable<std::expected<std::optional<Grant>, CoreError>> fs_pick_folder(PickerServices services,
                                                                                      FolderPick which) {
  std::optional<DialogClaim> claim = DialogClaim::try_claim(services.dialog_open);
  if (!claim) co_return std::optional<Grant>{};
  std::optional<std::filesystem::path> path = co_await ask_folder(*services.picker, which);
  if (!path) co_return std::optional<Grant>{};
  auto grant = co_await pick_folder(services.grants, std::move(*path), access_of(which));
  if (!grant) co_return std::unexpected(std::move(grant.error()));
  co_return std::optional<Grant>(std::move(*grant));
}

}  // namespace qv::transfer
