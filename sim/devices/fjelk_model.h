// The simulated 40G controller function: PCI identity, the register file with
// its reset, NVM, MDIO, timer and link registers, the admin-queue engine of
// the PF, tools and VF register sets, the flash window, and the firmware.
//
// Machine description: "model": {"kind": "fjelk", "device_id": "0x4A01", ...};
// every field is listed at MakeFjelkModel in fjelk_description.cpp. The
// functions of one adapter (the same segment, bus and device) share one
// flash, Shadow RAM, NVM resource and firmware NVM state: the first of them
// in the description brings its NVM image, the others name none.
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
#include "sim/devices/copper_tdr.h"
#include "sim/devices/fjelk_board.h"
#include "sim/devices/fjelk_datapath.h"
#include "sim/devices/fjelk_engine.h"
#include "sim/devices/fjelk_firmware.h"
#include "sim/devices/fjelk_indirect.h"
#include "sim/devices/fjelk_nvm.h"
#include "sim/devices/fjelk_port.h"
#include "sim/devices/fjelk_switch.h"
#include "sim/devices/outside_part.h"

namespace sim {

struct PciFunction;

inline constexpr std::uint8_t kFjelkClause22Device = 0xFF;  // device of the clause-22 registers

struct FjelkPhyRegister {
  std::uint8_t phy = 0;
  std::uint8_t device = 0;  // 0xFF: clause-22 register
  std::uint16_t reg = 0;
  std::uint16_t value = 0;
};

// Bits of a PHY register that keep their value whatever is written (at
// every PHY address when phy is kFjelkAnyPhy).
inline constexpr std::uint8_t kFjelkAnyPhy = 0xFF;
struct FjelkPhyReadOnly {
  std::uint8_t phy = kFjelkAnyPhy;
  std::uint8_t device = 0;
  std::uint16_t reg = 0;
  std::uint16_t mask = 0;
};

struct FjelkModelConfig {
  std::uint16_t device_id = 0;
  std::uint16_t subsystem_vendor_id = 0;
  std::uint16_t subsystem_id = 0x0001;
  std::uint8_t revision = 0;
  std::uint32_t flash_size = 0;        // 0: 4 MB (Dervosk class) or 8 MB (Roskim class)
  bool factory_image = true;           // a new, erased image gets the default image
  std::uint8_t shadow_ram_size_code = 6;  // 2^code x 512 words
  std::uint8_t flash_bar_code = 0xFF;  // 0xBE484 bits 8:6; 0xFF: from the flash size
  bool flash_exposed = true;           // 0xBE484 bit 3
  bool blank_mode = false;             // 0xB6108 bit 6 clear
  bool flash_debug = false;            // 0x78E8C bit 0
  std::uint16_t flash_part_id = 0;     // 0: from the flash size
  std::uint8_t serial_flash_status = 0;  // serial part's status register (protection bits)
  std::uint8_t firmware_status = 0;    // 0x83048 bits 23:16
  std::uint8_t pcie_width = 8;
  std::uint8_t pcie_speed = 3;
  bool msi_control_sticks = true;      // false: the MSI and MSI-X enable bits read back 0
  std::uint64_t pf_reset_ns = 2'000'000;
  std::uint64_t core_reset_ns = 200'000'000;
  std::uint64_t global_reset_ns = 300'000'000;
  std::uint64_t firmware_load_ns = 20'000'000;
  std::uint64_t global_reset_on_pf_reset_ns = 0;  // a global reset overtakes the next PF reset
  std::map<std::uint32_t, std::uint32_t> register_values;  // power-up value overrides
  std::vector<FjelkPhyRegister> phy_registers;
  std::vector<FjelkPhyReadOnly> phy_read_only;
  // A copper PHY's cable: the PHYs' device-30 TDR unit measures it (copper_tdr.h).
  std::optional<CopperTdrConfig> copper_cable;
  // Outside parts on the MDIO bus (outside_part.h): the clause-45 cycles of
  // the MDIO interface and of the firmware's PHY-register commands addressed
  // to a part's address go to the part instead of the register store.
  std::vector<OutsidePartSlot> outside_parts;
  FjelkBoardConfig board;              // I2C lines, command engine, sideband (fjelk_board.h)
  FjelkIndirectConfig indirect;        // the indirect register window (fjelk_indirect.h)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> read_only_words;
  FjelkImageOptions image;             // the factory image
  std::string wire_capture;            // frames that leave the port go to this pcap file (machine folder)
  std::string capture;                 // every frame the MAC sends (loopback too) goes to this pcap file, as given
  std::optional<CableLineConfig> loopback_line;  // looped frames pass a line with these knobs
  std::uint8_t port_tag_priority = 0;  // priority bits of an inserted port VLAN tag (knob)
  bool filters_ignore_vlan = false;    // MAC/VLAN filters match the address alone (knob)
  bool loopback_plug = false;          // a loopback plug in the port's cage (knob)
  // Knobs of the interrupt block (FjelkModel::RaiseInterrupt).
  struct Interrupts {
    bool cause_sticks = false;     // the cause register is not cleared by a read
    bool trigger_sticks = false;   // interrupt 0's trigger bits do not clear themselves
    bool message_lost = false;     // no MSI or MSI-X message is written
    bool masked_delivers = false;  // a masked MSI-X vector sends its message anyway
  } interrupts;
  // Register bits stuck at a value: offset -> (mask, value); reads show them
  // whatever was written.
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> stuck_bits;
  // Knobs of the wake-up status and the transmit back-pressure signal
  // (fjelk_wake_fifo.cpp).
  struct WakeUp {
    bool status_silent = false;      // no frame ever latches the wake-up status
  } wake_up;
  struct BackPressure {
    bool never_set = false;          // the armed back-pressure bit never latches
    bool never_released = false;     // the signal stays active after the frames drained
  } back_pressure;
  std::vector<std::uint32_t> stuck_tx_queues;  // queues whose enable status never sets
  std::vector<std::uint32_t> stuck_rx_queues;
  FjelkFirmwareConfig firmware;
  // The protocol engine (fjelk_engine.h); a VF function has none.
  FjelkEngineConfig engine;
  std::uint8_t pe_doorbell = 1;        // 0xBE484 bits 5:4 (1 or 2: the engine's doorbell is enabled)
};

// Register offsets of one admin queue (base low, base high, length, head, tail).
struct FjelkQueueRegisters {
  std::uint32_t base_low, base_high, length, head, tail;
};
inline constexpr FjelkQueueRegisters kFjelkAsqRegisters[kFjelkQueueSets] = {
    {0x80000, 0x80100, 0x80200, 0x80300, 0x80400},
    {0x80040, 0x80140, 0x80240, 0x80340, 0x80440},
    {0x7C00, 0x7800, 0x6800, 0x6400, 0x8400}};
inline constexpr FjelkQueueRegisters kFjelkArqRegisters[kFjelkQueueSets] = {
    {0x80080, 0x80180, 0x80280, 0x80380, 0x80480},
    {0x800C0, 0x801C0, 0x802C0, 0x803C0, 0x804C0},
    {0x6C00, 0x6000, 0x8000, 0x7400, 0x7000}};
inline constexpr std::uint32_t kFjelkQueueEnable = 0x80000000u;
inline constexpr std::uint32_t kFjelkQueueCritical = 0x40000000u;
inline constexpr std::uint32_t kFjelkQueueCountMask = 0x3FFu;

// Named registers.
inline constexpr std::uint32_t kFjelkRegFirmwareStatus = 0x83048;
inline constexpr std::uint32_t kFjelkRegNvmStatus = 0xB6100;
inline constexpr std::uint32_t kFjelkRegFlashId = 0xB6104;
inline constexpr std::uint32_t kFjelkRegFlashControl = 0xB6108;
inline constexpr std::uint32_t kFjelkRegSrControl = 0xB6110;
inline constexpr std::uint32_t kFjelkRegSrData = 0xB6114;
inline constexpr std::uint32_t kFjelkRegEmpFlashCommand = 0xB6120;
inline constexpr std::uint32_t kFjelkRegEmpFlashData = 0xB6124;
inline constexpr std::uint32_t kFjelkRegBarControl = 0xBE484;
inline constexpr std::uint32_t kFjelkRegResetControl = 0xB8180;
inline constexpr std::uint32_t kFjelkRegResetStatus = 0xB8188;
inline constexpr std::uint32_t kFjelkRegResetTrigger = 0xB8190;
inline constexpr std::uint32_t kFjelkRegFirmwareLoad = 0xB6008;
inline constexpr std::uint32_t kFjelkRegPfControl = 0x92400;
inline constexpr std::uint32_t kFjelkRegTimer = 0x881BC;
inline constexpr std::uint32_t kFjelkRegMdioCommand = 0x8818C;
inline constexpr std::uint32_t kFjelkRegMdioData = 0x8819C;
inline constexpr std::uint32_t kFjelkRegMdioPhyAddress = 0x881C0;
inline constexpr std::uint32_t kFjelkRegLinkStatus = 0x1E2420;
inline constexpr std::uint32_t kFjelkRegPortNumber = 0x1C0480;
inline constexpr std::uint32_t kFjelkRegRequesterId = 0x9C000;
// Configuration dwords of the PCI I/O register window.
inline constexpr std::uint32_t kFjelkConfigWindowAddress = 38 * 4;
inline constexpr std::uint32_t kFjelkConfigWindowData = 39 * 4;
inline constexpr std::uint64_t kFjelkBar0Size = 16u << 20;
inline constexpr std::uint64_t kFjelkMsixBarSize = 32u << 10;
inline constexpr int kFjelkMsixBar = 3;

enum class FjelkReset { kCore = 1, kGlobal = 2 };

class FjelkModel : public RegisterFileModel {
 public:
  explicit FjelkModel(FjelkModelConfig config);

