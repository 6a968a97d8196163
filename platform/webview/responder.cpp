/*
 * Sends the single reply of a page call to its sink as a JSON object with one member, "ok" or
 * "err". Both ways of answering first claim an atomic flag, so when threads race only one of them
 * delivers. The destructor and move assignment use the same path to reject a call that is still
 * open.
 */
#include "platform/webview/responder.h"

#include <atomic>

#include <nlohmann/json.hpp>

namespace qv::webview {

struct Responder::State {
  std::string command;
  std::shared_ptr<ReplySink> sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::string command, std::shared_ptr<ReplySink> sink) : state_(std::make_unique<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

Responder::Responder(Responder&&) noexcept = default;

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->answered.load()) reject("command " + state_->command + " ended without an answer");
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (state_ && !state_->answered.load()) reject("command " + state_->command + " ended without an answer");
}

bool Responder::answer(const char* member, const nlohmann::json& value) {
  // The exchange tests and claims in one step. A moved-from responder has no state and reports
  // false, as an already answered one does.
  if (!state_ || state_->answered.exchange(true)) return false;
  nlohmann::json reply = nlohmann::json::object();
  reply[member] = value;
  // Invalid UTF-8 in a value is replaced instead of making dump throw, which would leave the call
  // claimed but without a reply.
  state_->sink->deliver(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return true;
}

bool Responder::resolve(const nlohmann::json& value) { return answer("ok", value); }
bool Responder::reject(const nlohmann::json& value) { return answer("err", value); }
bool Responder::reject(const std::string& text) { return answer("err", nlohmann::json(text)); }
// The text is spliced in unparsed, so the caller must pass one complete JSON value: "ok" with
// [1,2] becomes {"ok":[1,2]}.
bool Responder::answer_text(const char* member, std::string_view json) {
  if (!state_ || state_->answered.exchange(true)) return false;
  std::string reply = "{\"";
  reply += member;
  reply += "\":";
  reply += json;
  reply += "}";
  state_->sink->deliver(std::move(reply));
  return true;
}

bool Responder::resolve_json_text(std::string_view json) { return answer_text("ok", json); }
bool Responder::reject_json_text(std::string_view json) { return answer_text("err", json); }
bool Responder::answered() const { return !state_ || state_->answered.load(); }

}  // namespace qv::webview
