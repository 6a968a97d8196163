// Putting the finished file in place: never over a file nobody confirmed, over a confirmed one
// only while it is as recorded, conflict copies, and the folder's default mode.
#include "download_test_support.h"

#include <sys/stat.h>
#include <utime.h>

#include "core/transfer/download/placement.h"
#include "core/transfer/journal/partial_file.h"
#include "core/transfer/local/destination_folder.h"

namespace qv::transfer::dltest {
namespace {

// Whole download jobs against the fake server check which file ends up at the destination, and
// direct calls to the placement functions check the file system rules beneath them. The job tests
// vary three inputs: whether overwriting was confirmed, what was recorded at that moment, and
// whether a conflict copy is allowed. The direct tests need no server; they work on names inside
// one folder that is held open. In both groups a refusal must leave the existing file as it was.
constexpr std::uint64_t kPlaceRange = 64 * 1024;
const std::string kOldBytes = "the user's own file";

// Milliseconds, with the rest cut off rather than rounded: 1 s and 999600000 ns give 1999. lstat
// reads a link's own time, not its target's.
std::int64_t pl_mtime_ms(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// One run of a job: what is at the destination beforehand, what the job is told about it, and what
// must be there afterwards.
struct PlaceCase {
  std::string label;
  bool existing;  // a file at the destination before the run
  bool overwrite;
  // What the user saw when confirming: nullopt = nothing recorded; the lambda gets the real file.
  std::function<std::optional<ConfirmedDestination>(const fs::path&)> confirmed;
  bool with_conflict_copy;
  // Expected: the run succeeds (and where the bytes went), or its error message.
  std::optional<std::string> error;
  // True whenever the destination ends up with the downloaded bytes, also when it was free before.
  bool replaced;
  bool kept_as_copy;
};

TEST_F(DownloadFakeTest, PlacementReplacesOnlyWhatTheUserConfirmed) {
  const std::string body = pattern(2 * kPlaceRange + 1, 31);
  const auto facts = put("place", body);
  // Records the file as it is just before the run, so the later check finds it unchanged.
  auto as_seen = [](const fs::path& p) {
    return std::optional(ConfirmedDestination{fs::file_size(p), pl_mtime_ms(p)});
  };
  const std::string appeared = "A file appeared at the destination while downloading. Nothing was replaced.";
  const std::string changed =
      "The file at the destination changed after you confirmed replacing it, so it was left alone. Check it and try "
      "again.";
  // A mismatch is an error without a conflict copy and a success with one; the old file stays in
  // both cases. A size recorded without a time counts as changed even though the size matches,
  // while a confirmation with nothing recorded is accepted. In the deleted case the record says 19
  // bytes, the length of kOldBytes, but no file is left to protect, so the download takes the
  // name.
  const PlaceCase cases[] = {
      {"free destination", false, false, nullptr, false, std::nullopt, true, false},
      {"a file appeared", true, false, nullptr, false, appeared, false, false},
      {"a file appeared, conflict copy kept", true, false, nullptr, true, std::nullopt, false, true},
      {"confirmed and unchanged", true, true, as_seen, false, std::nullopt, true, false},
      {"confirmed, nothing recorded", true, true, [](const fs::path&) { return std::nullopt; }, false, std::nullopt,
       true, false},
      {"confirmed, length changed by one byte", true, true,
       [&](const fs::path& p) { return std::optional(ConfirmedDestination{fs::file_size(p) + 1, pl_mtime_ms(p)}); },
       false, changed, false, false},
      {"confirmed, length changed, conflict copy kept", true, true,
       [&](const fs::path& p) { return std::optional(ConfirmedDestination{fs::file_size(p) + 1, pl_mtime_ms(p)}); },
       true, std::nullopt, false, true},
      {"confirmed, size recorded without a time", true, true,
       [](const fs::path& p) { return std::optional(ConfirmedDestination{fs::file_size(p), std::nullopt}); }, false,
       changed, false, false},
      {"confirmed, modification time moved", true, true,
       [&](const fs::path& p) { return std::optional(ConfirmedDestination{fs::file_size(p), pl_mtime_ms(p) - 1000}); },
       false, changed, false, false},
      {"confirmed, destination deleted meanwhile", false, true,
       [](const fs::path&) { return std::optional(ConfirmedDestination{19, 1000}); }, false, std::nullopt, true,
       false},
  };
  int n = 0;
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dest = folder_ / ("place-" + std::to_string(n) + ".bin");
    const fs::path copy = folder_ / ("place-" + std::to_string(n) + " (conflict).bin");
    ++n;
    if (c.existing) write_file(dest, kOldBytes);
    auto job = job_for("place", body.size(), dest, facts, kPlaceRange);
    job.overwrite_confirmed = c.overwrite;
    // A nullptr function leaves the job's record unset. Without a file there is no path to
    // inspect, and the one such case that has a function ignores its argument.
    if (c.confirmed) job.confirmed_destination = c.existing ? c.confirmed(dest) : c.confirmed("");
    if (c.with_conflict_copy) job.conflict_copy = copy;
    auto out = run_job(job);
    if (c.error) {
      ASSERT_FALSE(out.result);
      EXPECT_EQ(out.result.error().kind(), CoreErrorKind::Conflict);
      EXPECT_EQ(out.result.error().message(), *c.error);
    } else {
      ASSERT_TRUE(out.result) << error_text(out.result);
      EXPECT_EQ(out.result->kept_as_conflict_copy, c.kept_as_copy);
    }
    if (c.replaced) {
      EXPECT_EQ(read_file(dest), body);
    } else if (c.existing) {
      EXPECT_EQ(read_file(dest), kOldBytes) << "an unconfirmed file is never replaced";
    }
    // Checked in both directions: a copy must also not appear when the destination was used or the
    // job failed.
    EXPECT_EQ(fs::exists(copy), c.kept_as_copy);
    if (c.kept_as_copy) EXPECT_EQ(read_file(copy), body);
    // Whatever happened, no hidden file is left beside the destination.
    const auto partial = partial_file_path(dest, header_for(job));
    // symlink_status does not follow links, so a dangling link left under the partial name would
    // be noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(*partial)));
  }
}

struct ConflictNameCase {
  std::string label;
  fs::path name;
  CoreErrorKind kind;
  std::string message;
};

// A bad conflict name has to fail the job up front, although the destination is free and the copy
// might never be needed.
TEST_F(DownloadFakeTest, ConflictCopyNamesAreCheckedBeforeAnyRequest) {
  const auto facts = put("named", "abc");
  // The reserved pattern is matched without regard to case. The byte 0xff cannot occur in UTF-8,
  // and such a name is refused with the same message as a reserved one.
  const ConflictNameCase cases[] = {
      {"same as the destination", "named.bin", CoreErrorKind::Internal,
       "A download's conflict copy cannot have the same name as the download."},
      {"a partial-file name", ".qv-1234.part", CoreErrorKind::PathRejected,
       "That name is reserved for files Quorvane is still downloading."},
      {"a partial-file name in capitals", ".QV-X.PART", CoreErrorKind::PathRejected,
       "That name is reserved for files Quorvane is still downloading."},
      {"not UTF-8", "bad\xff.bin", CoreErrorKind::PathRejected,
       "That name is reserved for files Quorvane is still downloading."},
  };
  for (const ConflictNameCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Emptied for each case, so the check for no GETs below sees this job's requests alone.
    fake().control("DELETE", "log");
    auto job = job_for("named", 3, folder_ / "named.bin", facts, kPlaceRange);
    job.conflict_copy = folder_ / c.name;
    auto out = run_job(job);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().kind(), c.kind);
    EXPECT_EQ(out.result.error().message(), c.message);
    EXPECT_TRUE(get_ranges().empty());
  }
}

class PlacementFsTest : public ::testing::Test {
 protected:
  // Opens the folder on the first call and shares that handle with later names, so a source and
  // its destination refer to the same open folder. "x" is not created; it just gives the call a
  // path whose parent is the folder. The full path is kept beside the name for the std::filesystem
  // checks.
  HeldName name_in(const std::string& name) {
    if (!dir_) {
      auto held = open_destination_parent(folder_.path(), folder_ / "x");
      EXPECT_TRUE(held);
      dir_ = std::make_shared<const HeldDir>(std::move(*held));
    }
    return HeldName{dir_, name, folder_ / name};
  }
  // Declared before dir_, so it is destroyed after it: the fixture lets go of its handle before
  // the folder is removed.
  qv::testing::TempDir folder_;
  SharedDir dir_;
};

TEST_F(PlacementFsTest, ANewNameNeverReplacesAnything) {
  struct ExistingCase {
    std::string label;
    std::function<void(const fs::path&)> make;
  };
  // The dangling link matters because a check that follows links would report the name as free,
  // and a plain rename would replace the link as it would the file.
  const ExistingCase cases[] = {
      {"regular file", [](const fs::path& p) { write_file(p, "mine"); }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("/nonexistent/target", p); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  int n = 0;
  for (const ExistingCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto source = name_in(".qv-src" + std::to_string(n) + ".part");
    const auto dest = name_in("dest" + std::to_string(n++));
    write_file(source.path, "downloaded");
    c.make(dest.path);
    auto placed = place_download_now(source, dest);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), destination_appeared_error(dest.path));
    EXPECT_EQ(read_file(source.path), "downloaded") << "the source stays for the caller";
  }
  const auto source = name_in(".qv-free.part");
  const auto dest = name_in("free");
  write_file(source.path, "downloaded");
  ASSERT_TRUE(place_download_now(source, dest));
  EXPECT_FALSE(fs::exists(source.path));
  EXPECT_EQ(read_file(dest.path), "downloaded");
  // A count of one shows that no second name for the file is left behind after the move.
  EXPECT_EQ(fs::hard_link_count(dest.path), 1u);
}

// The result has two layers: whether the look succeeded, and if so whether replacing is allowed.
TEST_F(PlacementFsTest, AnUninspectableDestinationIsAnErrorNotALicenceToReplace) {
  const std::optional<ConfirmedDestination> seen = ConfirmedDestination{4, 0};
  // ENOENT alone allows the replacement.
  auto gone = overwrite_allowed_now(name_in("gone"), seen);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(*gone);
  // Any other failure to look is refused (here: a name the system cannot hold).
  auto unreadable = overwrite_allowed_now(name_in(std::string(300, 'n')), seen);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), CoreErrorKind::PathRejected);
}