  // Writes the function's identity, capabilities and BAR descriptions.
  static void ConfigureFunction(PciFunction& function, const FjelkModelConfig& config);

  void Attach(Machine& machine, PciFunction& function) override;
  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;

  // The PCI I/O register window behind configuration dwords 38 (address,
  // enable bit 31) and 39 (data).
  std::uint32_t ConfigWindowRead(std::uint32_t config_offset);
  void ConfigWindowWrite(std::uint32_t config_offset, std::uint32_t value);
  // The PCI bus's configuration hooks: accesses to the window's data dword
  // reach the registers; everything else is plain configuration space.
  bool ReadConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t* value) override;
  bool WriteConfigRegister(std::uint32_t offset, unsigned width, std::uint32_t value) override;

  // Starts a core or global reset lasting duration_ns of virtual time.
  void StartReset(FjelkReset kind, std::uint64_t duration_ns);
  void SetLink(const FjelkLinkState& link);

  FjelkFirmware& firmware() { return *firmware_; }
  // The LAN datapath (queues, host-memory cache, traffic, statistics), the
  // embedded switch it forwards by, and the port (loopbacks, link, PHY bits).
  FjelkDatapath& datapath() { return *datapath_; }
  FjelkSwitch& fabric() { return *switch_; }
  FjelkPort& port() { return *port_; }
  FjelkBoard& board() { return *board_; }
  // The indirect register window with the pattern generator behind it.
  FjelkIndirect& indirect() { return *indirect_; }
  // The protocol engine; null on a VF function.
  FjelkEngine* engine() { return engine_.get(); }
  // The adapter's NVM, shared with the other functions of the adapter.
  FjelkNvm& nvm() { return adapter_->nvm; }
  // True when this function took its adapter state from another function.
  bool shares_adapter() const { return shares_adapter_; }
  const FjelkModelConfig& config() const { return config_; }
  // A PHY register as the MDIO bus and the firmware read it (the port adds
  // its status bits), and as stored (0xFFFF when never written).
  std::uint16_t PhyRegister(std::uint8_t phy, std::uint8_t device, std::uint16_t reg) const;
  std::uint16_t StoredPhyRegister(std::uint8_t phy, std::uint8_t device, std::uint16_t reg) const;
  // A PHY register write as the PHY takes it: the TDR unit's registers, read-only bits kept.
  void StorePhyRegister(std::uint8_t phy, std::uint8_t device, std::uint16_t reg, std::uint16_t value);
  // Whether a PHY test mode is set (1.0x0084 or 29.0xC501 bits 15:13,
  // clause-22 register 9 bits 15:13): the PHY then sends its test
  // signal, the link is down and no frame reaches the line or the capture.
  // Clearing the bits, or a PMA reset (1.0 bit 15, which clears 1.0x0084),
  // brings the link back.
  bool PhyTestSignal() const;
  // The outside part answering at an MDIO address; null when none does.
  MdioPart* OutsidePart(std::uint8_t phy) const { return FindOutsidePart(config_.outside_parts, phy); }
  // Descriptors the engine has taken off each send queue.
  std::uint64_t commands_processed(int queue_set) const {
    return commands_processed_[static_cast<std::size_t>(queue_set)];
  }
  // Opcodes of the commands processed on a queue set, oldest first.
  const std::vector<std::uint16_t>& opcodes_processed(int queue_set) const {
    return opcodes_processed_[static_cast<std::size_t>(queue_set)];
  }
  std::size_t pending_events(int queue_set) const {
    return events_[static_cast<std::size_t>(queue_set)].size();
  }
  // A write to the control register of a pin wired as an LED (function 1
  // in bits 7-9 before or after the write): the pin, the value written, the
  // LED mode it selects (bits 12-16) and when, oldest first.
  struct LedPinWrite {
    std::uint32_t pin;
    std::uint32_t value;
    std::uint32_t mode;
    std::uint64_t at_ns;
  };
  const std::vector<LedPinWrite>& led_pin_writes() const { return led_pin_writes_; }

