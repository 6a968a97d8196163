// qv_bench_s3_server: an S3 server for benchmarks that keeps no object bytes.
//
//   qv_bench_s3_server [--host 127.0.0.1] [--port 0] [--threads N] [--md5] [--latency-ms N]
//                      [--bucket NAME]... [--object BUCKET/KEY=SIZE]... [--keys BUCKET/PREFIX=N[:SIZE]]...
//
// Prints its base URL ("http://127.0.0.1:PORT") as the first line of stdout, then serves
// until SIGTERM. See README.md for what it speaks.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/s3_server/http_server.h"

namespace {

using namespace qv::bench;

// Accepts the text only if from_chars uses all of it: "12x" stops short of the end and is refused,
// and a value too big for T sets an error, so 70000 fails as an unsigned short. A minus sign is
// refused for the unsigned types used here.
template <class T>
std::optional<T> number(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// "bucket/rest=value" split in three; nullopt when a piece is missing.
std::optional<std::array<std::string, 3>> split_spec(std::string_view s, bool rest_may_be_empty) {
  auto slash = s.find('/');
  // The first slash ends the bucket but the last "=" starts the value, so a key may itself hold
  // both characters: "b/x/a=b=5" splits into "b", "x/a=b" and "5".
  auto eq = s.rfind('=');
  // The test eq < slash refuses "a=b/c", whose "=" lies in the bucket part; without it the length
  // eq - slash - 1 below would wrap around.
  if (slash == std::string_view::npos || slash == 0 || eq == std::string_view::npos || eq < slash ||
      eq + 1 == s.size() || (!rest_may_be_empty && eq == slash + 1))
    return std::nullopt;
  return std::array<std::string, 3>{std::string(s.substr(0, slash)), std::string(s.substr(slash + 1, eq - slash - 1)),
                                    std::string(s.substr(eq + 1))};
}

int usage(const char* why) {
  std::fprintf(stderr,
               "%s\nusage: qv_bench_s3_server [--host H] [--port P] [--threads N] [--md5] [--latency-ms N]\n"
               "       [--bucket NAME]... [--object BUCKET/KEY=SIZE]... [--keys BUCKET/PREFIX=COUNT[:SIZE]]...\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Thousands of keep-alive connections from the queue benchmarks need more than 1024 descriptors.
  if (rlimit lim{}; ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    // Raising the soft limit as far as the hard limit needs no privilege.
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  HttpServerOptions options;
  // hardware_concurrency may answer 0 when it can't tell; the clamp turns that into 2 threads.
  options.threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  bool md5 = false;
  ObjectStore store;
  GeneratedContent content;
  // Specs are kept as text until the options are all read, because the ETags made from them depend
  // on --md5, which may come later on the command line.
  std::vector<std::string> objects, listings;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--md5") {
      md5 = true;
      continue;
    }
    // The options below all take a value, so one check here covers them before argv is read past
    // its end.
    if (i + 1 >= argc) return usage("missing value");
    std::string_view v = argv[++i];
    if (a == "--host") {
      options.host = std::string(v);
    } else if (a == "--port") {
      auto p = number<unsigned short>(v);
      if (!p) return usage("bad --port");
      options.port = *p;
    } else if (a == "--threads") {
      auto t = number<unsigned>(v);
      if (!t || *t == 0 || *t > 256) return usage("bad --threads");
      options.threads = *t;
    } else if (a == "--latency-ms") {
      auto ms = number<unsigned>(v);
      if (!ms || *ms > 600'000) return usage("bad --latency-ms");
      options.latency = std::chrono::milliseconds(*ms);
    } else if (a == "--bucket") {
      // A name with a slash could not be reached by a request, since the target's path is cut at
      // its first slash.
      if (v.empty() || v.find('/') != std::string_view::npos) return usage("bad --bucket");
      store.add_bucket(std::string(v));
    } else if (a == "--object") {
      objects.emplace_back(v);
    } else if (a == "--keys") {
      listings.emplace_back(v);
    } else {
      return usage("unknown option");
    }
  }
  S3Api api(store, content, md5);
  for (const auto& spec : objects) {
    auto parts = split_spec(spec, false);
    // A spec that fails to split leaves size empty too, so the one test below covers both and
    // *parts is valid after it.
    auto size = parts ? number<std::uint64_t>((*parts)[2]) : std::nullopt;
    if (!size) return usage("bad --object (BUCKET/KEY=SIZE)");
    store.add_bucket((*parts)[0]);
    store.put((*parts)[0], (*parts)[1], api.generated_object((*parts)[1], *size));
  }
  for (const auto& spec : listings) {
    auto parts = split_spec(spec, true);
    if (!parts) return usage("bad --keys (BUCKET/PREFIX=COUNT[:SIZE])");
    std::string_view value = (*parts)[2];
    auto colon = value.find(':');
    // Without a colon, substr(0, npos) takes the whole value: "500:1024" gives count 500 and size
    // 1024, and "500" alone gives size 0.
    auto count = number<std::uint64_t>(value.substr(0, colon));
    auto size = colon == std::string_view::npos ? std::optional<std::uint64_t>(0)
                                                : number<std::uint64_t>(value.substr(colon + 1));
    if (!count || !size || *count > 100'000'000) return usage("bad --keys count or size");
    store.add_bucket((*parts)[0]);
    // Keys share one seed's content and CRC, so a million of them cost no hashing per key.
    StoredObject proto = api.generated_object((*parts)[1], *size);
    // Width of the highest index, at least 6, so that text order in the store equals number order:
    // 1000000 keys end at 999999 and use 6 digits, 1000001 keys need 7. Subtracting the comparison
    // instead of 1 keeps a count of 0 from wrapping.
    const int digits = std::max<int>(6, static_cast<int>(std::to_string(*count - (*count > 0)).size()));
    for (std::uint64_t k = 0; k < *count; ++k) {
      std::string name = std::to_string(k);
      // Pads on the left: k = 42 with 6 digits becomes "000042".
      name.insert(0, static_cast<std::size_t>(std::max<int>(0, digits - static_cast<int>(name.size()))), '0');
      store.put((*parts)[0], (*parts)[1] + name, proto);
    }
  }
  return serve(api, options, [](const std::string& url) {
    // Flushed at once because stdout into a pipe is held in a buffer, and a script waiting for the
    // URL would otherwise see nothing while serve runs.
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
  });
}
