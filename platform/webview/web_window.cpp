/*
 * Hosts the front end in a GTK window with a WebKit view and joins the two to the application
 * core. WebWindow::create builds the web context, the injected scripts, the view and the window in
 * that order; load_start_page then starts the page. Page messages go to route_message, and answers
 * return either as the direct message reply or as a script posted to the main-thread queue. A
 * shared page-life object is replaced when a new page is committed, which stops replies meant for
 * the old one. Close requests and file drags are reported to the core as window events.
 */
#include "platform/webview/web_window.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "base/json/strict_reader.h"
#include "platform/webview/app_core.h"
#include "platform/webview/bridge_script.h"
#include "platform/webview/drop_paths.h"
#include "platform/webview/origin.h"

namespace qv::webview {

// Main-thread link to the view; cleared when the window is destroyed.
struct ViewLink {
  WebKitWebView* view = nullptr;
};

// Shared by the four drag handlers. hovering is true between the entered event and the left or
// dropped event, dropping while the data of a drop is awaited, and pending_leave holds the idle
// source of an undecided leave, or 0.
struct DropState {
  bool hovering = false;
  bool dropping = false;
  guint pending_leave = 0;
};

namespace {

constexpr const char* kUriListTarget = "text/uri-list";

// Runs one script in the view, unless the window (or the page it was meant for) is gone by then.
void run_in_view(MainThreadQueue& queue, const std::shared_ptr<ViewLink>& link, std::string script,
                 std::shared_ptr<const PageLife> page = nullptr) {
  queue.post([link, page = std::move(page), script = std::move(script)] {
    // Checked when the closure runs, not when it is posted, because the page can change in
    // between. Without a page only the view is checked, which is how channel envelopes are sent.
    if (link->view == nullptr || (page && !page->alive())) return;
    webkit_web_view_evaluate_javascript(link->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// The reply of one page call. WebKit builds the message's value in a shared JS context that it
// drops after some seconds idle, so nothing here keeps that context or the message reply past
// the message handler: an answer given while the handler runs goes back as the message's reply;
// a later one (an open file dialog, a listing) is acknowledged with a call number at once and
// handed to the page by script, as channel envelopes are.
class PageReplySink final : public ReplySink {
 public:
  PageReplySink(std::shared_ptr<MainThreadQueue> queue, std::shared_ptr<ViewLink> link,
                std::shared_ptr<const PageLife> page, std::uint64_t call)
      : queue_(std::move(queue)), link_(std::move(link)), page_(std::move(page)), call_(call) {}

  void deliver(std::string text) override {
    {
      std::lock_guard lock(mutex_);
      // The lock settles a race between a worker's answer and the handler's return: the answer is
      // either stored in time for acknowledge or sent by script, never both and never lost.
      if (in_handler_) {
        inline_answer_ = std::move(text);
        return;
      }
    }
    // The queue runs on the main thread and never inline, so this script cannot run before the
    // message handler has returned its call number.
    run_in_view(*queue_, link_, reply_delivery_script(call_, text), page_);
  }

  // Called once as the message handler returns: the answer already given, or the call number.
  void acknowledge(WebKitScriptMessageReply* reply, JSCContext* context) {
    std::optional<std::string> answer;
    {
      std::lock_guard lock(mutex_);
      in_handler_ = false;
      answer = std::exchange(inline_answer_, std::nullopt);
    }
    // The type tells the page what it got: a string is the answer itself, a number means the
    // answer will follow under that number.
    GObjectPtr<JSCValue> value(answer ? jsc_value_new_string(context, answer->c_str())
                                      : jsc_value_new_number(context, static_cast<double>(call_)));
    webkit_script_message_reply_return_value(reply, value.get());
  }

 private:
  std::shared_ptr<MainThreadQueue> queue_;
  std::shared_ptr<ViewLink> link_;
  std::shared_ptr<const PageLife> page_;
  std::uint64_t call_;
  std::mutex mutex_;
  // Starts true because the sink is created inside the message handler, before the message is
  // routed.
  bool in_handler_ = true;
  std::optional<std::string> inline_answer_;
};

// Unlike a reply, an envelope is not tied to a page life here; the page id travels in the script
// instead.
class ViewChannelSink final : public ChannelSink {
 public:
  ViewChannelSink(std::shared_ptr<MainThreadQueue> queue, std::shared_ptr<ViewLink> link)
      : queue_(std::move(queue)), link_(std::move(link)) {}

  void deliver(std::uint64_t channel_id, const std::string& page_id, std::string envelope) override {
    run_in_view(*queue_, link_, channel_delivery_script(channel_id, page_id, envelope));
  }

 private:
  std::shared_ptr<MainThreadQueue> queue_;
  std::shared_ptr<ViewLink> link_;
};

bool is_external_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside the page
  const GdkAtom target = gdk_atom_intern_static_string(kUriListTarget);
  // Atoms are interned, so comparing them is enough to find the type by name.
  for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == target) return true;
  }
  (void)widget;
  return false;
}

void emit_window_event(AppCore& core, const std::string& label, WindowEventKind kind, DroppedItems dropped = {}) {
  RunEvent event = WindowEvent{label, kind, std::move(dropped.paths), dropped.not_local, false};
  core.emit(event);
}

std::string message_text(JSCValue* value) {
  // A message that is not a string becomes empty text, which is no valid JSON, so route_message
  // refuses it like other malformed calls.
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  return text ? std::string(text.get()) : std::string();
}

// The icon's sizes as pixbufs (a list the caller frees), or null when there are none.
std::expected<GList*, WebviewError> decode_icons(const std::vector<std::string>& pngs) {
  GList* list = nullptr;
  for (const std::string& png : pngs) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GError* raw = nullptr;
    const bool read =
        loader &&
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &raw) &&
        gdk_pixbuf_loader_close(loader.get(), &raw);
    GErrorPtr error(raw);
    GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    // One bad image fails the whole set; the pixbufs collected so far are released before
    // returning.
    if (pixbuf == nullptr) {
      g_list_free_full(list, g_object_unref);
      return std::unexpected(
          WebviewError{std::string("the window icon does not decode: ") + (error ? error->message : "no image")});
    }
    // The loader owns its pixbuf and is freed at the end of this turn, so the list needs its own
    // reference.
    list = g_list_append(list, g_object_ref(pixbuf));
  }
  return list;
}

}  // namespace

