/*
 * Builds the OIDC and portal clients on the HTTP layer of the sessions; the two differ only in the
 * configuration and the endpoint override they use.
 */
#include "core/accounts/sso/sso_clients.h"

#include "platform/aws/sso/sso_client_config.h"

namespace qv::accounts {

// Only a configured override may be plain http, and then only on loopback.
aws::AwsClient sso_oidc_client(const SsoSessions& sessions, std::string sso_region) {
  const std::optional<std::string>& override_url = sessions.endpoints().oidc;
  return aws::AwsClient(sessions.http(),
                        aws::sso::oidc_config(std::move(sso_region), override_url, override_url.has_value()), nullptr);
}

aws::AwsClient sso_portal_client(const SsoSessions& sessions, std::string sso_region) {
  const std::optional<std::string>& override_url = sessions.endpoints().portal;
  // The third argument of portal_config is true only with an override configured, as for the OIDC
  // client.
  return aws::AwsClient(
      sessions.http(), aws::sso::portal_config(std::move(sso_region), override_url, override_url.has_value()), nullptr);
}

}  // namespace qv::accounts
