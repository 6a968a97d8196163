/*
 * Turns an endpoint-level refusal found in an AWS failure, such as an untrusted certificate or a
 * redirect, into a CoreError whose text says what to check. A failure without one yields nothing,
 * and map_s3_sdk_error then goes on with its own classification.
 */
#include "core/aws/endpoint_refusal.h"

#include "platform/aws/s3/aws_request_refusal.h"

namespace qv::aws_errors {

std::optional<CoreError> endpoint_refusal_error(const aws::AwsFailure& failure) {
  const aws::EndpointRefusal* refusal = aws::endpoint_refusal_in(failure);
  if (!refusal) return std::nullopt;
  const std::string& host = refusal->host();
  using Kind = aws::EndpointRefusal::Kind;
  switch (refusal->kind()) {
    case Kind::certificate_untrusted:
      return CoreError::network("The certificate of " + host +
                                " is not trusted. Check the endpoint URL, or if the service uses a certificate "
                                "authority of its own, set AWS_CA_BUNDLE to that authority's certificate file and "
                                "start Quorvane again.");
    // The problem lies in local certificate files, so this text names the variables that point to
    // them and not the host.
    case Kind::trust_unreadable:
      return CoreError::network(
          "The trusted certificates could not be read. Check the files that AWS_CA_BUNDLE, SSL_CERT_FILE and "
          "SSL_CERT_DIR name, then start Quorvane again.");
    // The host here is the redirect's target; in the next case it is the service that answered.
    case Kind::redirect_to_host:
      return CoreError::internal("The service redirected the request to " + host +
                                 ", and Quorvane does not follow redirects. Check the endpoint URL.");
    case Kind::redirect:
      return CoreError::internal("The service at " + host +
                                 " answered with a redirect, which Quorvane does not follow. Check the endpoint URL.");
  }
  return std::nullopt;
}

}  // namespace qv::aws_errors
