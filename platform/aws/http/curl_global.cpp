#include "platform/aws/http/curl_handles.h"

namespace qv::aws::http::detail {

bool ensure_curl_global_init() noexcept {
  // Thread-safe static initialisation; never cleaned up, as other process parts may still use curl.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace qv::aws::http::detail
