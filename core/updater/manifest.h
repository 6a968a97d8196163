// The signed release manifest: the offered version, its notes and date, and one download per
// platform.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::updater {

struct ManifestPlatform {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, ManifestPlatform, std::less<>> platforms;
};

// An object or an array in member order; unknown keys are skipped, a key given twice in the
// manifest or in a platform refuses the document, a target given twice keeps the later. The
// error is for the log only.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

}  // namespace qv::updater
