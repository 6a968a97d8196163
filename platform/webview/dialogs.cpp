/*
 * Shows GTK file and message dialogs without waiting for them. The public functions post a task to
 * the application; the task builds the dialog, connects its response handler and returns. The
 * callback meanwhile lives in a heap record passed as the handler's data. On the response the
 * handler moves the callback out, releases record and dialog, and calls it last.
 */
#include "platform/webview/dialogs.h"

#include "platform/webview/app_core.h"
#include "platform/webview/gobject_ptr.h"

namespace qv::webview {
namespace {

// Freed by the response handler, which also drops the chooser reference: GTK does not own a native
// chooser, so it must be kept here while it is shown.
struct FileDialogRun {
  GtkFileChooserNative* chooser = nullptr;
  std::function<void(FileDialogAnswer)> answer;
};

// Returns a present answer even when the list is empty, so accepting stays distinct from
// cancelling. A file with neither a path nor a URI is left out.
FileDialogAnswer chooser_answer(GtkFileChooser* chooser) {
  std::vector<DialogLocation> locations;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item; item = item->next) {
    auto* file = static_cast<GFile*>(item->data);
    if (GCharPtr path(g_file_get_path(file)); path) {
      locations.push_back({DialogLocation::Kind::Path, path.get()});
    } else if (GCharPtr uri(g_file_get_uri(file)); uri) {
      locations.push_back({DialogLocation::Kind::Url, uri.get()});
    }
  }
  // The list and its file references belong to the caller; the strings have been copied by now.
  g_slist_free_full(files, g_object_unref);
  return locations;
}

// OpenFiles allows several files. The two folder kinds behave alike and differ only in the button:
// "_Select" for ChooseFolder, "_Open" for OpenFolder.
void open_file_dialog(const std::shared_ptr<AppCore>& core, FileDialogRequest request,
                      std::function<void(FileDialogAnswer)> answer) {
  const bool files = request.kind == FileDialogKind::OpenFiles;
  GtkWindow* parent = request.parent_label.empty() ? nullptr : core->gtk_window(request.parent_label);
  auto* run = new FileDialogRun{};
  run->answer = std::move(answer);
  run->chooser = gtk_file_chooser_native_new(
      request.title.c_str(), parent, files ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      request.kind == FileDialogKind::ChooseFolder ? "_Select" : "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(run->chooser), files);
  // Without a parent there is no window to block, so the dialog is not modal.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(run->chooser), parent != nullptr);
  // The leading + turns the lambda into a plain function pointer, which G_CALLBACK can cast. It
  // therefore cannot capture, and its state comes through data.
  g_signal_connect(run->chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* self = static_cast<FileDialogRun*>(data);
                     FileDialogAnswer result;
                     // Any other response, closing the dialog included, leaves the result absent,
                     // which means cancelled.
                     if (response == GTK_RESPONSE_ACCEPT) result = chooser_answer(GTK_FILE_CHOOSER(dialog));
                     // Moved out before the record that holds it is deleted. Called last, it may
                     // open another dialog without touching this one.
                     auto answer = std::move(self->answer);
                     g_object_unref(self->chooser);
                     delete self;
                     if (answer) answer(std::move(result));
                   }),
                   run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(run->chooser));
}

struct MessageRun {
  std::function<void(bool)> answer;
};

// No default label, so the compiler can warn when a level is added without a case here.
GtkMessageType message_type(MessageLevel level) {
  switch (level) {
    case MessageLevel::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageLevel::Error:
      return GTK_MESSAGE_ERROR;
    case MessageLevel::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

GtkButtonsType buttons_type(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::OkCancel:
      return GTK_BUTTONS_OK_CANCEL;
    case MessageButtons::YesNo:
      return GTK_BUTTONS_YES_NO;
    case MessageButtons::Ok:
      break;
  }
  return GTK_BUTTONS_OK;
}

void open_message_dialog(const std::shared_ptr<AppCore>& core, MessageDialogRequest request,
                         std::function<void(bool)> answer) {
  GtkWindow* parent = request.parent_label.empty() ? nullptr : core->gtk_window(request.parent_label);
  // The text goes in through "%s", so a percent sign in it is shown and not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags{}, message_type(request.level),
                             buttons_type(request.buttons), "%s", request.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  auto* run = new MessageRun{std::move(answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* self = static_cast<MessageRun*>(data);
                     auto answer = std::move(self->answer);
                     delete self;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     // Cancel, No and closing the window all give false.
                     if (answer) answer(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                   }),
                   run);
  gtk_widget_show(dialog);
}

}  // namespace

void show_file_dialog(const AppHandle& app, FileDialogRequest request, std::function<void(FileDialogAnswer)> answer) {
  // The task holds the core by shared pointer until it runs. It is mutable because it moves the
  // request and the callback onward, so it can run only once.
  app.post([core = app.core(), request = std::move(request), answer = std::move(answer)]() mutable {
    open_file_dialog(core, std::move(request), std::move(answer));
  });
}

void show_message_dialog(const AppHandle& app, MessageDialogRequest request, std::function<void(bool)> answer) {
  app.post([core = app.core(), request = std::move(request), answer = std::move(answer)]() mutable {
    open_message_dialog(core, std::move(request), std::move(answer));
  });
}

}  // namespace qv::webview
