// The S3 fake as a child process, with its control API and request log.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peer_process.h"

namespace qv::browse::test {

class FakeS3 {
 public:
  explicit FakeS3(const std::string& config)
      : proc_({aws::test::python_path(), aws::test::fakes_dir() + "/s3_fake.py", "--port", "0", "--config", config}) {}
  bool ok() const { return proc_.ok(); }
  std::string url() const { return proc_.first_line(); }

  nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body = {}) {
    auto text = aws::test::control_call(method, url() + "/__fake/" + path, body.is_null() ? "" : body.dump());
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  }
  // Faults and the request log cleared; what the buckets hold stays.
  void reset() { control("POST", "reset"); }
  // Also the buckets and objects back to the configuration: a fresh start for a test of a suite
  // that shares one fake.
  void restore() {
    reset();
    control("POST", "s3/restore");
  }
  void fault(const nlohmann::json& rule) { control("POST", "faults", rule); }
  // The logged requests of one operation, in order.
  std::vector<nlohmann::json> requests(const std::string& operation) {
    std::vector<nlohmann::json> out;
    auto log = control("GET", "log");
    for (auto& r : log["requests"]) {
      if (r.value("operation", "") == operation) out.push_back(r);
    }
    return out;
  }

 private:
  aws::test::PeerProcess proc_;
};

// The HTTP status curl gets for a URL (and the body into `body` when given).
inline int curl_status(const std::string& url, std::string* body = nullptr) {
  std::string cmd = "curl -s -g -o ";
  char path[] = "/tmp/qv-browse-curl-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  cmd += path;
  cmd += " -w '%{http_code}' '" + url + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[64];
  while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
  pipe.reset();
  if (body) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path, "rb"), fclose);
    std::string b;
    int c;
    while (f && (c = fgetc(f.get())) != EOF) b.push_back(static_cast<char>(c));
    *body = b;
  }
  unlink(path);
  return out.empty() ? -1 : std::stoi(out);
}

}  // namespace qv::browse::test
