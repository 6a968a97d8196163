/*
 * Keeps the tray icon in step with three things: the user's setting, the presence of a tray host
 * and the sync status. Availability and the setting live as flags in TrayShell, the icon itself in
 * TrayIconSlot, and apply_tray_setting reconciles them. Status changes arrive through the sync
 * listener, which posts a rebuild to the main thread; host changes arrive as session bus signals.
 * Whenever the icon is removed, cannot be created or loses its host, the window is shown, so the
 * program stays reachable.
 */
#include "shell/tray.h"

#include <gio/gio.h>

#include <array>
#include <string>

#include "core/log/log.h"
#include "core/service/service.h"
#include "shell/app_state.h"
#include "shell/ipc/dispatcher.h"
#include "shell/tray_status.h"

namespace qv::shell {
namespace {

constexpr int kSide = 64;

std::array<std::uint8_t, kSide * kSide * 4> draw_mark() {
  // A filled ring: the mark reads at small tray sizes.
  std::array<std::uint8_t, kSide * kSide * 4> px{};
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Distances are measured in half pixels from the centre, which lies between pixels 31 and
      // 32, so the ring is symmetric without fractions: x = 0 gives -63 and x = 63 gives 63. The
      // limits 60 and 34 are therefore radii of 30 and 17 pixels. In row 32, x = 50 gives 37 * 37
      // + 1 = 1370, between 1156 and 3600, and is drawn; x = 32 gives 2 and falls in the hole.
      const int dx = 2 * x + 1 - kSide, dy = 2 * y + 1 - kSide;
      const int r2 = dx * dx + dy * dy;
      const bool on = r2 <= 60 * 60 && r2 >= 34 * 34;
      auto* p = &px[static_cast<std::size_t>((y * kSide + x) * 4)];
      p[0] = 0x2b;
      p[1] = 0x6c;
      p[2] = 0xd4;
      p[3] = on ? 0xff : 0x00;
    }
  }
  return px;
}

// Without a Core or its sync engine the summary stays all zero, which reads "No sync jobs".
std::string current_status(const webview::AppHandle& app) {
  auto core = managed_core(app);
  SyncSummary summary;
  if (core && core->sync) summary = sync_summary(*core->sync);
  return tray_status_text(summary);
}

// The ids are matched by on_tray_menu_event, so the two must change together. The status line's id
// has no match there.
std::vector<webview::TrayMenuItem> tray_menu(const std::string& status) {
  return {
      {"tray-status", status, false, false},
      {"tray-open", "Open Quorvane", true, false},
      {"", "", true, true},
      {"tray-quit", "Quit Quorvane", true, false},
  };
}

std::shared_ptr<TrayIconSlot> icon_slot(const webview::AppHandle& app) {
  auto slot = app.state().get<TrayIconSlot>();
  if (!slot) {
    app.state().manage(std::make_shared<TrayIconSlot>());
    slot = app.state().get<TrayIconSlot>();
  }
  return slot;
}

// The flag is held twice, in TrayShell and in the Core; changing it through here keeps the copies
// equal. The Core may not exist yet or any more.
void set_tray_available(const webview::AppHandle& app, bool available) {
  tray_shell(app)->tray_available.store(available);
  if (auto core = managed_core(app)) core->tray_available.store(available);
}

void create_icon(const webview::AppHandle& app, TrayIconSlot& slot) {
  const std::string status = current_status(app);
  // Remembered now, so a rebuild with the same text does not touch the fresh icon.
  remember_tray_status(*tray_shell(app), status);
  webview::TraySpec spec{"main", {kSide, kSide, tray_image_rgba()}, status, tray_menu(status)};
  webview::AppHandle handle = app;
  auto on_menu = [handle](std::string_view id) { on_tray_menu_event(handle, id); };
  auto icon = webview::Tray::create(spec, on_menu);
  if (!icon) {
    QV_ERROR("quorvane_lib::tray", "the tray icon could not be created", log::display("err", icon.error().message));
    // Clearing availability makes the next close a real one, and the window is shown because it
    // may be hidden with no icon to bring it back.
    set_tray_available(app, false);
    show_main_window(app);
    return;
  }
  slot.icon = std::move(*icon);
  QV_DEBUG("quorvane_lib::tray", "tray icon created");
}

