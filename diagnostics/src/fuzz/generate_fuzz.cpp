// Fuzz target for the packet generator: fuzzed parameter records, pushed
// headers and payloads on the 1G copper adapter of the default simulated
// machine, opened for transmit and receive once per process.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "diagnostics/src/fuzz/generate_check.h"
#include "diagnostics/src/voskapi.h"
#include "host/files.h"
#include "sdk/oxa/src/oxa.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

// The first input builds one harness that brings up the simulated machine, scans its adapters and
// opens a node; later inputs reuse that node, so each check resets the header stack and tag words
// it depends on.
constexpr std::uint16_t kHosmiDeviceId = 0x1A80;

class Harness {
 public:
  Harness() {
    _OxaResetDebugState();
    unsetenv("TORQ_DEBUG_LOG");
    // Set up before the OS layer starts and the scan runs, and held by the harness so it outlasts
    // every input.
    machine_ = std::make_unique<sim::TempMachine>(sim::DefaultMachineDescription());
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS ||
        VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) {
      std::fprintf(stderr, "the default machine did not come up\n");
      std::abort();
    }
    for (std::uint32_t i = 0; i < VoskGetAdapterCount(list_) && node_ == nullptr; ++i) {
      VOSK_ADAPTER_NODE* candidate = VoskGetAdapterFromList(list_, static_cast<std::int32_t>(i));
      // The id is tested first, so adapters with another id are never initialized; a match that
      // fails to open is passed over.
      if (VoskGetAdapterDeviceInfo(candidate)->DeviceInfo.DeviceId == kHosmiDeviceId &&
          VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, candidate) == OXA_SUCCESS)
        node_ = candidate;
    }
    // Without a header stack every input would fail the check, so setup stops here instead.
    if (node_ == nullptr || node_->PacketHeaderStack == nullptr) {
      std::fprintf(stderr, "the 1G node did not open for transmit and receive\n");
      std::abort();
    }
  }
  VOSK_ADAPTER_NODE* node() const { return node_; }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  const generate_check::Result result = generate_check::Check(harness.node(), data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "generate check failed: %s\n", result.failure);
    // libFuzzer records an abort as a crash and keeps the input; a return value would not do that.
    std::abort();
  }
  return 0;
}
