// The simulated module-4 controller, one model per function (port = function
// number). The functions of one board share function 0's EEPROM.
//
// BAR 0, 4 KB of registers:
//   0x20  EEPROM command: bits 9-0 word, bit 16 read, bit 17 write; the
//         command bit reads back set until the operation is done, a set time
//         after it was written (or never, knob).
//   0x24  EEPROM data (low 16 bits).
//   0x28  flash command: written as SPI opcode << 24 | byte address, the
//         command acting at once on the board's 1 MB serial part; reads
//         bit 0 busy (never set: commands are done when written) and bits
//         2-1 FIFO state, 01 empty (knob: not empty until a write-status
//         command). Fast read (0x0B) moves the four bytes from the byte
//         address on, little-endian, into 0x2C; read status (0x05) puts the
//         part's status byte there; write enable (0x06), write status
//         (0x01, the byte in 0x2C), page program (0x02, the four bytes of
//         0x2C at the dword address), sector (0xD8, 64 KB) and chip (0xC7)
//         erase act as the part takes them. Other opcodes are ignored.
//   0x2C  flash data.
//   0x30  reset register (storage).
// Indirect 0x2084 takes one MDIO frame (bits 31-30 ST, 29-28 OP, 27-23 PHY
// address, 22-18 register or device, 15-0 data) for the board's PHY at that
// address (dunmo_phy.h); a frame a PHY answers sets bit 0 of indirect 0x21F0
// (write 1 to clear), and a read leaves the data in bits 15-0 of 0x2084.
//   0x50 / 0x54, 0x58 / 0x5C  indirect index / data, windows 0 and 1, into the
//         port's own indirect register space. Indirect 0xA0 reads the
//         hardware-ready value (knob); every other index keeps what is
//         written.
// Every other register keeps what is written.
//
// Machine description: "model": {"kind": "dunmo", ...}; every field is
// listed at MakeDunmoModel in dunmo_model.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/description.h"
#include "sim/device_model.h"
#include "sim/devices/dunmo_phy.h"
#include "sim/devices/spi_flash.h"