WebWindow::WebWindow(AppCore& core)
    : core_(core),
      page_(std::make_shared<PageLife>()),
      link_(std::make_shared<ViewLink>()),
      drops_(std::make_unique<DropState>()) {
  // One channel sink serves the whole window, while a reply sink is made for each call.
  channel_sink_ = std::make_shared<ViewChannelSink>(core.queue, link_);
}

// The idle source and the signal handlers carry a plain pointer to this object, so they are
// removed here. Disconnecting before gtk_widget_destroy also keeps on_destroy from running, so the
// core is not told of a window that its owner is deleting. If the user closed the window earlier,
// window_ is already null.
WebWindow::~WebWindow() {
  if (drops_->pending_leave != 0) g_source_remove(drops_->pending_leave);
  page_->end();
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
}

const std::string& WebWindow::label() const { return core_.config.window.label; }

// Leaves the toplevel unshown and no page loaded; both are separate steps for the caller.
std::expected<std::unique_ptr<WebWindow>, WebviewError> WebWindow::create(AppCore& core) {
  std::unique_ptr<WebWindow> self(new WebWindow(core));
  const auto& config = core.config.window;
  const std::string origin = asset_origin();
  const std::string scheme(kAssetScheme);

  self->context_.reset(webkit_web_context_new());
  if (!self->context_) return std::unexpected(WebviewError{"the web context could not be created"});
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(self->context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The handler gets the bare object pointer, which stays the same when the unique_ptr is
  // returned.
  webkit_web_context_register_uri_scheme(self->context_.get(), scheme.c_str(), &WebWindow::on_scheme_request,
                                         self.get(), nullptr);

  self->content_.reset(webkit_user_content_manager_new());
  const std::string only_here = origin + "/*";
  const gchar* allow[] = {only_here.c_str(), nullptr};
  // Connected before the handler is registered, so a message cannot arrive while nobody listens.
  g_signal_connect(self->content_.get(),
                   ("script-message-with-reply-received::" + std::string(kIpcHandlerName)).c_str(),
                   G_CALLBACK(&WebWindow::on_ipc_message), self.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(self->content_.get(),
                                                                         std::string(kIpcHandlerName).c_str(), nullptr);
  // The script carries the same key that route_message later checks. It is injected at document
  // start so the bridge exists before the page's own scripts run.
  const std::string bridge = build_bridge_script(BridgeScriptOptions{core.policy.key.text(), origin});
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(self->content_.get(), script);
  // The content manager holds its own reference to the script.
  webkit_user_script_unref(script);
  if (core.config.forward_console) {
    g_signal_connect(self->content_.get(),
                     ("script-message-with-reply-received::" + std::string(kConsoleHandlerName)).c_str(),
                     G_CALLBACK(&WebWindow::on_console_message), self.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        self->content_.get(), std::string(kConsoleHandlerName).c_str(), nullptr);
    const std::string forward = build_console_forward_script(origin);
    WebKitUserScript* console = webkit_user_script_new(forward.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(self->content_.get(), console);
    webkit_user_script_unref(console);
  }

  // The context and the content manager can be given to a view only at construction, which is why
  // both are set up first.
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->context_.get(),
                                             "user-content-manager", self->content_.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(self->view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), self.get());
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), self.get());
  g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(&WebWindow::on_web_process_terminated),
                   self.get());
  // Until this is set, scripts posted for the window are dropped.
  self->link_->view = self->view_;

  self->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(self->window_, config.title.c_str());
  if (auto icons = decode_icons(config.icon_pngs); !icons) {
    return std::unexpected(icons.error());
  } else if (*icons != nullptr) {
    // The default, so the program's dialogs show it too.
    gtk_window_set_default_icon_list(*icons);
    gtk_window_set_icon_list(self->window_, *icons);
    // GTK keeps its own references from both calls, so the list and ours are released.
    g_list_free_full(*icons, g_object_unref);
  }
  gtk_window_set_default_size(self->window_, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  // Only the minimum size is flagged as set, so the zeroed remaining fields of the geometry are
  // ignored.
  gtk_window_set_geometry_hints(self->window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  // The window takes ownership of the view, so the view dies with it; on_destroy clears both
  // pointers for that reason.
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
  g_signal_connect(self->window_, "delete-event", G_CALLBACK(&WebWindow::on_delete_event), self.get());
  g_signal_connect(self->window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), self.get());
  if (config.accept_drops) self->install_drop_target();
  gtk_widget_show(GTK_WIDGET(self->view_));
  return self;
}

