/*
 * Models one PCI function of a network controller board: a 4 KB register window, an indirect
 * register space behind two index/data pairs, and the board's EEPROM, serial flash and PHYs. The
 * description parser fills a config that sets up PCI config space and then the model, whose
 * constructor builds a whole board; on attach, functions other than 0 switch to function 0's
 * board. Host accesses enter through Read and Write, which take the lock, turn away odd accesses
 * and hand on to the dword handlers, where flash commands, MDIO frames and queue doorbells run as
 * side effects. No timer runs: an EEPROM operation ends when a later access to its registers finds
 * its time over.
 */
#include "sim/devices/dunmo_model.h"

#include <cstdio>

#include "sdk/oxa/adapters/module4/dunmo_device_ids.h"
#include "sdk/oxa/src/module4_vendor_id.h"
#include "sim/clock.h"
#include "sim/devices/network_function.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace {

// Registers of the window, as the controller decodes them.
constexpr std::uint32_t kDunmoEepromCommand = 0x20;
constexpr std::uint32_t kDunmoEepromData = 0x24;
constexpr std::uint32_t kDunmoIndexWindow0 = 0x50;
constexpr std::uint32_t kDunmoDataWindow0 = 0x54;
constexpr std::uint32_t kDunmoIndexWindow1 = 0x58;
constexpr std::uint32_t kDunmoDataWindow1 = 0x5C;
constexpr std::uint32_t kDunmoEepromRead = 1u << 16;
constexpr std::uint32_t kDunmoEepromWrite = 1u << 17;
// Works as a mask because the word count, 1024, is a power of two: command 0x10405 addresses word
// 5. Another size would need a modulo or a range check here.
constexpr std::uint32_t kDunmoEepromWordMask = kDunmoEepromWords - 1;
constexpr std::uint32_t kDunmoHardwareReady = 0xA0;
constexpr std::uint32_t kDunmoFlashCommand = 0x28;
constexpr std::uint32_t kDunmoFlashData = 0x2C;
constexpr std::uint32_t kDunmoFifoEmpty = 0x2;
constexpr std::uint32_t kDunmoFlashSector = 0x10000;
constexpr std::uint32_t kDunmoMdio = 0x2084;
constexpr std::uint32_t kDunmoWqeDoorbell = 0x40;
constexpr std::uint32_t kDunmoCqAllocate = 0x44;

// The counter registers of either port.
bool DunmoIsCounter(std::uint32_t index) {
  // Folds port 1's range onto port 0's, so one bound check serves both: 0x2304 becomes 0x2104 and
  // is a counter, while 0x2200 is not folded and fails the upper bound 0x2188.
  const std::uint32_t local = index >= 0x2300 ? index - 0x200 : index;
  return local >= 0x2100 && local <= 0x2188 && local % 4 == 0;
}
constexpr std::uint32_t kDunmoMdioDone = 0x21F0;

// Factory layout: word 0 names five four-word records, so section 1 starts
// at word 21. Each entry: header low byte (length in four-word units),
// header high byte (extra copies), signature.
struct DunmoFactorySection {
  // In units of four words and for a single copy, so the room a section takes is 4 * length *
  // (copies + 1) words.
  std::uint8_t length;
  std::uint8_t copies;
  std::uint16_t signature;
};
constexpr std::uint16_t kDunmoFactoryWord0 = 0x0005;
// With word 0 as above the sections start at words 21, 37, 101, 117 and 221. Section 2 must stay
// 16 units long, because its checksum is placed in its 64th word.
constexpr DunmoFactorySection kDunmoFactorySections[5] = {
    {2, 1, 0x5746}, {16, 0, 0x5753}, {4, 0, 0x414D}, {4, 3, 0x4F52}, {4, 0, 0x464E}};

}  // namespace

