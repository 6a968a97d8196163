// The standard chain with no credentials anywhere opens no socket outside loopback: the probe
// program runs the chain under strace, and every address it connects or sends to is checked.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "credentials_test_support.h"
#include "loopback_server.h"

namespace qv::aws::test {
namespace {

// Runs a probe program as a traced child process and judges its network use from strace's log.
// run_probe spawns it with a made-up environment and collects exit code, output and trace;
// addresses cuts the quoted addresses out of that trace, and only_loopback accepts or refuses
// them. One test expects no IPv4 address at all. The other aims the chain at a loopback port and
// expects to find it in the log, since an empty log proves something only if real connects would
// appear there.
struct ProbeRun {
  int exit_code = -1;
  std::string output;  // the probe's stdout
  std::string trace;   // strace's log
};

ProbeRun run_probe(const TempDir& dir, std::vector<std::string> env) {
  ProbeRun out;
  const std::string trace_path = dir.path() + "/trace.txt";
  const std::string out_path = dir.path() + "/out.txt";
  // -f makes strace follow child processes and threads as well, and -o sends the log to its own
  // file so that it does not mix with the probe's output.
  std::vector<std::string> argv{
      QV_STRACE_PROGRAM, "-f", "-qq", "-e", "trace=connect,sendto,sendmsg,sendmmsg", "-o", trace_path, QV_CHAIN_PROBE};
  // The child sees just the entries of env, because posix_spawn is given cenv instead of this
  // process's environment. HOME is the temporary folder, so a developer's own files under HOME do
  // not take part.
  env.push_back("PATH=/usr/bin:/bin");
  env.push_back("HOME=" + dir.path());
  env.push_back("ASAN_OPTIONS=detect_leaks=0");  // LeakSanitizer cannot run under ptrace
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn takes null-terminated arrays of mutable char*. These pointers lead into the
  // strings of argv and env, so neither vector may change from here until the spawn.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) return out;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // The files are read only after the child has ended, when both are complete.
  waitpid(pid, &status, 0);
  // An end by signal gives -1, the same value as a failed spawn, so a test that asserts 0 refuses
  // both.
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::stringstream o, t;
  o << std::ifstream(out_path).rdbuf();
  t << std::ifstream(trace_path).rdbuf();
  out.output = o.str();
  out.trace = t.str();
  return out;
}

// Addresses in strace's rendering of socket addresses, e.g. sin_addr=inet_addr("127.0.0.1").
std::vector<std::string> addresses(const std::string& trace, const std::string& marker) {
  std::vector<std::string> found;
  for (auto p = trace.find(marker); p != std::string::npos; p = trace.find(marker, p + 1)) {
    auto start = p + marker.size();
    found.push_back(trace.substr(start, trace.find('"', start) - start));
  }
  return found;
}

// Stops at the first address or family that is not allowed and stores it in offender, which stays
// untouched when the result is true.
bool only_loopback(const std::string& trace, std::string* offender) {
  for (auto& a : addresses(trace, "inet_addr(\"")) {
    if (!a.starts_with("127.")) return *offender = a, false;
  }
  for (auto& a : addresses(trace, "inet_pton(AF_INET6, \"")) {
    if (a != "::1") return *offender = a, false;
  }
  // These socket families carry no IP address for the loops above to find, so their mere mention
  // in the trace counts as an offence.
  for (auto& line : {std::string("AF_NETLINK"), std::string("AF_PACKET")}) {
    if (trace.find(line) != std::string::npos) return *offender = line, false;
  }
  return true;
}

class ChainTrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(std::string(QV_STRACE_PROGRAM).empty()) << "strace is needed (Debian package strace)";
  }
  TempDir dir_;
};

TEST_F(ChainTrafficTest, NoCredentialsAnywhereOpensNoSocketOutsideLoopback) {
  auto run = run_probe(dir_, {"AWS_EC2_METADATA_DISABLED=true"});
  ASSERT_EQ(run.exit_code, 0) << run.output << run.trace;
  EXPECT_EQ(run.output, "failed 0\n") << "NotLoaded is kind 0";
  std::string offender;
  EXPECT_TRUE(only_loopback(run.trace, &offender)) << offender << "\n" << run.trace;
  EXPECT_TRUE(addresses(run.trace, "inet_addr(\"").empty()) << "no socket at all:\n" << run.trace;
}

TEST_F(ChainTrafficTest, TheTraceSeesLoopbackConnects) {
  // The control: IMDS turned on but pointed at a closed loopback port is seen in the trace.
  std::string closed;
  {
    // The server lives only for this block: its URL is taken while it runs, and the port is meant
    // to have no listener by the time the probe connects.
    http::test::LoopbackServer gone(http::test::answer_each([](const auto&) { return std::string(); }));
    closed = gone.url();
  }
  while (closed.ends_with('/')) closed.pop_back();
  auto run = run_probe(dir_, {"AWS_EC2_METADATA_DISABLED=false", "AWS_EC2_METADATA_SERVICE_ENDPOINT=" + closed});
  ASSERT_EQ(run.exit_code, 0) << run.output << run.trace;
  EXPECT_EQ(run.output, "failed 0\n");
  std::string offender;
  EXPECT_TRUE(only_loopback(run.trace, &offender)) << offender << "\n" << run.trace;
  EXPECT_NE(run.trace.find("inet_addr(\"127.0.0.1\")"), std::string::npos) << run.trace;
}

}  // namespace
}  // namespace qv::aws::test
