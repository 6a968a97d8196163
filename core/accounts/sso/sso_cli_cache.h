// Sessions that the AWS CLI left in its sign-in cache, reused when no session of our own can
// be found or renewed. The cache is only read: no file there is written, renamed or removed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/accounts/sso/sso_sessions.h"

namespace qv::accounts {

// The directory of the location, reading the environment now; none when disabled or no home
// directory is known.
std::optional<std::filesystem::path> cli_cache_directory(const CliCacheLocation& location);

// The first file of the directory, in listing order, that holds the start URL byte for byte
// with an access token valid for more than two minutes. Problems pass a file over, silently.
boost::asio::awaitable<std::optional<SsoToken>> sso_token_cache(std::shared_ptr<SsoSessions> sessions,
                                                                std::string start_url);

}  // namespace qv::accounts
