// Writing accounts.json: the pretty form, a sibling temporary file and a rename, each step
// flushed so a power loss leaves either the old list or the new one.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/model/account_types.h"
#include "core/errors/core_error.h"
#include "core/store/store_writer.h"

namespace qv::accounts {

class AccountManager;

// The blocking file-system steps of a save, replaceable so tests can fail or observe them.
class AccountsFileOps {
 public:
  virtual ~AccountsFileOps() = default;
  // Creates `dir` and its missing parents (mode 0777 less the umask).
  virtual std::expected<void, IoError> create_directories(const std::filesystem::path& dir) = 0;
  // Removes what is at `path` (a link itself, never its target), creates it afresh (mode 0666
  // less the umask, exclusively and never through a link), writes every byte, flushes it to disk
  // and closes it.
  virtual std::expected<void, IoError> write_flushed(const std::filesystem::path& path, std::string_view bytes) = 0;
  virtual std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual std::expected<void, IoError> flush_directory(const std::filesystem::path& dir) = 0;
  virtual void remove(const std::filesystem::path& path) = 0;
  // Called by a save once it has taken its snapshot of the registry, before it writes.
  virtual void snapshot_taken() {}
};

// The real file system.
std::shared_ptr<AccountsFileOps> system_accounts_file_ops();

// The file text: version 1 and the definitions in order, two-space indentation, no final newline.
std::string encode_accounts_file(const std::vector<AccountDef>& definitions);

// "accounts.json.<pid>.tmp".
std::string accounts_temp_file_name();
// "accounts.json.<decimal digits>.tmp": the temporary of a save by any run of the program.
bool is_accounts_temp_name(std::string_view name);

// One save. Two saves must not overlap (they share the temporary name): persist_accounts
// keeps them apart.
boost::asio::awaitable<std::expected<void, CoreError>> write_accounts_file(std::filesystem::path dir,
                                                                           std::vector<AccountDef> definitions,
                                                                           std::shared_ptr<AccountsFileOps> ops);

// Writes the registry's accounts that are not session-only, in order. Saves run one at a time,
// each with the snapshot it took after the one before it finished, so an older list never
// lands after a newer one.
boost::asio::awaitable<std::expected<void, CoreError>> persist_accounts(std::shared_ptr<AccountManager> manager);

}  // namespace qv::accounts
