// Local-file safety of a download: links swapped into the destination's path, links and FIFOs
// at the partial file, second names, and folders created only below the chosen one.
#include "download_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "core/transfer/download/partial_file_open.h"
#include "core/transfer/download/ranged_download.h"
#include "core/transfer/journal/partial_file.h"
#include "core/transfer/local/destination_folder.h"

namespace qv::transfer::dltest {
namespace {

constexpr std::uint64_t kSafetyRange = 64 * 1024;

class DownloadSafetyTest : public DownloadFakeTest {
 protected:
  qv::testing::TempDir outside_;

  std::size_t outside_entries() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(outside_.path())) ++n;
    return n;
  }

  // Stalls the next GetObject at the server, runs `job` and, once the server holds its request,
  // calls `meanwhile` before letting the request go on. False if the server never held it.
  bool run_with_get_held(const DownloadJob& job, const std::function<void()>& meanwhile, RunResult& out) {
    const auto ids = fake().control("POST", "faults", {{"operation", "GetObject"}, {"action", "stall"}, {"seconds", 60}});
    if (ids["ids"].size() != 1u) return false;
    const auto id = ids["ids"][0];
    auto held = [&] {
      const nlohmann::json rules = fake().control("GET", "faults")["rules"];
      for (const auto& rule : rules)
        if (rule["id"] == id && rule.value("fired", 0) > 0) return true;
      return false;
    };
    bool was_held = false;
    std::thread other([&] {
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (!held() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
      was_held = held();
      if (was_held) meanwhile();
      fake().control("POST", "faults/release", {{"id", id}});
    });
    out = run_job(job);
    other.join();
    return was_held;
  }
};

TEST_F(DownloadSafetyTest, ALinkInTheDestinationPathIsRefusedBeforeAnyRequest) {
  const std::string body = pattern(2 * kSafetyRange, 21);
  const auto facts = put("linked", body);
  struct LinkCase {
    std::string label;
    fs::path link;         // made a link to the outside folder
    fs::path destination;  // below the chosen folder
  };
  const LinkCase cases[] = {
      {"intermediate folder", folder_ / "sub", folder_ / "sub" / "deep" / "linked.bin"},
      {"direct parent", folder_ / "a" / "b", folder_ / "a" / "b" / "linked.bin"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.label);
    fake().control("DELETE", "log");
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(outside_.path(), c.link);
    auto job = job_for("linked", body.size(), c.destination, facts, kSafetyRange);
    auto out = run_job(job);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error(),
              CoreError::path_rejected(c.link.native(), PathRejectedReason::OutsideGrant,
                                       "A link inside the destination folder could lead outside it. Remove it or "
                                       "choose another folder."));
    EXPECT_EQ(outside_entries(), 0u);
    EXPECT_TRUE(get_ranges().empty());
  }
}

TEST_F(DownloadSafetyTest, AFolderSwappedForALinkMidDownloadStillWritesNothingOutside) {
  const std::string body = pattern(4 * kSafetyRange, 22);
  const auto facts = put("swapped", body);
  fs::create_directories(folder_ / "sub");
  auto job = job_for("swapped", body.size(), folder_ / "sub" / "deep" / "swapped.bin", facts, kSafetyRange);
  job.ranges_in_flight = 1;
  fault({{"operation", "GetObject"}, {"request_headers", {{"range", "bytes=131072-196607"}}}, {"action", "truncate"},
         {"bytes", 10}});
  clock_.hook = [&] {
    // After the walk: the folder moves away and a link to the outside takes its name.
    fs::rename(folder_ / "sub", folder_ / "moved");
    fs::create_symlink(outside_.path(), folder_ / "sub");
    fs::create_directories(outside_.path() / "deep");
  };
  auto out = run_job(job);
  clock_.hook = nullptr;
  ASSERT_TRUE(out.result) << error_text(out.result);
  // Every byte went to the folder the walk held open, wherever it is now.
  EXPECT_EQ(read_file(folder_ / "moved" / "deep" / "swapped.bin"), body);
  EXPECT_TRUE(fs::is_empty(outside_.path() / "deep"));
}