namespace sim {

struct PciFunction;

inline constexpr std::uint64_t kDunmoBarSize = 4u << 10;
inline constexpr std::uint32_t kDunmoEepromWords = 1024;

struct DunmoModelConfig {
  std::uint16_t device_id = 0;
  std::uint16_t subsystem_vendor_id = 0;
  std::uint16_t subsystem_id = 0x0001;
  std::uint8_t revision = 0;
  // What indirect 0xA0 reads: the hardware initialisation runs on 0x80.
  std::uint32_t hardware_ready = 0x80;
  // The port's SerDes sees a link: indirect 0x2800 / 0x2A00 read 0x0F0F0000
  // and 0x280C / 0x2A0C read 0xF (else 0).
  bool serdes_link = false;
  // The counter registers 0x2100-0x2188 (+ 0x200 x port) start at this value
  // plus their dword number from 0x2100 (0: all start at 0); a read returns
  // the count and clears it.
  std::uint32_t counter_start = 0;
  // EEPROM (function 0 only): time an operation takes, an operation that is
  // never done, a blank part, and the board's MAC address.
  std::uint64_t eeprom_busy_ns = 20000;
  bool eeprom_never_done = false;
  bool blank_eeprom = false;
  std::array<std::uint8_t, 6> mac = {0x02, 0x1F, 0x5B, 0x44, 0x00, 0x00};
  // Flash (function 0 only): an erased part, a FIFO not empty until a
  // write-status command, and the part's program and erase times.
  bool blank_flash = false;
  bool flash_fifo_not_empty = false;
  std::uint64_t flash_program_ns = 1000;
  std::uint64_t flash_sector_erase_ns = 100000;
  std::uint64_t flash_chip_erase_ns = 1000000;
  // PHYs (function 0 only): each port's type and MDIO address, as the
  // EEPROM names them, and how they behave.
  std::array<std::uint8_t, 2> phy_types = {4, 4};
  std::array<std::uint8_t, 2> phy_addresses = {0, 1};
  DunmoPhyConfig phy;
  // Queue engine: control completions written only at the next doorbell
  // (too late for the host's check), and the error code every control
  // completion carries.
  bool control_completion_late = false;
  std::uint32_t control_completion_error = 0;
  // EEPROM (function 0 only): the stored section-2 checksum one higher than
  // the sum, and the section (1-5, 0: none) whose signature word is one
  // higher than its own; the checksum is kept right for a bad section 2.
  bool eeprom_checksum_off = false;
  std::uint32_t eeprom_bad_signature = 0;
  // With the SerDes link: lane bits (of 0xF) clear in 0x280C / 0x2A0C, and
  // sync and alignment bits (of 0x0F0F0000) clear in 0x2800 / 0x2A00.
  std::uint32_t serdes_lanes_down = 0;
  std::uint32_t serdes_status_down = 0;
  // The port's cable (dunmo_wire.cpp): a loopback plug returns every frame
  // put on the wire to the port; every Nth frame that would come back (PHY
  // loopback or plug) is lost (0: none); every frame that comes back has
  // its last byte inverted.
  bool loopback_plug = false;
  std::uint32_t loopback_drop_every = 0;
  bool loopback_corrupt = false;
};

inline constexpr std::uint32_t kDunmoFlashSize = 1u << 20;

// One indirect access as the controller saw it.
struct DunmoIndirectAccess {
  bool write = false;
  int window = 0;
  std::uint32_t index = 0;
  std::uint32_t value = 0;
};

// One clause-45 register access of a PHY.
struct DunmoPhyAccess {
  bool write = false;
  std::uint32_t address = 0;
  std::uint32_t mmd = 0;
  std::uint32_t reg = 0;
  std::uint16_t value = 0;
  bool operator==(const DunmoPhyAccess&) const = default;
};

// The board's EEPROM and flash, shared by its functions.
struct DunmoBoard {
  std::array<std::uint16_t, kDunmoEepromWords> words{};
  std::uint64_t busy_ns = 0;
  bool never_done = false;
  std::uint64_t writes = 0;  // words written since power-up
  std::unique_ptr<SpiFlash> flash;
  bool fifo_not_empty = false;  // until a write-status command
  std::vector<std::uint32_t> erased_sectors;  // addresses, in order
  std::uint64_t ignored_flash_commands = 0;
  std::map<std::uint32_t, std::unique_ptr<DunmoPhy>> phys;  // by MDIO address
  // Clause-45 register accesses the PHYs took, in order.
  std::vector<DunmoPhyAccess> phy_accesses;
  // Each port's PHY address, as function 0 describes the board.
  std::array<std::uint8_t, 2> port_phy_address = {0, 1};
};

// The queue engine's view of a completion queue, the event queue and the
// Ethernet queue pair (all rings in host DMA memory).
struct DunmoEngineCq {
  std::uint64_t ring = 0;
  std::uint32_t entries = 0;
  std::uint32_t entry_bytes = 16;
  std::uint64_t tag = 0;
  std::uint32_t producer = 0;
  std::uint32_t credit = 0;
  std::vector<std::vector<std::uint8_t>> waiting;  // completions without credit yet
};
struct DunmoEngineQp {
  std::uint32_t id = 0;
  std::uint64_t send_ring = 0;
  std::uint64_t receive_ring = 0;
  std::uint32_t send_index = 0;
  std::uint32_t receive_index = 0;
  std::uint32_t receive_posted = 0;  // receive WQEs the host has handed over
};
// One event of the queue engine, for the model log.
struct DunmoQueueEvent {
  std::string what;  // "control qp", "create cq", "credit", "create ceq", "create qp", "receive doorbell", ...
  std::uint32_t id = 0;
  std::uint32_t value = 0;
  bool operator==(const DunmoQueueEvent&) const = default;
};

// The factory EEPROM image: word 0 with five records, the five sections with
// their headers and signatures, the MAC in section 2 and its checksum.
std::array<std::uint16_t, kDunmoEepromWords> DunmoFactoryEeprom(const std::array<std::uint8_t, 6>& mac,
                                                               const std::array<std::uint8_t, 2>& phy_types = {4, 4},
                                                               const std::array<std::uint8_t, 2>& phy_addresses = {0, 1});

// Applies the EEPROM knobs of the description to a factory image
// (dunmo_eeprom_knobs.cpp).
void DunmoBreakFactoryEeprom(const DunmoModelConfig& config, std::array<std::uint16_t, kDunmoEepromWords>& words);

class DunmoModel : public DeviceModel {
 public:
  explicit DunmoModel(DunmoModelConfig config);