void remove_icon(const webview::AppHandle& app, TrayIconSlot& slot) {
  slot.icon.reset();
  show_main_window(app);
}

}  // namespace

std::span<const std::uint8_t> tray_image_rgba() {
  // Drawn on the first call and kept for the life of the program, so the returned span stays
  // valid.
  static const auto image = draw_mark();
  return image;
}

bool probe_tray() {
  constexpr const char* target = "quorvane_lib::tray::linux";
  bool host_present = false;
  auto present = webview::tray_host_present();
  if (!present && present.error().no_session_bus) {
    // Without a bus nothing was asked: no answer to log.
    QV_INFO(target, "no session bus; this session cannot show a tray icon",
            log::display("err", present.error().message));
  } else {
    if (present) {
      host_present = *present;
    } else {
      QV_INFO(target, "could not ask the session bus about the tray host",
              log::display("err", present.error().message));
    }
    QV_INFO(target, "StatusNotifier host", log::field("present", host_present));
  }
  // The library is loaded only when a host is present; a question the bus could not answer counts
  // as no host.
  const bool library_loads = host_present && webview::load_indicator_library().has_value();
  const bool available = host_present && library_loads;
  QV_INFO(target, "tray probe", log::field("host_present", host_present), log::field("library_loads", library_loads),
          log::field("available", available));
  return available;
}

void show_main_window(const webview::AppHandle& app) {
  auto window = app.window("main");
  if (!window) {
    QV_WARN("quorvane_lib::tray", "no main window to show");
    return;
  }
  // All three are tried before any failure is logged, so one that fails does not keep the others
  // from running.
  auto unminimised = window->unminimize();
  auto shown = window->show();
  auto focused = window->focus();
  if (!unminimised)
    QV_WARN("quorvane_lib::tray", "could not unminimise the window", log::display("err", unminimised.error().message));
  if (!shown) QV_WARN("quorvane_lib::tray", "could not show the window", log::display("err", shown.error().message));
  if (!focused)
    QV_WARN("quorvane_lib::tray", "could not focus the window", log::display("err", focused.error().message));
}

void apply_tray_setting(const webview::AppHandle& app, bool on) {
  auto tray = tray_shell(app);
  tray->keep_running_in_tray.store(on);
  auto slot = icon_slot(app);
  // Taken before anything changes: an icon created below is not then considered for removal.
  // Turning the setting off without an icon leaves the window as it is.
  const bool has_icon = slot->icon != nullptr;
  const bool available = tray->tray_available.load();
  if (on) {
    if (!has_icon && available) create_icon(app, *slot);
    if (has_icon && !available) remove_icon(app, *slot);
  } else if (has_icon) {
    remove_icon(app, *slot);
  }
}

void rebuild_tray(const webview::AppHandle& app) {
  auto slot = icon_slot(app);
  if (!slot->icon) return;
  const std::string status = current_status(app);
  // Many status events give the same text; only a changed one reaches the icon.
  if (!remember_tray_status(*tray_shell(app), status)) return;
  if (auto menu = slot->icon->set_menu(tray_menu(status)); !menu) {
    QV_WARN("quorvane_lib::tray", "could not update the tray menu", log::display("err", menu.error().message));
  }
  if (auto tip = slot->icon->set_tooltip(status); !tip) {
    QV_WARN("quorvane_lib::tray", "could not update the tray tooltip", log::display("err", tip.error().message));
  }
}

