/*
 * Shows a status icon with a menu through an appindicator library that is looked up at run time,
 * so the program starts without one. Tray::create first asks the session bus for a host, then
 * loads the library, writes the image to a temporary folder and builds the menu before the icon is
 * made active. Menu clicks travel from the GTK item through a shared target to the caller's
 * handler. The implementation object owns the indicator, the menu and the icon file, and its
 * destructor also cleans up after a creation that stopped halfway.
 */
#include "platform/webview/tray.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <array>

#include "platform/webview/gobject_ptr.h"

namespace qv::webview {
namespace {

// Tried in this order, and the first that works is used.
constexpr std::array kIndicatorLibraries{"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                         "libayatana-appindicator3.so", "libappindicator3.so"};

// The part of the appindicator interface we call, resolved from the loaded library.
struct IndicatorApi {
  void* (*create)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(void* indicator, int status) = nullptr;
  void (*set_menu)(void* indicator, GtkMenu* menu) = nullptr;
  void (*set_title)(void* indicator, const char* title) = nullptr;
  void (*set_icon_theme_path)(void* indicator, const char* path) = nullptr;
  void (*set_icon_full)(void* indicator, const char* icon_name, const char* description) = nullptr;
};
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// F is deduced from the slot, so the untyped symbol is cast to exactly the signature declared in
// IndicatorApi.
template <class F>
bool resolve(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

// A library that loads but lacks one of the six functions is passed over and the next name is
// tried, with a fresh IndicatorApi so that no pointers from two libraries are mixed.
std::expected<IndicatorApi, std::string> load_api() {
  for (const char* name : kIndicatorLibraries) {
    // Never unloaded: the library registers GObject types that cannot be unregistered.
    void* library = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) continue;
    IndicatorApi api;
    if (resolve(library, "app_indicator_new", api.create) &&
        resolve(library, "app_indicator_set_status", api.set_status) &&
        resolve(library, "app_indicator_set_menu", api.set_menu) &&
        resolve(library, "app_indicator_set_title", api.set_title) &&
        resolve(library, "app_indicator_set_icon_theme_path", api.set_icon_theme_path) &&
        resolve(library, "app_indicator_set_icon_full", api.set_icon_full)) {
      return api;
    }
  }
  return std::unexpected("no appindicator library could be loaded");
}

}  // namespace

// Failing to reach the bus and failing to get an answer are separate errors; false means the bus
// answered that nobody owns the watcher name.
std::expected<bool, HostQueryError> tray_host_present() {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus) return std::unexpected(HostQueryError{true, error ? error->message : "no session bus"});
  // GLib requires the error pointer to be null on entry, and the first call's error already
  // belongs to the smart pointer.
  raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &raw));
  error.reset(raw);
  if (!reply) return std::unexpected(HostQueryError{false, error ? error->message : "NameHasOwner failed"});
  gboolean present = FALSE;
  g_variant_get(reply.get(), "(b)", &present);
  return present != FALSE;
}

// Checks loading only, not the functions, so a library named here can still be passed over by
// load_api.
std::expected<std::string, std::string> load_indicator_library() {
  for (const char* name : kIndicatorLibraries) {
    if (dlopen(name, RTLD_LAZY | RTLD_LOCAL) != nullptr) return std::string(name);
  }
  return std::unexpected("no appindicator library could be loaded");
}

struct Tray::Impl {
  // The handler that menu items reach; emptied when the tray goes, since the indicator library
  // may keep an old menu (and deliver its "activate") after we let go of it.
  struct MenuTarget {
    MenuHandler on_menu;
  };
  // Owned by the item's signal connection, so it lives exactly as long as the item can fire.
  struct ItemSlot {
    // Shared with the tray, so a click that arrives after the tray is gone finds an empty handler
    // rather than freed memory.
    std::shared_ptr<MenuTarget> target;
    std::string id;
  };
  IndicatorApi api;
  std::string id;
  GObjectPtr<GObject> indicator;
  GtkWidget* menu = nullptr;  // floating reference sunk by us
  std::string icon_dir;
  std::string icon_file;
  std::shared_ptr<MenuTarget> target = std::make_shared<MenuTarget>();

  // The handler is emptied first so that nothing triggered by the teardown reaches the caller. The
  // icon file has to go before its folder, because g_rmdir removes only an empty one. Paths and
  // pointers still unset after an early failure are skipped.
  ~Impl() {
    target->on_menu = nullptr;
    if (indicator) api.set_status(indicator.get(), 0);
    indicator.reset();
    if (menu) g_object_unref(menu);
    if (!icon_file.empty()) g_remove(icon_file.c_str());
    if (!icon_dir.empty()) g_rmdir(icon_dir.c_str());
  }

