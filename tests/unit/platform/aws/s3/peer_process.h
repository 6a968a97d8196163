// A test peer (moto or one of our fakes) run as a child process on loopback.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::aws::test {

class PeerProcess {
 public:
  // Starts argv with stdin and stdout piped and stderr discarded; reads the first stdout line.
  // The child is killed when the thread that started it ends (for a test, its main thread),
  // so a crashed test leaves no peer running.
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

// This process's environment without the variables named in `drop`, then `extra`.
std::vector<std::string> environment_without(const std::vector<std::string>& drop,
                                             std::vector<std::string> extra = {});
// Pointers to each text and a closing null, as exec takes its argv and envp; `texts` must
// outlive them.
std::vector<char*> exec_vector(std::vector<std::string>& texts);

std::string python_path();
std::string moto_peer_script();
std::string fakes_dir();

// A JSON string field of a one-line object (enough for the peers' own output).
std::string json_field(const std::string& json, const std::string& name);

// A blocking HTTP POST/GET/DELETE to a loopback control URL, through curl's easy interface.
std::string control_call(const std::string& method, const std::string& url, const std::string& body = {});

// The body bytes a fake's last "flood" fault put out before its client stopped reading, once
// the fake has seen the client go; none if it never did.
std::optional<std::uint64_t> flood_sent(const std::string& fake_url);

}  // namespace qv::aws::test