void WebWindow::load_start_page() {
  if (view_ == nullptr) return;
  const std::string url = asset_origin() + core_.config.window.start_path;
  webkit_web_view_load_uri(view_, url.c_str());
}

// Sinks of earlier calls keep the old object, so ending it stops their replies, while later
// messages pick up the new one.
void WebWindow::renew_page() {
  page_->end();
  page_ = std::make_shared<PageLife>();
}

void WebWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto parts = parse_url(uri ? uri : "");
  // The parts are tested first, so a null address never reaches origin_of: it was parsed as empty
  // text, which gives no parts.
  const bool ours = parts && origin_of(uri) == asset_origin();
  const AssetResponse answer =
      ours ? serve_asset(self->core_.config.assets, parts->path, self->core_.config.content_security_policy)
           : AssetResponse{404, "text/plain", "Not Found", self->core_.config.content_security_policy};

  // Copies the body, because WebKit may read the stream after this function and its local answer
  // are gone.
  GBytesPtr bytes(g_bytes_new(answer.body.data(), answer.body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!answer.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// TRUE tells WebKit that the decision was made here; other kinds, such as responses, return FALSE
// and get its default handling. Requests for a new window are refused whatever their address.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view url = uri ? uri : "";
  // The application's own pages pass without asking. Other addresses need the core's navigation
  // callback to agree, and without a callback they are refused.
  const bool allowed = is_asset_origin_url(url) || (self->core_.navigation && self->core_.navigation(url));
  if (allowed)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The committed page replaces the old one: channels of the old page stop working.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebWindow*>(data)->renew_page();
}

// A crashed page commits no successor, so its life is ended here; answers still under way for it
// are then dropped. Nothing is reloaded.
void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<WebWindow*>(data)->renew_page();
}

gboolean WebWindow::on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const std::string text = message_text(value);
  // The origin comes from the view's own address, not from anything the message claims. An address
  // without an origin gives an empty string.
  const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  IncomingMessage message;
  message.text = text;
  message.window_label = self->label();
  message.from_main_webview = self->view_ != nullptr;
  message.origin = origin_of(uri ? uri : "").value_or("");
  // The sink is bound to the page current at this moment, so an answer that comes after a
  // navigation does not reach the next page.
  auto sink = std::make_shared<PageReplySink>(self->core_.queue, self->link_, self->page_, ++self->calls_);
  message.reply = sink;
  message.page = self->page_;
  message.channels = self->channel_sink_;
  route_message(self->core_.policy, std::move(message));
  // Must follow route_message: a refusal or an answer given during the call is then already stored
  // and returned directly. If the handler kept its responder for later, the page gets the call
  // number instead.
  sink->acknowledge(reply, jsc_value_get_context(value));
  return TRUE;
}

gboolean WebWindow::on_console_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // Text that does not parse becomes a null value, which is logged as level "log" with an empty
  // message.
  const auto parsed =
      json::parse_strict(message_text(value), {.max_bytes = kMaxMessageBytes}).value_or(nlohmann::json());
  const std::string level = parsed.is_object() ? parsed.value("level", "log") : "log";
  const std::string text = parsed.is_object() ? parsed.value("text", "") : "";
  std::fprintf(stderr, "[page %s] %s\n", level.c_str(), text.c_str());
  if (self->core_.console) self->core_.console(level, text);
  // The page's call awaits a reply, so it gets null even though there is nothing to report.
  GObjectPtr<JSCValue> null_value(jsc_value_new_null(jsc_value_get_context(value)));
  webkit_script_message_reply_return_value(reply, null_value.get());
  return TRUE;
}

