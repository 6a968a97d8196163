// Why a request could not be signed.
#pragma once

#include <string>

namespace qv::aws {

enum class SigningErrorCode {
  kInvalidRequest,      // the request description cannot be signed as given
  kInvalidCredentials,  // missing key id or secret
  kInvalidExpiry,       // presigned lifetime outside 1 s .. 7 days
};

struct SigningError {
  SigningErrorCode code;
  std::string message;  // never holds secret material
};

}  // namespace qv::aws
