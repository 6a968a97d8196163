/*
 * Turns a local path into a stored grant: resolve it, stat the result, check the file type against
 * the access, make an id, store the entry. The two file system calls go through run_blocking
 * because they can stall on slow storage. A single registration stops at the first failed step and
 * stores nothing. The drop variant repeats it path by path and counts failures instead of
 * returning them.
 */
#include "core/transfer/grants/grants_register.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <limits>

#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "core/log/log.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kGrantsRegisterTarget = "quorvane_core::transfer::grants";

// The stat facts the checks need. Both flags are false for a device, a pipe or a socket.
struct Metadata {
  bool is_dir = false;
  bool is_regular = false;
  std::uint64_t size = 0;
};

std::expected<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path) {
  // The error_code overload reports a missing path or a link loop as a value instead of throwing.
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(IoError{ec, ec.message()});
  return canonical;
}

std::expected<Metadata, IoError> read_metadata(const std::filesystem::path& path) {
  // stat follows links, but the caller passes a canonical path, so this describes the same target
  // that gets stored.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return Metadata{S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

std::optional<std::string> make_grant_id(std::uint64_t counter) {
  std::array<unsigned char, 16> uuid{};
  // Any result but 1 means the bytes cannot be used. Going on would build the id from the zeroed
  // array, so no id is made.
  if (RAND_bytes(uuid.data(), static_cast<int>(uuid.size())) != 1) return std::nullopt;
  // Keeps the low four bits and sets the high four to 4: 0xab becomes 0x4b.
  uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);  // version 4
  uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);  // RFC 4122 variant
  constexpr char kHex[] = "0123456789abcdef";
  std::string id = "grt-";
  // Two digits per byte, high half first, so 0x4b adds "4b". The 16 bytes give 32 digits between
  // "grt-" and the counter.
  for (unsigned char byte : uuid) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0f];
  }
  id += '-';
  id += std::to_string(counter);
  return id;
}

boost::asio::awaitable<std::expected<GrantEntry, CoreError>> register_grants(std::shared_ptr<GrantTable> table,
                                                                             std::filesystem::path path,
                                                                             GrantAccess access) {
  // Captures its own copy, so that path is still intact for the error text below.
  auto resolve = [path] { return canonical_path(path); };
  auto canonical = co_await run_blocking(std::move(resolve));
  if (!canonical) {
    QV_WARN(kGrantsRegisterTarget, "a picked path could not be resolved", log::display("err", canonical.error().text));
    co_return std::unexpected(CoreError::path_rejected(path_text(path), PathRejectedReason::Empty,
                                                       "That file or folder could not be opened."));
  }
  // Copies the canonical path for the same reason: it is needed again for the error and for the
  // entry.
  auto stat_task = [p = *canonical] { return read_metadata(p); };
  auto metadata = co_await run_blocking(std::move(stat_task));
  if (!metadata) co_return std::unexpected(io_error_message(metadata.error(), *canonical));

  if (access == GrantAccess::Write && !metadata->is_dir) {
    co_return std::unexpected(CoreError::invalid_input("destination", "A download destination must be a folder."));
  }
  if (access == GrantAccess::Sync && !metadata->is_dir) {
    co_return std::unexpected(CoreError::invalid_input("folder", "A sync folder must be a folder."));
  }
  // A pipe or a device has no fixed content to upload: reading one could block or never end.
  if (access == GrantAccess::Read && !metadata->is_dir && !metadata->is_regular) {
    co_return std::unexpected(CoreError::invalid_input(
        "source",
        "That is not a regular file or a folder (it is a device, a pipe or a socket), so it cannot be "
        "uploaded."));
  }

  // The counter is taken after every check, so that a refused path never uses one up.
  std::optional<std::string> id = make_grant_id(table->take_counter());
  if (!id) {
    QV_ERROR(kGrantsRegisterTarget, "the secure random source failed to make a grant id");
    co_return std::unexpected(CoreError::internal("That file or folder could not be opened."));
  }
  // A folder gets no size, because st_size of a directory does not tell the size of its contents.
  // A file's size is the one seen by the stat above and is not refreshed later.
  GrantEntry entry{std::move(*id), std::move(*canonical), metadata->is_dir,
                   metadata->is_dir ? std::nullopt : std::optional<std::uint64_t>(metadata->size), access};
  co_return table->store(std::move(entry));
}

boost::asio::awaitable<DroppedGrants> register_dropped_paths(std::shared_ptr<GrantTable> table,
                                                             std::vector<std::filesystem::path> paths) {
  DroppedGrants result;
  // Paths past the cap count as rejected without being looked at. Three paths too many give extra
  // 3, and the loop tries the first kMaxDroppedItems. The comparison comes first because the
  // unsigned subtraction would wrap for a short list.
  const std::size_t extra = paths.size() > kMaxDroppedItems ? paths.size() - kMaxDroppedItems : 0;
  constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
  result.rejected = extra > kMaxCount ? kMaxCount : static_cast<std::uint32_t>(extra);
  const std::size_t tried = paths.size() - extra;
  for (std::size_t i = 0; i < tried; ++i) {
    // Awaited one at a time, so entries keep the order of the drop and the counter values in their
    // ids rise with it.
    auto registered = co_await register_grants(table, std::move(paths[i]), GrantAccess::Read);
    if (registered) {
      result.entries.push_back(std::move(*registered));
      continue;
    }
    // Logs just the kind of error, which keeps the user's path out of this line.
    QV_WARN(kGrantsRegisterTarget, "a dropped item was not granted",
            log::display("kind", std::string(core_error_kind_name(registered.error().kind()))));
    // Stops at the maximum, as one more step would wrap the count to 0.
    if (result.rejected < kMaxCount) ++result.rejected;
  }
  co_return result;
}

}  // namespace qv::transfer
