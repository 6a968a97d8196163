/*
 * Checks certificate verification against real TLS servers. A throwaway CA signs two server
 * certificates, a Python process serves each one, and the client is then run with and without that
 * CA in its trust options. The certificate directory is created before the servers and, by reverse
 * destruction order, removed only after both have been stopped. Setup problems show up as ok()
 * being false or a port of 0, which the test asserts before it sends a request.
 */
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "http_test_support.h"

extern char** environ;

namespace qv::aws::http::test {
namespace {

namespace fs = std::filesystem;

// A CA and two server certificates made with the openssl CLI: one valid for 127.0.0.1 and
// localhost, one only for another name.
class TestPki {
 public:
  TestPki() {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/qv_http_tls_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The order matters: issue() signs with ca.pem and ca.key, and the && chain stops at the first
    // command that fails.
    ok_ = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
              " -subj '/CN=Quorvane Test CA' -addext basicConstraints=critical,CA:TRUE"
              " -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem") &&
          issue("good", "IP:127.0.0.1,DNS:localhost") && issue("other", "DNS:other.test");
  }
  ~TestPki() { fs::remove_all(dir_); }

  bool ok() const { return ok_; }
  fs::path file(const std::string& name) const { return dir_ / name; }

 private:
  // Commands run inside the temporary directory, so they can use bare file names. Their output is
  // dropped and only exit status 0 counts as success.
  bool run(const std::string& cmd) const {
    return std::system(("cd '" + dir_.string() + "' && " + cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
  // For "good" this leaves good.ext, good.key, good.csr and good.pem. The names the certificate is
  // valid for come from the extension file, which is closed at the end of its statement and so is
  // complete when openssl reads it.
  bool issue(const std::string& name, const std::string& san) const {
    std::ofstream(dir_ / (name + ".ext")) << "subjectAltName=" << san
                                          << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    return run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name + "' -keyout " +
               name + ".key -out " + name + ".csr") &&
           run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + name +
               ".ext -out " + name + ".pem");
  }

  fs::path dir_;
  bool ok_ = false;
};

// The Python HTTPS peer, stopped by its process id when the test ends.
class HttpsPeer {
 public:
  // Blocks until the child prints its port as the first thing on stdout. If the pipe, the spawn or
  // the read fails, the port stays 0.
  HttpsPeer(const fs::path& cert, const fs::path& key) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(QV_AWS_HTTP_TEST_DIR) + "/https_server.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, cert.string(), key.string()};
    // These pointers refer into args, which must stay alive and unchanged until posix_spawn
    // returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now; if it were still open, a child that exits without
    // printing would leave this read waiting forever. Closing the stream also closes out[0].
    if (FILE* f = ::fdopen(out[0], "r")) {
      if (std::fscanf(f, "%hu", &port_) != 1) port_ = 0;
      std::fclose(f);
    } else {
      ::close(out[0]);
    }
  }
  ~HttpsPeer() {
    // A failed spawn leaves -1 here, and kill(-1) would signal every process the user may reach.
    // Waiting after the signal reaps the child.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(HttpTest, HttpsVerifiesThePeerAgainstTheConfiguredStore) {
  TestPki pki;
  ASSERT_TRUE(pki.ok()) << "openssl could not make the test certificates";
  HttpsPeer good(pki.file("good.pem"), pki.file("good.key"));
  HttpsPeer other(pki.file("other.pem"), pki.file("other.key"));
  ASSERT_NE(good.port(), 0);
  ASSERT_NE(other.port(), 0);

  struct Case {
    const char* name;
    bool trust_test_ca;
    std::string url;
    std::optional<std::string> body;  // nullopt: the TLS check must fail
  };
  const auto at = [](std::string host, std::uint16_t port) {
    return "https://" + host + ":" + std::to_string(port) + "/obj";
  };
  // The first two cases differ only in which name of the certificate is used. The last two fail
  // for different causes, an unknown issuer and a certificate that names only other.test, yet must
  // report the same reason.
  const std::vector<Case> cases = {
      {"trusted, by address", true, at("127.0.0.1", good.port()), "secure /obj"},
      {"trusted, by name", true, at("localhost", good.port()), "secure /obj"},
      {"system store does not know the CA", false, at("127.0.0.1", good.port()), std::nullopt},
      {"certificate for another name", true, at("127.0.0.1", other.port()), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientOptions options;  // plain http stays refused; only https is used here
    options.connect_timeout = 5s;
    if (c.trust_test_ca) options.trust.ca_file = pki.file("ca.pem");
    // Each case creates its own client because the fixture's client() keeps the first one and
    // ignores later options.
    auto made = HttpClient::create(io_.get_executor(), options);
    ASSERT_TRUE(made);
    auto res = run(made->send(get(c.url)));
    if (c.body) {
      ASSERT_TRUE(res) << describe(res);
      EXPECT_EQ(res->body, *c.body);
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().failure, HttpFailure::dispatch) << describe(res);
      EXPECT_EQ(res.error().reason, HttpErrorReason::certificate_untrusted) << describe(res);
    }
  }
}

}  // namespace
}  // namespace qv::aws::http::test
