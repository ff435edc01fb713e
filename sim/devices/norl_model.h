// The simulated 100G controller function: PCI identity, the register file
// (identity, NVM status, recovery state, reset), the rings of every
// control-queue register set, the register command window, the flash window,
// and the firmware that answers both.
//
// Machine description: "model": {"kind": "norl", "device_id": "0x7A00", ...};
// every field is listed at MakeNorlModel in norl_description.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/norl_datapath.h"
#include "sim/devices/norl_firmware.h"
#include "sim/devices/norl_nvm.h"

namespace sim {

struct PciFunction;

struct NorlModelConfig {
  std::uint16_t device_id = 0;
  std::uint16_t subsystem_vendor_id = 0;    // 0: the maker
  std::uint16_t subsystem_id = 0x0001;
  std::uint8_t revision = 0;                // 0: rings only; 1 and later offer the command window
  std::uint32_t flash_size = 8u << 20;      // 8 or 16 MB
  bool factory_image = true;                // a new image file gets the default image
  std::uint8_t shadow_ram_size_code = 6;    // 512 x 2^code words
  bool flash_exposed = false;               // 0x9DE74 bit 3: flash at BAR 0 + 0x1000000
  bool blank_mode = false;                  // 0xB6108 bit 6 clear
  bool flash_debug = false;                 // 0x75750 bit 0
  std::uint8_t pf_id = 0;                   // 0x9E880 bits 0-2
  std::uint8_t firmware_state = 0;          // 0x83048 bits 23:16
  std::uint8_t recovery_bits = 0;           // 0xB6134 bits 1-2
  std::uint8_t port_mode = 0;               // 0xB820C bits 30-31
  std::uint64_t pf_reset_ns = 1'000'000;
  std::uint64_t core_reset_ns = 200'000'000;
  std::uint64_t global_reset_ns = 300'000'000;
  std::uint64_t emp_reset_ns = 500'000'000;
  std::uint64_t firmware_load_ns = 20'000'000;
  bool window_enabled = true;               // with revision 1 and later
  bool window_second_area = false;          // answers first with bit 1 still set, then in the second area
  std::uint64_t window_second_area_ns = 5'000'000;
  std::map<std::uint32_t, std::uint32_t> register_values;  // power-up value overrides
  std::vector<std::uint32_t> deadbeef_registers;           // read 0xDEADBEEF whatever they hold
  std::vector<std::pair<std::uint32_t, std::uint32_t>> read_only_words;
  NorlImageOptions image;                   // the factory image
  NorlDatapathKnobs datapath;
  NorlFirmwareConfig firmware;
};

// Register offsets of one ring (base low, base high, length, head, tail).
struct NorlRingRegisters {
  std::uint32_t base_low, base_high, length, head, tail;
};
struct NorlQueueSetRegisters {
  NorlRingRegisters send, receive;
};
inline constexpr NorlQueueSetRegisters kNorlQueueSetRegisters[kNorlQueueSets] = {
    {{0x80000, 0x80100, 0x80200, 0x80300, 0x80400}, {0x80080, 0x80180, 0x80280, 0x80380, 0x80480}},
    {{0x80040, 0x80140, 0x80240, 0x80340, 0x80440}, {0x800C0, 0x801C0, 0x802C0, 0x803C0, 0x804C0}},
    {{0x22E100, 0x22E180, 0x22E200, 0x22E280, 0x22E300}, {0x22E380, 0x22E400, 0x22E480, 0x22E500, 0x22E580}},
    {{0x22FC00, 0x22FC80, 0x22FD00, 0x22FD80, 0x22FE00}, {0x22FE80, 0x22FF00, 0x22FF80, 0x230000, 0x230080}},
    {{0x80044, 0x80144, 0x80244, 0x80344, 0x80444}, {0x800C4, 0x801C4, 0x802C4, 0x803C4, 0x804C4}},
    {{0x80048, 0x80148, 0x80248, 0x80348, 0x80448}, {0x800C8, 0x801C8, 0x802C8, 0x803C8, 0x804C8}},
    {{0x2300C0, 0x2300C4, 0x2300C8, 0x2300CC, 0x2300D0}, {0x2300D4, 0x2300D8, 0x2300DC, 0x2300E0, 0x2300E4}},
    {{0x22E638, 0x22E63C, 0x22E640, 0x22E644, 0x22E648}, {0x22E64C, 0x22E650, 0x22E654, 0x22E658, 0x22E65C}},
};
inline constexpr std::uint32_t kNorlRingEnable = 0x80000000u;
inline constexpr std::uint32_t kNorlRingCountMask = 0x3FFu;

// Named registers.
inline constexpr std::uint32_t kNorlRegPfId = 0x9E880;
inline constexpr std::uint32_t kNorlRegFirmwareState = 0x83048;
inline constexpr std::uint32_t kNorlRegRecovery = 0xB6134;
inline constexpr std::uint32_t kNorlRegNvmStatus = 0xB6100;
inline constexpr std::uint32_t kNorlRegFlashAccess = 0xB6108;
inline constexpr std::uint32_t kNorlRegDebug = 0x75750;
inline constexpr std::uint32_t kNorlRegPortMode = 0xB820C;
inline constexpr std::uint32_t kNorlRegFlashBar = 0x9DE74;
inline constexpr std::uint32_t kNorlRegResetControl = 0xB8180;
inline constexpr std::uint32_t kNorlRegResetStatus = 0xB8188;
inline constexpr std::uint32_t kNorlRegResetTrigger = 0xB8190;
inline constexpr std::uint32_t kNorlRegResetFlush = 0xB612C;
inline constexpr std::uint32_t kNorlRegNvmLoad = 0xB6008;
inline constexpr std::uint32_t kNorlRegPfControl = 0x91000;
inline constexpr std::uint32_t kNorlRegLinkStatus = 0x1E47A0;  // the function's port: bit 30 up, bits 26-29 speed
// Direct SPI access to the flash.
inline constexpr std::uint32_t kNorlSpiCommand = 0xB7020;    // bit 31 start / busy
inline constexpr std::uint32_t kNorlSpiResult = 0xB7024;     // bit 31 error, bit 30 size mismatch
inline constexpr std::uint32_t kNorlSpiOperation = 0xB70F4;  // 0x11000 read, 0x21000 write, 0x41000 erase
inline constexpr std::uint32_t kNorlSpiAddress = 0xB70F8;
inline constexpr std::uint32_t kNorlSpiCount = 0xB70FC;
inline constexpr std::uint32_t kNorlSpiWriteData = 0xB7100;
inline constexpr std::uint32_t kNorlSpiReadData = 0xB7300;
// The register command window.
inline constexpr std::uint32_t kNorlWindowBuffer = 0x81000;      // 1024 dwords
inline constexpr std::uint32_t kNorlWindowFirstArea = 0x82000;   // descriptor, first answer, ownership word
inline constexpr std::uint32_t kNorlWindowSecondArea = 0x82020;
inline constexpr std::uint32_t kNorlWindowControl = 0x82040;
inline constexpr std::uint32_t kNorlWindowEnable = 0x82044;
inline constexpr std::uint32_t kNorlWindowPending = 0x2;
inline constexpr std::uint32_t kNorlWindowFirstAnswer = 0x4;
inline constexpr std::uint32_t kNorlWindowSecondAnswer = 0x8;

inline constexpr std::uint64_t kNorlBar0Size = 32u << 20;
inline constexpr std::uint64_t kNorlRegisterSpace = 8u << 20;
inline constexpr std::uint64_t kNorlFlashWindow = 0x1000000;
inline constexpr std::uint64_t kNorlMsixBarSize = 32u << 10;
inline constexpr int kNorlMsixBar = 3;

enum class NorlReset { kCore = 1, kGlobal = 2, kEmp = 3 };

// A device access to host memory with nothing behind it.
struct NorlStrayAccess {
  std::uint64_t address = 0;
  std::uint64_t length = 0;
  bool write = false;
  std::string what;
};

// One command as the firmware took it in: where it came from, its descriptor
// and the bytes of its buffer the firmware read (flag 0x400), if any.
struct NorlSeenCommand {
  int channel = 0;
  NorlDescriptor command{};
  std::vector<std::uint8_t> input;
};

class NorlModel : public RegisterFileModel {
 public:
  explicit NorlModel(NorlModelConfig config);

