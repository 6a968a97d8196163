// Bytes per second of each digest over a 1 MiB buffer (the size checksum_file reads), ours
// next to ISA-L and OpenSSL called directly.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>
#include <isa-l/crc64.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "platform/checksum/checksum.h"
#include "platform/checksum/crc64_nvme.h"

namespace {

using qv::checksum::Algorithm;
using qv::checksum::Digest;

// Built on the first call and shared by the benchmarks, each of which calls this before its timed
// loop, so filling the buffer is not measured.
const std::vector<std::uint8_t>& buffer() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(1 << 20);
    // The first terms repeat every 256 bytes; i >> 9 shifts the pattern by one every 512 bytes, so
    // byte 0 is 13 and byte 512 is 14.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 167 + 13 + (i >> 9));
    return d;
  }();
  return data;
}

// Call it after the timed loop, when the iteration count is final; the library turns the byte
// total into a rate.
void finish_counters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer().size()));
}

// One digest takes in the buffer again on each iteration, so constructing and finishing it stay
// outside the timing.
void ours(benchmark::State& state, Algorithm algorithm) {
  const auto& data = buffer();
  Digest digest(algorithm);
  for (auto _ : state) {
    digest.update(data);
    benchmark::ClobberMemory();
  }
  // Using the result keeps the compiler from discarding the updates as dead work.
  benchmark::DoNotOptimize(std::move(digest).finish());
  finish_counters(state);
}

void isal_crc32(benchmark::State& state) {
  const auto& data = buffer();
  std::uint32_t crc = 0;
  // Each call starts from the previous checksum, so the iterations form one dependent chain and
  // cannot be folded into a single call.
  for (auto _ : state) benchmark::DoNotOptimize(crc = crc32_gzip_refl(crc, data.data(), data.size()));
  finish_counters(state);
}

void isal_crc32c(benchmark::State& state) {
  // A copy, because crc32_iscsi takes a pointer to non-const bytes.
  auto data = buffer();
  unsigned crc = ~0U;
  for (auto _ : state) benchmark::DoNotOptimize(crc = crc32_iscsi(data.data(), static_cast<int>(data.size()), crc));
  finish_counters(state);
}

// ISA-L has no CRC64-NVME; its reflected CRC64 of another polynomial is the same work.
void isal_crc64_ecma(benchmark::State& state) {
  const auto& data = buffer();
  std::uint64_t crc = 0;
  for (auto _ : state) benchmark::DoNotOptimize(crc = crc64_ecma_refl(crc, data.data(), data.size()));
  finish_counters(state);
}

void crc64nvme_table_path(benchmark::State& state) {
  const auto& data = buffer();
  // The raw register starts as all ones and is carried from call to call without a final
  // inversion, so it is not a finished checksum.
  std::uint64_t reg = ~0ULL;
  for (auto _ : state) benchmark::DoNotOptimize(reg = qv::checksum::detail::crc64nvme_table(reg, data.data(), data.size()));
  finish_counters(state);
}

// The 128-bit folding path, which CPUs without AVX-512 carry-less multiply run.
void crc64nvme_clmul_path(benchmark::State& state) {
  // Must come before the loop: the benchmark is reported with this message instead of entering a
  // path the processor cannot run.
  if (!qv::checksum::detail::clmul_available()) return state.SkipWithError("no carry-less multiply");
  const auto& data = buffer();
  std::uint64_t reg = ~0ULL;
  for (auto _ : state) benchmark::DoNotOptimize(reg = qv::checksum::detail::crc64nvme_clmul(reg, data.data(), data.size()));
  finish_counters(state);
}

void openssl_sha256(benchmark::State& state) {
  const auto& data = buffer();
  // Context allocation, initialisation and finalisation stay outside the loop, as in ours, so both
  // SHA-256 figures cover updates alone.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (auto _ : state) {
    EVP_DigestUpdate(ctx, data.data(), data.size());
    benchmark::ClobberMemory();
  }
  unsigned char out[32];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, out, &n);
  EVP_MD_CTX_free(ctx);
  finish_counters(state);
}

}  // namespace

// The capture passes the algorithm to ours and names the row, here ours/crc32. Each of our rows is
// registered next to its library counterpart.
BENCHMARK_CAPTURE(ours, crc32, Algorithm::Crc32);
BENCHMARK(isal_crc32);
BENCHMARK_CAPTURE(ours, crc32c, Algorithm::Crc32c);
BENCHMARK(isal_crc32c);
BENCHMARK_CAPTURE(ours, crc64nvme, Algorithm::Crc64Nvme);
BENCHMARK(crc64nvme_clmul_path);
BENCHMARK(crc64nvme_table_path);
BENCHMARK(isal_crc64_ecma);
BENCHMARK_CAPTURE(ours, sha256, Algorithm::Sha256);
BENCHMARK(openssl_sha256);