// Lays down the section headers and signatures first, then fills section 2 and sums it last. Words
// not set here stay 0, among them the first word of sections 1, 3, 4 and 5.
std::array<std::uint16_t, kDunmoEepromWords> DunmoFactoryEeprom(const std::array<std::uint8_t, 6>& mac,
                                                               const std::array<std::uint8_t, 2>& phy_types,
                                                               const std::array<std::uint8_t, 2>& phy_addresses) {
  std::array<std::uint16_t, kDunmoEepromWords> w{};
  w[0] = kDunmoFactoryWord0;
  // The low seven bits count the records: 4 * 5 + 1 = 21, one word for word 0 itself and twenty
  // for the records.
  std::uint32_t start = 4 * (kDunmoFactoryWord0 & 0x7F) + 1;
  std::uint32_t starts[5] = {};
  std::uint32_t lengths = 0;
  // The running start counts copies, the lengths total does not. After section 4 the running start
  // is 117 + 4 * 4 * 4 = 181, but section 5 goes to 117 + 4 * (2 + 16 + 4 + 4) = 221.
  // DunmoKnobSectionStart walks the image by the same rule, so the two must change together.
  for (int k = 0; k < 5; ++k) {
    // Section 5 is found after the fourth at four words per header length
    // unit of sections 1 to 4, whatever their copies.
    if (k == 4) start = starts[3] + 4 * lengths;
    starts[k] = start;
    const DunmoFactorySection& s = kDunmoFactorySections[k];
    w[start + 1] = static_cast<std::uint16_t>(s.copies << 8 | s.length);
    w[start + 2] = s.signature;
    lengths += s.length;
    start += 4u * s.length * (s.copies + 1u);
  }
  const std::uint32_t s2 = starts[1];
  // Two MAC bytes go into a word, the earlier one high: 02 1F 5B 44 00 00 becomes 0x021F, 0x5B44,
  // 0x0000 in words 42 to 44.
  for (int i = 0; i < 3; ++i) w[s2 + 5 + i] = static_cast<std::uint16_t>(mac[2 * i] << 8 | mac[2 * i + 1]);
  // Port 0 in the high byte, port 1 in the low byte.
  w[s2 + 12] = static_cast<std::uint16_t>(phy_types[0] << 8 | phy_types[1]);
  // Same byte order as the types: addresses 0 and 1 give 0x0001.
  w[s2 + 56] = static_cast<std::uint16_t>(phy_addresses[0] << 8 | phy_addresses[1]);
  // The sum runs over the section's first 63 words modulo 65536, header and signature included. It
  // has to come after the MAC and PHY words are stored, since they lie in that range.
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < 63; ++i) sum = static_cast<std::uint16_t>(sum + w[s2 + i]);
  w[s2 + 63] = sum;
  return w;
}

// Builds a full board whatever the function number, since that is not known until Attach. A
// function other than 0 normally drops this board there.
DunmoModel::DunmoModel(DunmoModelConfig config) : config_(config), eeprom_(std::make_shared<DunmoBoard>()) {
  // A blank part skips the checksum and signature knobs too: they find their sections through word
  // 0 and the headers, which an image of 0xFFFF does not have.
  if (config_.blank_eeprom) {
    eeprom_->words.fill(0xFFFF);
  } else {
    eeprom_->words = DunmoFactoryEeprom(config_.mac, config_.phy_types, config_.phy_addresses);
    DunmoBreakFactoryEeprom(config_, eeprom_->words);
  }
  eeprom_->busy_ns = config_.eeprom_busy_ns;
  eeprom_->never_done = config_.eeprom_never_done;
  SpiFlashConfig part;
  part.size = kDunmoFlashSize;
  part.page_program_ns = config_.flash_program_ns;
  part.block_erase_ns = config_.flash_sector_erase_ns;
  part.chip_erase_ns = config_.flash_chip_erase_ns;
  eeprom_->flash = std::make_unique<SpiFlash>(part);
  if (!config_.blank_flash) {
    // The factory image's first bytes; the rest of the part is erased.
    std::vector<std::uint8_t> image(kDunmoFlashSize, 0xFF);
    // A rising pattern, 0x10, 0x13, 0x16 up to 0xCD at byte 63, so a read from a wrong address or
    // in a wrong byte order shows.
    for (std::uint32_t i = 0; i < 64; ++i) image[i] = static_cast<std::uint8_t>(0x10 + 3 * i);
    eeprom_->flash->Load(image);
  }
  eeprom_->fifo_not_empty = config_.flash_fifo_not_empty;
  // A start of 0 needs no entries, because an index missing from the map reads as 0. Otherwise
  // 0x2100 gets the start value, 0x2104 one more and 0x2188 34 more, and port 1's range at 0x2300
  // gets the same values.
  if (config_.counter_start != 0) {
    for (std::uint32_t port = 0; port < 2; ++port)
      for (std::uint32_t index = 0x2100; index <= 0x2188; index += 4)
        indirect_[index + 0x200 * port] = config_.counter_start + (index - 0x2100) / 4;
  }
  eeprom_->port_phy_address = config_.phy_addresses;
  for (int port = 0; port < 2; ++port) {
    const std::uint32_t address = config_.phy_addresses[port];
    // Two ports given the same MDIO address share one PHY, and port 0's type is the one it keeps.
    if (eeprom_->phys.count(address) != 0) continue;
    DunmoPhyConfig phy = config_.phy;
    phy.type = config_.phy_types[port];
    eeprom_->phys[address] = std::make_unique<DunmoPhy>(phy);
  }
}

