/*
 * Runs a helper server as a child process and talks to it over plain HTTP. The constructor
 * connects pipes to the child's stdin and stdout and returns once the child has printed its first
 * line or exited; the destructor stops and reaps it. The free functions prepare the child's
 * arguments and environment, pick values out of its output, and query or poll its control address.
 * Everything the child needs is built before the fork.
 */
#include "peer_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qv::aws::test {

namespace {

// Makes `fd` the descriptor `target` of the exec'd program. Async-signal-safe, for the child.
bool place(int fd, int target) {
  // dup2 does nothing when both numbers are equal and would leave close-on-exec set, so the flag
  // is cleared directly. A real dup2 copy never carries it.
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> argv, std::vector<std::string> extra_env) {
  int in[2], out[2];
  // Close-on-exec keeps these pipe ends out of other programs the test process starts; the child
  // keeps only the copies made by place().
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  std::vector<std::string> extra = {"AWS_EC2_METADATA_DISABLED=true"};
  for (auto& e : extra_env) extra.push_back(std::move(e));
  std::vector<std::string> env = environment_without(
      {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, std::move(extra));
  // Allocating memory is not allowed between fork and exec in a threaded process, so both pointer
  // arrays are built now. They point into argv and env, which must not change before the exec.
  std::vector<char*> cargv = exec_vector(argv);
  std::vector<char*> cenv = exec_vector(env);
  // Read before the fork, so the child can tell whether its parent is still the same process.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The test process has threads: only async-signal-safe calls until exec. The re-check
    // catches a parent that died before the death signal was set.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    if (!place(in[0], 0) || !place(out[1], 1)) _exit(127);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || !place(null_fd, 2)) _exit(127);
    execve(cargv[0], cargv.data(), cenv.data());
    // _exit skips the exit handlers and the stdio buffers inherited from the test process, which
    // exit() would run and flush a second time.
    _exit(127);
  }
  // If the parent kept out[1] open, the read below would never see the end of the stream when the
  // child dies. That read goes byte by byte so that nothing after the first newline is consumed.
  close(in[0]);
  close(out[1]);
  // Stored before the fork result is checked, so the destructor closes both ends even when the
  // fork failed.
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  if (pid < 0) return;
  pid_ = pid;
  // A program that cannot be run exits at once, which ends this read with no line.
  char c;
  while (read(stdout_fd_, &c, 1) == 1 && c != '\n') first_line_ += c;
}

PeerProcess::~PeerProcess() {
  // The child sees end of input first and then the signal. Its stdout stays open until it has been
  // reaped, so output during shutdown does not meet a closed pipe.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::vector<std::string> environment_without(const std::vector<std::string>& drop, std::vector<std::string> extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    const bool dropped = std::any_of(drop.begin(), drop.end(), [&](const std::string& d) {
      // The character after the name must be '=': dropping http_proxy removes "http_proxy=x" but
      // keeps "http_proxy_mode=x".
      return v.starts_with(d) && v.size() > d.size() && v[d.size()] == '=';
    });
    if (!dropped) env.emplace_back(v);
  }
  for (auto& e : extra) env.push_back(std::move(e));
  return env;
}

// The result borrows the strings' storage and ends with the null pointer exec requires. It is
// valid only while texts is alive and unchanged.
std::vector<char*> exec_vector(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

std::string python_path() {
  const char* home = std::getenv("HOME");
  std::string p = std::string(home ? home : "/root") + "/.pyenv/shims/python3";
  return access(p.c_str(), X_OK) == 0 ? p : "/usr/bin/python3";
}

std::string moto_peer_script() { return std::string(QV_AWS_S3_TEST_DIR) + "/moto_peer.py"; }
std::string fakes_dir() { return std::string(QV_SOURCE_DIR) + "/tests/fakes"; }

std::string json_field(const std::string& json, const std::string& name) {
  // A plain text search for the first quoted name, for string values without escaped quotes. In
  // {"port": "80"} the colon is at 7 and the value's quotes at 9 and 12, which gives the 2
  // characters from position 10.
  auto k = json.find("\"" + name + "\"");
  if (k == std::string::npos) return {};
  auto q = json.find('"', json.find(':', k) + 1);
  auto e = json.find('"', q + 1);
  return json.substr(q + 1, e - q - 1);
}

namespace {
size_t collect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  // libcurl treats any other count as a write error and aborts the transfer.
  return s * n;
}
}  // namespace

std::string control_call(const std::string& method, const std::string& url, const std::string& body) {
  CURL* h = curl_easy_init();
  std::string out;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_slist* hs = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs);
  // An empty POST also sets the fields, so it goes out with a zero-length body. libcurl does not
  // copy this data, so body must live until the transfer ends.
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  // The result code is not reported: a failed connection gives the caller an empty string.
  curl_easy_perform(h);
  curl_slist_free_all(hs);
  curl_easy_cleanup(h);
  return out;
}

std::optional<std::uint64_t> flood_sent(const std::string& fake_url) {
  // Up to 200 tries with 50 ms between them, so about 10 seconds plus the time of the calls.
  for (int poll = 0; poll < 200; ++poll) {
    // With exceptions off, an empty or broken answer parses to a discarded value, which is not an
    // object and leads to another try.
    const auto log = nlohmann::json::parse(control_call("GET", fake_url + "/__fake/log"), nullptr, false);
    if (log.is_object() && log.contains("requests")) {
      const auto& requests = log["requests"];
      // Searches from the newest request. If the newest entry with this field has no number yet,
      // the search stops and polls again, so an older flood's count is not returned in its place.
      for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        if (!it->contains("flood_sent")) continue;
        if ((*it)["flood_sent"].is_number_unsigned()) return (*it)["flood_sent"].get<std::uint64_t>();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

}  // namespace qv::aws::test
