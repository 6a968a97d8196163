/*
 * Holds the live settings behind one mutex, hands out copies and applies updates. An update
 * changes memory first and, if the store has a path, writes the file before releasing the lock, so
 * readers wait while a save is running.
 */
#include <algorithm>
#include <cmath>

#include "core/log/log.h"
#include "core/settings/settings.h"

namespace qv {

float normalise_split_ratio(float ratio) {
  // Must come before the clamp, which would let NaN through and turn infinity into 0.8 rather than
  // 0.5.
  if (!std::isfinite(ratio)) return 0.5f;
  return std::clamp(ratio, 0.2f, 0.8f);
}

// Takes the settings as given, so the caller must pass a ratio that is already normalised, as the
// loader does.
SettingsStore::SettingsStore(std::optional<std::filesystem::path> path, Settings settings, json::Value extra_keys)
    : path_(std::move(path)), settings_(settings), extra_keys_(std::move(extra_keys)) {}

Settings SettingsStore::snapshot() const {
  std::lock_guard guard(mutex_);
  return settings_;
}

json::Value SettingsStore::extra_keys() const {
  std::lock_guard guard(mutex_);
  return extra_keys_;
}

std::expected<Settings, CoreError> SettingsStore::apply_update(const UpdateSettingsRequest& request) {
  // The mutex is not recursive: calling snapshot or extra_keys from inside this method would lock
  // it twice.
  std::lock_guard guard(mutex_);
  if (request.update_check_enabled) settings_.update_check_enabled = *request.update_check_enabled;
  if (request.split_view) {
    settings_.split_view.on = request.split_view->on;
    settings_.split_view.ratio = normalise_split_ratio(request.split_view->ratio);
  }
  if (request.keep_running_in_tray) settings_.keep_running_in_tray = *request.keep_running_in_tray;

  if (path_) {
    if (auto written = write_settings_file(*path_, settings_to_json(settings_, extra_keys_)); !written) {
      QV_ERROR("quorvane_core::settings", "could not write settings", log::display("err", written.error().text),
               log::display("path", path_->string()));
      return std::unexpected(CoreError::internal("Could not save settings."));
    }
  }
  return settings_;
}

Settings settings_snapshot(const SettingsStore& store) { return store.snapshot(); }

std::expected<Settings, CoreError> write_settings_task(SettingsStore& store, const UpdateSettingsRequest& request) {
  return store.apply_update(request);
}

}  // namespace qv
