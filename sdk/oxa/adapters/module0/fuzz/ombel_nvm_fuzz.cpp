// Fuzz target for 1G NVM contents: the part-number readers, the protected
// block walk and the version record over a fuzzed image, given as image
// argument and as the EEPROM of a simulated 1G controller.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/files.h"
#include "sdk/oxa/adapters/module0/fuzz/ombel_nvm_check.h"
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
  const ombel_fuzz::CheckResult result = ombel_fuzz::CheckNvmImage(data, size);
  if (result.failure != nullptr) {
    std::fprintf(stderr, "1G NVM check failed: %s\n", result.failure);
    std::abort();
  }
  return 0;
}
