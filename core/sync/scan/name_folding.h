// Names a sync folder treats as one: letter case and Unicode normalization folding, the index
// through which the walk and the listing find names that collide or meet under folding, and the
// record of a name the cycle cannot sync.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "core/errors/core_error.h"

namespace qv::sync {

// One byte per kind of folding, as the job run hands it over.
enum class FoldSetting : std::uint8_t { Off = 0, On = 1, Unknown = 2 };

// 0 and 1 as they are; any other byte is unknown, so the folder is probed.
FoldSetting fold_setting_from_byte(std::uint8_t byte);

struct FoldModes {
  bool case_fold = false;
  bool normalization = false;
  bool operator==(const FoldModes&) const = default;
};

// NFC when normalization folds, then full Unicode lower-casing when case folds.
std::string fold_key(const FoldModes& modes, std::string_view name);

// Full Unicode lower-casing and upper-casing (root locale) and composition to Form C.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);
std::string unicode_nfc(std::string_view text);

class FoldIndex {
 public:
  explicit FoldIndex(FoldModes modes) : modes_(modes) {}
  const FoldModes& modes() const { return modes_; }

  // None when the name is new or claimed exactly so before; else the earlier spelling it
  // collides with, which keeps the fold key.
  std::optional<std::string> claim_local_name(std::string_view relative_path);
  std::optional<std::string> claim_remote_name(std::string_view relative_key);
  // The local file spelled differently under the same fold key, if any.
  std::optional<std::string> local_spelling(std::string_view relative_key) const;

 private:
  std::optional<std::string> claim(std::unordered_map<std::string, std::string>& side, std::string_view name);
  bool folds() const { return modes_.case_fold || modes_.normalization; }
  FoldModes modes_;
  std::unordered_map<std::string, std::string> local_;
  std::unordered_map<std::string, std::string> remote_;
};

struct NameCollision {
  std::string other;  // the spelling that keeps syncing
  bool operator==(const NameCollision&) const = default;
};

// A file or object the cycle leaves alone, under the name it is reported by.
struct NameProblem {
  std::string path;
  std::variant<CoreError, NameCollision> problem;
  bool operator==(const NameProblem&) const = default;
};

// ".qv-fold-probe-<32 hex>-cafe\u0301.part": the é decomposed, under the ".qv-" ignore rule.
std::string fold_probe_name();

// The folding of `folder`: the settings when the case setting is known, else what a probe file
// shows. Blocking; never fails (a folder that cannot be written to folds nothing).
FoldModes probe_name_folding_blocking(const std::filesystem::path& folder, FoldSetting case_setting,
                                      FoldSetting normalization_setting);
// The same on the runtime's blocking pool.
boost::asio::awaitable<FoldModes> probe_name_folding(std::filesystem::path folder, FoldSetting case_setting,
                                                     FoldSetting normalization_setting);

}  // namespace qv::sync
