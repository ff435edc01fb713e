// Traffic-engine throughput through the simulated adapters of the default
// machine, opened for transmit and receive in this process, in MAC loopback:
//  - LockStep/family:F: the lock-step engine, one verified echo per frame,
//    128-byte frames, 200 a run, F 1 for the 1G and 40 for the 40G adapter.
//  - Loop/family:F/workers:W: the transmit/receive loop, verifying, on one
//    thread (W 1) and on its two workers (W 2), 200 frames a run.
// Counter frames: frames sent per second of wall-clock time. They tell what
// a traffic test costs in CI.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag_engine.h"
#include "sdk/oxa/bench/sdk_session.h"
#include "sdk/oxa/src/oxa.h"

namespace {

constexpr std::uint16_t kHosmiDeviceId = 0x1A80;
constexpr std::uint16_t kDervoskDeviceId = 0x4A01;
constexpr std::uint64_t kFramesPerRun = 200;

bench::SdkSession& Session() {
  static bench::SdkSession session(sim::DefaultMachineDescription());
  return session;
}

// The node of the device id, opened for transmit and receive once and put
// into MAC loopback; null when that fails.
VOSK_ADAPTER_NODE* LoopbackNode(std::uint16_t device_id) {
  VOSK_ADAPTER_NODE* node = Session().Find(device_id);
  if (node == nullptr) return nullptr;
  const std::uint32_t flags =
      device_id == kHosmiDeviceId ? VOSK_INIT_FLAG_TXRX : diag_test_hook::kFortyGTrafficInitFlags;
  if (node->AdapterHandle == nullptr && VoskInitializeAdapter(flags, node) != OXA_SUCCESS) return nullptr;
  if (device_id == kHosmiDeviceId ? OxaResetAdapter(node->AdapterHandle) != OXA_SUCCESS
                                  : OxaStartAdapter(node->AdapterHandle) != OXA_SUCCESS)
    return nullptr;
  if (diag_test_hook::MacLoopbackLink(node, nullptr) != OXA_SUCCESS) return nullptr;
  return node;
}

VOSK_TXRX_PARAMETERS Parameters(bool verify) {
  VOSK_TXRX_PARAMETERS* allocated = VoskAllocateTxrxParameters(1);
  VOSK_TXRX_PARAMETERS p = *allocated;
  OxaFreeMemory(allocated, __FILE__, __LINE__);
  p.PacketsToSend = kFramesPerRun;
  p.PacketSize = 128;
  p.VerifyReceiveData = verify ? 1 : 0;
  p.PacketVerifyPercentage = 100;
  p.TxPacketPacingDisabled = 1;
  p.ConfirmEveryTransmit = 1;
  p.ClearStatsCounts = 0;
  return p;
}

void Finish(benchmark::State& state, std::uint64_t frames) {
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// range(0): 1 for the 1G adapter, 40 for the 40G adapter.
void BM_LockStep(benchmark::State& state) {
  VOSK_ADAPTER_NODE* node = LoopbackNode(state.range(0) == 1 ? kHosmiDeviceId : kDervoskDeviceId);
  if (node == nullptr) {
    state.SkipWithError("the adapter does not open in MAC loopback");
    return;
  }
  std::uint64_t frames = 0;
  for (auto _ : state) {
    std::memset(&node->Statistics, 0, sizeof node->Statistics);
    VOSK_TXRX_PARAMETERS p = Parameters(true);
    std::int32_t stop = 0;
    if (_VoskGenericTestTransmitAndReceiveLockStep(node, &p, node->MacAddress, 0, 0, &stop) != OXA_SUCCESS ||
        node->Statistics.VerificationSuccesses != kFramesPerRun) {
      state.SkipWithError("the lock-step did not pass");
      return;
    }
    frames += node->Statistics.PacketsSent;
  }
  Finish(state, frames);
}

// range(0): 1 for the 1G adapter, 40 for the 40G adapter; range(1): workers.
void BM_Loop(benchmark::State& state) {
  const bool one_g = state.range(0) == 1;
  VOSK_ADAPTER_NODE* node = LoopbackNode(one_g ? kHosmiDeviceId : kDervoskDeviceId);
  if (node == nullptr) {
    state.SkipWithError("the adapter does not open in MAC loopback");
    return;
  }
  const auto threads = static_cast<std::uint32_t>(state.range(1));
  std::uint64_t frames = 0;
  for (auto _ : state) {
    std::memset(&node->Statistics, 0, sizeof node->Statistics);
    VOSK_TXRX_PARAMETERS p = Parameters(true);
    p.Threads = threads;
    std::int32_t stop = 0;
    // The receive worker runs until stopped: stop once every frame went out.
    std::thread stopper;
    if (threads > 1) {
      stopper = std::thread([node, &stop] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::atomic_ref<std::uint64_t>(node->Statistics.PacketsSent).load() < kFramesPerRun &&
               std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::atomic_ref<std::int32_t>(stop).store(1);
      });
    }
    const OXA_STATUS result = _VoskTransmitAndReceiveLoop(node, &p, node->MacAddress, 0, nullptr, &stop);
    if (stopper.joinable()) stopper.join();
    if (result != OXA_SUCCESS || node->Statistics.PacketsSent != kFramesPerRun) {
      state.SkipWithError("the loop did not send its frames");
      return;
    }
    frames += node->Statistics.PacketsSent;
  }
  Finish(state, frames);
}

BENCHMARK(BM_LockStep)
    ->Name("LockStep")
    ->ArgNames({"family"})
    ->Args({1})
    ->Args({40})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Loop)
    ->Name("Loop")
    ->ArgNames({"family", "workers"})
    ->ArgsProduct({{1, 40}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