 private:
  enum class Region : std::uint8_t {
    kPlain, kNvmStatus, kFlashControl, kSrControl, kEmpFlash, kBarControl, kResetStatus,
    kResetTrigger, kFirmwareLoad, kPfControl, kTimer, kMdioCommand, kLinkStatus, kAsq, kArq, kCrell
  };
  struct RegisterRow {
    std::uint32_t offset;
    const char* name;
    std::uint32_t value;
    std::uint32_t read_only_mask;
    std::uint32_t self_clearing_mask;
    Region region;
  };
  static const RegisterRow kRegisters[];

  void DefineRegisters();
  void DefineRetimerPins();  // fjelk_retimer_pins.cpp
  void DefineInterruptRegisters();
  // The wake-up status and the back-pressure registers (fjelk_wake_fifo.cpp),
  // and what the port's frames do to them.
  void DefineWakeAndBackPressure();
  void WakeUpFrame(const std::vector<std::uint8_t>& frame);
  void BackPressureFrame(std::size_t bytes);
  std::uint32_t BackPressureLine();
  // A software-triggered interrupt on MSI-X vector `vector` (0: interrupt 0,
  // which also signals MSI).
  void RaiseInterrupt(std::uint32_t vector);
  void DefineRegion(std::uint32_t offset, const char* name, std::uint32_t value,
                    std::uint32_t read_only, std::uint32_t self_clearing, Region region);
  std::uint32_t OnRead(Region region, std::uint32_t offset, std::uint32_t stored);
  void OnWrite(Region region, std::uint32_t offset, std::uint32_t old_value, std::uint32_t written);
  void Settle();
  // Register accesses from inside the device (firmware), datapath included.
  std::uint32_t InternalRead(std::uint32_t offset);
  void InternalWrite(std::uint32_t offset, std::uint32_t value);