// Static because it needs the config alone: MakeDunmoModel calls it before the model exists. The
// vendor ID is written after the common network header so that this board's value is the one that
// stands.
void DunmoModel::ConfigureFunction(PciFunction& function, const DunmoModelConfig& config) {
  ConfigSpace& c = function.config;
  SetNetworkFunctionHeader(c, {config.device_id, config.revision, config.subsystem_vendor_id, config.subsystem_id,
                               0x0547, true, 0x40});
  c.Set16(0x00, OXA_MODULE4_VENDOR_ID);
  // A subsystem vendor of 0 in the config means the board carries the controller's own vendor ID
  // there.
  if (config.subsystem_vendor_id == 0) c.Set16(0x2C, OXA_MODULE4_VENDOR_ID);
  // Power management, the only capability.
  c.Set8(0x40, 0x01);
  // A next pointer of 0 ends the capability list.
  c.Set8(0x41, 0x00);
  c.Set16(0x42, 0x0003);
  c.Set16(0x44, 0x0008);
  // The mask covers the power state (bits 1-0), PME enable (bit 8) and PME status (bit 15) of the
  // power management control register.
  c.SetWriteMask(0x44, 2, 0x8103);
  function.bars = {};
  function.bars[0] = {BarDescription::Kind::kMemory32, kDunmoBarSize, false};
}

// Replaces the board built by the constructor with function 0's, so that EEPROM, flash and PHY
// changes made through one port are seen by the other. Registers, indirect space and logs stay
// separate for each function.
void DunmoModel::Attach(Machine& machine, PciFunction& function) {
  DeviceModel::Attach(machine, function);
  if (function.function == 0) return;
  // The other ports of the board use function 0's EEPROM.
  PciFunction* owner = machine.FindFunction(function.segment, function.bus, function.device, 0);
  // Without a function 0, or with its model not set yet, this function keeps its own board.
  // Sharing therefore needs function 0's model in place before this call.
  if (owner == nullptr || !owner->model) return;
  // Function 0 may be another kind of device, in which case there is no board to share.
  if (auto* first = dynamic_cast<DunmoModel*>(owner->model.get()); first != nullptr) {
    std::lock_guard lock(mutex_);
    eeprom_ = first->eeprom_;
  }
}

// Shows the stored dword without the side effects of a host read: it does not finish a due EEPROM
// operation, and 0x28 gives the last command written, not the FIFO state. Offsets past the window
// give 0.
std::uint32_t DunmoModel::Register(std::uint32_t offset) {
  std::lock_guard lock(mutex_);
  return offset / 4 < registers_.size() ? registers_[offset / 4] : 0;
}

// Looks up with find, so it neither adds an entry, clears a counter nor logs an access. For the
// SerDes indices it gives what is stored, not the link state that a host read makes up.
std::uint32_t DunmoModel::Indirect(std::uint32_t index) {
  std::lock_guard lock(mutex_);
  if (index == kDunmoHardwareReady) return config_.hardware_ready;
  const auto it = indirect_.find(index);
  return it != indirect_.end() ? it->second : 0;
}

std::vector<DunmoIndirectAccess> DunmoModel::indirect_accesses() const {
  std::lock_guard lock(mutex_);
  return accesses_;
}

void DunmoModel::ClearIndirectAccesses() {
  std::lock_guard lock(mutex_);
  accesses_.clear();
}

// Word numbers wrap at 1024, as in the command register. A write still under way does not show
// until EepromTick has carried it out.
std::uint16_t DunmoModel::EepromWord(std::uint32_t word) {
  std::lock_guard lock(mutex_);
  return eeprom_->words[word & kDunmoEepromWordMask];
}

std::uint64_t DunmoModel::eeprom_writes() {
  std::lock_guard lock(mutex_);
  return eeprom_->writes;
}

std::vector<std::string> DunmoModel::stray_accesses() const {
  std::lock_guard lock(mutex_);
  return stray_;
}

// Goes straight to the part, so it neither counts as a fast read nor touches the data register.
std::uint8_t DunmoModel::FlashByte(std::uint32_t address) {
  std::lock_guard lock(mutex_);
  return eeprom_->flash->ReadByte(address);
}

std::vector<std::uint32_t> DunmoModel::erased_sectors() {
  std::lock_guard lock(mutex_);
  return eeprom_->erased_sectors;
}

std::uint64_t DunmoModel::ignored_flash_commands() {
  std::lock_guard lock(mutex_);
  return eeprom_->ignored_flash_commands;
}

std::vector<DunmoPhyAccess> DunmoModel::phy_accesses() {
  std::lock_guard lock(mutex_);
  return eeprom_->phy_accesses;
}

void DunmoModel::ClearPhyAccesses() {
  std::lock_guard lock(mutex_);
  eeprom_->phy_accesses.clear();
}

