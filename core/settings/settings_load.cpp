/*
 * Builds a SettingsStore from a JSON file and still returns one when that file is missing, too
 * large or malformed. A Loader serves one load: it starts from default Settings, overwrites those
 * whose keys hold a usable value, and keeps the unknown members so that a later save can write
 * them back. Each key is judged separately, so one bad value does not cost the user the other
 * settings.
 */
#include <cmath>

#include "base/file/stored_file.h"
#include "base/json/strict_reader.h"
#include "core/log/log.h"
#include "core/settings/settings.h"

namespace qv {
namespace {

constexpr std::string_view kSettingsLoadTarget = "quorvane_core::settings";

// Use an instance for one load only, since load moves the extra keys out of it.
class Loader {
 public:
  explicit Loader(const std::filesystem::path& path) : path_(path), path_text_(path.string()) {}

  std::shared_ptr<SettingsStore> load() {
    std::optional<json::Value> object = read_object();
    if (object) {
      read_known_keys(*object);
      // Must follow read_known_keys, which still needs these members. They are erased even when
      // their value had the wrong type, because a save writes them from Settings and only the
      // unknown ones belong in the extra keys.
      for (const char* key : {"updateCheckEnabled", "splitView", "keepRunningInTray"}) object->erase(key);
      extra_keys_ = std::move(*object);
    }
    // The path is passed on even if reading failed, so a later update still saves to that place.
    return std::make_shared<SettingsStore>(path_, settings_, std::move(extra_keys_));
  }

 private:
  void warn(std::string_view message) { QV_WARN(kSettingsLoadTarget, message, log::display("path", path_text_)); }
  void warn_err(std::string_view message, const std::string& err) {
    QV_WARN(kSettingsLoadTarget, message, log::display("err", err), log::display("path", path_text_));
  }

  // The file's top-level object, or nothing when any step fails (each failure warned once).
  std::optional<json::Value> read_object() {
    // Users keep settings as a link into a dotfiles folder, so a link is followed.
    auto text = file::read_stored_file(path_, kSettingsFileMaxBytes, file::Links::Follow);
    if (!text) {
      // A missing file gives the defaults silently, an oversized one is logged with its size, and
      // other failures are logged with the reader's text.
      const file::StoredFileError& e = text.error();
      if (e.failure == file::StoredFileFailure::TooLarge) {
        QV_WARN(kSettingsLoadTarget, "settings file is implausibly large; using defaults",
                log::display("path", path_text_), log::field("len", e.size));
      } else if (e.failure != file::StoredFileFailure::Missing) {
        warn_err("cannot read settings; using defaults", e.text);
      }
      return std::nullopt;
    }
    // A plain JSON file edited by hand: a repeated key keeps its last value.
    auto parsed = json::parse_strict(*text, {.max_bytes = kSettingsFileMaxBytes,
                                             .duplicates = json::DuplicateMembers::KeepLast,
                                             .huge_numbers = json::HugeNumbers::AsEmptyObject});
    // Text that does not parse and valid JSON of another kind, such as an array, are handled
    // alike.
    if (!parsed || !parsed->is_object()) {
      warn("settings file is not a JSON object; using defaults");
      return std::nullopt;
    }
    return std::move(*parsed);
  }

  // The pointer refers into `object`, so it must not be used after that member is erased.
  static const json::Value* find(const json::Value& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  void read_known_keys(const json::Value& object) {
    if (const json::Value* v = find(object, "updateCheckEnabled")) {
      if (v->is_boolean())
        settings_.update_check_enabled = v->get<bool>();
      else
        warn("updateCheckEnabled is not a boolean; using the default");
    }
    // For this key and keepRunningInTray a null counts as absent and draws no warning. A null
    // updateCheckEnabled is warned about, but the default stays in either case.
    if (const json::Value* v = find(object, "splitView"); v && !v->is_null()) {
      if (v->is_object())
        read_split_view(*v);
      else
        warn("splitView is not an object; using the defaults");
    }
    if (const json::Value* v = find(object, "keepRunningInTray"); v && !v->is_null()) {
      if (v->is_boolean())
        settings_.keep_running_in_tray = v->get<bool>();
      else
        warn("keepRunningInTray is not a boolean; using the default");
    }
  }

  // Unlike in an update request, neither member is required: with "on" true and a string as
  // "ratio", the view is on and the ratio stays 0.5.
  void read_split_view(const json::Value& split) {
    if (const json::Value* on = find(split, "on")) {
      if (on->is_boolean())
        settings_.split_view.on = on->get<bool>();
      else
        warn("splitView.on is not a boolean; using the default");
    }
    if (const json::Value* ratio = find(split, "ratio")) {
      // Out-of-range values are corrected without a warning; 0.95 in the file becomes 0.8 in
      // memory.
      if (ratio->is_number())
        settings_.split_view.ratio = normalise_split_ratio(static_cast<float>(ratio->get<double>()));
      else
        warn("splitView.ratio is not a number; using the default");
    }
  }

  // A reference, so the path must outlive the Loader; load_settings ensures this by using a
  // temporary within one expression.
  const std::filesystem::path& path_;
  std::string path_text_;
  Settings settings_;
  json::Value extra_keys_ = json::Value::object();
};

}  // namespace

std::shared_ptr<SettingsStore> load_settings(const std::filesystem::path& path) { return Loader(path).load(); }

}  // namespace qv
