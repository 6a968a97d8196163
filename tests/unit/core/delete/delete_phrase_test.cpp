// The confirmation phrase: folder names fit to be typed, and the count phrase otherwise.
#include <gtest/gtest.h>

#include "core/delete/delete_phrase.h"

namespace qv::del {
namespace {

struct PhraseCase {
  const char* name;
  DeleteMode mode;
  std::uint64_t count;
  std::vector<std::string> folders;
  std::optional<std::string> phrase;
};

std::string sixty_four_accented() {
  std::string out;
  for (int i = 0; i < 64; ++i) out += "\xC3\xA9";  // é
  return out;
}

TEST(DeletePhrase, ChosenByModeCountAndFolders) {
  const std::string accented = sixty_four_accented();
  const std::vector<PhraseCase> cases = {
      {"versions always", DeleteMode::Versions, 1, {}, "permanently delete"},
      {"100 keys need none", DeleteMode::Current, 100, {}, std::nullopt},
      {"101 keys need the count", DeleteMode::Current, 101, {}, "delete 101 objects"},
      {"one folder by its last name", DeleteMode::Current, 3, {"photos/2024/"}, "2024"},
      {"empty folder still by name", DeleteMode::Current, 0, {"empty/"}, "empty"},
      {"trailing slashes dropped", DeleteMode::Current, 2, {"photos//"}, "photos"},
      {"the root slash has no name", DeleteMode::Current, 0, {"/"}, "delete 0 objects"},
      {"two folders need the count", DeleteMode::Current, 1, {"a/", "b/"}, "delete 1 objects"},
      {"64 accented characters", DeleteMode::Current, 5, {"x/" + accented + "/"}, accented},
      {"65 characters are too many", DeleteMode::Current, 5, {std::string(65, 'a') + "/"}, "delete 5 objects"},
      {"trailing blank", DeleteMode::Current, 5, {"trip /"}, "delete 5 objects"},
      {"leading no-break space", DeleteMode::Current, 5, {"\xC2\xA0trip/"}, "delete 5 objects"},
      {"zero-width space (Cf)", DeleteMode::Current, 5, {"tr\xE2\x80\x8Bip/"}, "delete 5 objects"},
      {"tab inside (Cc)", DeleteMode::Current, 5, {"tr\tip/"}, "delete 5 objects"},
      {"line separator", DeleteMode::Current, 5, {"tr\xE2\x80\xA8ip/"}, "delete 5 objects"},
      {"inner blank is fine", DeleteMode::Current, 5, {"my trip/"}, "my trip"},
      {"ill-formed UTF-8", DeleteMode::Current, 5, {"tr\xFFip/"}, "delete 5 objects"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(confirmation_phrase(c.mode, c.count, c.folders), c.phrase) << c.name;
  }
}

}  // namespace
}  // namespace qv::del