// The pointer is owned by the board and the lock covers the lookup alone. MdioFrame calls this
// with the lock already held, which works because the mutex is recursive.
DunmoPhy* DunmoModel::Phy(std::uint32_t address) {
  std::lock_guard lock(mutex_);
  const auto it = eeprom_->phys.find(address);
  return it != eeprom_->phys.end() ? it->second.get() : nullptr;
}

// Runs one MDIO frame with the lock held. ST 1 is clause 22, where the field is a register; ST 0
// is clause 45, where it is a device and the register comes from an earlier address frame. For
// example 0x00900018 selects register 0x18 in device 4 of PHY 1, and 0x30900000 then reads it.
void DunmoModel::MdioFrame(std::uint32_t frame) {
  const std::uint32_t st = frame >> 30;
  const std::uint32_t op = (frame >> 28) & 3;
  const std::uint32_t address = (frame >> 23) & 31;
  const std::uint32_t field = (frame >> 18) & 31;
  const auto data = static_cast<std::uint16_t>(frame);
  DunmoPhy* phy = Phy(address);
  // Stored before the PHY is consulted, so a frame that gets no answer reads back as written.
  indirect_[kDunmoMdio] = frame;
  // No PHY at the address, or a silent one, leaves the done bit as it was; the host sees that as a
  // timeout if it cleared the bit beforehand.
  if (phy == nullptr || phy->silent()) return;
  if (st == 1 && phy->clause22()) {
    if (op == 2) indirect_[kDunmoMdio] = (frame & 0xFFFF0000u) | phy->Read22(field);
    if (op == 1) phy->Write22(field, data);
  } else if (st == 0 && !phy->clause22()) {
    // One register selection is kept for each PHY and device pair, PHY 1 device 4 at key 0x104, so
    // work on one device does not disturb another's. A pair with no address frame yet selects
    // register 0.
    const std::uint32_t key = address << 8 | field;
    const std::uint16_t reg = mmd_address_[key];
    if (op == 0) {
      mmd_address_[key] = data;
    } else if (op == 3) {
      // The selection is not advanced, so a second read frame returns to the same register.
      const std::uint16_t value = phy->Read45(field, reg);
      indirect_[kDunmoMdio] = (frame & 0xFFFF0000u) | value;
      eeprom_->phy_accesses.push_back({false, address, field, reg, value});
    } else if (op == 1) {
      phy->Write45(field, reg, data);
      eeprom_->phy_accesses.push_back({true, address, field, reg, data});
    }
  } else {
    // A frame of the other clause is not answered.
    return;
  }
  // Sticky until the host writes 1 to it through the data window. Only by clearing it before a
  // frame can the host tell a new answer from the previous one.
  indirect_[kDunmoMdioDone] |= 1;
}

std::uint64_t DunmoModel::flash_reads() {
  std::lock_guard lock(mutex_);
  return flash_reads_;
}

std::uint64_t DunmoModel::register_accesses() {
  std::lock_guard lock(mutex_);
  return register_accesses_;
}

namespace {

// One transaction on the part's lines: the bytes out, then answer bytes in.
void DunmoSpiTransaction(SpiFlash& part, std::initializer_list<std::uint8_t> out) {
  // The arguments are select (high when idle), clock and data. Going high and then low first gives
  // the part a clean start of command.
  part.Drive(true, false, false);
  part.Drive(false, false, false);
  for (std::uint8_t byte : out) {
    // Most significant bit first, with data set while the clock is low and held over the rising
    // edge: 0x06 goes out as 0 0 0 0 0 1 1 0.
    for (int bit = 7; bit >= 0; --bit) {
      const bool d = ((byte >> bit) & 1) != 0;
      part.Drive(false, false, d);
      part.Drive(false, true, d);
    }
  }
  // The clock is brought low before select rises, so ending the transaction adds no extra clock
  // edge.
  part.Drive(false, false, false);
  part.Drive(true, false, false);
}

}  // namespace

