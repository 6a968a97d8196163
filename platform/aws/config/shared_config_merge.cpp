// Profiles from the config file's "[profile x]"/"[default]" sections and the
// credentials file's "[x]" sections; credentials values win key by key.
#include <optional>
#include <string>
#include <vector>

#include "base/secure/wipe.h"
#include "platform/aws/config/shared_config.h"
#include "platform/aws/config/shared_config_ini.h"
#include "platform/aws/config/shared_config_words.h"

namespace qv::aws {
namespace {

// "profile x" -> x for the given prefix word, if the name has that form.
std::optional<std::string> named_section(std::string_view name, std::string_view kind) {
  // The prefix alone is not enough, `kind` must be a whole word: [profile "my name"] gives my
  // name, while "profilex y" fails on its first word and "profile a b" on its word count.
  if (!name.starts_with(kind)) return std::nullopt;
  auto words = split_shell_words(name);
  if (!words || words->size() != 2 || (*words)[0] != kind) return std::nullopt;
  return std::move((*words)[1]);
}

// Overwrites the values but leaves the entries in place; callers erase them afterwards.
void wipe_block(ConfigProperties& block) {
  for (auto& [k, v] : block) secure::wipe(v);
}

// Values replaced here end in `from`, which wipes them when it goes away.
void merge_into(ConfigSection& into, ConfigSection&& from) {
  // An arriving key ends up in `into` as a value or as a block, not as both, so a plain value
  // first drops the block of that name; the loop below does the reverse.
  for (auto& [key, value] : from.values) {
    if (auto b = into.blocks.find(key); b != into.blocks.end()) {
      wipe_block(b->second);
      into.blocks.erase(b);
    }
    std::swap(into.values[key], value);
  }
  for (auto& [key, block] : from.blocks) {
    if (auto v = into.values.find(key); v != into.values.end()) {
      secure::wipe(v->second);
      into.values.erase(v);
    }
    std::swap(into.blocks[key], block);
  }
}

}  // namespace

ConfigSection::~ConfigSection() { clear(); }

// Wipes before emptying the maps, because the strings' memory is released by the clear() calls.
// The destructor and both assignments rely on this order.
void ConfigSection::clear() {
  wipe_block(values);
  for (auto& [k, block] : blocks) wipe_block(block);
  values.clear();
  blocks.clear();
}

ConfigSection& ConfigSection::operator=(const ConfigSection& other) {
  // Without this test, self-assignment would clear the section before copying from it.
  if (this != &other) {
    clear();
    values = other.values;
    blocks = other.blocks;
  }
  return *this;
}

ConfigSection& ConfigSection::operator=(ConfigSection&& other) noexcept {
  if (this != &other) {
    clear();
    values = std::move(other.values);
    blocks = std::move(other.blocks);
  }
  return *this;
}

// The pointer leads into `values` and holds until that entry is erased or the section goes away.
// Blocks are not searched.
const std::string* ConfigSection::get(std::string_view key) const {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

std::vector<std::string> SharedConfig::profile_names() const {
  std::vector<std::string> names;
  names.reserve(profiles.size());
  for (const auto& [name, section] : profiles) names.push_back(name);
  return names;
}

const ConfigSection* SharedConfig::profile(std::string_view name) const {
  auto it = profiles.find(name);
  return it == profiles.end() ? nullptr : &it->second;
}

std::string ConfigError::to_string() const {
  std::string out = path;
  if (line > 0) out += ":" + std::to_string(line);
  return out + ": " + reason;
}

// A text passed as none is skipped; a parse error in either text fails the whole call. The config
// file goes first so that credentials sections can be laid over its profiles.
std::expected<SharedConfig, ConfigError> parse_shared_config(std::optional<std::string_view> config_text,
                                                             std::optional<std::string_view> credentials_text,
                                                             std::string_view config_path,
                                                             std::string_view credentials_path) {
  SharedConfig out;
  if (config_text) {
    auto sections = parse_ini(*config_text, config_path);
    if (!sections) return std::unexpected(sections.error());
    // A later section naming the same profile replaces the earlier one whole.
    for (auto& [name, section] : *sections) {
      // Only "default" may stand without the word "profile" here; a section of another form, such
      // as a bare [x], is dropped without an error.
      if (name == "default") {
        out.profiles["default"] = std::move(section);
      } else if (auto profile = named_section(name, "profile")) {
        out.profiles[*profile] = std::move(section);
      } else if (auto session = named_section(name, "sso-session")) {
        out.sso_sessions[*session] = std::move(section);
      }
    }
  }
  if (credentials_text) {
    auto sections = parse_ini(*credentials_text, credentials_path);
    if (!sections) return std::unexpected(sections.error());
    // Names are taken whole here, and operator[] adds a profile that the config file lacks.
    for (auto& [name, section] : *sections) merge_into(out.profiles[name], std::move(section));
  }
  return out;
}

}  // namespace qv::aws