  // Writes the function's identity, capabilities and BAR descriptions.
  static void ConfigureFunction(PciFunction& function, const NorlModelConfig& config);

  void Attach(Machine& machine, PciFunction& function) override;
  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;

  NorlFirmware& firmware() { return *firmware_; }
  // Queues, rings, scheduler tree, switch rules, port path and counters.
  NorlDatapath& datapath() { return *datapath_; }
  NorlNvm& nvm() { return nvm_; }
  const NorlModelConfig& config() const { return config_; }

  // Test and description knobs.
  // Posts an event to a set's receive ring (delivered to pre-posted slots).
  void PostEvent(NorlEvent event);
  // Another agent's ring sits in a set's base registers, enabled and
  // configured (length bits 28-31 set); doorbells of others on it are
  // refused and recorded. Release: the agent gives the set back (length,
  // head and tail 0; the base registers keep its address).
  void InstallForeignOwner(int set, std::uint64_t ring_address = 0x0000DEAD00000000ull);
  void ReleaseForeignOwner(int set);
  // The firmware writes a head register past the end of its ring.
  void SetHeadBeyondRing(int set, bool receive, std::uint32_t value);
  // Another agent's ownership word in the command window.
  void SetWindowForeignOwner(std::uint32_t word = 0x5A5A0001u);
  void SetWindowEnabled(bool enabled);
  void SetWindowStuckPending(bool stuck);
  void SetWindowSecondArea(bool second_area, std::uint64_t delay_ns);
  // Starts a core, global or EMP reset lasting duration_ns of virtual time.
  void StartReset(NorlReset kind, std::uint64_t duration_ns);
  // Another event of an opcode no waiter asks for arrives whenever the
  // host takes one off a receive ring.
  void SetUnrelatedFlood(bool on);
  // Power is gone (as a power-loss knob leaves it): nothing answers.
  bool powered() const { return firmware_->powered(); }
  // The flash is blank (no Shadow RAM bank holds an image at power-up, or
  // the description says so): 0xB6108 bit 6 clear.
  bool blank() const { return blank_; }
  // Direct SPI operations taken so far.
  std::uint32_t spi_operations() const { return spi_operations_; }

