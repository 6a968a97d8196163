/*
 * Finds out whether a folder's file system treats names differing in case or Unicode normalization
 * as one, and detects names that would collide there. The probe creates a file and looks it up
 * under altered spellings; the resulting modes drive the fold key, under which the index keeps the
 * first spelling it met. Local and remote names are held in separate maps, so a clash is found
 * within one side, while a remote key can still be looked up among local names already claimed.
 */
#include "core/sync/scan/name_folding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>

#include "core/accounts/model/add_account_ids.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"

namespace qv::sync {
namespace {

constexpr std::string_view kNamesTarget = "quorvane_core::sync::names";

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// Any lstat failure counts as absent, and a link counts as present even when its target is gone.
bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

FoldSetting fold_setting_from_byte(std::uint8_t byte) {
  if (byte == 0) return FoldSetting::Off;
  if (byte == 1) return FoldSetting::On;
  return FoldSetting::Unknown;
}

std::string unicode_lower(std::string_view text) {
  // ASCII needs no tables, and most names are ASCII.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = from_utf8(text);
  // The root locale keeps keys independent of the user's language; Turkish rules, for one, would
  // lower "I" to a dotless letter.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string unicode_upper(std::string_view text) {
  icu::UnicodeString u = from_utf8(text);
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

// When ICU fails the text comes back unchanged, so the name is then compared as it is spelled.
std::string unicode_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
  icu::UnicodeString out = nfc->normalize(from_utf8(text), status);
  if (U_FAILURE(status)) return std::string(text);
  return to_utf8(out);
}

std::string fold_key(const FoldModes& modes, std::string_view name) {
  std::string key = modes.normalization ? unicode_nfc(name) : std::string(name);
  if (modes.case_fold) key = unicode_lower(key);
  return key;
}

std::optional<std::string> FoldIndex::claim(std::unordered_map<std::string, std::string>& side, std::string_view name) {
  // Without folding two spellings never meet: nothing needs holding.
  if (!folds()) return std::nullopt;
  // The first spelling stays in the map. After "Read.txt", claiming "read.txt" under case folding
  // returns "Read.txt", while claiming "Read.txt" again returns nothing.
  auto [at, inserted] = side.try_emplace(fold_key(modes_, name), name);
  if (inserted || at->second == name) return std::nullopt;
  return at->second;
}

std::optional<std::string> FoldIndex::claim_local_name(std::string_view relative_path) {
  return claim(local_, relative_path);
}

std::optional<std::string> FoldIndex::claim_remote_name(std::string_view relative_key) {
  return claim(remote_, relative_key);
}

std::optional<std::string> FoldIndex::local_spelling(std::string_view relative_key) const {
  if (!folds()) return std::nullopt;
  auto found = local_.find(fold_key(modes_, relative_key));
  // An identical spelling also gives nothing, so a result always means the local file is spelled
  // differently.
  if (found == local_.end() || found->second == relative_key) return std::nullopt;
  return found->second;
}

std::string fold_probe_name() {
  std::string uuid = accounts::random_uuid_v4();
  std::erase(uuid, '-');
  // The lower-case letters change under upper-casing, and the "e" followed by a combining accent
  // changes under NFC, so both lookups use a spelling other than the one created. The ".qv-" start
  // makes the ignore rules skip a probe left behind.
  return ".qv-fold-probe-" + uuid + "-cafe\xcc\x81.part";
}

FoldModes probe_name_folding_blocking(const std::filesystem::path& folder, FoldSetting case_setting,
                                      FoldSetting normalization_setting) {
  // A known case setting settles both modes without touching the disk, and an unknown
  // normalization then counts as off. With the case unknown, the probe decides both.
  if (case_setting != FoldSetting::Unknown)
    return {case_setting == FoldSetting::On, normalization_setting == FoldSetting::On};
  const std::string name = fold_probe_name();
  const std::filesystem::path probe = folder / name;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    QV_DEBUG(kNamesTarget, "could not probe a sync folder for name folding; assuming the platform default");
    return {};
  }
  ::close(fd);
  FoldModes modes;
  // Both lookups must come before the unlink: the altered spelling exists only if the file system
  // leads it to the probe file.
  modes.case_fold = exists_no_follow(folder / unicode_upper(name));
  modes.normalization = exists_no_follow(folder / unicode_nfc(name));
  (void)::unlink(probe.c_str());
  return modes;
}

boost::asio::awaitable<FoldModes> probe_name_folding(std::filesystem::path folder, FoldSetting case_setting,
                                                     FoldSetting normalization_setting) {
  auto probe = [folder = std::move(folder), case_setting, normalization_setting] {
    return probe_name_folding_blocking(folder, case_setting, normalization_setting);
  };
  auto modes = co_await run_blocking_task(std::move(probe));
  // A job that gives no result falls back to the default modes, as a probe file that cannot be
  // created does.
  co_return modes ? *modes : FoldModes{};
}

}  // namespace qv::sync
