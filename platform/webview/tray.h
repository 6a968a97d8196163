#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::webview {

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
  bool separator = false;
};

struct TrayImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct TraySpec {
  std::string id;
  TrayImage image;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};

enum class TrayErrorKind { Unavailable, Failed };
struct TrayError {
  TrayErrorKind kind = TrayErrorKind::Failed;
  std::string message;
};

struct HostQueryError {
  bool no_session_bus = false;  // else the bus was reached and the question failed
  std::string message;
};

// Asks the session bus whether a StatusNotifier host is running (1 s timeout).
std::expected<bool, HostQueryError> tray_host_present();

// Whether one of the appindicator libraries loads; the name that loaded, if any.
std::expected<std::string, std::string> load_indicator_library();

// A StatusNotifier icon with its menu, through the appindicator library loaded at run time.
// Main thread only; the icon goes away with the object.
class Tray {
 public:
  using MenuHandler = std::function<void(std::string_view item_id)>;

  // Unavailable when no tray host runs or no indicator library loads.
  static std::expected<std::unique_ptr<Tray>, TrayError> create(const TraySpec& spec, MenuHandler on_menu);
  ~Tray();

  std::expected<void, TrayError> set_menu(const std::vector<TrayMenuItem>& items);
  std::expected<void, TrayError> set_tooltip(std::string_view text);
  const std::string& id() const;

 private:
  Tray();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::webview