  static void ConfigureFunction(PciFunction& function, const DunmoModelConfig& config);
  void Attach(Machine& machine, PciFunction& function) override;

  std::uint64_t Read(int bar, std::uint64_t offset, unsigned width) override;
  void Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) override;

  // Observations.
  std::uint32_t Register(std::uint32_t offset);
  std::uint32_t Indirect(std::uint32_t index);
  std::vector<DunmoIndirectAccess> indirect_accesses() const;
  void ClearIndirectAccesses();
  std::uint16_t EepromWord(std::uint32_t word);
  std::uint64_t eeprom_writes();
  std::uint8_t FlashByte(std::uint32_t address);
  std::vector<std::uint32_t> erased_sectors();
  std::uint64_t ignored_flash_commands();
  std::vector<DunmoPhyAccess> phy_accesses();
  void ClearPhyAccesses();
  DunmoPhy* Phy(std::uint32_t address);
  // Fast-read commands of this function, and its register accesses, so far.
  std::uint64_t flash_reads();
  std::uint64_t register_accesses();
  std::vector<std::string> stray_accesses() const;
  // The queue engine: its log, the live queues, the frames put on the wire
  // (not looped back) and the control WQEs it took.
  std::vector<DunmoQueueEvent> queue_events();
  void ClearQueueEvents();
  std::uint32_t live_queues();
  std::vector<std::vector<std::uint8_t>> wire_frames();
  std::uint32_t control_slot();

 private:
  std::uint32_t ReadDword(std::uint32_t offset);
  void WriteDword(std::uint32_t offset, std::uint32_t value);
  // Finishes the EEPROM operation under way when its time has come.
  void EepromTick();
  void FlashCommand(std::uint32_t value);
  void MdioFrame(std::uint32_t frame);
  std::uint32_t FunctionNumber() const;
  // Queue engine (dunmo_queues.cpp).
  void ControlQpContext();
  void Doorbell(std::uint32_t value);
  void CqAllocate(std::uint32_t value);
  void ControlWqe(const std::uint8_t* wqe);
  void PostCompletion(std::uint32_t cq_id, const std::vector<std::uint8_t>& entry, bool event);
  void FlushCompletion(std::uint32_t cq_id, DunmoEngineCq& cq);
  void SendWqe();
  void Deliver(const std::vector<std::uint8_t>& frame);
  bool PhyLoopback();
  // Where a sent frame goes: back to the port (PHY loopback, plug), lost or
  // on the wire (dunmo_wire.cpp).
  void Loop(std::vector<std::uint8_t> frame);
  void FlushLate();

  mutable std::recursive_mutex mutex_;
  DunmoModelConfig config_;
  std::shared_ptr<DunmoBoard> eeprom_;
  std::array<std::uint32_t, kDunmoBarSize / 4> registers_{};
  std::map<std::uint32_t, std::uint32_t> indirect_;
  std::vector<DunmoIndirectAccess> accesses_;
  bool eeprom_pending_ = false;
  std::uint64_t eeprom_done_ns_ = 0;
  std::vector<std::string> stray_;
  std::uint64_t flash_reads_ = 0;
  std::uint64_t register_accesses_ = 0;
  std::map<std::uint32_t, std::uint16_t> mmd_address_;  // PHY address << 8 | MMD -> register
  // Queue engine state.
  std::uint64_t control_ring_ = 0;
  std::uint32_t control_index_ = 0;
  std::map<std::uint32_t, DunmoEngineCq> cqs_;
  bool ceq_live_ = false;
  std::uint64_t ceq_ring_ = 0;
  std::uint32_t ceq_entries_ = 0;
  std::uint32_t ceq_index_ = 0;
  bool qp_live_ = false;
  DunmoEngineQp qp_;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> late_;  // control CQEs held back
  std::vector<DunmoQueueEvent> queue_events_;
  std::vector<std::vector<std::uint8_t>> wire_;
  std::uint64_t returning_frames_ = 0;  // frames that came back or were lost on the way
};

// The registry's factory for "kind": "dunmo".
std::shared_ptr<DeviceModel> MakeDunmoModel(const Fields& model, PciFunction& function);

}  // namespace sim
