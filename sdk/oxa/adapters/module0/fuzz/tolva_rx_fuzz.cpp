// Fuzz target for the 1G receive path: fuzzed write-back descriptors, ring
// positions and caller lengths on queue 0 of a Hosmi adapter of a small
// simulated machine, opened for transmit/receive and started once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/adapters/module0/fuzz/tolva_rx_check.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/deviceinit_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine.h"
#include "sim/machine_loader.h"
#include "sim/pci.h"
#include "sim/temp_machine.h"

namespace {

// Used both in the machine description and in the later FindFunction lookup, so the two agree on
// where the adapter sits.
constexpr std::uint8_t kBus = 6;

class Harness {
 public:
  // Builds the machine, opens the driver on it, then opens and starts the adapter. The order
  // matters: the description must already list the running service and the PCI function before the
  // driver handle is taken, and that handle must be registered before the adapter opens. Any
  // set-up failure tested here aborts, so no input runs against a half-open adapter.
  Harness() {
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    description["pci"]["functions"] = nlohmann::json::array({{
        {"name", "tolva0"},
        {"bus", kBus},
        {"device", 0},
        {"function", 0},
        {"vendor_id", OXA_MAKER_VENDOR_ID},
        {"device_id", OMBEL_DEV_ID_HOSMI_COPPER},
        {"class_code", 0x020000},
        {"revision", 0},
        {"nvm", {{"file", "tolva0.nvm"}, {"size", 0x10000}}},
        {"model", {{"kind", "tolva"}, {"device_id", OMBEL_DEV_ID_HOSMI_COPPER}, {"revision", 0}}},
    }});
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    OxaEnableUserMapping();
    _OxaResetDebugState();
    sim::PciFunction* function = machine_->machine().FindFunction(0, kBus, 0, 0);
    if (function == nullptr) std::abort();
    OXA_DEVICE_LOCATION location{};
    // The location comes from the simulated function itself, so it need not be assembled by hand
    // from bus, device and function numbers.
    location.LocationWord = function->LocationWord();
    if (OxaInitializeAdapter(&location, nullptr, &handle_, 0x80000000) != OXA_SUCCESS ||
        OxaStartAdapter(handle_) != OXA_SUCCESS) {
      std::fprintf(stderr, "the adapter did not open and start\n");
      std::abort();
    }
  }
  OXA_ADAPTER_HANDLE handle() const { return handle_; }

 private:
  // Owns the simulated machine that the driver and adapter handles below were opened on, so it has
  // to live as long as they are used.
  std::unique_ptr<sim::TempMachine> machine_;
  void* driver_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A function-local static is built on the first input and kept for the rest of the process.
  // Later inputs therefore meet the adapter as earlier ones left it.
  static Harness harness;
  const tolva_rx_fuzz::CheckResult result = tolva_rx_fuzz::CheckReceive(harness.handle(), data, size);
  // Aborting is what makes the fuzzer record the current input as a crash; the text on stderr
  // names the check that failed.
  if (result.failure != nullptr) {
    std::fprintf(stderr, "receive check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
