// The tray against a StatusNotifierWatcher of our own on the test's private session bus: the
// setting, the close handler, a failed creation, and the host going and coming back.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/async/runtime.h"
#include "core/log/log.h"
#include "platform/webview/application.h"
#include "shell/run_events.h"
#include "shell/tray.h"
#include "shell/tray_status.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

// GLib keeps the first temporary folder it sees; the icon's files go there, so taking it away
// makes the icon's creation fail.
const fs::path kTmp = [] {
  fs::path dir = fs::temp_directory_path() / ("qv-tray-host-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
  ::setenv("QV_LOG", "debug", 1);
  ::setenv("NO_COLOR", "1", 1);
  return dir;
}();

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Owns the watcher's name on a connection of its own, so it can leave and return like a desktop
// panel that restarts.
class FakeWatcher {
 public:
  FakeWatcher() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) ADD_FAILURE() << (error ? error->message : "no session bus");
    bus_ = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus_) ADD_FAILURE() << (error ? error->message : "no connection");
    if (error) g_error_free(error);
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeWatcher::on_call, &FakeWatcher::on_get_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
  }
  ~FakeWatcher() {
    leave();
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
  }

  void arrive() {
    owned_ = false;
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = true; },
        nullptr, this, nullptr);
  }
  void leave() {
    if (owner_ != 0) g_bus_unown_name(owner_);
    owner_ = 0;
    owned_ = false;
  }
  bool owned() const { return owned_; }
  int registrations() const { return registrations_; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    if (std::string_view(method) == "RegisterStatusNotifierItem") ++static_cast<FakeWatcher*>(data)->registrations_;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer) {
    const std::string_view property = name;
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  int registrations_ = 0;
};

// Turns the main loop (from inside it) until `done` holds, or fails after 10 s.
template <class F>
bool spin_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Lets queued bus messages arrive, for the cases where nothing must change.
void settle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

bool main_window_visible() {
  GList* windows = gtk_window_list_toplevels();
  bool visible = false;
  for (GList* w = windows; w; w = w->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "tray test") == 0) {
      visible = gtk_widget_get_visible(GTK_WIDGET(w->data));
    }
  }
  g_list_free(windows);
  return visible;
}

bool close_is_prevented(const webview::AppHandle& app, async::Runtime& runtime) {
  webview::RunEvent event = webview::WindowEvent{"main", webview::WindowEventKind::CloseRequested, {}, 0, false};
  on_run_event(app, runtime, event);
  return std::get<webview::WindowEvent>(event).prevent_close;
}

int count(const std::string& text, std::string_view needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

webview::AppConfig window_config() {
  static constexpr std::string_view kPage = "<!DOCTYPE html><html><body>tray</body></html>";
  // Assets are views of bytes that outlive the window, as the embedded ones do.
  static const std::vector<std::uint8_t> page(kPage.begin(), kPage.end());
  webview::AppConfig config;
  config.window.title = "tray test";
  config.assets = webview::AssetTable({webview::Asset{"/index.html", page, webview::AssetEncoding::Identity}});
  return config;
}

TEST(TrayHost, FollowsTheSettingTheHostAndAFailedCreation) {
  log::init_logging();
  FakeWatcher watcher;
  async::Runtime runtime(1);
  auto created = webview::Application::create(window_config());
  ASSERT_TRUE(created) << created.error().message;
  webview::Application& app = *created;
  auto tray = std::make_shared<TrayShell>();
  app.handle().state().manage(tray);

  std::string log_text;
  auto code = app.run([&](const webview::AppHandle& h, webview::RunEvent& event) {
    if (!std::holds_alternative<webview::ReadyEvent>(event)) return;
    auto slot = [&h] {
      auto s = h.state().get<TrayIconSlot>();
      return s && s->icon != nullptr;
    };
    ::testing::internal::CaptureStderr();
    watcher.arrive();
    EXPECT_TRUE(spin_until([&] { return watcher.owned(); }));
    tray->tray_available = probe_tray();
    EXPECT_TRUE(tray->tray_available.load());
    watch_tray_host(h);

    // The setting on: the icon registers with the host, and a close hides the window.
    apply_tray_setting(h, true);
    EXPECT_TRUE(slot());
    EXPECT_TRUE(spin_until([&] { return watcher.registrations() >= 1; })) << "the item never registered";
    EXPECT_TRUE(close_is_prevented(h, runtime));
    EXPECT_FALSE(main_window_visible());

    // The host leaves: the window comes back, the icon stays, and a close quits meanwhile.
    watcher.leave();
    EXPECT_TRUE(spin_until([] { return main_window_visible(); }));
    EXPECT_TRUE(slot());
    EXPECT_FALSE(close_is_prevented(h, runtime));

    // It returns: the tray is usable again, with the same icon.
    watcher.arrive();
    EXPECT_TRUE(spin_until([&] { return tray->tray_available.load(); }));
    EXPECT_TRUE(slot());
    EXPECT_TRUE(close_is_prevented(h, runtime));

    // The setting off: the icon goes and the window is shown; a close quits.
    apply_tray_setting(h, false);
    EXPECT_FALSE(slot());
    EXPECT_TRUE(main_window_visible());
    EXPECT_FALSE(close_is_prevented(h, runtime));

    // A failed creation: shown window, no tray for the rest of the run, host changes or not.
    const fs::path away = kTmp.string() + "-away";
    fs::rename(kTmp, away);
    apply_tray_setting(h, true);
    fs::rename(away, kTmp);
    EXPECT_FALSE(slot());
    EXPECT_FALSE(tray->tray_available.load());
    EXPECT_TRUE(main_window_visible());
    watcher.leave();
    settle();
    watcher.arrive();
    EXPECT_TRUE(spin_until([&] { return watcher.owned(); }));
    settle();
    EXPECT_FALSE(tray->tray_available.load());
    apply_tray_setting(h, true);
    EXPECT_FALSE(slot());
    EXPECT_FALSE(close_is_prevented(h, runtime));

    log_text = ::testing::internal::GetCapturedStderr();
    h.exit(0);
  });
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(count(log_text, "StatusNotifier host present=true"), 1) << log_text;
  EXPECT_EQ(count(log_text, "tray probe host_present=true library_loads=true available=true"), 1) << log_text;
  EXPECT_EQ(count(log_text, "tray icon created"), 1) << log_text;
  EXPECT_EQ(count(log_text, "the tray host went away; showing the window"), 2) << log_text;
  EXPECT_EQ(count(log_text, "the tray icon could not be created"), 1) << log_text;
  fs::remove_all(kTmp);
}

// CTest runs each test in a process of its own, so this one's bus address is the first it sees.
TEST(TrayProbe, WithoutASessionBusSaysSoAndAsksNothing) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (kTmp / "no-bus").string()).c_str(), 1);
  log::init_logging();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(probe_tray());
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(text, "no session bus; this session cannot show a tray icon"), 1) << text;
  EXPECT_EQ(count(text, "tray probe host_present=false library_loads=false available=false"), 1) << text;
  EXPECT_EQ(count(text, "could not ask the session bus"), 0) << text;
  EXPECT_EQ(count(text, "StatusNotifier host"), 0) << text;
  fs::remove_all(kTmp);
}

}  // namespace
}  // namespace qv::shell
