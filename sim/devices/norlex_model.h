// The simulated norlex controller function: an 8 MB memory BAR 0 holding the
// admin queue's registers (one send and one receive ring the firmware works
// through DMA), the PF number, PF reset, the core/global/EMP reset trigger
// and status, the NVM load status and the Shadow RAM size and presence
// registers; the firmware (norlex_firmware.h) answers the admin queue and
// keeps the Shadow RAM at the start of the function's flash (the machine's
// "nvm" image file, so what the firmware commits survives a reload).
//
// Machine description: "model": {"kind": "norlex", ...}; every field is
// listed at MakeNorlexModel in norlex_model.cpp. Every other register of the
// window reads back what was written.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/norlex_firmware.h"
#include "sim/devices/norlex_image.h"

namespace sim {

struct PciFunction;

inline constexpr std::uint64_t kNorlexBar0Size = 8u << 20;
inline constexpr std::uint32_t kNorlexFlashBytes = 64u << 10;  // default "nvm" size

// Admin queue rings: base low, base high, length, head, tail.
struct NorlexRingRegisters {
  std::uint32_t base_low, base_high, length, head, tail;
};
inline constexpr NorlexRingRegisters kNorlexSendRing = {0x146000, 0x156000, 0x15E000, 0x106000, 0x14E000};
inline constexpr NorlexRingRegisters kNorlexReceiveRing = {0x8E000, 0x96000, 0x9E000, 0x86000, 0xC6000};
inline constexpr std::uint32_t kNorlexRingEnable = 0x80000000u;
inline constexpr std::uint32_t kNorlexRingCountMask = 0x3FFu;

inline constexpr std::uint32_t kNorlexRegPfNumber = 0x9E880;    // bits 0-2
inline constexpr std::uint32_t kNorlexRegPfControl = 0x91000;   // bit 0 PF reset, clears when done
inline constexpr std::uint32_t kNorlexRegResetControl = 0xB8180;  // bits 0-5 reset delay count
inline constexpr std::uint32_t kNorlexRegResetStatus = 0xB8188;   // bits 0-1 while a reset runs
inline constexpr std::uint32_t kNorlexRegResetTrigger = 0xB8190;  // bit 0 core, 1 global, 2 EMP
inline constexpr std::uint32_t kNorlexRegNvmLoad = 0xB6008;       // bits 3-4 once loads are done
inline constexpr std::uint32_t kNorlexRegNvmSize = 0xB6100;       // bits 5-7 size code
inline constexpr std::uint32_t kNorlexRegNvmPresent = 0xB6108;    // bit 6 NVM present

enum class NorlexFlood { kNone, kUnrelated, kFailing };

struct NorlexModelConfig {
  std::uint16_t device_id = 0;             // 0: the family's device
  std::uint16_t subsystem_vendor_id = 0;   // 0: the maker
  std::uint16_t subsystem_id = 0x0001;
  std::uint8_t revision = 0;
  std::uint8_t pf_number = 0;
  std::uint8_t size_code = 6;              // Shadow RAM of 512 x 2^code words
  bool blank = false;                      // 0xB6108 bit 6 clear and an erased flash
  bool factory_image = true;               // a new flash gets the factory Shadow RAM
  NorlexImageOptions image;                // its options (words follow the size code)
  std::uint64_t pf_reset_ns = 1'000'000;
  std::uint64_t reset_ns = 50'000'000;     // 0xB8188 busy after a trigger
  std::uint64_t load_ns = 20'000'000;      // then 0xB6008 bits 3-4 set this much later
  std::uint8_t reset_delay_count = 8;      // 0xB8180 at power-up
  bool pf_reset_stuck = false;             // 0x91000 bit 0 never clears
  bool reset_status_stuck = false;         // 0xB8188 stays busy after a trigger
  bool nvm_load_stuck = false;             // 0xB6008 bits 3-4 never come back after a trigger
  std::vector<std::uint32_t> deadbeef_registers;
  // Events keep coming: whenever the host hands a receive slot back (tail
  // write) with nothing queued, the firmware posts another event at once,
  // unrelated to any update (opcode 0x0680) or failing (0x0703 with code 14
  // and the error flag, for a module no update uses).
  NorlexFlood event_flood = NorlexFlood::kNone;
  NorlexFirmwareConfig firmware;
};

class NorlexModel : public RegisterFileModel {
 public:
  explicit NorlexModel(NorlexModelConfig config);

  // Writes the function's identity and BAR description.
  static void ConfigureFunction(PciFunction& function, const NorlexModelConfig& config);

  void Attach(Machine& machine, PciFunction& function) override;
  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;

  NorlexFirmware& firmware() { return *firmware_; }
  const NorlexModelConfig& config() const { return config_; }
  std::uint32_t shadow_ram_words() const { return 512u << (config_.size_code & 7u); }

  // Knobs.
  void SetPfResetStuck(bool stuck);
  void SetResetStatusStuck(bool stuck);
  void SetNvmLoadStuck(bool stuck);
  // The firmware writes the receive head register with this value (past
  // the ring when it is not below the ring's count).
  void SetReceiveHead(std::uint32_t value);
  void SetEventFlood(NorlexFlood flood);

  // Observations.
  std::uint32_t RegisterValue(std::uint32_t offset) { return Peek(0, offset); }
  std::uint32_t pf_resets() const { return pf_resets_; }
  std::uint32_t resets() const { return resets_; }
  std::size_t pending_events() const { return events_.size(); }
  // Commands taken from the send ring (answered or not).
  std::uint64_t commands_taken() const { return commands_taken_; }
  std::vector<std::string> stray_accesses() const;

 private:
  void DefineRegisters();
  void Settle();
  bool FirmwareReady() const;
  void ZeroAdminRegisters();
  void ProcessSendRing();
  void DeliverEvents();
  void StartReset(std::uint32_t kind);
  bool ReadDma(std::uint64_t address, void* out, std::size_t count, const char* what);
  bool WriteDma(std::uint64_t address, const void* data, std::size_t count, const char* what);
  void Stray(const std::string& what);

  std::recursive_mutex state_mutex_;
  NorlexModelConfig config_;
  std::unique_ptr<NorlexFirmware> firmware_;
  std::deque<NorlexEvent> events_;
  bool blank_ = false;
  bool processing_ = false;
  bool silent_slot_ = false;      // the command at the send head was taken and never answered
  bool doorbell_waiting_ = false; // rung while the firmware was not running
  bool pf_reset_pending_ = false;
  std::uint64_t pf_reset_done_ns_ = 0;
  std::uint32_t reset_kind_ = 0;
  std::uint64_t reset_done_ns_ = 0;
  std::uint64_t firmware_ready_ns_ = 0;
  std::uint32_t pf_resets_ = 0;
  std::uint32_t resets_ = 0;
  std::uint64_t commands_taken_ = 0;
  std::vector<std::string> stray_;
};

// The registry's factory for "kind": "norlex".
std::shared_ptr<DeviceModel> MakeNorlexModel(const Fields& model, PciFunction& function);

// A machine-description function with a norlex controller: bus, device 0,
// function 0, BAR 0 at bar0_base (0: the loader places it), a 64 KB "nvm"
// image file named after the function, and the model's fields besides the
// kind.
nlohmann::json NorlexFunctionDescription(const std::string& name, int bus, std::uint64_t bar0_base = 0,
                                         const nlohmann::json& model = nlohmann::json::object());

}  // namespace sim