void refresh_tray_status(const webview::AppHandle& app) {
  auto tray = tray_shell(app);
  if (!tray->keep_running_in_tray.load() || !tray->tray_available.load()) return;
  webview::AppHandle handle = app;
  // The icon belongs to the main thread, so the caller's thread only reads two atomics and posts.
  // rebuild_tray looks the slot up again, as the icon may have gone by then.
  app.post([handle] { rebuild_tray(handle); });
}

void on_tray_menu_event(const webview::AppHandle& app, std::string_view item_id) {
  if (item_id == "tray-open") {
    show_main_window(app);
  } else if (item_id == "tray-quit") {
    app.exit(0);
  }
}

namespace {

class TraySyncListener final : public sync::SyncListener {
 public:
  explicit TraySyncListener(webview::AppHandle app) : app_(std::move(app)) {}
  bool on_sync_event(sync::SyncEvent event) override {
    if (std::holds_alternative<sync::StatusChanged>(event)) refresh_tray_status(app_);
    return true;
  }

 private:
  webview::AppHandle app_;
};

// Owned by the bus subscription, whose destroy callback deletes it.
struct WatchData {
  webview::AppHandle app;
};

void on_tray_host_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer user_data) {
  constexpr const char* target = "quorvane_lib::tray::linux";
  const auto& app = static_cast<WatchData*>(user_data)->app;
  if (!parameters || g_variant_n_children(parameters) < 3) {
    QV_WARN(target, "NameOwnerChanged did not carry a new owner; ignoring it");
    return;
  }
  // The signal carries the name, its old owner and its new owner, so index 2 is the new one; it is
  // empty when the name lost its owner. The child is a new reference, and its text is copied
  // before that is dropped.
  GVariant* owner = g_variant_get_child_value(parameters, 2);
  const bool is_string = g_variant_is_of_type(owner, G_VARIANT_TYPE_STRING);
  const std::string new_owner = is_string ? g_variant_get_string(owner, nullptr) : "";
  g_variant_unref(owner);
  if (!is_string) {
    QV_WARN(target, "NameOwnerChanged did not carry a new owner; ignoring it");
    return;
  }
  auto tray = tray_shell(app);
  if (new_owner.empty()) {
    QV_INFO(target, "the tray host went away; showing the window");
    // Until a host returns, a close must quit rather than hide the window out of reach.
    if (tray->tray_available.exchange(false)) {
      // Set only when the tray was available until now. A tray that the probe found unusable, or
      // whose icon could not be created, is therefore not revived when a host appears.
      tray->host_lost.store(true);
      set_tray_available(app, false);
    }
    show_main_window(app);
    return;
  }
  QV_DEBUG(target, "the tray host changed owner");
  // Only what the host's leaving took away comes back; a failed creation stays failed.
  if (tray->host_lost.exchange(false)) {
    set_tray_available(app, true);
    // An icon still in the slot is kept. One is created only if the setting is on and the slot is
    // empty, for example after the setting was switched off and on while the host was away.
    apply_tray_setting(app, tray->keep_running_in_tray.load());
  }
}

}  // namespace

std::shared_ptr<sync::SyncListener> make_tray_sync_listener(webview::AppHandle app) {
  return std::make_shared<TraySyncListener>(std::move(app));
}

void watch_tray_host(const webview::AppHandle& app) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    QV_INFO("quorvane_lib::tray::linux", "no session bus; this session cannot show a tray icon",
            log::display("err", error ? error->message : "unknown"));
    if (error) g_error_free(error);
    return;
  }
  // Filtered on the watcher's name, so other names changing owner do not call the handler. GLib
  // delivers the signal in the main context of the subscribing thread, which lets the handler
  // touch the window and the icon directly.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                     "/org/freedesktop/DBus", "org.kde.StatusNotifierWatcher", G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_tray_host_owner_changed, new WatchData{app},
                                     [](gpointer data) { delete static_cast<WatchData*>(data); });
  // The bus keeps the subscription; the process keeps the bus for the rest of the run.
}

}  // namespace qv::shell