  // Observations.
  std::uint64_t commands_processed(int channel) const {
    return commands_processed_[static_cast<std::size_t>(channel)];
  }
  const std::vector<std::uint16_t>& opcodes_processed(int channel) const {
    return opcodes_processed_[static_cast<std::size_t>(channel)];
  }
  std::size_t pending_events(int set) const { return sets_[static_cast<std::size_t>(set)].events.size(); }
  // Every command taken in, in order, while recording is on (tests).
  void RecordCommands(bool on);
  const std::vector<NorlSeenCommand>& commands_seen() const { return seen_; }
  void ClearCommandsSeen() { seen_.clear(); }
  std::vector<NorlStrayAccess> stray_accesses() const;
  // Doorbells on rings another agent owns, window commands over another
  // agent's ownership word.
  std::vector<std::string> intrusions() const;

 private:
  enum class Region : std::uint8_t {
    kPlain, kNvmStatus, kResetStatus, kResetTrigger, kNvmLoad, kPfControl, kSendRing, kReceiveRing,
    kWindowOwner, kWindowControl, kWindowEnable, kSpiCommand, kSpiWriteData, kSpiReadData,
    kLinkStatus
  };
  struct RegisterRow {
    std::uint32_t offset;
    const char* name;
    std::uint32_t read_only_mask;
    std::uint32_t self_clearing_mask;
    Region region;
  };
  static const RegisterRow kRegisters[];

