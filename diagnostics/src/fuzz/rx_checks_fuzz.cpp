// Fuzz target for the feature tests' per-packet receive checks: a frame sent
// in MAC loopback on a simulated 10G adapter (a Frandle of a small machine,
// opened, reset and looped once) comes back with its receive write-back
// patched by the input (rx_checks_check.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "diagnostics/src/fuzz/rx_checks_check.h"
#include "diagnostics/src/tests/diag_test_hook.h"
#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_traffic.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sim/devices/varn_model.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

// Shared by the description and the model lookup in the constructor, which must name the same bus
// for the lookup to find the adapter.
constexpr std::uint8_t kBus = 121;

// Keeps one adapter opened, reset and looped back for all inputs, together with the model behind
// it, so that a check can both drive the node and patch what the device writes.
class Harness {
 public:
  Harness() {
    // The row supplies the NVM bank size used below, so a missing row has to end the run before it
    // is dereferenced.
    const sim::VarnRow* row = sim::FindVarnRow(VARN_DEV_ID_FRANDLE_SFP);
    if (row == nullptr) std::abort();
    nlohmann::json d = sim::DefaultDescription();
    d["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    // The array is replaced rather than extended, which makes this adapter the machine's only PCI
    // function and so the one at index 0 of the list. The NVM file takes four banks, or 2048 bytes
    // when the row gives no bank size: banks of 4096 bytes would make 16384.
    d["pci"]["functions"] = nlohmann::json::array({{
        {"name", "varn0"},
        {"bus", kBus},
        {"device", 0},
        {"function", 0},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", VARN_DEV_ID_FRANDLE_SFP},
        {"class_code", 0x020000},
        {"revision", 1},
        {"nvm", {{"file", "varn0.nvm"}, {"size", row->bank_bytes == 0 ? 2048 : 4ull * row->bank_bytes}}},
        {"model", {{"kind", "varn"}, {"device_id", VARN_DEV_ID_FRANDLE_SFP}}},
    }});
    machine_ = std::make_unique<sim::TempMachine>(d);
    _OxaResetDebugState();
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS ||
        VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) {
      std::fprintf(stderr, "no adapter list\n");
      std::abort();
    }
    node_ = VoskGetAdapterFromList(list_, 0);
    // The steps run left to right and stop at the first that fails. Descriptor type 1 comes last
    // and has to stay set between inputs, because Check decodes the write-back in that layout; it
    // sets type 1 again itself after a receive that failed.
    if (node_ == nullptr || VoskInitializeAdapter(VOSK_INIT_FLAG_TXRX, node_) != OXA_SUCCESS ||
        OxaResetAdapter(node_->AdapterHandle) != OXA_SUCCESS ||
        diag_test_hook::MacLoopbackLink(node_, nullptr) != OXA_SUCCESS ||
        OxaSetRxDescriptorType(node_->AdapterHandle, 1) != OXA_SUCCESS) {
      std::fprintf(stderr, "the adapter did not open\n");
      std::abort();
    }
    (void)OxaReadAdapterMacAddress(node_->AdapterHandle, node_->MacAddress);
    // The cast gives null if the function is backed by another kind of model, and the run then
    // ends here instead of in the first check.
    model_ = dynamic_cast<sim::VarnModel*>(machine_->machine().FindFunction(0, kBus, 0, 0)->model.get());
    if (model_ == nullptr) std::abort();
    VOSK_TXRX_PARAMETERS* allocated = VoskAllocateTxrxParameters(1);
    if (allocated == nullptr) std::abort();
    // The parameters are copied into the member so that the allocation can be released right away
    // and nothing is left to free later.
    parameters_ = *allocated;
    OxaFreeMemory(allocated, __FILE__, __LINE__);
  }
  sim::Machine& machine() { return machine_->machine(); }
  sim::VarnModel* model() const { return model_; }
  VOSK_ADAPTER_NODE* node() const { return node_; }
  VOSK_TXRX_PARAMETERS* parameters() { return &parameters_; }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  VOSK_ADAPTER_LIST_ELEMENT* list_ = nullptr;
  VOSK_ADAPTER_NODE* node_ = nullptr;
  // Not owned: it points into machine_ and is valid only as long as that lives.
  sim::VarnModel* model_ = nullptr;
  VOSK_TXRX_PARAMETERS parameters_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The adapter carries over from input to input. Check flushes queue 0 before it sends and
  // removes its write-back hook afterwards, so a patch does not reach the next input's frame.
  static Harness harness;
  const rx_checks_check::Result result =
      rx_checks_check::Check(harness.machine(), harness.model(), harness.node(), harness.parameters(), data, size);
  // A patched write-back that the receive refuses is an accepted outcome: Check then returns with
  // received false and no failure. Only an empty patch requires the frame to come back.
  if (result.failure != nullptr) {
    std::fprintf(stderr, "receive checks failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
