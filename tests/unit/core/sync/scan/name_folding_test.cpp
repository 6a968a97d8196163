/*
 * Checks how names that differ only in case or in Unicode normalization are matched. Settings,
 * given as bytes, become a pair of modes, either directly or by probing the folder; the modes then
 * decide the key a name folds to, and an index uses such keys to remember which spelling came
 * first. Local and remote names are claimed separately, and a key from the bucket can be looked up
 * against the local spellings. The probe tests also run in a child process as an unprivileged
 * user, to reach a folder that cannot be written to.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "core/sync/scan/name_folding.h"
#include "tests/unit/core/sync/scan/cycle_test_support.h"

namespace qv::sync::testing {
namespace {

// The first flag folds case, the second normalization.
constexpr FoldModes kNone{false, false};
constexpr FoldModes kCase{true, false};
constexpr FoldModes kNormalization{false, true};
constexpr FoldModes kBoth{true, true};

// Both look the same on screen but differ in bytes: the accented letter takes two bytes here and
// three in the decomposed form. Normalization turns the second into the first.
const std::string kComposed = "caf\xc3\xa9.txt";     // é as U+00E9
const std::string kDecomposed = "cafe\xcc\x81.txt";  // e and U+0301

TEST(FoldKey, EachModeFoldsOnlyItsOwnKind) {
  struct Case {
    FoldModes modes;
    std::string name;
    std::string key;
  };
  // Case folding alone leaves the decomposed accent as it is, and normalization alone keeps
  // capitals. Literals such as "\x9f" "e" are split because a hex escape would otherwise take the
  // "e" as a further digit.
  const std::vector<Case> cases = {
      {kNone, "Photo.JPG", "Photo.JPG"},
      {kNone, kDecomposed, kDecomposed},
      {kCase, "Docs/Plan.TXT", "docs/plan.txt"},
      {kCase, kDecomposed, kDecomposed},
      // Full lower-casing: a dotted capital I becomes i and a combining dot, not a plain i.
      {kCase, "\xc4\xb0stanbul", "i\xcc\x87stanbul"},
      {kCase, "\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},
      // Lower-casing, not case folding: sharp s stays itself.
      {kCase, "Stra\xc3\x9f" "e", "stra\xc3\x9f" "e"},
      {kNormalization, kDecomposed, kComposed},
      {kNormalization, "CAFE\xcc\x81", "CAF\xc3\x89"},
      {kBoth, "CAFE\xcc\x81.TXT", kComposed},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_key(c.modes, c.name), c.key) << c.name;
}

TEST(FoldIndex, TheFirstSpellingKeepsItsNameAndLaterOnesCollide) {
  FoldIndex index(kCase);
  EXPECT_EQ(index.claim_local_name("README.md"), std::nullopt);
  // Claiming the same spelling again is no collision, so a repeated name does no harm.
  EXPECT_EQ(index.claim_local_name("README.md"), std::nullopt);
  // The answer is the spelling that holds the name. A refused spelling does not replace it, so the
  // third one still gets "README.md".
  EXPECT_EQ(index.claim_local_name("Readme.md"), "README.md");
  EXPECT_EQ(index.claim_local_name("readme.md"), "README.md");
  // Each side claims on its own.
  EXPECT_EQ(index.claim_remote_name("readme.md"), std::nullopt);
  // The reverse of the local side, because here the lower-case spelling came first.
  EXPECT_EQ(index.claim_remote_name("README.md"), "readme.md");
}

TEST(FoldIndex, KeysMeetLocalFilesSpelledDifferentlyOnlyUnderTheirFolding) {
  struct Case {
    FoldModes modes;
    std::string local;
    std::string key;
    std::optional<std::string> spelling;
  };
  const std::vector<Case> cases = {
      {kCase, "docs/plan.txt", "Docs/Plan.txt", "docs/plan.txt"},
      {kCase, "docs/plan.txt", "docs/plan.txt", std::nullopt},
      {kNone, "docs/plan.txt", "Docs/Plan.txt", std::nullopt},
      {kNormalization, kDecomposed, kComposed, kDecomposed},
      {kCase, kDecomposed, kComposed, std::nullopt},
      {kNone, kDecomposed, kComposed, std::nullopt},
  };
  // A result appears only when the key folds to a claimed name and is spelled differently; an
  // identical spelling gives none, just as no match does.
  for (const Case& c : cases) {
    FoldIndex index(c.modes);
    ASSERT_EQ(index.claim_local_name(c.local), std::nullopt);
    EXPECT_EQ(index.local_spelling(c.key), c.spelling) << c.key;
  }
}

TEST(FoldIndex, WithBothModesOffNoTwoDistinctNamesCollide) {
  // One index serves all four names, so any folding between them would show as a collision.
  FoldIndex index(kNone);
  for (const std::string& name : {std::string("a.txt"), std::string("A.txt"), kComposed, kDecomposed}) {
    EXPECT_EQ(index.claim_local_name(name), std::nullopt) << name;
    EXPECT_EQ(index.claim_remote_name(name), std::nullopt) << name;
  }
}

class FoldProbeTest : public CycleTest {};

TEST_F(FoldProbeTest, KnownSettingsAreTakenAsTheyAreAndWriteNothing) {
  // The bytes the job run hands over.
  struct Case {
    std::uint8_t case_setting;
    std::uint8_t normalization;
    FoldModes modes;
  };
  // Byte 0 is off and 1 is on. With the case setting known, any other normalization byte counts as
  // off and causes no probe: {1, 2} gives case folding only.
  const std::vector<Case> cases = {
      {0, 0, kNone}, {1, 0, kCase}, {0, 1, kNormalization}, {1, 1, kBoth}, {1, 2, kCase}, {0, 7, kNone},
  };
  for (const Case& c : cases) {
    const std::string log = captured_stderr([&] {
      EXPECT_EQ(probe_name_folding_blocking(dir_.path(), fold_setting_from_byte(c.case_setting),
                                            fold_setting_from_byte(c.normalization)),
                c.modes);
    });
    // An empty log and an empty folder together show that nothing was probed.
    EXPECT_EQ(log, "");
    EXPECT_TRUE(fs::is_empty(dir_.path()));
  }
}

TEST_F(FoldProbeTest, AnUnknownCaseSettingProbesTheFolderAndLeavesNoFile) {
  // This machine's file systems fold nothing, whatever the normalization setting says; a byte
  // that names no setting probes too.
  for (std::uint8_t normalization : {1, 2}) {
    for (std::uint8_t unknown : {2, 9}) {
      // Normalization byte 1 means on, yet the result has it off: once a probe runs, its finding
      // replaces both settings.
      EXPECT_EQ(probe_name_folding_blocking(dir_.path(), fold_setting_from_byte(unknown),
                                            fold_setting_from_byte(normalization)),
                kNone);
    }
    EXPECT_TRUE(fs::is_empty(dir_.path()));
  }
}

TEST(FoldProbeName, IsHiddenPartialAndSpellsTheAccentDecomposed) {
  const std::string name = fold_probe_name();
  // The parts are 15 bytes of prefix, 32 hex digits and 12 bytes of ending, 59 in all; the check
  // at offset 15 below relies on this.
  ASSERT_EQ(name.size(), std::string(".qv-fold-probe-").size() + 32 + std::string("-cafe\xcc\x81.part").size());
  EXPECT_TRUE(name.starts_with(".qv-fold-probe-"));
  EXPECT_TRUE(name.ends_with("-cafe\xcc\x81.part"));
  EXPECT_EQ(name.substr(15, 32).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(fold_probe_name(), name);
  // Both conversions must change the name. If one left it as it was, looking up the converted
  // spelling would find the file on any file system and tell nothing about folding.
  EXPECT_NE(unicode_upper(name), name);
  EXPECT_NE(unicode_nfc(name), name);
}

TEST_F(FoldProbeTest, AFolderTheUserCannotWriteToFoldsNothing) {
  // Created by the user running the test, so the child's user may look inside but not create the
  // probe file.
  const fs::path folder = dir_.path() / "read-only";
  fs::create_directories(folder);
  qv::testing::ChildOptions options;
  options.as_nobody = true;
  options.env = {{"QV_TEST_ROOT", folder.string()}};
  options.stderr_path = (dir_.path() / "child.log").string();
  EXPECT_EQ(qv::testing::run_helper("FoldProbeAsNobody", options), 0) << read("child.log");
  EXPECT_EQ(count_lines(read("child.log"),
                        "could not probe a sync folder for name folding; assuming the platform default"), 1)
      << read("child.log");
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace qv::sync::testing

// Runs as user 65534 (see AFolderTheUserCannotWriteToFoldsNothing).
TEST(Helpers, DISABLED_FoldProbeAsNobody) {
  ASSERT_NE(::geteuid(), 0u);
  ::setenv("QV_LOG", "warn,quorvane_core=debug", 1);
  ::setenv("NO_COLOR", "1", 1);
  qv::log::init_logging();
  const std::filesystem::path folder = qv::testing::env_or_die("QV_TEST_ROOT");
  // Unknown case forces the probe. It fails, and both modes come back off although normalization
  // was set to on.
  EXPECT_EQ(qv::sync::probe_name_folding_blocking(folder, qv::sync::FoldSetting::Unknown, qv::sync::FoldSetting::On),
            (qv::sync::FoldModes{false, false}));
}
