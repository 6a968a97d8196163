// Why a text could not be parsed as a URL.
#pragma once

#include <string>

namespace qv::url {

enum class UrlErrorCode {
  kInvalidInput,            // not valid UTF-8
  kInvalidScheme,           // no scheme, or a relative reference without a base
  kInvalidHost,             // missing, forbidden code point, bad IPv4/IPv6, IDNA refusal
  kInvalidPort,             // not digits, or above 65535
  kMissingCredentialsHost,  // user info followed by no host
};

struct UrlError {
  UrlErrorCode code;
  std::string message;  // never holds the input
};

}  // namespace qv::url
