/*
 * Trades the credentials of a source provider for those of an IAM role through one STS call. Each
 * fetch asks the source first, signs the AssumeRole request with the keys it gave, and checks the
 * answer before handing out the role's keys with their expiry. Nothing fetched is kept between
 * calls, so a source whose keys change is followed each time.
 */
#include "platform/aws/credentials/credentials_assume_role.h"

#include "platform/aws/credentials/credentials_support.h"
#include "platform/aws/sts/sts_requests.h"

namespace qv::aws {

namespace {

// Two names made in the same millisecond are equal. The prefix of 9 characters plus 13 digits
// stays within the 64 that STS allows.
std::string generated_session_name() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return "quorvane-" + std::to_string(ms);
}

class AssumeRoleProvider final : public CredentialsProvider {
 public:
  AssumeRoleProvider(std::shared_ptr<const CredentialsProvider> source, AssumeRoleSettings settings, std::string region,
                     ProviderEnvironment environment)
      : source_(std::move(source)),
        settings_(std::move(settings)),
        region_(std::move(region)),
        environment_(std::move(environment)) {}

  boost::asio::awaitable<ProvideResult> provide_credentials() const override {
    // The coroutine works on copies in its own frame, so the provider may go away once the body
    // has started; the shared pointer keeps the source alive through the awaits.
    auto source = source_;
    auto settings = settings_;
    auto region = region_;
    auto environment = environment_;
    auto base_op = source->provide_credentials();
    auto base = co_await std::move(base_op);
    if (!base) co_return std::unexpected(std::move(base.error()));  // the source's failure, unchanged
    if (!environment.http)
      co_return std::unexpected(credentials_failure(CredentialsFailure::Kind::ProviderError,
                                                    "AssumeRole needs an HTTP client, and none was given"));
    // The source's keys serve only to sign this request; their own expiry is dropped and the
    // role's counts.
    AwsClient sts(environment.http, sts::sts_config(region, environment.sts_endpoint, environment.allow_loopback_http),
                  static_credentials(std::move(base->keys)));
    sts::AssumeRoleRequest request;
    request.role_arn = settings.role_arn;
    request.role_session_name =
        settings.role_session_name.empty() ? generated_session_name() : settings.role_session_name;
    request.duration_seconds = settings.duration_seconds;
    request.external_id = settings.external_id;
    auto op = sts::assume_role(sts, std::move(request));
    auto assumed = co_await std::move(op);
    if (!assumed) {
      co_return std::unexpected(request_failure(
          "AssumeRole of role " + settings.role_arn + " for profile \"" + settings.profile_name + "\" failed",
          std::move(assumed.error())));
    }
    // A successful reply with an empty key is turned into a failure here, before an empty key
    // could be used for signing.
    if (assumed->access_key_id.empty() || assumed->secret_access_key.empty()) {
      co_return std::unexpected(credentials_failure(CredentialsFailure::Kind::ProviderError,
                                                    "AssumeRole of role " + settings.role_arn + " for profile \"" +
                                                        settings.profile_name + "\" answered without credentials"));
    }
    ProvidedCredentials out;
    out.keys = Credentials(std::move(assumed->access_key_id), assumed->secret_access_key, assumed->session_token);
    out.provider_name = "AssumeRoleProvider";
    out.expiry = parse_iso8601(assumed->expiration);
    // An expiry is required: without one, a holder of these temporary keys could not tell when to
    // fetch again.
    if (!out.expiry) {
      co_return std::unexpected(credentials_failure(CredentialsFailure::Kind::ProviderError,
                                                    "AssumeRole answered without a readable Expiration"));
    }
    co_return out;
  }

  std::string debug_string() const override {
    // Nests the source's own text, so chained role hops print from the outermost role inward.
    return "AssumeRoleProvider { role_arn: " + settings_.role_arn + ", source: " + source_->debug_string() + " }";
  }

 private:
  std::shared_ptr<const CredentialsProvider> source_;
  AssumeRoleSettings settings_;
  std::string region_;
  ProviderEnvironment environment_;
};

}  // namespace

std::shared_ptr<const CredentialsProvider> assume_role_provider(std::shared_ptr<const CredentialsProvider> source,
                                                                AssumeRoleSettings settings, std::string region,
                                                                ProviderEnvironment environment) {
  return std::make_shared<AssumeRoleProvider>(std::move(source), std::move(settings), std::move(region),
                                              std::move(environment));
}

}  // namespace qv::aws
