// One bundle download through fetch_capped (the bundle client's settings), then, when a key and
// signature file are given, the signature check of the bytes received. Prints throughput, the
// peak resident memory above idle and the check's time.
//
//   qv_bench_updater URL CA_FILE [PUBLIC_KEY_FILE SIGNATURE_FILE]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/async/runtime.h"
#include "core/updater/update_http.h"
#include "core/updater/update_signature.h"

namespace {

// Looks a field up by its name plus a colon at the very start of a line, so a field whose name
// merely contains the wanted one cannot match. std::stol skips the padding after the colon and
// stops at the unit: a line "VmRSS:   5120 kB" gives 5120. Returns -1 when no line matches.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Packs three bytes into 24 bits and writes them as four characters of six bits, on one unbroken
// line. A short last group is padded: the bytes "Ma" make 0x4D6100, whose sextets 19, 22 and 4
// give "TWE=". An empty file gives an empty string.
std::string base64_of_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string raw = s.str();
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(raw[i]) << 16;
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise extend its
    // sign and overwrite the bits of the byte before it.
    if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) v |= static_cast<unsigned char>(raw[i + 2]);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < raw.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < raw.size() ? abc[v & 63] : '=';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s URL CA_FILE [PUBLIC_KEY_FILE SIGNATURE_FILE]\n", argv[0]);
    return 2;
  }
  qv::updater::UpdaterConfig config = qv::updater::build_updater_config("0.4.1", qv::updater::InstallFlavour::SelfUpdating);
  config.ca_file = argv[2];
  auto address = qv::updater::check_update_url(argv[1], false);
  if (!address) {
    std::fprintf(stderr, "bad URL\n");
    return 2;
  }
  qv::async::Runtime runtime(2, 1);
  {
    // The temporary stream is destroyed at the end of this statement, which flushes the 5 to the
    // kernel before the idle figure is read.
    std::ofstream("/proc/self/clear_refs") << "5";  // peak resident memory starts over here
  }
  // Taken before the clients exist, so what they allocate counts towards the peak above idle.
  const long idle_kib = status_kib("VmRSS");
  const auto started = std::chrono::steady_clock::now();
  auto fetched = runtime.block_on([&]() -> boost::asio::awaitable<std::expected<qv::updater::UpdateBytes, qv::CoreError>> {
    auto clients = qv::updater::build_update_clients(config, co_await boost::asio::this_coro::executor);
    if (!clients) co_return std::unexpected(clients.error());
    co_return co_await qv::updater::fetch_capped(*clients->bundle_client, *address, "update bundle",
                                                 qv::updater::kBundleCap);
  }());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Two layers can fail: the outer one is empty when the runtime stopped before a result came, the
  // inner one carries the error of the client set-up or the download.
  if (!fetched || !*fetched) {
    std::fprintf(stderr, "download failed: %s\n", fetched ? (*fetched).error().message().c_str() : "runtime stopped");
    return 1;
  }
  const qv::updater::UpdateBytes& bytes = **fetched;
  // Read before the signature check, so the memory used by that check stays out of the download's
  // figure.
  const long peak_kib = status_kib("VmHWM");
  std::printf("download: %zu bytes in %.3f s, %.1f MB/s; peak RSS %.1f MiB above idle (bundle %.1f MiB)\n",
              bytes.size(), seconds, static_cast<double>(bytes.size()) / seconds / 1e6,
              static_cast<double>(peak_kib - idle_kib) / 1024.0, static_cast<double>(bytes.size()) / 1048576.0);
  if (argc == 5) {
    // Both files are read and encoded before the clock starts, which leaves only the check itself
    // in the measured time.
    const std::string key = base64_of_file(argv[3]);
    const std::string sig = base64_of_file(argv[4]);
    const auto t0 = std::chrono::steady_clock::now();
    auto verified = qv::updater::verify_update_signature(key, bytes.bytes(), sig);
    const double vs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("verify: %s in %.3f s, %.1f MB/s\n", verified ? "ok" : verified.error().c_str(), vs,
                static_cast<double>(bytes.size()) / vs / 1e6);
    if (!verified) return 1;
  }
  return 0;
}
