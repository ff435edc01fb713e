// Test-packet throughput:
//  - Crc32/N and Crc32c/N: the Ethernet frame check sequence and the SCTP
//    CRC-32C over N bytes (64, 1514, 16384); bytes per second (MB/s).
//  - Generate/P/N: frames of preset P (5: TCP over IPv6, 24: UDP over IPv6)
//    and N bytes (64, 1514) made by the packet generator on a node of the
//    default machine's 1G adapter, opened for transmit and receive in this
//    process; counter frames: frames per second. Before timing, one frame
//    must come out at its size (or its headers' length when that is more,
//    as 74 bytes for preset 5 at 64; the label gives the frame's length).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket_generate.h"
#include "diagnostics/src/voskpacket_sctp.h"
#include "sdk/oxa/bench/sdk_session.h"
#include "sdk/oxa/src/oxa.h"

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

constexpr std::uint16_t kHosmiDeviceId = 0x1A80;

bench::SdkSession& Session() {
  static bench::SdkSession session(sim::DefaultMachineDescription());
  return session;
}

// The 1G node, opened once for transmit and receive; null when it does not open.
VOSK_ADAPTER_NODE* TxrxNode() {
  static VOSK_ADAPTER_NODE* node = [] {
    VOSK_ADAPTER_NODE* found = Session().Find(kHosmiDeviceId);
    if (found == nullptr || VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, found) != OXA_SUCCESS) return
        static_cast<VOSK_ADAPTER_NODE*>(nullptr);
    return found;
  }();
  return node;
}

void BM_Generate(benchmark::State& state) {
  VOSK_ADAPTER_NODE* node = TxrxNode();
  if (node == nullptr || node->PacketHeaderStack == nullptr) {
    state.SkipWithError("the 1G adapter does not open for transmit and receive");
    return;
  }
  VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(1);
  const auto preset = static_cast<std::uint32_t>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1));
  parameters->PacketFormat = 0xFF000000u | preset << 16;
  parameters->PacketSize = size;
  std::vector<std::uint8_t> frame(VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM);
  // A size below the preset's headers comes out at the headers' length.
  const std::uint16_t first = _VoskGeneratePacket(node, parameters, nullptr, 0, nullptr, frame.data());
  if (first < size) {
    state.SkipWithError("the frame does not come out at its size");
  } else {
    state.SetLabel("frame " + std::to_string(first) + " B");
    for (auto _ : state) {
      std::uint16_t length = _VoskGeneratePacket(node, parameters, nullptr, 0, nullptr, frame.data());
      benchmark::DoNotOptimize(length);
    }
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  OxaFreeMemory(parameters, __FILE__, __LINE__);
}

BENCHMARK(BM_Generate)->Name("Generate")->ArgsProduct({{5, 24}, {64, 1514}});

}  // namespace
