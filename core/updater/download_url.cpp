/*
 * Moves a download address onto the configured base, keeping its path; without a base, or when the
 * address does not parse, it comes back unchanged.
 */
#include "core/updater/update_records.h"
#include "platform/url/url.h"

namespace qv::updater {

std::string rewrite_download_url(const UpdaterConfig& config, const std::string& address) {
  if (!config.download_base) return address;
  auto parsed = url::Url::parse(address);
  if (!parsed) return address;
  std::string base = *config.download_base;
  while (base.ends_with('/')) base.pop_back();
  return base + parsed->pathname();
}

}  // namespace qv::updater
