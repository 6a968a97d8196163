// A sink that checks the answer's status and headers before another sink sees anything.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/aws/http/http_response_sink.h"

namespace qv::aws::http {

// An error text refuses the answer.
using HeadCheck = std::function<std::expected<void, std::string>(const HttpResponse& head)>;

std::shared_ptr<ResponseSink> checked_sink(std::shared_ptr<ResponseSink> inner, HeadCheck check);

}  // namespace qv::aws::http
