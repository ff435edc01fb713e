// A simulated machine with one norlex function (the "norlex" device model)
// for the Shadow RAM and NVM tests: opened through the adapter layer, the
// debug log in a file of the test's own, and the NVM commands the adapter
// sent read back from that log.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module8/norlex_type.h"
#include "sdk/oxa/src/device_i.h"
#include "sim/devices/norlex_model.h"
#include "sim/temp_machine.h"

namespace norlex_nvm_test {

inline constexpr std::uint64_t kBar0 = 0xE0000000ull;
inline constexpr std::uint32_t kOpenShadowRam = 0x20000000;

// One command as the send path logged it before sending.
struct SentCommand {
  std::uint16_t opcode;
  std::uint16_t datalen;
  std::uint32_t param0;  // descriptor bytes 16-19
  std::uint32_t param1;  // descriptor bytes 20-23
};

class NvmRig {
 public:
  // model: fields of the "norlex" model description besides the kind.
  explicit NvmRig(const nlohmann::json& model = nlohmann::json::object());
  ~NvmRig();
  NvmRig(const NvmRig&) = delete;
  NvmRig& operator=(const NvmRig&) = delete;

  OXA_STATUS Open(std::uint32_t init_flags = kOpenShadowRam);
  void Close();
  // Closes the adapter, reloads the machine from its directory (the flash
  // file kept) and opens again with the flags.
  OXA_STATUS Reload(std::uint32_t init_flags = kOpenShadowRam);

  OXA_ADAPTER_HANDLE handle() const { return handle_; }
  NORLEX_HW* hw() const;
  sim::NorlexModel& model() const { return *model_; }
  sim::NorlexFirmware& firmware() const { return model_->firmware(); }

  std::string Log();
  void ClearLog();
  // Commands of the opcode sent since the log was last cleared.
  std::vector<SentCommand> Sent(std::uint16_t opcode);

 private:
  void Attach();

  std::unique_ptr<sim::TempMachine> machine_;
  sim::NorlexModel* model_ = nullptr;
  void* driver_handle_ = nullptr;
  OXA_ADAPTER_HANDLE handle_ = nullptr;
  OXA_DEVICE_LOCATION location_{};
  OXA_DEVICE_INFO info_{};
  std::filesystem::path log_;
};

}  // namespace norlex_nvm_test