TEST_F(DownloadSafetyTest, ALinkAtThePartialPathIsReplacedNeverFollowed) {
  const std::string body = pattern(2 * kSafetyRange + 3, 23);
  const auto facts = put("partial-link", body);
  auto job = job_for("partial-link", body.size(), folder_ / "partial-link.bin", facts, kSafetyRange);
  const fs::path target = outside_.path() / "victim";
  write_file(target, "keep me");
  const auto partial = partial_file_path(job.destination, header_for(job));
  fs::create_symlink(target, *partial);
  auto out = run_job(job);
  ASSERT_TRUE(out.result) << error_text(out.result);
  EXPECT_EQ(read_file(job.destination), body);
  EXPECT_EQ(read_file(target), "keep me");
}

// A whole-object GET starts its partial file afresh: a stale one left there, even one with a
// second name elsewhere, is replaced rather than truncated, so the other name keeps its bytes.
TEST_F(DownloadSafetyTest, AStalePartialFileWithASecondNameIsReplacedByAWholeGet) {
  const std::string body = pattern(100, 25);
  const auto facts = put("stale", body);
  auto job = job_for("stale", body.size(), folder_ / "stale.bin", facts, kSafetyRange);
  const auto partial = partial_file_path(job.destination, header_for(job));
  const std::string stale(3 * body.size(), 's');
  write_file(*partial, stale);
  fs::create_hard_link(*partial, outside_.path() / "second-name");
  auto out = run_job(job);
  ASSERT_TRUE(out.result) << error_text(out.result);
  EXPECT_EQ(read_file(job.destination), body);
  EXPECT_EQ(read_file(outside_.path() / "second-name"), stale);
  EXPECT_FALSE(fs::exists(*partial));
}

// While the whole-object GET is held at the server, the partial file's name is made to point
// elsewhere. The hand-over looks at the file the bytes went into, not at whatever the name
// shows now, so nothing reaches the destination. (An object too large to be kept in memory:
// only such a GET has its partial file while it runs.)
TEST_F(DownloadSafetyTest, APartialFileTamperedWithDuringTheGetIsNeverPutInPlace) {
  const std::string body = pattern(kHeldDownloadLimit + 3 * 4096 + 5, 27);
  const std::uint64_t whole = 2 * kHeldDownloadLimit;
  struct TamperCase {
    std::string label;
    std::function<void(const fs::path& partial)> tamper;
    std::string message_start;
  };
  const TamperCase cases[] = {
      {"another file renamed over it",
       [&](const fs::path& partial) {
         write_file(folder_ / "decoy", std::string(body.size(), 'd'));
         fs::rename(folder_ / "decoy", partial);
       },
       "The partial download file was replaced"},
      {"a second name made for it",
       [&](const fs::path& partial) { fs::create_hard_link(partial, outside_.path() / "second-name"); },
       "The partial download file can be reached under another name"},
  };
  for (const TamperCase& c : cases) {
    SCOPED_TRACE(c.label);
    fake().control("POST", "reset");
    const auto facts = put("tampered", body);
    auto job = job_for("tampered", body.size(), folder_ / "tampered.bin", facts, whole);
    const auto partial = partial_file_path(job.destination, header_for(job));
    ASSERT_TRUE(partial);
    bool tampered = false;
    RunResult out;
    // Once the server holds the request, its partial file is there.
    ASSERT_TRUE(run_with_get_held(
        job,
        [&] {
          if (!fs::exists(*partial)) return;
          c.tamper(*partial);
          tampered = true;
        },
        out));
    ASSERT_TRUE(tampered);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().kind(), CoreErrorKind::PathRejected);
    EXPECT_TRUE(out.result.error().message().starts_with(c.message_start)) << out.result.error().message();
    EXPECT_FALSE(fs::exists(job.destination));
    fs::remove(outside_.path() / "second-name");
  }
}

