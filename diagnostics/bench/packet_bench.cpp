// Test-packet throughput:
//  - Crc32/N and Crc32c/N: the Ethernet frame check sequence and the SCTP
//    CRC-32C over N bytes (64, 1514, 16384); bytes per second (MB/s).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "diagnostics/src/voskpacket_sctp.h"

namespace {

std::vector<std::uint8_t> Pattern(std::size_t length) {
  std::vector<std::uint8_t> data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

template <std::uint32_t (*Crc)(const std::uint8_t*, std::uint32_t)>
void BM_Crc(benchmark::State& state) {
  const std::vector<std::uint8_t> data = Pattern(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint32_t crc = Crc(data.data(), static_cast<std::uint32_t>(data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Crc<_VoskComputeCrc32>)->Name("Crc32")->Arg(64)->Arg(1514)->Arg(16384);
BENCHMARK(BM_Crc<_VoskComputeSctpCrc32c>)->Name("Crc32c")->Arg(64)->Arg(1514)->Arg(16384);

}  // namespace