  // Admin queues.
  void ProcessSendQueue(int set);
  void DeliverEvents(int set);
  void PostEvent(FjelkEvent event);
  void ZeroQueueRegisters(int set);
  bool ReadDma(std::uint64_t address, void* out, std::size_t count);
  bool WriteDma(std::uint64_t address, const void* data, std::size_t count);

  // Flash window.
  bool InFlashWindow(std::uint64_t offset, unsigned width, std::uint64_t* flash_offset);
  bool FlashWritable();

  // The serial flash part as seen through the bit-banged lines of the flash
  // control register (clock bit 0, chip select bit 1 high = deselected, data
  // in bit 2, data out bit 3), usable while FL_REQ is granted. Mode 0: data
  // in is sampled on the rising clock edge, data out changes on the falling
  // edge. Commands: 0x9F id, 0x03/0x0B read, 0x05/0x01 status, 0x06/0x04
  // write enable/disable, 0x02 page program, 0x20/0x52/0xD8 and 0xC7/0x60
  // erase; programs and erases need write enable and no protection bit.
  struct SerialPort {
    bool selected = false;
    bool clock = false;
    bool data_out = true;
    std::uint8_t shift = 0;
    int bits = 0;
    std::vector<std::uint8_t> received;
    bool responding = false;
    int out_bit = -1;
    std::uint8_t out_byte = 0xFF;
    std::uint32_t response_index = 0;
    bool write_enabled = false;
    std::uint8_t status = 0;
  };
  void SerialDrive(bool chip_select_high, bool clock, bool data_in);
  void SerialFinish();
  std::uint8_t SerialResponseByte();

