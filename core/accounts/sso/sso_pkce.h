// The stateless steps of a browser sign-in: URL tokens, the PKCE challenge, the authorisation
// URL, the start-URL check shared with account addition, and epoch milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"

namespace qv::accounts {

// 43 base64url characters of 32 bytes from the system's secure random source.
std::expected<std::string, CoreError> random_url_token();

// The S256 challenge: base64url without padding of the SHA-256 of the verifier's bytes.
std::string pkce_code_challenge(std::string_view code_verifier);

// The OIDC origin of the region (or the override) with the path "/authorize" and the seven
// sign-in pairs appended in their fixed order.
std::expected<std::string, CoreError> sso_authorize_url(const std::optional<std::string>& oidc_override,
                                                        std::string_view sso_region, std::string_view client_id,
                                                        std::string_view redirect_uri, std::string_view state,
                                                        std::string_view code_challenge);

// The start URL's serialisation when it is an absolute https URL with a host; accounts and
// sign-in both keep this form.
std::expected<std::string, CoreError> validate_sso_start_url(std::string_view text);

// The serialisation of a verification URL the service sent, when it is an https URL with a
// host (or, with `loopback_http`, plain http on loopback); it then never reads as an option.
std::optional<std::string> sso_verification_url(std::string_view text, bool loopback_http);

// True when the two start URLs name the same sign-in: equal, or one with the path "/" where
// the other has none.
bool same_sso_start_url(std::string_view a, std::string_view b);

// Milliseconds since the Unix epoch; 0 before the epoch or past the signed 64-bit range.
std::int64_t epoch_millis(std::chrono::system_clock::time_point time);

}  // namespace qv::accounts
