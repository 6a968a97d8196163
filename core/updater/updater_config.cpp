#include "core/updater/updater_config.h"

#include "core/updater/build_settings.h"

namespace qv::updater {
namespace {

// Unicode white space as UTF-8 sequences: the key text comes from the build and may carry a
// trailing line break.
constexpr std::string_view kSpaces[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string_view trim_unicode_space(std::string_view text) {
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view s : kSpaces) {
      if (text.starts_with(s)) {
        text.remove_prefix(s.size());
        changed = true;
      }
      if (text.ends_with(s)) {
        text.remove_suffix(s.size());
        changed = true;
      }
    }
  }
  return text;
}

}  // namespace

std::string_view install_flavour_name(InstallFlavour flavour) {
  switch (flavour) {
    case InstallFlavour::SelfUpdating: return "SelfUpdating";
    case InstallFlavour::Deb: return "Deb";
    case InstallFlavour::Rpm: return "Rpm";
  }
  return "SelfUpdating";
}

UpdaterConfig build_updater_config(std::string_view version, InstallFlavour flavour) {
  UpdaterConfig config;
  config.endpoint = std::string(kUpdateEndpoint);
  config.public_key = std::string(trim_unicode_space(kUpdatePublicKey));
  config.current_version = std::string(version);
  config.user_agent = "Quorvane/" + config.current_version;
  config.target = "linux-x86_64";
  config.flavour = flavour;
  return config;
}

}  // namespace qv::updater
