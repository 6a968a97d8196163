/*
 * Opens the desktop's file dialogs and turns their answers into filesystem paths. The pick
 * functions choose the title and kind and go through ask, which shows the dialog and suspends on a
 * one-shot channel until the callback sends the answer. The chosen locations are then converted,
 * those that are not plain paths by way of file_url_path. No choice comes back as an empty list or
 * nullopt.
 */
#include "shell/picker.h"

#include <functional>
#include <memory>

#include "base/async/oneshot.h"
#include "core/log/log.h"
#include "platform/url/percent_encode.h"

namespace qv::shell {

std::optional<std::filesystem::path> file_url_path(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (url.size() < scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;  // no hierarchical path
  std::string host(rest.substr(0, slash));
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view path = rest.substr(slash);
  // The query and fragment are cut off before decoding, so an encoded %3F or %23 stays part of the
  // file name.
  path = path.substr(0, path.find_first_of("?#"));
  return std::filesystem::path(url::percent_decode(path));
}

// Keeps the order of the answers but may return fewer paths, since unusable locations are skipped.
std::vector<std::filesystem::path> dialog_answer_paths(const std::vector<webview::DialogLocation>& answers) {
  std::vector<std::filesystem::path> paths;
  for (const auto& answer : answers) {
    if (answer.kind == webview::DialogLocation::Kind::Path) {
      paths.emplace_back(answer.value);
    } else if (auto path = file_url_path(answer.value)) {
      paths.push_back(std::move(*path));
    } else {
      QV_WARN("quorvane_lib::picker", "a dialog answered with a location that is not a path; ignoring it");
    }
  }
  return paths;
}

boost::asio::awaitable<std::vector<std::filesystem::path>> DesktopFilePicker::ask(webview::FileDialogKind kind,
                                                                                  std::string title) {
  using Slot = async::OneShot<webview::FileDialogAnswer>;
  auto [sender, receiver] = Slot::channel();
  // std::function needs a callable that can be copied; sharing the sender allows that without
  // copying the sender itself.
  auto held = std::make_shared<Slot::Sender>(std::move(sender));
  webview::FileDialogRequest request{kind, std::move(title), app_.window("main") ? "main" : ""};
  // The sender never waits: an answer for a caller that left is dropped.
  std::function<void(webview::FileDialogAnswer)> on_answer = [held](webview::FileDialogAnswer answer) {
    (void)std::move(*held).send(std::move(answer));
  };
  webview::show_file_dialog(app_, std::move(request), std::move(on_answer));
  auto answer = co_await receiver.recv();
  // A channel that closed without a value and a dialog that ended without an answer both count as
  // nothing chosen.
  if (!answer || !*answer) co_return std::vector<std::filesystem::path>{};
  co_return dialog_answer_paths(**answer);
}

boost::asio::awaitable<std::optional<std::filesystem::path>> DesktopFilePicker::ask_folder(std::string title) {
  auto paths = co_await ask(webview::FileDialogKind::ChooseFolder, std::move(title));
  if (paths.empty()) co_return std::nullopt;
  co_return paths.front();
}

// Not a coroutine itself: it passes on ask's awaitable, so the dialog opens once the caller awaits
// it.
boost::asio::awaitable<std::vector<std::filesystem::path>> DesktopFilePicker::pick_upload_files() {
  return ask(webview::FileDialogKind::OpenFiles, "Choose files to upload");
}
boost::asio::awaitable<std::optional<std::filesystem::path>> DesktopFilePicker::pick_upload_folder() {
  return ask_folder("Choose a folder to upload");
}
boost::asio::awaitable<std::optional<std::filesystem::path>> DesktopFilePicker::pick_download_dir() {
  return ask_folder("Choose where to save downloads");
}
boost::asio::awaitable<std::optional<std::filesystem::path>> DesktopFilePicker::pick_sync_folder() {
  return ask_folder("Choose a folder to keep in sync");
}

}  // namespace qv::shell
