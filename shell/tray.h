// The tray icon, its menu and status line, and bringing the window back.
#pragma once
#include <memory>
#include <span>
#include <string_view>
#include "core/sync/engine/sync_engine.h"
#include "platform/webview/application.h"
#include "platform/webview/tray.h"

namespace qv::shell {

// The one tray icon ("main"), main thread only; held in the managed state.
struct TrayIconSlot {
  std::unique_ptr<webview::Tray> icon;
};

// 64 by 64 RGBA pixels of the tray mark.
std::span<const std::uint8_t> tray_image_rgba();

// Whether a tray host runs and an indicator library loads, with the probe's log lines.
bool probe_tray();

void show_main_window(const webview::AppHandle& app);
void apply_tray_setting(const webview::AppHandle& app, bool on);
void rebuild_tray(const webview::AppHandle& app);
// Any thread: queues rebuild_tray on the main thread when a tray is shown.
void refresh_tray_status(const webview::AppHandle& app);
void on_tray_menu_event(const webview::AppHandle& app, std::string_view item_id);

// Refreshes the tray on every sync status change.
std::shared_ptr<sync::SyncListener> make_tray_sync_listener(webview::AppHandle app);

// Follows the tray host on the session bus for the rest of the run.
void watch_tray_host(const webview::AppHandle& app);

}  // namespace qv::shell
