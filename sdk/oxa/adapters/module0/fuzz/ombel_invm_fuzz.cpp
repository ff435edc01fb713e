// Fuzz target for the iNVM of flashless Pembrix and Zorpa parts: 64 fuzzed
// dwords as the iNVM records, through the word walk, the version search and
// the flashless word map.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/adapters/module0/fuzz/ombel_invm_check.h"
#include "sdk/oxa/src/oxaioctllib.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sim/machine_loader.h"
#include "sim/temp_machine.h"

namespace {

// A machine without functions: its kernel-driver stand-in keeps the virtual
// clock the hardware code's delays advance.
class Clock {
 public:
  Clock() {
    nlohmann::json description = sim::DefaultDescription();
    description["host"]["services"] = nlohmann::json::array({{{"name", "oxa"}, {"running", true}}});
    description["pci"]["functions"] = nlohmann::json::array();
    machine_ = std::make_unique<sim::TempMachine>(description);
    driver_ = host::CreateFile("\\\\.\\OXA", 0, host::kFileShareRead, host::kOpenExisting, 0);
    _OxaSetDriverHandle(driver_);
    _OxaResetDebugState();
  }

 private:
  std::unique_ptr<sim::TempMachine> machine_;
  void* driver_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Clock clock;
  const ombel_invm_fuzz::CheckResult result = ombel_invm_fuzz::CheckInvmRecords(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "iNVM check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
