// Fuzz target for the time-sync slave's receive step: fuzzed frames on the
// wire of a simulated 1G adapter with a 1588 clock (a Pembrix of a small
// machine, opened, started and with time stamps on once), taken by the slave
// loop (timesync_slave_check.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "diagnostics/src/fuzz/timesync_slave_check.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

// Each fuzz input runs against one simulated machine that the first call builds and later calls
// reuse. Harness brings the adapter up and hands out the machine, the device model and the adapter
// node, which the check takes together with the raw input bytes. Nothing here resets them between
// inputs, so a failure may depend on earlier inputs as well as the last one. Setup errors and
// failed checks both end in abort, which the fuzzer reports as a crash.
constexpr std::uint32_t kTimeSyncOffload = 0x10000;

class Harness {
 public:
  // The simulated machine has to exist before the OS layer starts and the scan runs, because the
  // scan must find the adapter described here.
  Harness() {
    nlohmann::json d = sim::DefaultDescription();
    d["pci"]["functions"] = nlohmann::json::array({nlohmann::json::parse(R"({
      "name": "pembrix0", "bus": 119, "device": 0, "function": 0,
      "vendor_id": "0x1F5A", "device_id": "0x1AB0", "class_code": "0x020000", "revision": 1,
      "nvm": {"file": "pembrix0.nvm", "size": 65536},
      "model": {"kind": "tolva", "device_id": "0x1AB0", "revision": 1, "timesync": {"offset_ns": 5000}}
    })")});
    d["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    machine_ = std::make_unique<sim::TempMachine>(d);
    _OxaResetDebugState();
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS ||
        VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) {
      std::fprintf(stderr, "no adapter list\n");
      std::abort();
    }
    node_ = VoskGetAdapterFromList(list_, 0);
    std::int32_t stop = 0;
    // The chain stops at the first failure, so the null test must stay ahead of the calls that
    // read node_->AdapterHandle.
    if (node_ == nullptr || VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, node_) != OXA_SUCCESS ||
        OxaStartAdapter(node_->AdapterHandle) != OXA_SUCCESS ||
        OxaSetOffloadMode(node_->AdapterHandle, kTimeSyncOffload) != OXA_SUCCESS ||
        OxaSetTransmitUnit(node_->AdapterHandle, TRUE) != 0 || OxaSetReceiveUnit(node_->AdapterHandle, TRUE) != 0 || !VoskWaitForLink(node_, &stop, 0)) {
      std::fprintf(stderr, "the adapter did not open\n");
      std::abort();
    }
    // 119, 0, 0 repeat the bus, device and function of the description above; change both
    // together. The cast gives null if the model is of another type.
    model_ = dynamic_cast<sim::TolvaModel*>(machine_->machine().FindFunction(0, 119, 0, 0)->model.get());
    if (model_ == nullptr) std::abort();
  }
  sim::Machine& machine() { return machine_->machine(); }
  sim::TolvaModel* model() const { return model_; }
  VOSK_ADAPTER_NODE* node() const { return node_; }

 private:
  // Owns the simulated machine; model_ points into it and is valid only while it lives.
  std::unique_ptr<sim::TempMachine> machine_;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  sim::TolvaModel* model_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  const timesync_slave_check::Result result =
      timesync_slave_check::Check(harness.machine(), harness.model(), harness.node(), data, size);
  // A null failure means the input passed; otherwise it is the text to print.
  if (result.failure != nullptr) {
    std::fprintf(stderr, "time-sync slave check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