// The expected mode is what a plain new file would get, 0666 without the umask bits: 022 gives
// 0644, 077 gives 0600 and 002 gives 0664.
TEST_F(PlacementFsTest, TheFileGetsTheFoldersDefaultMode) {
  struct ModeCase {
    mode_t umask;
    mode_t expected;
    bool probe_left = false;  // a crashed run left its probe file behind
  };
  for (const ModeCase c : {ModeCase{022, 0644}, ModeCase{077, 0600}, ModeCase{002, 0664}, ModeCase{022, 0644, true}}) {
    SCOPED_TRACE(c.umask);
    SCOPED_TRACE(c.probe_left);
    if (c.probe_left) {
      // The leftover has exactly the name the probe will use, and mode 0600 instead of the
      // expected 0644, so reading the mode from it would fail the test.
      const int left = ::open((folder_ / ".qv-mode.mode.part").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(left, 0);
      ::close(left);
    }
    // The umask belongs to the whole process, so the old one is put back before the next case.
    const mode_t old = ::umask(c.umask);
    const auto partial = name_in(".qv-mode.part");
    // The cases reuse this name, and O_CREAT's mode applies just to a new file. The fchmod below
    // therefore resets it to 0600, so that the final mode can come from the call under test alone.
    const int fd = ::openat(partial.dir->fd.get(), partial.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0600);
    ASSERT_TRUE(apply_folder_default_mode_now(fd, partial));
    ::close(fd);
    ::umask(old);
    EXPECT_EQ(fs::status(partial.path).permissions() & fs::perms::mask, static_cast<fs::perms>(c.expected));
    EXPECT_FALSE(fs::exists(folder_ / ".qv-mode.mode.part")) << "the probe is removed";
  }
  // The probe's name keeps the .qv- start and the .part end, with .mode put in before the end.
  // Names that do not fit, such as one ending in .tmp, give no probe name.
  EXPECT_EQ(mode_probe_name(".qv-0123.part"), std::optional<std::string>(".qv-0123.mode.part"));
  EXPECT_EQ(mode_probe_name(".qv-0123.tmp"), std::nullopt);
  EXPECT_EQ(mode_probe_name("\xff.part"), std::nullopt);
}

}  // namespace
}  // namespace qv::transfer::dltest
