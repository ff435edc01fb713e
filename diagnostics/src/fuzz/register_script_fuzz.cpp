// Fuzz target for register scripts: fuzzed script texts parsed into a node
// of a simulated 1G adapter (a Hosmi of a small machine, opened once) and
// executed inside the check's sandbox.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "diagnostics/src/fuzz/register_script_check.h"
#include "diagnostics/src/voskapi.h"
#include "host/files.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/driver.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

// Holds the simulated machine and its opened node for the whole process, since building them for
// every input would be slow. A setup step that fails aborts at once, so no input is ever run
// against a half-opened adapter.
class Harness {
 public:
  Harness() {
    nlohmann::json d = sim::DefaultDescription();
    // The function is appended, so those the default description already has stay. File size and
    // word count go together: 4096 words of two bytes fill the 8192 bytes.
    d["pci"]["functions"].push_back(nlohmann::json::parse(R"({
      "name": "hosmi0", "bus": 118, "device": 0, "function": 0,
      "vendor_id": "0x1F5A", "device_id": "0x1A80", "class_code": "0x020000",
      "nvm": {"file": "hosmi0.nvm", "size": 8192},
      "model": {"kind": "tolva", "device_id": "0x1A80",
                "nvm": {"words": 4096, "spi_address_bits": 16, "mac": "02:1f:5a:10:76:00"}}
    })"));
    machine_ = std::make_unique<sim::TempMachine>(d);
    _OxaResetDebugState();
    // The machine has to exist before this scan, which is where the node comes from. The list is
    // generated only once the OS layer is up.
    if (OxaInitializeOsLayer(nullptr) != OXA_SUCCESS ||
        VoskGenerateAdapterList(VOSK_SCAN_SUPPORTED_BY_FAMILY, 0, &list_) != OXA_SUCCESS) {
      std::fprintf(stderr, "no adapter list\n");
      std::abort();
    }
    node_ = VoskGetAdapterFromList(list_, 0);
    if (node_ == nullptr || VoskInitializeAdapter(VOSK_INIT_FLAG_EEPROM, node_) != OXA_SUCCESS) {
      std::fprintf(stderr, "the adapter did not open\n");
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
  // Built by the first input and reused by the later ones. That works because Check frees the
  // previous script and refills its sandbox cells before it executes anything.
  static Harness harness;
  const register_script_check::Result result = register_script_check::Check(harness.node(), data, size);
  // A script with a syntax error is no failure in itself: the check accepts that status if the
  // line it names exists.
  if (result.failure != nullptr) {
    std::fprintf(stderr, "register script check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
