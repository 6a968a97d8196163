/*
 * Chooses the trusted CA locations from environment variables, through a lookup function that
 * callers can replace.
 */
#include "platform/aws/http/http_tls_trust.h"

#include <cstdlib>

namespace qv::aws::http {
namespace {

std::optional<std::filesystem::path> path_in(const VariableLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::string> process_variable(std::string_view name) {
  // The copy supplies the terminating null that getenv needs and a string_view may lack.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

TlsTrust tls_stack_trust(const VariableLookup& env) {
  return TlsTrust{path_in(env, "SSL_CERT_FILE"), path_in(env, "SSL_CERT_DIR"), false};
}

TlsTrust aws_client_trust(const VariableLookup& env) {
  // The last member, true, rules out a certificate directory, so SSL_CERT_FILE and SSL_CERT_DIR
  // are not even read.
  if (auto bundle = path_in(env, "AWS_CA_BUNDLE")) return TlsTrust{std::move(bundle), std::nullopt, true};
  return tls_stack_trust(env);
}

TlsTrust tls_stack_trust() { return tls_stack_trust(process_variable); }
TlsTrust aws_client_trust() { return aws_client_trust(process_variable); }

}  // namespace qv::aws::http
