// accounts.json: the stored account definitions. It never holds a secret.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "core/accounts/model/account_types.h"
#include "core/errors/core_error.h"
#include "core/store/store_writer.h"

namespace qv::accounts {

inline constexpr std::string_view kAccountsFileName = "accounts.json";
// Far above any list the program writes (a few hundred bytes an account); a larger file is
// not one of ours and is not read.
inline constexpr std::size_t kMaxAccountsFileBytes = std::size_t{64} << 20;

// Parses the whole file text. Errors are the reader's description of the fault; the version
// check against newer files is the loader's.
struct ParsedAccountsFile {
  std::uint32_t version = 1;
  std::vector<AccountDef> accounts;
};
std::expected<ParsedAccountsFile, json::ReadError> parse_accounts_file(std::string_view text);

std::expected<std::vector<AccountDef>, json::ReadError> read_account_defs(const json::Value& value,
                                                                          const std::string& path);
std::expected<AccountDef, json::ReadError> read_account_def(const json::Value& value, const std::string& path);

// What a read of accounts.json means: a missing file is the empty list; the failures are the
// start-up ones, each logged as the loader logs them.
std::expected<std::vector<AccountDef>, CoreError> accounts_from_file_read(
    const std::expected<std::string, IoError>& read);

// Reads accounts.json in `dir` on the blocking pool; never writes it.
boost::asio::awaitable<std::expected<std::vector<AccountDef>, CoreError>> load_accounts_file(std::filesystem::path dir);

}  // namespace qv::accounts