  void MdioCommand(std::uint32_t port, std::uint32_t command);

  // Serialises the model's own state (resets, queues, firmware) across callers.
  std::recursive_mutex state_mutex_;
  Register* bar_control_ = nullptr;  // the BAR control register's entry
  FjelkModelConfig config_;
  // Flash, Shadow RAM, NVM resource and immediate fields: this function's
  // own until Attach finds an earlier function of the same adapter (segment,
  // bus and device), whose state it then shares.
  std::shared_ptr<FjelkAdapterState> adapter_;
  bool attached_ = false;
  bool shares_adapter_ = false;
  std::unique_ptr<FjelkFirmware> firmware_;
  std::unique_ptr<FjelkSwitch> switch_;
  std::unique_ptr<FjelkDatapath> datapath_;
  std::unique_ptr<FjelkPort> port_;
  std::unique_ptr<FjelkBoard> board_;
  std::unique_ptr<FjelkIndirect> indirect_;
  std::unique_ptr<FjelkEngine> engine_;
  std::map<std::uint32_t, std::uint16_t> phy_;               // phy << 24 | device << 16 | reg
  std::unique_ptr<CopperTdr> tdr_;                            // with a described copper cable
  std::map<std::uint32_t, std::uint16_t> c45_address_;       // phy << 8 | device -> register
  std::array<bool, kFjelkQueueSets> stalled_{};
  std::vector<LedPinWrite> led_pin_writes_;
  std::array<bool, kFjelkQueueSets> processing_{};
  std::array<std::uint64_t, kFjelkQueueSets> commands_processed_{};
  std::array<std::vector<std::uint16_t>, kFjelkQueueSets> opcodes_processed_{};
  std::array<std::deque<FjelkEvent>, kFjelkQueueSets> events_;
  bool pf_reset_pending_ = false;
  std::uint64_t pf_reset_done_ns_ = 0;
  FjelkReset reset_kind_ = FjelkReset::kCore;
  std::uint64_t reset_done_ns_ = 0;
  std::uint64_t firmware_ready_ns_ = 0;
  // An EMP reset the firmware asked for: reported at once, done at its time.
  bool emp_reset_pending_ = false;
  std::uint64_t emp_reset_at_ns_ = 0;
  SerialPort serial_;
  // Back-pressure: the bit armed, bytes sent since, the bit latched and the
  // virtual time the signal stays active until.
  std::uint32_t back_pressure_armed_ = 0;
  std::uint64_t back_pressure_bytes_ = 0;
  std::uint32_t back_pressure_latched_ = 0;
  std::uint32_t back_pressure_active_ = 0;
  std::uint64_t back_pressure_until_ns_ = 0;
};

// The registry's factory for "kind": "fjelk".
std::shared_ptr<DeviceModel> MakeFjelkModel(const Fields& model, PciFunction& function);

}  // namespace sim