  // Returns a menu holding one reference that the caller must release; set_menu stores it and
  // drops it when the menu is replaced.
  std::expected<GtkWidget*, TrayError> build_menu(const std::vector<TrayMenuItem>& items) {
    GtkWidget* built = gtk_menu_new();
    g_object_ref_sink(built);
    for (const auto& item : items) {
      GtkWidget* entry =
          item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      // Separators get no signal connection, so their id is never reported.
      if (!item.separator) {
        g_signal_connect_data(
            entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
              const auto* slot = static_cast<ItemSlot*>(data);
              // Copies: the handler may replace the menu, and with it this slot.
              const MenuHandler handler = slot->target->on_menu;
              const std::string id = slot->id;
              if (handler) handler(id);
            }),
            new ItemSlot{target, item.id}, +[](gpointer data, GClosure*) { delete static_cast<ItemSlot*>(data); },
            GConnectFlags(0));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(built), entry);
    }
    gtk_widget_show_all(built);
    return built;
  }
};

Tray::Tray() : impl_(std::make_unique<Impl>()) {}
Tray::~Tray() = default;

const std::string& Tray::id() const { return impl_->id; }

std::expected<std::unique_ptr<Tray>, TrayError> Tray::create(const TraySpec& spec, MenuHandler on_menu) {
  auto host = tray_host_present();
  if (!host) return std::unexpected(TrayError{TrayErrorKind::Unavailable, "no tray host: " + host.error().message});
  if (!*host) return std::unexpected(TrayError{TrayErrorKind::Unavailable, "no StatusNotifier host is running"});
  auto api = load_api();
  if (!api) return std::unexpected(TrayError{TrayErrorKind::Unavailable, api.error()});
  // The pixel buffer is read by width and height below, so its length must match exactly: 32 by 32
  // pixels need 4096 bytes. Widening to size_t first keeps the product from overflowing int.
  if (spec.image.width <= 0 || spec.image.height <= 0 ||
      spec.image.rgba.size() != static_cast<std::size_t>(spec.image.width) * spec.image.height * 4) {
    return std::unexpected(TrayError{TrayErrorKind::Failed, "the tray image has the wrong size"});
  }

  // From here on each early return destroys this object, which removes whatever folder, file and
  // indicator exist by then.
  std::unique_ptr<Tray> tray(new Tray());
  Impl& impl = *tray->impl_;
  impl.api = *api;
  impl.id = spec.id;
  impl.target->on_menu = std::move(on_menu);

  // The indicator takes icons by name from a theme folder, so the pixels go to a private file.
  GError* raw = nullptr;
  GCharPtr dir(g_dir_make_tmp("qv-tray-XXXXXX", &raw));
  GErrorPtr error(raw);
  if (!dir) return std::unexpected(TrayError{TrayErrorKind::Failed, error ? error->message : "no temporary folder"});
  // Recorded before the file is written, so a failed save still gets its folder removed.
  impl.icon_dir = dir.get();
  const std::string icon_name = "qv-tray-" + spec.id;
  impl.icon_file = impl.icon_dir + "/" + icon_name + ".png";
  // The pixbuf borrows the caller's pixels without copying them; that is enough because it is used
  // only for the save below. Rows are packed, width * 4 bytes each.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(spec.image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        spec.image.width, spec.image.height, spec.image.width * 4,
                                                        nullptr, nullptr));
  raw = nullptr;
  if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), impl.icon_file.c_str(), "png", &raw, nullptr)) {
    error.reset(raw);
    return std::unexpected(TrayError{TrayErrorKind::Failed, error ? error->message : "the tray image was not written"});
  }

  impl.indicator.reset(
      static_cast<GObject*>(impl.api.create(spec.id.c_str(), icon_name.c_str(), kCategoryApplicationStatus)));
  if (!impl.indicator) return std::unexpected(TrayError{TrayErrorKind::Failed, "the indicator was not created"});
  // The icon is named without folder or ".png", so the theme path must point at the temporary
  // folder for the name to be found there.
  impl.api.set_icon_theme_path(impl.indicator.get(), impl.icon_dir.c_str());
  impl.api.set_icon_full(impl.indicator.get(), icon_name.c_str(), spec.tooltip.c_str());
  impl.api.set_title(impl.indicator.get(), spec.tooltip.c_str());
  if (auto menu = tray->set_menu(spec.menu); !menu) return std::unexpected(menu.error());
  impl.api.set_status(impl.indicator.get(), kStatusActive);
  return tray;
}

std::expected<void, TrayError> Tray::set_menu(const std::vector<TrayMenuItem>& items) {
  auto menu = impl_->build_menu(items);
  if (!menu) return std::unexpected(menu.error());
  // The indicator gets the new menu before our reference to the old one is released, so it is
  // never left with a menu we have just freed.
  impl_->api.set_menu(impl_->indicator.get(), GTK_MENU(*menu));
  if (impl_->menu) g_object_unref(impl_->menu);
  impl_->menu = *menu;
  return {};
}

std::expected<void, TrayError> Tray::set_tooltip(std::string_view text) {
  // The view need not end in a null character, which the C function requires.
  const std::string title(text);
  impl_->api.set_title(impl_->indicator.get(), title.c_str());
  return {};
}

}  // namespace qv::webview