// Splits the command into opcode and 24-bit address, 0x0B001000 being a fast read at 0x1000, and
// runs it at once. The lock is held by the caller.
void DunmoModel::FlashCommand(std::uint32_t value) {
  DunmoBoard& b = *eeprom_;
  SpiFlash& part = *b.flash;
  const std::uint8_t opcode = static_cast<std::uint8_t>(value >> 24);
  const std::uint32_t address = value & 0xFFFFFF;
  // A reference, since register 0x2C serves both ways: reads and status leave their result in it,
  // while write status and program take their bytes from it, so the host must fill it first.
  std::uint32_t& data = registers_[kDunmoFlashData / 4];
  // A busy part takes nothing but a status read.
  if (part.busy() && opcode != 0x05) {
    // The command is dropped, not queued, and the data register keeps its old content. The host
    // has to poll status and issue it again.
    ++b.ignored_flash_commands;
    return;
  }
  switch (opcode) {
    case 0x0B: {
      ++flash_reads_;
      std::uint32_t v = 0;
      // Lowest address in the lowest byte: the factory bytes 0x10, 0x13, 0x16, 0x19 at address 0
      // read as 0x19161310.
      for (std::uint32_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(part.ReadByte(address + i)) << (8 * i);
      data = v;
      return;
    }
    case 0x05:
      data = part.status();
      return;
    case 0x06:
    case 0x01:
      // Both go to the part over its lines: its own write-enable latch and
      // status register.
      if (opcode == 0x06) {
        DunmoSpiTransaction(part, {0x06});
      } else {
        DunmoSpiTransaction(part, {0x01, static_cast<std::uint8_t>(data)});
        // Ends the FIFO knob for the whole board as soon as the command is issued, whether or not
        // the part accepts the new status.
        b.fifo_not_empty = false;
      }
      return;
    case 0x02: {
      // The controller's program goes through the part's own latch: a
      // program without write enable is refused by the part.
      const std::uint32_t at = address & ~3u;
      // The address is rounded down to a dword and the data goes out low byte first, the order a
      // fast read puts back together: 0x44332211 is sent as 11 22 33 44.
      DunmoSpiTransaction(part, {0x02, static_cast<std::uint8_t>(at >> 16), static_cast<std::uint8_t>(at >> 8),
                            static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(data),
                            static_cast<std::uint8_t>(data >> 8), static_cast<std::uint8_t>(data >> 16),
                            static_cast<std::uint8_t>(data >> 24)});
      return;
    }
    case 0xD8: {
      // The refusal count before and after the command tells whether the part took the erase, for
      // instance without write enable.
      const std::uint64_t refused = part.refused_writes();
      DunmoSpiTransaction(part, {0xD8, static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                            static_cast<std::uint8_t>(address)});
      // Logged by sector start, so an erase at 0x012345 appears as 0x010000. A chip erase makes no
      // entry here.
      if (part.refused_writes() == refused) b.erased_sectors.push_back(address & ~(kDunmoFlashSector - 1));
      return;
    }
    case 0xC7:
      DunmoSpiTransaction(part, {0xC7});
      return;
    default:
      // Unknown opcodes share this counter with commands dropped while the part is busy.
      ++b.ignored_flash_commands;
  }
}

// Finishes the pending operation once its time has passed. It runs on reads of 0x20 and 0x24 and
// on writes to 0x20, so polling is what makes an operation complete; with never_done the operation
// stays pending.
void DunmoModel::EepromTick() {
  if (!eeprom_pending_ || eeprom_->never_done || now_ns() < eeprom_done_ns_) return;
  eeprom_pending_ = false;
  std::uint32_t& command = registers_[kDunmoEepromCommand / 4];
  const std::uint32_t word = command & kDunmoEepromWordMask;
  // If both command bits are set, the read wins and nothing is written.
  if (command & kDunmoEepromRead) {
    registers_[kDunmoEepromData / 4] = eeprom_->words[word];
  } else if (command & kDunmoEepromWrite) {
    // The value is taken now, not when the command was given, so the host must leave 0x24 alone
    // until the command bit reads clear.
    eeprom_->words[word] = static_cast<std::uint16_t>(registers_[kDunmoEepromData / 4]);
    ++eeprom_->writes;
  }
  // Dropping the command bits is the host's sign of completion; the word number stays, so 0x10005
  // then reads 0x00005.
  command &= ~(kDunmoEepromRead | kDunmoEepromWrite);
}

std::uint32_t DunmoModel::ReadDword(std::uint32_t offset) {
  switch (offset) {
    case kDunmoEepromCommand:
    case kDunmoEepromData:
      // A due operation has to finish before the register is sampled, or the host would read a
      // stale command bit or old data.
      EepromTick();
      return registers_[offset / 4];
    case kDunmoFlashCommand:
      return eeprom_->fifo_not_empty ? 0u : kDunmoFifoEmpty;
    case kDunmoDataWindow0:
    case kDunmoDataWindow1: {
      const int window = offset == kDunmoDataWindow0 ? 0 : 1;
      // The data window has no address of its own: it acts on whatever index was last written to
      // its partner, 0x50 for window 0 and 0x58 for window 1.
      const std::uint32_t index = registers_[(offset == kDunmoDataWindow0 ? kDunmoIndexWindow0 : kDunmoIndexWindow1) / 4];
      // An index not written before is created here with 0, so it reads as 0.
      std::uint32_t value = index == kDunmoHardwareReady ? config_.hardware_ready : indirect_[index];
      // Counters clear on read: the host gets the count once and the next read gives 0.
      if (DunmoIsCounter(index)) {
        value = indirect_[index];
        indirect_[index] = 0;
      }
      // The link state takes the place of anything stored at these indices. With the link and
      // serdes_status_down of 0x00010000 the read gives 0x0F0E0000; without the link it gives 0.
      if (index == 0x2800 || index == 0x2A00) value = config_.serdes_link ? 0x0F0F0000u & ~config_.serdes_status_down : 0u;
      // Likewise for the lanes: serdes_lanes_down of 0x3 gives 0xC.
      if (index == 0x280C || index == 0x2A0C) value = config_.serdes_link ? 0xFu & ~config_.serdes_lanes_down : 0u;
      // Logged last, so the entry holds the value the host received after clearing and overrides.
      accesses_.push_back({false, window, index, value});
      return value;
    }
    default:
      return registers_[offset / 4];
  }
}

void DunmoModel::WriteDword(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kDunmoEepromCommand:
      // Runs first so that an operation whose time is already over does not block the new command.
      EepromTick();
      // A new command while one is under way is not taken.
      if (eeprom_pending_) return;
      registers_[offset / 4] = value;
      // A value with neither command bit is just stored and starts nothing.
      if (value & (kDunmoEepromRead | kDunmoEepromWrite)) {
        eeprom_pending_ = true;
        // The deadline is fixed at the start. With a busy time of 0 the operation still waits for
        // the next EepromTick.
        eeprom_done_ns_ = now_ns() + eeprom_->busy_ns;
      }
      return;
    case kDunmoFlashCommand:
      // Keeps the command for Register(); a host read of this offset gives the FIFO state instead.
      registers_[offset / 4] = value;
      FlashCommand(value);
      return;
    case kDunmoWqeDoorbell:
      registers_[offset / 4] = value;
      Doorbell(value);
      return;
    case kDunmoCqAllocate:
      registers_[offset / 4] = value;
      CqAllocate(value);
      return;
    case kDunmoDataWindow0:
    case kDunmoDataWindow1: {
      const int window = offset == kDunmoDataWindow0 ? 0 : 1;
      const std::uint32_t index = registers_[(offset == kDunmoDataWindow0 ? kDunmoIndexWindow0 : kDunmoIndexWindow1) / 4];
      // Logged before the index is examined, so a write to the hardware-ready index shows up here
      // although it changes nothing.
      accesses_.push_back({true, window, index, value});
      if (index == kDunmoMdio) {
        MdioFrame(value);
      } else if (index == kDunmoMdioDone) {
        // Write 1 to clear: the bits set in the value are removed and the others stay.
        indirect_[index] &= ~value;
      } else if (index == 8u * FunctionNumber() || index == 8u * FunctionNumber() + 4) {
        // Each function has its own pair at 8 * n and 8 * n + 4, so function 1 uses 8 and 12. The
        // half at + 4 must be written first, because the other one starts ControlQpContext, and
        // the value must be stored before that call.
        indirect_[index] = value;
        // The low half completes the control queue pair's context address.
        if (index == 8u * FunctionNumber()) ControlQpContext();
      } else if (index != kDunmoHardwareReady) {
        // Plain storage, counters included: writing one sets the count that the next read returns
        // and clears.
        indirect_[index] = value;
      }
      return;
    }
    default:
      registers_[offset / 4] = value;
  }
}

