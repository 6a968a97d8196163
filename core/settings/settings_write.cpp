#include <cmath>

#include "base/json/writer.h"
#include "core/settings/settings.h"

namespace qv {
namespace {

// Four decimals, halves away from zero, so 0.3f is stored as 0.3 rather than 0.30000001192.
double file_ratio(float ratio) { return std::round(static_cast<double>(ratio) * 10000.0) / 10000.0; }

}  // namespace

json::Value settings_to_json(const Settings& settings, const json::Value& extra_keys) {
  json::Value out = extra_keys.is_object() ? extra_keys : json::Value::object();
  out["updateCheckEnabled"] = settings.update_check_enabled;
  out["splitView"] = {{"on", settings.split_view.on}, {"ratio", file_ratio(settings.split_view.ratio)}};
  out["keepRunningInTray"] = settings.keep_running_in_tray;
  return out;
}

std::expected<void, IoError> write_settings_file(const std::filesystem::path& path, const json::Value& object) {
  if (!path.has_parent_path()) {
    return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument), "settings path has no parent"});
  }
  // json::Value keeps members sorted by byte order of their names, at every level.
  std::string text = json::dump(object, 2);
  text += '\n';
  std::filesystem::path temp = path;
  temp += ".new";
  return write_file_atomically(path, temp, text);
}

}  // namespace qv
