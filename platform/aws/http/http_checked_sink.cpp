/*
 * Puts a check of the answer's status and headers in front of another response sink and forwards
 * everything else to that sink unchanged.
 */
#include "platform/aws/http/http_checked_sink.h"

namespace qv::aws::http {
namespace {

class CheckedSink final : public ResponseSink {
 public:
  CheckedSink(std::shared_ptr<ResponseSink> inner, HeadCheck check)
      : inner_(std::move(inner)), check_(std::move(check)) {}
  std::expected<void, std::string> begin(const HttpResponse& head) override {
    // A failed check returns its message as the refusal without calling the inner begin(), so the
    // inner sink never learns of an answer that was turned away.
    if (auto ok = check_(head); !ok) return ok;
    return inner_->begin(head);
  }
  Take write(std::span<const std::byte> chunk, std::function<void()> resume) override {
    return inner_->write(chunk, std::move(resume));
  }
  void finish(std::function<void(std::optional<std::string>)> done) override { inner_->finish(std::move(done)); }
  std::optional<std::uint64_t> size_limit() const override { return inner_->size_limit(); }
  bool restart() override { return inner_->restart(); }

 private:
  std::shared_ptr<ResponseSink> inner_;
  HeadCheck check_;
};

}  // namespace

std::shared_ptr<ResponseSink> checked_sink(std::shared_ptr<ResponseSink> inner, HeadCheck check) {
  return std::make_shared<CheckedSink>(std::move(inner), std::move(check));
}

}  // namespace qv::aws::http