std::uint64_t DunmoModel::Read(int bar, std::uint64_t offset, unsigned width) {
  std::lock_guard lock(mutex_);
  ++register_accesses_;
  // The window takes aligned four-byte accesses within BAR 0. Others are logged as stray and read
  // as 0 without reaching a register, though they still count as register accesses.
  if (bar != 0 || offset + width > kDunmoBarSize || width != 4 || offset % 4 != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "read of BAR %d offset 0x%llx width %u", bar,
                  static_cast<unsigned long long>(offset), width);
    stray_.emplace_back(text);
    return 0;
  }
  return ReadDword(static_cast<std::uint32_t>(offset));
}

void DunmoModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  std::lock_guard lock(mutex_);
  ++register_accesses_;
  // Same test as in Read; a stray write is logged and dropped, so it starts no command.
  if (bar != 0 || offset + width > kDunmoBarSize || width != 4 || offset % 4 != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "write of BAR %d offset 0x%llx width %u", bar,
                  static_cast<unsigned long long>(offset), width);
    stray_.emplace_back(text);
    return;
  }
  WriteDword(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value));
}

namespace {

// Parses six hex bytes separated by spaces or colons. A missing key gives the fallback, while
// malformed text throws instead of falling back.
std::array<std::uint8_t, 6> DunmoMacFieldOf(const Fields& f, const char* key, std::array<std::uint8_t, 6> fallback) {
  if (!f.Has(key)) return fallback;
  const std::string text = f.Text(key, "");
  std::array<std::uint8_t, 6> mac{};
  unsigned b[6];
  char tail = 0;
  // The last %c is there to catch trailing text: six conversions mean the string ended after the
  // sixth byte, seven mean something followed. Bytes run together, as in 021f, stop at the first
  // missing separator and are refused too.
  if (std::sscanf(text.c_str(), "%2x%*[ :]%2x%*[ :]%2x%*[ :]%2x%*[ :]%2x%*[ :]%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &tail) != 6)
    throw DescriptionError(f.PathOf(key), "expected six hex bytes, e.g. \"02 1f 5b 44 00 00\"");
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(b[i]);
  return mac;
}

}  // namespace

// "model": {"kind": "dunmo",
//   "device_id" (default the family's first device), "subsystem_vendor_id", "subsystem_id", "revision",
//   "hardware_ready" (what indirect 0xA0 reads, default 0x80), "serdes_link" (the port's SerDes sees a link),
//   "counter_start" (the counters' first value, plus each one's dword number),
//   function 0 only (the board's EEPROM): "mac" ("02 1f 5b 44 00 00"), "blank_eeprom" (every word 0xFFFF),
//   "eeprom_busy_us" (time an EEPROM operation takes, default 20), "eeprom_never_done" (an operation stays
//   busy for ever), "blank_flash" (the 1 MB part erased), "flash_fifo_not_empty" (the controller's FIFO
//   reads not empty until a write-status command), "flash_program_us" (default 1),
//   "flash_sector_erase_us" (default 100), "flash_chip_erase_us" (default 1000),
//   "phy_types" ([port 0, port 1] type bytes in the EEPROM, default [4, 4]), "phy_addresses" ([port 0,
//   port 1] MDIO addresses, default [0, 1]), "phy_silent" (no PHY answers), "phy_firmware_running" (a 10G
//   PHY's firmware runs from power-up), "phy_link" (default true), "phy_speed" (7.0030, default 0x19), "phy_never_ready" (a
//   10G PHY's ready register stays below 0x30), "control_completion_late" (control completions are
//   written only at the next doorbell), "control_completion_error" (the error code of every control completion),
//   function 0 only: "eeprom_checksum_off" (the section-2 checksum word one higher than the sum),
//   "eeprom_bad_signature" (1-5: that section's signature word one higher),
//   "serdes_lanes_down" (lane bits of 0xF the SerDes lane register lacks with the link),
//   "serdes_status_down" (bits of 0x0F0F0000 the SerDes status register lacks with the link),
//   "loopback_plug" (a plug returns the port's frames), "loopback_drop_every" (every Nth returning frame is
//   lost), "loopback_corrupt" (returning frames have their last byte inverted)}
std::shared_ptr<DeviceModel> MakeDunmoModel(const Fields& f, PciFunction& function) {
  f.Allow({"kind", "device_id", "subsystem_vendor_id", "subsystem_id", "revision", "hardware_ready", "mac",
           "blank_eeprom", "eeprom_busy_us", "eeprom_never_done", "blank_flash", "flash_fifo_not_empty",
           "flash_program_us", "flash_sector_erase_us", "flash_chip_erase_us", "phy_types", "phy_addresses",
           "phy_silent", "phy_firmware_running", "phy_link", "phy_speed", "phy_never_ready", "serdes_link", "counter_start",
           "control_completion_late", "control_completion_error", "eeprom_checksum_off", "eeprom_bad_signature",
           "serdes_lanes_down", "serdes_status_down", "loopback_plug", "loopback_drop_every", "loopback_corrupt"});
  DunmoModelConfig c;
  c.device_id = static_cast<std::uint16_t>(f.Unsigned("device_id", DUNMO_DEV_ID_DUAL_PORT, 0xFFFF));
  c.subsystem_vendor_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_vendor_id", 0, 0xFFFF));
  c.subsystem_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_id", 1, 0xFFFF));
  c.revision = static_cast<std::uint8_t>(f.Unsigned("revision", 0, 0xFF));
  c.hardware_ready = static_cast<std::uint32_t>(f.Unsigned("hardware_ready", c.hardware_ready, 0xFFFFFFFFu));
  c.serdes_link = f.Boolean("serdes_link", false);
  c.counter_start = static_cast<std::uint32_t>(f.Unsigned("counter_start", 0, 0xFFFFFFFFu));
  c.control_completion_late = f.Boolean("control_completion_late", false);
  c.control_completion_error = static_cast<std::uint32_t>(f.Unsigned("control_completion_error", 0, 0xFFFFFFFFu));
  // The board keys would have no effect on another function, since Attach swaps in function 0's
  // board, so they are refused rather than silently ignored.
  if (function.function != 0) {
    for (const char* key : {"mac", "blank_eeprom", "eeprom_busy_us", "eeprom_never_done", "blank_flash",
                            "flash_fifo_not_empty", "flash_program_us", "flash_sector_erase_us", "flash_chip_erase_us",
                            "phy_types", "phy_addresses", "phy_silent", "phy_firmware_running", "phy_link", "phy_speed",
                            "phy_never_ready", "eeprom_checksum_off", "eeprom_bad_signature"})
      if (f.Has(key)) throw DescriptionError(f.PathOf(key), "the board's EEPROM and flash are described on function 0");
  }
  c.mac = DunmoMacFieldOf(f, "mac", c.mac);
  c.blank_eeprom = f.Boolean("blank_eeprom", false);
  // Descriptions give microseconds, the config holds nanoseconds: the default 20000 is offered as
  // 20 and multiplied back. The limit here is one second.
  c.eeprom_busy_ns = f.Unsigned("eeprom_busy_us", c.eeprom_busy_ns / 1000, 1000000) * 1000;
  c.eeprom_never_done = f.Boolean("eeprom_never_done", false);
  c.blank_flash = f.Boolean("blank_flash", false);
  c.flash_fifo_not_empty = f.Boolean("flash_fifo_not_empty", false);
  c.flash_program_ns = f.Unsigned("flash_program_us", c.flash_program_ns / 1000, 1000000) * 1000;
  c.flash_sector_erase_ns = f.Unsigned("flash_sector_erase_us", c.flash_sector_erase_ns / 1000, 10000000) * 1000;
  c.flash_chip_erase_ns = f.Unsigned("flash_chip_erase_us", c.flash_chip_erase_ns / 1000, 100000000) * 1000;
  for (const char* key : {"phy_types", "phy_addresses"}) {
    if (!f.Has(key)) continue;
    const nlohmann::json& list = f.Raw(key);
    if (!list.is_array() || list.size() != 2) throw DescriptionError(f.PathOf(key), "expected two numbers, port 0 and port 1");
    // The key is wrapped in a string because comparing the two char pointers would compare
    // addresses, not text.
    auto& out = std::string(key) == "phy_types" ? c.phy_types : c.phy_addresses;
    // An MDIO address has five bits in the frame, hence 31; a type fills one byte of its EEPROM
    // word.
    const std::uint64_t maximum = std::string(key) == "phy_types" ? 0xFF : 31;
    for (int port = 0; port < 2; ++port)
      out[port] = static_cast<std::uint8_t>(ParseUnsigned(list[port], f.PathOf(key) + "[" + std::to_string(port) + "]", maximum));
  }
  c.phy.silent = f.Boolean("phy_silent", false);
  c.phy.firmware_running = f.Boolean("phy_firmware_running", false);
  c.phy.link = f.Boolean("phy_link", true);
  c.phy.speed = static_cast<std::uint16_t>(f.Unsigned("phy_speed", c.phy.speed, 0xFFFF));
  c.phy.never_ready = f.Boolean("phy_never_ready", false);
  c.serdes_lanes_down = static_cast<std::uint32_t>(f.Unsigned("serdes_lanes_down", 0, 0xF));
  c.serdes_status_down = static_cast<std::uint32_t>(f.Unsigned("serdes_status_down", 0, 0x0F0F0000));
  // The upper limit alone does not suffice: 0x00F00000 is below 0x0F0F0000 and yet lies wholly
  // outside its bits.
  if ((c.serdes_status_down & ~0x0F0F0000u) != 0)
    throw DescriptionError(f.PathOf("serdes_status_down"), "expected bits of 0x0F0F0000 (lane sync and alignment)");
  c.eeprom_checksum_off = f.Boolean("eeprom_checksum_off", false);
  c.eeprom_bad_signature = static_cast<std::uint32_t>(f.Unsigned("eeprom_bad_signature", 0, 5));
  c.loopback_plug = f.Boolean("loopback_plug", false);
  c.loopback_drop_every = static_cast<std::uint32_t>(f.Unsigned("loopback_drop_every", 0, 0xFFFFFFFFu));
  c.loopback_corrupt = f.Boolean("loopback_corrupt", false);
  // Config space and model are made from the same finished config, so this stays after the last
  // field is read.
  DunmoModel::ConfigureFunction(function, c);
  return std::make_shared<DunmoModel>(c);
}

}  // namespace sim
