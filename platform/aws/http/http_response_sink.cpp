/*
 * Adapts a plain `BodySink` callback to the `ResponseSink` interface. It accepts any head, never
 * answers `busy` and so ignores `resume`, and finishes at once. It keeps the default `restart`, so
 * an attempt that delivered bytes is final.
 */
#include "platform/aws/http/http_response_sink.h"

namespace qv::aws::http {
namespace {

class FunctionSink final : public ResponseSink {
 public:
  explicit FunctionSink(BodySink fn) : fn_(std::move(fn)) {}
  std::expected<void, std::string> begin(const HttpResponse&) override { return {}; }
  Take write(std::span<const std::byte> chunk, std::function<void()>) override {
    if (fn_(chunk)) return Take::taken;
    return Take::failed;
  }
  void finish(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }

 private:
  BodySink fn_;
};

}  // namespace

std::shared_ptr<ResponseSink> function_sink(BodySink fn) { return std::make_shared<FunctionSink>(std::move(fn)); }

}  // namespace qv::aws::http
