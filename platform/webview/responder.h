#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qv::webview {

// Carries the one reply text of a call back to the page; must not block (it only queues).
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void deliver(std::string reply) = 0;
};

// Answers one page call exactly once, from any thread: the first resolve or reject wins,
// later ones are ignored, and a responder dropped unanswered rejects the call.
class Responder {
 public:
  Responder(std::string command, std::shared_ptr<ReplySink> sink);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  bool resolve(const nlohmann::json& value);
  bool reject(const nlohmann::json& value);
  bool reject(const std::string& text);
  // The value already written as JSON text, passed through unchanged (member order kept).
  bool resolve_json_text(std::string_view json);
  bool reject_json_text(std::string_view json);
  bool answered() const;

 private:
  bool answer(const char* member, const nlohmann::json& value);
  bool answer_text(const char* member, std::string_view json);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::webview