// A small whole object is kept in memory while its GET runs: no partial file, nothing at the
// destination, until the one job after it writes, syncs and places the file.
TEST_F(DownloadSafetyTest, ASmallObjectHasNoFileOnDiskUntilItsGetHasEnded) {
  const std::string body = pattern(3 * 4096 + 5, 28);
  const auto facts = put("held", body);
  auto job = job_for("held", body.size(), folder_ / "held.bin", facts, kSafetyRange);
  const auto partial = partial_file_path(job.destination, header_for(job));
  ASSERT_TRUE(partial);
  bool on_disk = true;
  RunResult out;
  ASSERT_TRUE(run_with_get_held(
      job, [&] { on_disk = fs::exists(*partial) || fs::exists(job.destination); }, out));
  EXPECT_FALSE(on_disk) << "nothing is written while the body is on its way";
  ASSERT_TRUE(out.result) << error_text(out.result);
  EXPECT_EQ(read_file(job.destination), body);
  EXPECT_FALSE(fs::exists(*partial));
}

TEST_F(DownloadSafetyTest, AFifoAtThePartialPathNeverBlocks) {
  const std::string body = pattern(100, 24);
  const auto facts = put("fifo", body);
  auto job = job_for("fifo", body.size(), folder_ / "fifo.bin", facts, kSafetyRange);
  const auto partial = partial_file_path(job.destination, header_for(job));
  ASSERT_EQ(::mkfifo(partial->c_str(), 0600), 0);
  auto out = run_job(job);
  ASSERT_TRUE(out.result) << error_text(out.result);
  EXPECT_EQ(read_file(job.destination), body);
}

