// Turns an account's stored definition into the credentials provider its clients sign with,
// one kind per credential source; an assumed role builds its source account's chain below it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/accounts/connect/sts_factory.h"
#include "core/accounts/model/account_types.h"
#include "core/errors/core_error.h"
#include "platform/aws/credentials/credentials_provider.h"
#include "platform/aws/s3/aws_request.h"

namespace qv::accounts {

class AccountManager;

// An account may reach its base account through at most this many assume-role hops.
inline constexpr unsigned kMaxAssumeRoleHops = 5;

// Fetches no credentials: reads the credential store, the profile files or the environment.
// Takes the registry's read lock itself; the caller must not hold the write lock.
boost::asio::awaitable<std::expected<aws::SharedCredentialsProvider, CoreError>> build_credentials_provider(
    std::shared_ptr<AccountManager> manager, AccountDef account, std::optional<std::string> region, StsFactory sts,
    unsigned depth);

// The source account's own region, else its profile's valid region, else the default region.
std::string source_account_region(const AccountDef& source, const AccountManager& manager);

struct ConnectS3Client {
  aws::AwsClient client;
  std::optional<std::string> region;
};

// The S3 client connect checks an account with: the region, the handle, and the custom
// endpoint when the account has one.
ConnectS3Client build_connect_s3_client(const aws::SharedCredentialsProvider& handle, std::optional<std::string> region,
                                        std::optional<EndpointConfig> endpoint,
                                        std::shared_ptr<aws::http::HttpClient> http);

}  // namespace qv::accounts
