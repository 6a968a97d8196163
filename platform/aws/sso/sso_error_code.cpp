/*
 * Extracts a bare error code from a failed answer, preferring the header and parsing the body only
 * when the header is absent or empty.
 */
#include "platform/aws/sso/sso_error_code.h"

#include "base/json/strict_reader.h"

namespace qv::aws {

std::string normalize_rest_json_error_code(std::string_view raw) {
  if (auto colon = raw.find(':'); colon != std::string_view::npos) raw = raw.substr(0, colon);
  if (auto hash = raw.rfind('#'); hash != std::string_view::npos) raw = raw.substr(hash + 1);
  return std::string(raw);
}

std::optional<std::string> rest_json_error_code(std::optional<std::string_view> error_type_header,
                                                std::string_view body) {
  if (error_type_header && !error_type_header->empty()) return normalize_rest_json_error_code(*error_type_header);
  // Repeated members are tolerated, so a sloppy error body still yields its code.
  auto parsed = json::parse_strict(body, {.max_bytes = 1 << 20, .duplicates = json::DuplicateMembers::KeepLast});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (const char* member : {"__type", "code", "Code"}) {
    auto it = parsed->find(member);
    if (it != parsed->end() && it->is_string()) return normalize_rest_json_error_code(it->get<std::string>());
  }
  return std::nullopt;
}

}  // namespace qv::aws
