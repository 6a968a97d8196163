// The certificates an HTTPS peer is checked against, and where they come from.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::aws::http {

// Verification itself is always on; this only says which CAs it trusts. Unset members keep
// the system's bundle file and certificate directory.
struct TlsTrust {
  std::optional<std::filesystem::path> ca_file;  // in place of the system's bundle
  std::optional<std::filesystem::path> ca_dir;   // in place of the system's directory
  bool file_alone = false;                       // no directory at all beside `ca_file`
};

using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The TLS stack's own variables, SSL_CERT_FILE and SSL_CERT_DIR, as OpenSSL reads them: each
// replaces its half of the system store. An empty value counts as unset.
TlsTrust tls_stack_trust(const VariableLookup& env);
// As the AWS tools have it: AWS_CA_BUNDLE, when set, is the one bundle trusted; else as above.
TlsTrust aws_client_trust(const VariableLookup& env);

// The same, from the process's environment.
TlsTrust tls_stack_trust();
TlsTrust aws_client_trust();

}  // namespace qv::aws::http
