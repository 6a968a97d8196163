// A test peer (moto or one of our fakes) run as a child process on loopback.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::aws::test {

class PeerProcess {
 public:
  // Starts argv with stdin and stdout piped and stderr discarded; reads the first stdout line.
  PeerProcess(std::vector<std::string> argv, std::vector<std::string> extra_env = {});
  ~PeerProcess();  // closes stdin, sends SIGTERM, reaps the child
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool ok() const { return pid_ > 0 && !first_line_.empty(); }
  const std::string& first_line() const { return first_line_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string first_line_;
};

std::string python_path();
std::string moto_peer_script();
std::string fakes_dir();

// A JSON string field of a one-line object (enough for the peers' own output).
std::string json_field(const std::string& json, const std::string& name);

// A blocking HTTP POST/GET/DELETE to a loopback control URL, through curl's easy interface.
std::string control_call(const std::string& method, const std::string& url, const std::string& body = {});

}  // namespace qv::aws::test