  // A write-back the firmware has computed but not yet made visible.
  struct Deferred {
    std::uint64_t ready_ns = 0;
    std::uint64_t slot = 0;
    NorlOutcome outcome;
    std::uint64_t buffer_address = 0;
    std::size_t buffer_length = 0;
  };
  struct SetState {
    bool stalled = false;         // a command was taken and never answered
    bool processing = false;
    bool doorbell_waiting = false;  // rung while the firmware was not running
    std::optional<Deferred> deferred;
    std::deque<NorlEvent> events;
    std::optional<std::uint64_t> foreign_base;
  };
  struct WindowState {
    bool running = false;
    bool stuck_pending = false;
    bool foreign_owner = false;
    std::optional<std::uint64_t> interim_ns;  // first-area answer with the command still pending
    std::optional<std::uint64_t> final_ns;
    NorlDescriptor command{};
    NorlOutcome outcome;
    bool second_area = false;
  };

  void DefineRegisters();
  void DefineRegion(std::uint32_t offset, const char* name, std::uint32_t read_only,
                    std::uint32_t self_clearing, Region region);
  std::uint32_t OnRead(Region region, std::uint32_t offset, std::uint32_t stored);
  void OnWrite(Region region, std::uint32_t offset, std::uint32_t old_value, std::uint32_t written);
  void PowerUpValues();
  void Settle();
  bool FirmwareRunning() const;
  std::uint32_t NvmStatus() const;

  // Rings.
  void ProcessSendRing(int set);
  void Publish(int set, const Deferred& d);
  void DeliverEvents(int set);
  void ZeroSet(int set);
  std::uint32_t Reg(std::uint32_t offset) { return Peek(0, offset); }
  bool ReadDma(std::uint64_t address, void* out, std::size_t count, const char* what);
  bool WriteDma(std::uint64_t address, const void* data, std::size_t count, const char* what);

  void Seen(int channel, const NorlDescriptor& command, const std::vector<std::uint8_t>& input);

  // Direct SPI access.
  void StartSpi(std::uint32_t command);
  bool FlashProtected() const;
  void LosePower();

  // Command window.
  bool WindowEnabled() const;
  void RunWindowCommand();
  void PublishWindow(bool interim);

  std::recursive_mutex state_mutex_;
  NorlModelConfig config_;
  NorlNvm nvm_;
  std::unique_ptr<NorlFirmware> firmware_;
  std::unique_ptr<NorlDatapath> datapath_;
  std::array<SetState, kNorlQueueSets> sets_{};
  WindowState window_;
  std::array<std::uint64_t, kNorlChannels> commands_processed_{};
  std::array<std::vector<std::uint16_t>, kNorlChannels> opcodes_processed_{};
  std::vector<NorlStrayAccess> stray_;
  bool recording_ = false;
  std::vector<NorlSeenCommand> seen_;
  std::vector<std::string> intrusions_;
  bool pf_reset_pending_ = false;
  std::uint64_t pf_reset_done_ns_ = 0;
  NorlReset reset_kind_ = NorlReset::kCore;
  std::uint64_t reset_done_ns_ = 0;
  std::uint64_t firmware_ready_ns_ = 0;
  bool emp_requested_ = false;
  std::optional<std::uint64_t> emp_at_ns_;
  bool emp_restarted_ = false;  // the firmware was started by an EMP reset it asked for
  bool unrelated_flood_ = false;
  bool blank_ = false;
  // SPI: the command running until spi_done_ns_, the data FIFOs.
  std::uint64_t spi_done_ns_ = 0;
  bool spi_stuck_ = false;
  std::deque<std::uint32_t> spi_write_fifo_;
  std::deque<std::uint32_t> spi_read_fifo_;
  std::uint32_t spi_operations_ = 0;
};

// The registry's factory for "kind": "norl".
std::shared_ptr<DeviceModel> MakeNorlModel(const Fields& model, PciFunction& function);

}  // namespace sim
