/*
 * Runs a helper server as a child process for the tests and talks to it over HTTP. The constructor
 * wires up pipes, spawns the child and blocks until its first output line arrives, and that line
 * is how a peer reports its details. A test then picks values out of it with json_field and drives
 * the peer through control_call. The destructor ends the child and reaps it.
 */
#include "peer_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qv::aws::test {

PeerProcess::PeerProcess(std::vector<std::string> argv, std::vector<std::string> extra_env) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  // If the second pipe fails, the first pair is closed here because its descriptors are not yet
  // stored in members, so the destructor could not reach them.
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The pipes are close-on-exec, but dup2 clears that flag on the copies, so the child keeps only
  // descriptors 0 and 1 of them.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // Proxy settings are dropped so that the child's own requests to loopback addresses are not
    // sent to a proxy.
    if (v.starts_with("http_proxy=") || v.starts_with("https_proxy=") || v.starts_with("HTTP_PROXY=") ||
        v.starts_with("HTTPS_PROXY=") || v.starts_with("all_proxy=") || v.starts_with("ALL_PROXY="))
      continue;
    env.emplace_back(v);
  }
  env.emplace_back("AWS_EC2_METADATA_DISABLED=true");
  for (auto& e : extra_env) env.push_back(std::move(e));
  std::vector<char*> cargv, cenv;
  // These pointers refer into the strings of argv and env, so both vectors must be complete by
  // now: a later push_back could move the strings and leave the pointers dangling.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] has to be a usable path.
  int rc = posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent gives up the child's ends. If it kept out[1] open, the read below would never see
  // end of file when the child exits without printing a line.
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  char c;
  while (read(stdout_fd_, &c, 1) == 1 && c != '\n') first_line_ += c;
}

PeerProcess::~PeerProcess() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    // SIGTERM has to come before waitpid, which blocks until the child has exited.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::string python_path() {
  const char* home = std::getenv("HOME");
  std::string p = std::string(home ? home : "/root") + "/.pyenv/shims/python3";
  return access(p.c_str(), X_OK) == 0 ? p : "/usr/bin/python3";
}

std::string moto_peer_script() { return std::string(QV_AWS_S3_TEST_DIR) + "/moto_peer.py"; }
std::string fakes_dir() { return std::string(QV_SOURCE_DIR) + "/tests/fakes"; }

// Finds the quoted name, then the colon after it, then the next pair of quotes: for {"url": "abc"}
// and url it returns abc. A missing name gives an empty string. The value must be a string without
// escaped quotes, because the first quote ends it.
std::string json_field(const std::string& json, const std::string& name) {
  auto k = json.find("\"" + name + "\"");
  if (k == std::string::npos) return {};
  auto q = json.find('"', json.find(':', k) + 1);
  auto e = json.find('"', q + 1);
  return json.substr(q + 1, e - q - 1);
}

namespace {
// curl treats a return value other than s * n as a write error and aborts the transfer, so the
// full size is reported.
size_t collect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}
}  // namespace

std::string control_call(const std::string& method, const std::string& url, const std::string& body) {
  CURL* h = curl_easy_init();
  std::string out;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // This overrides the POST that CURLOPT_POSTFIELDS would imply, so a DELETE with a body still
  // goes out as DELETE.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_slist* hs = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs);
  // A POST takes this path even with an empty body, so that it states a length of 0. curl does not
  // copy the body, which therefore has to live until the transfer ends.
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  // The result code is not passed on, so a call that could not connect returns an empty string.
  curl_easy_perform(h);
  curl_slist_free_all(hs);
  curl_easy_cleanup(h);
  return out;
}

}  // namespace qv::aws::test
