// The user's preferences: in memory in a SettingsStore, on disk in "settings.json".
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/json/value.h"
#include "core/errors/core_error.h"
#include "core/store/store_writer.h"

namespace qv {

struct SplitViewSettings {
  bool on = false;
  float ratio = 0.5f;  // always finite, within 0.2..0.8
  bool operator==(const SplitViewSettings&) const = default;
};

struct Settings {
  bool update_check_enabled = true;
  SplitViewSettings split_view;
  bool keep_running_in_tray = false;
  bool operator==(const Settings&) const = default;
};

// Absent members leave their setting unchanged. `split_view.ratio` is as sent, not yet clamped.
struct UpdateSettingsRequest {
  std::optional<bool> update_check_enabled;
  std::optional<SplitViewSettings> split_view;
  std::optional<bool> keep_running_in_tray;
};

inline constexpr std::size_t kSettingsFileMaxBytes = 65536;

class SettingsStore {
 public:
  // Defaults, no extra keys, no file: changes live in memory only.
  SettingsStore() = default;
  SettingsStore(std::optional<std::filesystem::path> path, Settings settings, json::Value extra_keys);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::optional<std::filesystem::path>& path() const { return path_; }
  Settings snapshot() const;
  json::Value extra_keys() const;

  // Applies the request and saves, holding the mutex throughout so saves happen one at a time.
  // Blocking: run it on the blocking pool. On a failed save the new values stay in memory.
  std::expected<Settings, CoreError> apply_update(const UpdateSettingsRequest& request);

 private:
  const std::optional<std::filesystem::path> path_;
  mutable std::mutex mutex_;
  Settings settings_;
  json::Value extra_keys_ = json::Value::object();  // top-level members we do not know, as read
};

// Reads "settings.json" at `path`; never fails, falling back to defaults key by key with a warning.
std::shared_ptr<SettingsStore> load_settings(const std::filesystem::path& path);

Settings settings_snapshot(const SettingsStore& store);
std::expected<Settings, CoreError> write_settings_task(SettingsStore& store, const UpdateSettingsRequest& request);

// The object to save: the extra keys plus the known ones, ratio rounded to 4 decimals.
json::Value settings_to_json(const Settings& settings, const json::Value& extra_keys);
// Pretty-printed with sorted keys, through write_file_atomically with "<name>.new".
std::expected<void, IoError> write_settings_file(const std::filesystem::path& path, const json::Value& object);

// The request of settings_update: members of the wrong type, or a splitView without on or ratio,
// are refused; unknown members are ignored.
std::expected<UpdateSettingsRequest, json::ReadError> decode_update_settings_request(const json::Value& request);
// The reply of settings_get and settings_update, members in their fixed order.
json::OrderedValue settings_to_reply(const Settings& settings);

// A ratio as held in memory: 0.5 when not finite, otherwise clamped to 0.2..0.8.
float normalise_split_ratio(float ratio);

}  // namespace qv