TEST_F(DownloadSafetyTest, ReopeningRefusesAnythingButTheOneRegularFile) {
  auto held = open_destination_parent(folder_.path(), folder_ / "x.bin");
  ASSERT_TRUE(held) << core_error_display(held.error());
  auto dir = std::make_shared<const HeldDir>(std::move(*held));
  const PartialFile partial{dir, ".qv-check.part", folder_ / ".qv-check.part"};
  struct stat st {};

  // A FIFO: the open does not wait for a reader, and nothing is written.
  ASSERT_EQ(::mkfifo(partial.path.c_str(), 0600), 0);
  ASSERT_EQ(::lstat(partial.path.c_str(), &st), 0);
  auto fifo = check_partial_file_now(partial, st.st_dev, st.st_ino);
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(fs::is_fifo(partial.path));
  fs::remove(partial.path);

  // A regular file that is not the one inspected.
  write_file(partial.path, "abc");
  ASSERT_EQ(::lstat(partial.path.c_str(), &st), 0);
  fs::rename(partial.path, outside_.path() / "inspected");  // kept, so its inode is not reused
  write_file(partial.path, "def");
  auto swapped = check_partial_file_now(partial, st.st_dev, st.st_ino);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().message(),
            "The partial download file was replaced while it was being opened, so it may no longer be inside the "
            "folder you chose. Nothing was written.");

  // A second name: resuming would expose the download.
  ASSERT_EQ(::lstat(partial.path.c_str(), &st), 0);
  fs::create_hard_link(partial.path, outside_.path() / "second-name");
  auto linked = check_partial_file_now(partial, st.st_dev, st.st_ino);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind(), CoreErrorKind::PathRejected);
  EXPECT_TRUE(linked.error().message().starts_with("The partial download file can be reached under another name"));
  EXPECT_EQ(read_file(partial.path), "def");

  // A fresh open removes what is there and starts an empty 0600 file.
  fs::remove(outside_.path() / "second-name");
  auto fresh = open_partial_download_now(partial, true);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(::lstat(partial.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link in the way of a fresh open is replaced, never followed.
  const fs::path target = outside_.path() / "link-target";
  write_file(target, "outside");
  fs::remove(partial.path);
  fs::create_symlink(target, partial.path);
  auto relinked = open_partial_download_now(partial, true);
  ASSERT_TRUE(relinked);
  ASSERT_EQ(::lstat(partial.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(read_file(target), "outside");
}

struct FolderCase {
  std::string label;
  std::function<void(const fs::path& folder)> prepare;
  fs::path destination;  // relative to the folder, or absolute when it starts with "/"
  std::optional<CoreError> error;
  std::vector<fs::path> created;
};

TEST_F(DownloadSafetyTest, DestinationFoldersAreCreatedOnlyBelowTheChosenOne) {
  const fs::path f = folder_.path();
  const FolderCase cases[] = {
      {"directly inside", [](const fs::path&) {}, "top.bin", std::nullopt, {}},
      {"three levels deep", [](const fs::path&) {}, "one/two/three.bin", std::nullopt, {"one", "one/two"}},
      {"a file where a folder is needed", [](const fs::path& d) { write_file(d / "plain", "x"); },
       "plain/inner.bin",
       CoreError::conflict((f / "plain").native(), "A file already exists where a folder is needed."), {}},
      {"outside the folder", [](const fs::path&) {}, "/tmp/elsewhere.bin",
       CoreError::path_rejected("/tmp/elsewhere.bin", PathRejectedReason::OutsideGrant,
                                "That path is outside the chosen folder."),
       {}},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.label);
    c.prepare(f);
    const fs::path destination = c.destination.is_absolute() ? c.destination : f / c.destination;
    auto held = open_destination_parent(f, destination);
    if (c.error) {
      ASSERT_FALSE(held);
      EXPECT_EQ(held.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(held) << core_error_display(held.error());
    for (const fs::path& d : c.created) EXPECT_TRUE(fs::is_directory(fs::symlink_status(f / d))) << d;
    struct stat by_fd {}, by_path {};
    ASSERT_EQ(::fstat(held->fd.get(), &by_fd), 0);
    ASSERT_EQ(::stat(destination.parent_path().c_str(), &by_path), 0);
    EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
  }

  // The chosen folder itself being a link is refused too.
  const fs::path linked_folder = outside_.path() / "chosen-link";
  fs::create_symlink(f, linked_folder);
  auto held = open_destination_parent(linked_folder, linked_folder / "x.bin");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind(), CoreErrorKind::PathRejected);
}

}  // namespace
}  // namespace qv::transfer::dltest

namespace qv::transfer::dltest {
namespace {

FolderIdentity identity_of(const fs::path& folder) {
  struct stat st {};
  EXPECT_EQ(::stat(folder.c_str(), &st), 0);
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

TEST_F(DownloadSafetyTest, AFolderKnownByItsIdentityIsNeverMadeAgainNorIsAnotherOneFilled) {
  struct RootCase {
    std::string label;
    std::function<void(const fs::path& root, const fs::path& away)> change;
    bool refused;
  };
  const RootCase cases[] = {
      {"still the same folder", [](const fs::path&, const fs::path&) {}, false},
      {"deleted", [](const fs::path& root, const fs::path&) { fs::remove_all(root); }, true},
      {"renamed", [](const fs::path& root, const fs::path& away) { fs::rename(root, away); }, true},
      {"another folder in its place",
       [](const fs::path& root, const fs::path& away) {
         fs::rename(root, away);
         fs::create_directory(root);
       },
       true},
      {"a link to it in its place",
       [](const fs::path& root, const fs::path& away) {
         fs::rename(root, away);
         fs::create_symlink(away, root);
       },
       true},
  };
  int n = 0;
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path root = folder_ / ("root" + std::to_string(n));
    const fs::path away = outside_.path() / ("away" + std::to_string(n++));
    fs::create_directory(root);
    const FolderIdentity known = identity_of(root);
    c.change(root, away);
    auto held = open_destination_parent(root, root / "a" / "b" / "x.bin", known);
    if (!c.refused) {
      ASSERT_TRUE(held) << core_error_display(held.error());
      EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
      continue;
    }
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), chosen_folder_gone_error(root));
    // Nothing made at the old path, in a folder put there, or where the folder went.
    std::error_code ec;
    const auto status = fs::symlink_status(root, ec);
    if (fs::is_directory(status)) EXPECT_TRUE(fs::is_empty(root));
    if (fs::exists(away)) EXPECT_TRUE(fs::is_empty(away));
  }
}

}  // namespace
}  // namespace qv::transfer::dltest
