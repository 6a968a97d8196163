#pragma once

#include <memory>
#include <string>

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
  bool answered() const;

 private:
  bool answer(const char* member, const nlohmann::json& value);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::webview
