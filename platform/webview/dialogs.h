#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview/application.h"

namespace qv::webview {

// One location a file dialog answered with: a local path, or a URL when it named none.
struct DialogLocation {
  enum class Kind { Path, Url };
  Kind kind = Kind::Path;
  std::string value;
};

enum class FileDialogKind { OpenFiles, OpenFolder, ChooseFolder };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::OpenFiles;
  std::string title;
  std::string parent_label;  // the window to sit on when it exists; empty for none
};

// Absent when the user cancelled.
using FileDialogAnswer = std::optional<std::vector<DialogLocation>>;

enum class MessageLevel { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialogRequest {
  std::string title;
  std::string text;
  MessageLevel level = MessageLevel::Info;
  MessageButtons buttons = MessageButtons::Ok;
  std::string parent_label;
};

// Shows the dialog on the main thread (asked from any thread) and calls `answer` there once.
// A dialog that cannot be shown releases `answer` without calling it.
void show_file_dialog(const AppHandle& app, FileDialogRequest request, std::function<void(FileDialogAnswer)> answer);

// `answer` gets true for OK or Yes.
void show_message_dialog(const AppHandle& app, MessageDialogRequest request, std::function<void(bool)> answer);

}  // namespace qv::webview