gboolean WebWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  RunEvent event = WindowEvent{self->label(), WindowEventKind::CloseRequested, {}, 0, false};
  self->core_.emit(event);
  // Listeners may set prevent_close on the event, which is why it is read back after the emit.
  // TRUE stops GTK from destroying the window; FALSE lets it go ahead.
  return std::get<WindowEvent>(event).prevent_close ? TRUE : FALSE;
}

// Runs when GTK destroys the window while this object still exists. The pointers are cleared and
// the page is ended first, so queued scripts do nothing and the core is notified when the window
// already counts as gone.
void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->link_->view = nullptr;
  self->page_->end();
  self->core_.on_window_destroyed();
}

// A drag over the view that ends in a drop passes through motion, leave, drop and data received,
// and is reported as DragEntered and FilesDropped. One that moves away ends with DragLeft. Drags
// within the page, or without a file list, are left to WebKit by the early returns.
void WebWindow::install_drop_target() {
  GtkWidget* widget = GTK_WIDGET(view_);
  g_signal_connect(
      widget, "drag-motion",
      G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint, gint, guint time, gpointer data) -> gboolean {
        auto* self = static_cast<WebWindow*>(data);
        if (!is_external_file_drag(w, context)) return FALSE;
        // Coming back before the idle callback has run cancels the leave, so no DragLeft is sent
        // and no second DragEntered follows.
        if (self->drops_->pending_leave != 0) {
          g_source_remove(self->drops_->pending_leave);
          self->drops_->pending_leave = 0;
        }
        if (!self->drops_->hovering) {
          self->drops_->hovering = true;
          emit_window_event(self->core_, self->label(), WindowEventKind::DragEntered);
        }
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
      }),
      this);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(+[](GtkWidget* w, GdkDragContext*, guint, gpointer data) {
                     auto* self = static_cast<WebWindow*>(data);
                     if (!self->drops_->hovering) return;
                     // This signal has no return value to stop it with, so the emission is stopped
                     // by name to keep WebKit's own handler from acting on it.
                     g_signal_stop_emission_by_name(w, "drag-leave");
                     // GTK sends a leave right before a drop; only a leave not followed by one counts.
                     if (self->drops_->pending_leave != 0) return;
                     self->drops_->pending_leave = g_idle_add(
                         +[](gpointer d) -> gboolean {
                           auto* me = static_cast<WebWindow*>(d);
                           // Cleared first because returning G_SOURCE_REMOVE ends the source, and
                           // a stale id must not be passed to g_source_remove later.
                           me->drops_->pending_leave = 0;
                           // Either the drop is still waiting for its data, or the data has
                           // arrived and hovering is already false; in both cases the drag did not
                           // simply leave.
                           if (me->drops_->dropping || !me->drops_->hovering) return G_SOURCE_REMOVE;
                           me->drops_->hovering = false;
                           emit_window_event(me->core_, me->label(), WindowEventKind::DragLeft);
                           return G_SOURCE_REMOVE;
                         },
                         self);
                   }),
                   this);
  g_signal_connect(
      widget, "drag-drop",
      G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint, gint, guint time, gpointer data) -> gboolean {
        auto* self = static_cast<WebWindow*>(data);
        if (!is_external_file_drag(w, context)) return FALSE;
        // Set before the data is requested, because the receiving handler ignores data while this
        // is false.
        self->drops_->dropping = true;
        gtk_drag_get_data(w, context, gdk_atom_intern_static_string(kUriListTarget), time);
        return TRUE;
      }),
      this);
  g_signal_connect(widget, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                                  guint time, gpointer data) {
                     auto* self = static_cast<WebWindow*>(data);
                     // Data that was not requested by the drop handler above belongs to WebKit and
                     // goes through to it.
                     if (!self->drops_->dropping) return;
                     g_signal_stop_emission_by_name(w, "drag-data-received");
                     self->drops_->dropping = false;
                     self->drops_->hovering = false;
                     const guchar* raw = gtk_selection_data_get_data(selection);
                     const gint length = gtk_selection_data_get_length(selection);
                     DroppedItems dropped;
                     // Missing or empty data still ends the drag and sends FilesDropped, with no
                     // paths.
                     if (raw != nullptr && length > 0) {
                       dropped = paths_from_uri_list(
                           std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));
                     }
                     // The drag is finished before listeners run, so the source application does
                     // not wait for them. The FALSE says that the source must not delete its
                     // files, as this is a copy.
                     gtk_drag_finish(context, TRUE, FALSE, time);
                     emit_window_event(self->core_, self->label(), WindowEventKind::FilesDropped, std::move(dropped));
                   }),
                   this);
}

}  // namespace qv::webview
