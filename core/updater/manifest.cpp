/*
 * Reads a release manifest from JSON text into a Manifest, or returns a text saying what is wrong.
 * record_members maps a record, object or array, to pointers in a fixed key order, and the string
 * helpers then check and copy the values. The pointers refer into the parsed document, which has
 * to outlive them. Repeated keys are noted by the parser and judged at the end, once it is known
 * which objects refuse them.
 */
#include "core/updater/manifest.h"

#include <set>

#include "base/json/strict_reader.h"

namespace qv::updater {
namespace {

using json::Value;

constexpr std::size_t kMaxManifestBytes = 65536;

std::string where(const std::string& path) { return path.empty() ? std::string() : " at " + path; }

std::expected<std::string, std::string> required_string(const Value* v, std::string_view key, std::string_view record) {
  // An absent member and a JSON null are told apart: null reaches the type check below and is
  // refused as not a string.
  if (v == nullptr) return std::unexpected("missing field `" + std::string(key) + "` of " + std::string(record));
  if (!v->is_string())
    return std::unexpected("field `" + std::string(key) + "` of " + std::string(record) + " is not a string");
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const Value* v, std::string_view key) {
  // Here absent and null both mean no value.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string())
    return std::unexpected("field `" + std::string(key) + "` of struct Manifest is not a string or null");
  return std::optional<std::string>(v->get<std::string>());
}

// The members of a record given as an object or as an array of its values in order; null for
// those absent.
template <std::size_t N>
std::expected<std::array<const Value*, N>, std::string> record_members(const Value& v,
                                                                       const std::array<std::string_view, N>& keys,
                                                                       std::string_view record, bool all_required,
                                                                       const std::string& path) {
  std::array<const Value*, N> out{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (auto it = v.find(std::string(keys[i])); it != v.end()) out[i] = &*it;
    }
    return out;
  }
  if (v.is_array()) {
    // With all_required false an array may stop early: a manifest takes 1 to 4 values, and those
    // left out stay null as if absent. A platform needs exactly 2. An empty array is refused in
    // both cases.
    if (v.size() > N || v.empty() || (all_required && v.size() != N)) {
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::string(record) +
                             " with " + std::to_string(N) + " elements" + where(path));
    }
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
    return out;
  }
  return std::unexpected("invalid type, expected " + std::string(record) + where(path));
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  auto read = json::parse_noting_repeats(text, kMaxManifestBytes);
  if (!read) return std::unexpected(read.error().describe());
  const Value& root = read->value;

  static constexpr std::array<std::string_view, 4> kManifestKeys = {"version", "notes", "pub_date", "platforms"};
  auto members = record_members(root, kManifestKeys, "struct Manifest", false, "");
  if (!members) return std::unexpected(members.error());
  Manifest out;
  auto version = required_string((*members)[0], "version", "struct Manifest");
  if (!version) return std::unexpected(version.error());
  out.version = std::move(*version);
  auto notes = optional_string((*members)[1], "notes");
  if (!notes) return std::unexpected(notes.error());
  out.notes = std::move(*notes);
  auto pub_date = optional_string((*members)[2], "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  out.pub_date = std::move(*pub_date);

  // Objects where a repeated key refuses the document: the manifest and every platform.
  std::set<std::string, std::less<>> strict_objects;
  // The empty path is the manifest itself. A record given as an array has no keys to repeat, so it
  // is not added.
  if (root.is_object()) strict_objects.insert("");
  // Platform paths are built on this one and later compared with the parser's, so it has to follow
  // the form of the root: a member name in an object, index 3 in an array.
  const std::string platforms_path = root.is_object() ? json::member_path("", "platforms") : json::index_path("", 3);
  // Absent platforms leave the map empty; an explicit null is refused as not an object.
  if (const Value* platforms = (*members)[3]) {
    if (!platforms->is_object())
      return std::unexpected("invalid type, expected a map of platforms" + where(platforms_path));
    static constexpr std::array<std::string_view, 2> kPlatformKeys = {"url", "signature"};
    for (const auto& [target, value] : platforms->items()) {
      const std::string path = json::member_path(platforms_path, target);
      auto fields = record_members(value, kPlatformKeys, "struct Platform", true, path);
      if (!fields) return std::unexpected(fields.error());
      auto url = required_string((*fields)[0], "url", "struct Platform");
      if (!url) return std::unexpected(url.error() + where(path));
      auto signature = required_string((*fields)[1], "signature", "struct Platform");
      if (!signature) return std::unexpected(signature.error() + where(path));
      out.platforms[target] = ManifestPlatform{std::move(*url), std::move(*signature)};
      if (value.is_object()) strict_objects.insert(path);
    }
  }
  // A repeat in a listed object refuses the document even when the key is an unknown one. The
  // platforms map itself is not listed, so a repeated target gets through.
  for (const json::RepeatedMember& repeat : read->repeated_members) {
    if (strict_objects.contains(repeat.parent)) {
      return std::unexpected("duplicate field `" + repeat.name + "`" + where(repeat.parent));
    }
  }
  return out;
}

}  // namespace qv::updater
