// The IAM Identity Center peer (our fake, in a child process) and clients of it.
#pragma once

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "platform/aws/sso/sso_client_config.h"
#include "platform/aws/sso/sso_oidc.h"
#include "s3_test_support.h"

namespace qv::aws::test {

using Json = nlohmann::json;

// The fakes need only the standard library; the system's Python starts without the version
// manager's shim, which costs over a second per start.
inline std::string fake_python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : python_path(); }

class SsoPeer {
 public:
  explicit SsoPeer(const std::string& config)
      : proc_({fake_python(), std::string(QV_AWS_SSO_TEST_DIR) + "/sso_peer.py", fakes_dir(), "--port", "0",
               "--config", config}) {}
  bool ok() const { return proc_.ok(); }
  const std::string& url() const { return proc_.first_line(); }

  Json control(const std::string& method, const std::string& path, const Json& body = Json::object()) const {
    return Json::parse(control_call(method, url() + "/__fake/" + path, body.dump()), nullptr, false);
  }
  void settings(const Json& s) const { control("POST", "sso/settings", s); }
  void fault(const Json& rule) const { control("POST", "faults", rule); }
  // The logged requests of one operation, oldest first.
  std::vector<Json> requests(const std::string& operation) const {
    std::vector<Json> out;
    const Json log = control("GET", "log");
    for (const auto& r : log["requests"])
      if (r.value("operation", "") == operation) out.push_back(r);
    return out;
  }

 private:
  PeerProcess proc_;
};

class SsoTest : public RequestTest {
 protected:
  void start(const std::string& config = "{}") {
    peer_.emplace(config);
    ASSERT_TRUE(peer_->ok());
  }
  void TearDown() override { peer_.reset(); }

  AwsClient oidc() { return make_client(sso::oidc_config("us-east-1", peer_->url(), true), nullptr); }
  AwsClient portal() { return make_client(sso::portal_config("us-east-1", peer_->url(), true), nullptr); }

  sso::RegisterClientResponse register_public_client() {
    auto reg = run(sso::register_client(oidc(), {"Quorvane", "public", {"sso:account:access"}, {}, {}, {}}));
    EXPECT_TRUE(reg.has_value()) << (reg ? "" : describe(reg.error()));
    return reg ? std::move(*reg) : sso::RegisterClientResponse{};
  }

  // A device-code sign-in that the peer approves at once: the tokens it hands out.
  sso::CreateTokenResponse sign_in() {
    auto reg = register_public_client();
    sso::StartDeviceAuthorizationRequest start;
    start.client_id = reg.client_id.value_or("");
    start.client_secret = reg.client_secret.value_or("");
    start.start_url = "https://example.awsapps.com/start";
    auto dev = run(sso::start_device_authorization(oidc(), start));
    EXPECT_TRUE(dev.has_value()) << (dev ? "" : describe(dev.error()));
    sso::CreateTokenRequest t;
    t.client_id = start.client_id;
    t.client_secret = start.client_secret;
    t.grant_type = sso::kDeviceCodeGrant;
    t.device_code = dev ? dev->device_code : std::nullopt;
    auto tok = run(sso::create_token(oidc(), t));
    EXPECT_TRUE(tok.has_value()) << (tok ? "" : describe(tok.error()));
    return tok ? std::move(*tok) : sso::CreateTokenResponse{};
  }

  std::optional<SsoPeer> peer_;
};

}  // namespace qv::aws::test
