#include "core/browse/validators.h"

#include <string>

namespace qv::browse {

std::expected<void, CoreError> validate_region_name(std::string_view region, std::string_view field) {
  if (region.empty() || region.size() > 64)
    return std::unexpected(CoreError::invalid_input(std::string(field), "A region name must be 1 to 64 characters."));
  for (char c : region) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok)
      return std::unexpected(CoreError::invalid_input(
          std::string(field), "A region name may only contain lowercase letters, digits and '-'."));
  }
  return {};
}

}  // namespace qv::browse
