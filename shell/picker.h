// The desktop's file dialogs, as the core's FilePicker.
#pragma once
#include <filesystem>
#include <optional>
#include <vector>
#include "core/transfer/grants/grants.h"
#include "platform/webview/application.h"
#include "platform/webview/dialogs.h"

namespace qv::shell {

// Local paths of the dialog's answers, in order; answers that name no local path are skipped
// with one WARN line each.
std::vector<std::filesystem::path> dialog_answer_paths(const std::vector<webview::DialogLocation>& answers);

// The local path of a file URL with no host or host "localhost"; none for any other URL.
std::optional<std::filesystem::path> file_url_path(std::string_view url);

class DesktopFilePicker final : public transfer::FilePicker {
 public:
  explicit DesktopFilePicker(webview::AppHandle app) : app_(std::move(app)) {}
  boost::asio::awaitable<std::vector<std::filesystem::path>> pick_upload_files() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_upload_folder() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_download_dir() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_sync_folder() override;

 private:
  boost::asio::awaitable<std::vector<std::filesystem::path>> ask(webview::FileDialogKind kind, std::string title);
  boost::asio::awaitable<std::optional<std::filesystem::path>> ask_folder(std::string title);
  webview::AppHandle app_;
};

}  // namespace qv::shell
