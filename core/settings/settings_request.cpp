/*
 * Decodes settings update requests and builds the settings reply. Decoding reads members through
 * an ObjectReader and hands out the result only after its finish call succeeds. Limits on the
 * ratio are not applied here but in SettingsStore::apply_update.
 */
#include <charconv>

#include "base/json/decode.h"
#include "core/settings/settings.h"

namespace qv {
namespace {

// Both members are required, so a default in `out` never silently replaces one that was not sent.
std::expected<SplitViewSettings, json::ReadError> decode_split_view(const json::Value& value, const std::string& path) {
  SplitViewSettings out;
  json::ObjectReader reader(value, path);
  reader.required("on", out.on).required("ratio", out.ratio);
  if (auto done = reader.finish(); !done) return std::unexpected(done.error());
  return out;
}

// The double whose shortest form is the float's shortest form, so 0.35f answers as 0.35.
double shortest_float_as_double(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buf[32];
  // Casting 0.35f directly gives about 0.34999999404. Its shortest text is "0.35", and parsing
  // that as a double gives the value that prints as 0.35.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  double out = static_cast<double>(value);
  // If either conversion fails, `out` keeps the plain cast.
  if (ec == std::errc()) std::from_chars(buf, end, out);
  return out;
}

}  // namespace

std::expected<UpdateSettingsRequest, json::ReadError> decode_update_settings_request(const json::Value& request) {
  UpdateSettingsRequest out;
  json::ObjectReader reader(request);
  reader.optional("updateCheckEnabled", out.update_check_enabled)
      .optional("splitView", out.split_view, decode_split_view)
      .optional("keepRunningInTray", out.keep_running_in_tray);
  if (auto done = reader.finish(json::UnknownMembers::Ignore); !done) return std::unexpected(done.error());
  return out;
}

// Members appear in the order they are assigned, so moving these lines changes the reply.
json::OrderedValue settings_to_reply(const Settings& settings) {
  json::OrderedValue split = json::OrderedValue::object();
  split["on"] = settings.split_view.on;
  split["ratio"] = shortest_float_as_double(settings.split_view.ratio);
  json::OrderedValue out = json::OrderedValue::object();
  out["updateCheckEnabled"] = settings.update_check_enabled;
  out["splitView"] = std::move(split);
  out["keepRunningInTray"] = settings.keep_running_in_tray;
  return out;
}

}  // namespace qv
