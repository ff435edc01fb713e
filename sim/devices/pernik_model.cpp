/*
 * Decodes register reads and writes into the behaviour of a simulated network controller with its
 * EEPROM, PHY and option flash. MakePernikModel turns a machine description into a
 * PernikModelConfig, shapes the PCI function from it and builds the model from the same values.
 * Read and Write take the mutex, settle the self-test and split an access into bytes for ReadCsr
 * and WriteCsr, so the private helpers run with the lock held. A command byte runs its whole
 * command list inside the write, and a looped frame goes from Transmit into Receive in that same
 * call. Time matters only where a register is polled, such as the command byte that reads nonzero
 * for a while.
 */
#include "sim/devices/pernik_model.h"

#include <cstdio>
#include <stdexcept>

#include "sdk/oxa/adapters/module1/pernik_device_ids.h"
#include "sim/clock.h"
#include "sim/devices/network_function.h"
#include "sim/machine.h"
#include "sim/pci.h"

namespace sim {
namespace {

// CSR offsets and SCB commands as the controller decodes them.
constexpr std::uint32_t kScbStatus = 0x00;
constexpr std::uint32_t kStatAck = 0x01;
constexpr std::uint32_t kScbCommand = 0x02;
constexpr std::uint32_t kScbMask = 0x03;
constexpr std::uint32_t kPointer = 0x04;
constexpr std::uint32_t kPort = 0x08;
constexpr std::uint32_t kEepromControl = 0x0E;
// This offset and the next are in PCI configuration space, not in the CSR window, although 0x18 is
// also the event register's CSR offset.
constexpr std::uint32_t kExpansionRomBase = 0x30;  // configuration space
constexpr std::uint32_t kFlashBarRegister = 0x18;  // BAR 2
constexpr std::uint32_t kMdi = 0x10;
constexpr std::uint32_t kEvent = 0x18;
constexpr std::uint32_t kGeneralControl = 0x1C;

// Command unit codes fill the high nibble and receive unit codes the low three bits, so one byte
// can carry both: 0x11 starts both units.
constexpr std::uint8_t kCuStart = 0x10;
constexpr std::uint8_t kCuResume = 0x20;
constexpr std::uint8_t kLoadDump = 0x40;
constexpr std::uint8_t kDumpReset = 0x70;
constexpr std::uint8_t kRuStart = 0x01;
constexpr std::uint8_t kRuAbort = 0x04;

// STAT/ACK causes.
constexpr std::uint8_t kCauseCx = 0x80;
constexpr std::uint8_t kCauseFr = 0x40;
constexpr std::uint8_t kCauseCna = 0x20;
constexpr std::uint8_t kCauseRnr = 0x10;

// The status word written back to a finished block or descriptor is kComplete | kBlockOk, 0xA000.
constexpr std::uint16_t kComplete = 0x8000;
constexpr std::uint16_t kBlockOk = 0x2000;
// Same value as kComplete, but tested in the command word at +2, while kComplete goes to the
// status word at +0.
constexpr std::uint16_t kEndOfList = 0x8000;
constexpr std::uint16_t kSuspend = 0x4000;
// Bounds one walk, so a list linked back to itself cannot hold the register write, and the lock,
// forever.
constexpr std::uint32_t kMaxBlocksPerKick = 4096;
constexpr std::uint32_t kRfdData = 16;
// Counter numbers are dword indices into counters_: index 9 lands at byte 36 of the dumped block.
constexpr std::uint32_t kCounterTxGood = 0;
constexpr std::uint32_t kCounterRxGood = 9;
constexpr std::uint32_t kCounterRxResource = 12;

}  // namespace

// eeprom_ is built from config_, not from the moved-from parameter, which works because config_ is
// declared before it. 64 words need 6 address bits and 256 need 8. A part that is never ready gets
// a write time of a quarter of the 64-bit range, about 146 years in nanoseconds.
PernikModel::PernikModel(PernikModelConfig config)
    : config_(std::move(config)),
      eeprom_(config_.eeprom_words, config_.eeprom_words == 64 ? 6 : 8,
              config_.eeprom_never_ready ? ~0ull / 4 : config_.eeprom_write_ns) {
  // Has to be settled before PhyReset below, which copies the id into PHY registers 2 and 3.
  if (config_.phy_id == 0) config_.phy_id = PERNIK_PHY_ID_THIRD;
  // The EEPROM image: the MAC address, the given words, the checksum.
  WrappingEeprom& memory = eeprom_.memory();
  // A programmed part: words the description does not give hold 0.
  for (std::uint32_t i = 0; i < config_.eeprom_words; ++i) memory.Write(i, 0);
  // The first address byte goes in the low half of a word: 00:1f:5a:10:00:01 becomes 0x1F00,
  // 0x105A, 0x0100.
  for (std::uint32_t i = 0; i < 3; ++i)
    memory.Write(i, static_cast<std::uint16_t>(config_.mac[2 * i] | config_.mac[2 * i + 1] << 8));
  // Given words go over the address words too, and the later of two entries for one index wins.
  // They are placed before the sum is taken so that the checksum covers them.
  for (const auto& [index, value] : config_.eeprom_contents) memory.Write(index, value);
  // The last word is left out of the sum and then overwritten, even if the description gave it.
  // With only the default address, the sum is 0x305A and the last word becomes 0xBABA - 0x305A =
  // 0x8A60.
  if (config_.eeprom_checksum) {
    std::uint16_t sum = 0;
    for (std::uint32_t i = 0; i + 1 < config_.eeprom_words; ++i) sum = static_cast<std::uint16_t>(sum + memory.Read(i));
    memory.Write(config_.eeprom_words - 1, static_cast<std::uint16_t>(0xBABA - sum));
  }
  // Without a flash the pointer stays null, and accesses to BAR 2 are then recorded as stray.
  if (config_.flash) {
    ParallelFlashConfig flash;
    flash.id = config_.flash_id;
    flash.size = config_.flash_size;
    flash_ = std::make_unique<ParallelFlash>(flash);
  }
  PhyReset();
  csr_[kScbMask] = 0;
}

// Static because the PCI function is described before a model exists. It must be given the same
// configuration as the model, so that the BAR size and the flash part agree.
void PernikModel::ConfigureFunction(PciFunction& function, const PernikModelConfig& config) {
  ConfigSpace& c = function.config;
  SetNetworkFunctionHeader(c, {config.device_id, config.revision, config.subsystem_vendor_id, config.subsystem_id,
                               0x0547, false, 0});
  // A zero capabilities pointer tells PCI software that there is no capability list.
  c.Set8(0x34, 0);
  // The expansion ROM base: an address and its enable bit.
  c.SetWriteMask(0x30, 4, 0xFFFFF801u);
  // Clearing the BARs first leaves the flash BAR undescribed when the board has no flash.
  function.bars = {};
  function.bars[kPernikCsrBar] = {BarDescription::Kind::kMemory32, kPernikCsrBarSize, false};
  function.bars[kPernikIoBar] = {BarDescription::Kind::kIo, kPernikIoBarSize, false};
  if (config.flash)
    function.bars[kPernikFlashBar] = {BarDescription::Kind::kMemory32, config.flash_size < 4096 ? 4096 : config.flash_size,
                                      false};
}

// ---------------------------------------------------------------------------
// Observations

std::uint16_t PernikModel::eeprom_word(std::uint32_t index) {
  std::lock_guard lock(mutex_);
  return eeprom_.memory().Read(index);
}

// Goes through PhyRead, so link and speed bits are computed as a driver would see them. The mask
// keeps the index inside the 32 registers.
std::uint16_t PernikModel::phy_register(std::uint32_t reg) {
  std::lock_guard lock(mutex_);
  return PhyRead(reg & 31);
}

// Returns a copy made under the lock, which stays valid while other threads go on using the model.
std::vector<std::string> PernikModel::stray_accesses() const {
  std::lock_guard lock(mutex_);
  return stray_;
}

// Expects the caller to hold the mutex. The buffer holds the longest text, with a 16-digit offset
// and any int as the BAR number.
void PernikModel::Stray(int bar, std::uint64_t offset, bool write) {
  char text[96];
  std::snprintf(text, sizeof text, "%s of BAR %d offset 0x%llx: no register there", write ? "write" : "read", bar,
                static_cast<unsigned long long>(offset));
  stray_.emplace_back(text);
}

// ---------------------------------------------------------------------------
// BAR access

// A Mini PCI board's flash answers only through its expansion ROM: while the
// ROM base is enabled and points at the flash BAR. Other boards decode the
// flash BAR alone.
bool PernikModel::FlashDecoded() const {
  // The board kind is known only by its subsystem id. With no PCI function attached there is no
  // ROM base to consult, so the flash answers.
  bool mini_pci = false;
  for (std::uint16_t id : PERNIK_MINI_PCI_SUBSYSTEM_IDS) mini_pci = mini_pci || id == config_.subsystem_id;
  if (!mini_pci || function_ == nullptr) return true;
  const std::uint32_t rom = function_->config.Read(kExpansionRomBase, 4);
  const std::uint32_t bar = function_->config.Read(kFlashBarRegister, 4);
  // Bit 0 is the ROM enable, and the low 11 bits are ignored in both registers. A ROM base of
  // 0xE0000001 matches a BAR of 0xE0000000, while 0xE0000000 does not because the enable bit is
  // clear.
  return (rom & 1) != 0 && (rom & ~0x7FFu) == (bar & ~0x7FFu);
}

std::uint64_t PernikModel::Read(int bar, std::uint64_t offset, unsigned width) {
  std::lock_guard lock(mutex_);
  FinishSelfTest();
  if (bar == kPernikFlashBar && flash_ != nullptr) {
    // An undecoded read floats to all ones, 0xFFFF for width 2. Width 8 is handled apart because
    // shifting a 64-bit value by 64 is undefined.
    if (!FlashDecoded()) return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;  // nothing answers
    // A wide read becomes one flash read per byte, lowest offset in the lowest byte. The modulo
    // repeats a part smaller than its BAR.
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
      value |= static_cast<std::uint64_t>(flash_->Read(static_cast<std::uint32_t>((offset + i) % config_.flash_size)))
               << (8 * i);
    return value;
  }
  // Both BARs reach the same 32 bytes, so the rest of the 4 KB memory window is stray. The end is
  // tested too: width 4 at offset 30 would reach 34 and is refused whole.
  if ((bar != kPernikCsrBar && bar != kPernikIoBar) || offset + width > kPernikIoBarSize) {
    Stray(bar, offset, false);
    return 0;
  }
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(ReadCsr(static_cast<std::uint32_t>(offset + i))) << (8 * i);
  return value;
}

void PernikModel::Write(int bar, std::uint64_t offset, unsigned width, std::uint64_t value) {
  std::lock_guard lock(mutex_);
  FinishSelfTest();
  if (bar == kPernikFlashBar && flash_ != nullptr) {
    // A write that nothing decodes is dropped without a stray record.
    if (!FlashDecoded()) return;
    for (unsigned i = 0; i < width; ++i)
      flash_->Write(static_cast<std::uint32_t>((offset + i) % config_.flash_size), static_cast<std::uint8_t>(value >> (8 * i)));
    return;
  }
  if ((bar != kPernikCsrBar && bar != kPernikIoBar) || offset + width > kPernikIoBarSize) {
    Stray(bar, offset, true);
    return;
  }
  // The MDI register acts on its whole dword, the command byte on its byte;
  // the pointer is stored before a command written with it takes effect.
  if (offset == kMdi && width == 4) {
    // Only a full dword starts an MDI operation; narrower writes to these offsets merely store
    // bytes.
    Mdi(static_cast<std::uint32_t>(value));
    return;
  }
  // Bytes go in ascending order, so a dword at offset 0 first acknowledges causes, then gives the
  // command, then sets the mask. Causes raised by that command therefore survive the acknowledge
  // written with it.
  for (unsigned i = 0; i < width; ++i)
    WriteCsr(static_cast<std::uint32_t>(offset + i), static_cast<std::uint8_t>(value >> (8 * i)));
  // PORT command 1 takes the dword's upper bits as the result block's address.
  if (offset == kPort && width == 4 && (value & 0x0F) == 1) StartSelfTest(static_cast<std::uint32_t>(value & ~0x0Fu));
}

// Expects an offset below 32, which Read guarantees. Registers that mirror live state are computed
// here, the others come from csr_.
std::uint8_t PernikModel::ReadCsr(std::uint32_t offset) {
  switch (offset) {
    case kScbStatus:
      // The command unit state sits in bits 6-7 and the receive unit state from bit 2. Suspended
      // (1) with ready (4) reads 0x40 | 0x10 = 0x50.
      return static_cast<std::uint8_t>(static_cast<std::uint8_t>(cu_) << 6 | static_cast<std::uint8_t>(ru_) << 2);
    case kScbCommand:
      // No timer clears the command byte; the read that finds the time passed does it.
      if (command_pending_ && !config_.scb_never_takes && now_ns() >= command_taken_ns_) command_pending_ = false;
      return command_pending_ ? csr_[kScbCommand] : 0;
    case kGeneralControl + 1:
      return GeneralStatus();
    case kEepromControl: {
      // Bits 0-2 give back the lines the driver set, and bit 3 is the EEPROM's own output line.
      std::uint8_t value = static_cast<std::uint8_t>(csr_[kEepromControl] & 0x07);
      if (eeprom_.data_out()) value |= 0x08;
      return value;
    }
    default:
      return csr_[offset];
  }
}

void PernikModel::WriteCsr(std::uint32_t offset, std::uint8_t value) {
  switch (offset) {
    case kStatAck:
      // Writing 1 clears a cause: 0xA0 acknowledged with 0x20 leaves 0x80.
      csr_[kStatAck] = static_cast<std::uint8_t>(csr_[kStatAck] & ~value);
      return;
    case kScbCommand:
      // A command written while the last one is not taken is lost.
      if (command_pending_ && (config_.scb_never_takes || now_ns() < command_taken_ns_)) return;
      // The command takes effect now, and only the byte's return to 0 is delayed. With
      // scb_never_takes the first byte stays pending, nothing runs, and later commands are lost
      // until a software reset.
      csr_[kScbCommand] = value;
      command_pending_ = true;
      command_taken_ns_ = now_ns() + config_.scb_take_ns;
      if (!config_.scb_never_takes) Command(value);
      return;
    case kPort:
    case kPort + 1:
    case kPort + 2:
    case kPort + 3:
      csr_[offset] = value;
      // Only the lowest byte selects the PORT function. Its low nibble 0 is the software reset;
      // for 1 the units are idled here and Write starts the self-test after all four bytes are
      // stored.
      if (offset == kPort) {
        // Both resets stop the units; the software reset also clears the SCB.
        cu_ = Cu::kIdle;
        ru_ = Ru::kIdle;
        if ((value & 0x0F) == 0) SoftwareReset();
      }
      return;
    case kEepromControl: {
      // Each write sets the three lines once, so a driver clocks a bit by writing the register
      // with bit 0 low and then high.
      csr_[kEepromControl] = static_cast<std::uint8_t>(value & 0x07);
      LineEepromPins pins;
      pins.clock = (value & 0x01) != 0;
      pins.select = (value & 0x02) != 0;
      pins.data_in = (value & 0x04) != 0;
      eeprom_.Drive(pins);
      return;
    }
    case kScbMask:
      WriteInterruptMask(value);
      return;
    case kEvent + 3:
      // Bit 31, the link change, is cleared by writing 1.
      csr_[offset] = static_cast<std::uint8_t>(csr_[offset] & ~(value & 0x80));
      return;
    case kGeneralControl:
      // Bit 3 holds a type-B PHY in reset.
      if ((value & 0x08) != 0 && TypeB()) PhyReset();
      csr_[offset] = value;
      return;
    default:
      // Bytes that ReadCsr computes, such as the SCB status, are stored here but the stored value
      // is not what a read returns.
      csr_[offset] = value;
      return;
  }
}

// The caller has already idled both units. The general pointer, the configure block, the station
// address, the PHY and the EEPROM keep their contents.
void PernikModel::SoftwareReset() {
  ++software_resets_;
  command_pending_ = false;
  csr_[kStatAck] = 0;
  csr_[kScbMask] = 0;
  dump_address_ = 0;
  counters_ = {};
}

// ---------------------------------------------------------------------------
// SCB commands and the units

std::uint16_t PernikModel::Dma16(std::uint64_t address) {
  // Without a machine attached the result is 0. The outcome of the block read is discarded, so a
  // failed access raises no error in the model.
  std::uint16_t value = 0;
  if (machine_ != nullptr) (void)machine_->ReadPhysicalBlock(address, &value, sizeof value);
  return value;
}

std::uint32_t PernikModel::Dma32(std::uint64_t address) {
  std::uint32_t value = 0;
  if (machine_ != nullptr) (void)machine_->ReadPhysicalBlock(address, &value, sizeof value);
  return value;
}

void PernikModel::DmaWrite16(std::uint64_t address, std::uint16_t value) {
  if (machine_ != nullptr) (void)machine_->WritePhysicalBlock(address, &value, sizeof value);
}

// Runs the command unit part to its end before looking at the receive unit part. A frame looped by
// command 0x11 therefore meets the receive unit as it was before this byte.
void PernikModel::Command(std::uint8_t command) {
  commands_.push_back(command);
  // The top byte is widened before its shift by 24, since shifting it as an int could run into the
  // sign bit.
  const std::uint32_t pointer = static_cast<std::uint32_t>(csr_[kPointer] | csr_[kPointer + 1] << 8 |
                                                           csr_[kPointer + 2] << 16) |
                                static_cast<std::uint32_t>(csr_[kPointer + 3]) << 24;
  // The command unit's part of the byte (bits 4-7), then the receive unit's (bits 0-2).
  switch (command & 0xF0) {
    case kCuStart:
      ++cu_starts_;
      RunCommandUnit(pointer);
      break;
    case kCuResume:
      // The link is read at resume time, so a driver can append blocks after the unit suspended.
      // In any other state a resume does nothing.
      if (cu_ == Cu::kSuspended) RunCommandUnit(Dma32(cu_block_ + 4));
      break;
    case kLoadDump:
      // Only remembers the address; the counters are written by a later dump command, and the
      // address serves repeated dumps.
      dump_address_ = pointer;
      break;
    case kDumpReset:
      Dump();
      break;
    default:
      break;
  }
  switch (command & 0x07) {
    case kRuStart:
      ++ru_starts_;
      // A stalled start is still counted, but the unit's state and descriptor stay as they were.
      if (!config_.ru_stall) {
        ru_ = Ru::kReady;
        ru_rfd_ = pointer;
      }
      break;
    case kRuAbort:
      ru_ = Ru::kIdle;
      break;
    default:
      break;
  }
}

// Walks blocks laid out as status at +0, command at +2, link at +4 and data from +8, until a block
// ends or suspends the list.
void PernikModel::RunCommandUnit(std::uint32_t address) {
  cu_ = Cu::kActive;
  // A stalled unit stays active, so the status byte keeps showing state 2 in bits 6-7 and no block
  // completes.
  if (config_.cu_stall || machine_ == nullptr) return;
  for (std::uint32_t n = 0; n < kMaxBlocksPerKick; ++n) {
    const std::uint16_t command = Dma16(address + 2);
    // The low three bits are the operation. Values without a case do no work, yet are completed
    // like the rest.
    switch (command & 0x7) {
      case 1: {
        (void)machine_->ReadPhysicalBlock(address + 8, address_.data(), address_.size());
        break;
      }
      case 2:
        (void)machine_->ReadPhysicalBlock(address + 8, configure_.data(), configure_.size());
        ++configure_commands_;
        break;
      case 4: {
        // The count is 14 bits wide and cut to 2032 bytes: a count of 3000 sends 2032.
        const std::uint32_t count = Dma16(address + 12) & 0x3FFF;
        std::vector<std::uint8_t> frame(count > 2032 ? 2032 : count);
        (void)machine_->ReadPhysicalBlock(address + 16, frame.data(), frame.size());
        Transmit(frame.data(), static_cast<std::uint32_t>(frame.size()));
        break;
      }
      default:
        break;
    }
    // Written after the block's work, so a driver that sees the complete bit finds the work done.
    // The tests below use the command word read earlier.
    DmaWrite16(address, static_cast<std::uint16_t>(kComplete | kBlockOk));
    csr_[kStatAck] |= kCauseCx;
    // End of list is tested first and wins when the suspend bit is set as well.
    if ((command & kEndOfList) != 0) {
      cu_ = Cu::kIdle;
      csr_[kStatAck] |= kCauseCna;
      return;
    }
    if ((command & kSuspend) != 0) {
      cu_ = Cu::kSuspended;
      // Keeps the suspended block itself, not its successor, because resume reads the link from
      // it.
      cu_block_ = address;
      return;
    }
    address = Dma32(address + 4);
  }
  // Reached only after 4096 blocks without an end or suspend bit.
  cu_ = Cu::kSuspended;
  cu_block_ = address;
}

// A frame is counted as sent before its fate is known, and then as either looped or dropped, so
// those two counts add up to the frames sent.
void PernikModel::Transmit(const std::uint8_t* frame, std::uint32_t length) {
  ++frames_sent_;
  ++counters_[kCounterTxGood];
  const bool mac_loopback = (configure_[10] & 0xC0) != 0;
  const bool phy_loopback = (phy_[0] & 0x4000) != 0;
  // MAC and PHY loopback work without a link, but a plug on the wire needs one.
  if (mac_loopback || phy_loopback || (config_.plug && PhyLink())) {
    // Tested before counting: with a limit of 3, frames one to three return and the fourth and
    // later ones are dropped.
    if (config_.loop_dies_after != 0 && frames_looped_ >= config_.loop_dies_after) {
      ++frames_dropped_;
      return;
    }
    ++frames_looped_;
    Receive(frame, length);
    return;
  }
  ++frames_dropped_;
}

// Fills one descriptor: status at +0, command at +2, link at +4, actual count at +12, buffer size
// at +14 and data from +16.
void PernikModel::Receive(const std::uint8_t* frame, std::uint32_t length) {
  // A frame that finds no ready descriptor adds to the resource counter and raises no cause.
  if (ru_ != Ru::kReady || machine_ == nullptr) {
    ++counters_[kCounterRxResource];
    return;
  }
  const std::uint16_t size = static_cast<std::uint16_t>(Dma16(ru_rfd_ + 14) & 0x3FFF);
  // A frame longer than the buffer is cut to fit, and the count written back is the stored length.
  const std::uint32_t stored = length < size ? length : size;
  (void)machine_->WritePhysicalBlock(ru_rfd_ + kRfdData, frame, stored);
  // The count shares its word with flag bits 15 and 14: 60 bytes give 0xC03C, or 0x803C when the
  // count-valid bit is withheld.
  DmaWrite16(ru_rfd_ + 12, static_cast<std::uint16_t>(stored | (config_.rfd_count_invalid ? 0x8000 : 0xC000)));
  // The status goes last, so a driver polling for the complete bit finds data and count in place.
  DmaWrite16(ru_rfd_, static_cast<std::uint16_t>(kComplete | kBlockOk));
  ++counters_[kCounterRxGood];
  csr_[kStatAck] |= kCauseFr;
  if ((Dma16(ru_rfd_ + 2) & kEndOfList) != 0) {
    // The unit stays stopped until an RU start supplies a fresh pointer; further frames go to the
    // resource counter.
    ru_ = Ru::kNoResources;
    csr_[kStatAck] |= kCauseRnr;
    return;
  }
  ru_rfd_ = Dma32(ru_rfd_ + 4);
}

// Without an address nothing is written and the counters keep their values. The 16 counters take
// 64 bytes, and the completion mark follows at +64 after them, so a driver can wait on it. A dump
// then restarts the counts from 0.
void PernikModel::Dump() {
  if (dump_address_ == 0 || machine_ == nullptr) return;
  (void)machine_->WritePhysicalBlock(dump_address_, counters_.data(), sizeof counters_);
  const std::uint32_t done = 0xA007;
  (void)machine_->WritePhysicalBlock(dump_address_ + 64, &done, sizeof done);
  counters_ = {};
}

// ---------------------------------------------------------------------------
// PHY

bool PernikModel::TypeB() const {
  return config_.phy_id == PERNIK_PHY_ID_TYPE_B_FIRST || config_.phy_id == PERNIK_PHY_ID_TYPE_B_SECOND;
}

std::uint32_t PernikModel::PhyAddress() const {
  return config_.subsystem_vendor_id == PERNIK_FIBER_SUBSYSTEM_VENDOR_ID && config_.subsystem_id == PERNIK_FIBER_SUBSYSTEM_ID
             ? 0
             : 1;
}

bool PernikModel::PhyLink() const {
  // Isolated or powered down, the PHY has no link.
  return config_.link && (phy_[0] & 0x0C00) == 0;
}

// Bit 1 means 100 Mb/s and bit 0 full duplex. With auto-negotiation on, the best ability common to
// both sides wins: 0x01E1 & 0x05E1 has bit 8 set and gives 3. Otherwise the speed and duplex bits
// of register 0 decide.
std::uint32_t PernikModel::SpeedCode() const {
  if ((phy_[0] & 0x1000) != 0) {
    const std::uint16_t common = static_cast<std::uint16_t>(phy_[4] & config_.partner_ability);
    if (common & 0x0100) return 3;
    if (common & 0x0080) return 2;
    if (common & 0x0040) return 1;
    return 0;
  }
  return ((phy_[0] & 0x2000) != 0 ? 2u : 0u) | ((phy_[0] & 0x0100) != 0 ? 1u : 0u);
}

void PernikModel::PhyReset() {
  // Register 19 survives a PHY reset, so it is saved before the array is cleared.
  const std::uint16_t keep19 = phy_[19];
  phy_ = {};
  phy_[0] = 0x3000;
  phy_[2] = static_cast<std::uint16_t>(config_.phy_id >> 16);
  phy_[3] = static_cast<std::uint16_t>(config_.phy_id);
  phy_[4] = 0x01E1;
  phy_[19] = keep19;
}

// Link, partner and speed fields are computed on each read, since they follow register 0 and the
// configuration; phy_ holds only what was written or reset.
std::uint16_t PernikModel::PhyRead(std::uint32_t reg) {
  switch (reg) {
    case 1: {
      // With a link and auto-negotiation on, the value read is 0x7809 | 0x0004 | 0x0020 = 0x782D.
      std::uint16_t status = 0x7809;
      if (PhyLink()) status |= 0x0004;
      if (PhyLink() && (phy_[0] & 0x1000) != 0) status |= 0x0020;
      return status;
    }
    case 5:
      // Adds the acknowledge bit to the partner's abilities: 0x05E1 reads 0x45E1, and without a
      // link the register reads 0.
      return PhyLink() ? static_cast<std::uint16_t>(config_.partner_ability | 0x4000) : 0;
    case 16:
      return TypeB() ? phy_[16] : static_cast<std::uint16_t>((phy_[16] & ~3u) | SpeedCode());
    case 17:
      // A type-B PHY reports link in bit 10 and the speed code in bits 13-14, so a link at code 3
      // contributes 0x6400. Other types return the stored word and report speed in register 16.
      if (!TypeB()) return phy_[17];
      return static_cast<std::uint16_t>((phy_[17] & ~0x6400u) | (PhyLink() ? 0x0400 : 0) | SpeedCode() << 13);
    default:
      return phy_[reg];
  }
}

void PernikModel::PhyWrite(std::uint32_t reg, std::uint16_t value) {
  switch (reg) {
    case 0:
      if ((value & 0x8000) != 0) {
        // The reset finishes at once, so bit 15 never reads back as set. The other written bits
        // replace the reset default: 0x9200 leaves 0x1000.
        const std::uint16_t kept = static_cast<std::uint16_t>(value & 0x7FFF);
        // Taken before register 0 changes, because isolate and power-down can drop the link.
        // Setting bit 7 of the event dword's top byte reports the change.
        const bool link_before = PhyLink();
        PhyReset();
        phy_[0] = static_cast<std::uint16_t>(kept & ~0x0200);
        if (link_before != PhyLink()) csr_[kEvent + 3] |= 0x80;
        return;
      }
      {
        const bool link_before = PhyLink();
        // Restarting auto-negotiation is self-clearing.
        phy_[0] = static_cast<std::uint16_t>(value & ~0x0200);
        if (link_before != PhyLink()) csr_[kEvent + 3] |= 0x80;
      }
      return;
    case 1:
    case 2:
    case 3:
    case 5:
      return;  // read only
    default:
      phy_[reg] = value;
      return;
  }
}

// The dword holds data in bits 0-15, register in 16-20, PHY address in 21-25 and operation in
// 26-27, 1 for write and 2 for read. Reading register 1 at address 1 is 0x08210000, answered with
// 0x1821782D when linked and negotiating.
void PernikModel::Mdi(std::uint32_t value) {
  const std::uint32_t data = value & 0xFFFF;
  const std::uint32_t reg = (value >> 16) & 0x1F;
  const std::uint32_t address = (value >> 21) & 0x1F;
  const std::uint32_t opcode = (value >> 26) & 0x3;
  // The top four bits are cleared so that bit 28, the ready bit, appears only when the operation
  // completes.
  std::uint32_t result = value & 0x0FFFFFFF;
  if (address == PhyAddress()) {
    if (opcode == 1) PhyWrite(reg, static_cast<std::uint16_t>(data));
    if (opcode == 2) result = (result & 0xFFFF0000u) | PhyRead(reg);
  } else if (opcode == 2) {
    result = (result & 0xFFFF0000u) | 0xFFFF;  // nobody answers at that address
  }
  // A silent PHY still carries out the operation; only the ready bit is missing.
  if (!config_.phy_silent) result |= 0x10000000u;
  for (int i = 0; i < 4; ++i) csr_[kMdi + i] = static_cast<std::uint8_t>(result >> (8 * i));
}

// ---------------------------------------------------------------------------
// Description

// "model": {"kind": "pernik",
//   "device_id" (a 10/100 id of the family's table, default its first), "revision" (default 9),
//   "subsystem_vendor_id", "subsystem_id",
//   "eeprom": {"words": 64|256, "mac": "00:1f:5a:10:00:01", "contents": {"<index>": value} (other
//              words after the address hold 0),
//              "checksum": true (the last word makes the sum 0xBABA), "write_ns",
//              "never_ready": false (a started write never finishes)},
//   "phy": {"id" (default the third of the family's PHY ids, type A), "silent": false (MDI
//           operations never complete), "link": true (a link partner), "partner_ability" (register 5
//           without the acknowledge bit, default 0x05E1)},
//   "scb_never_takes": false, "scb_take_ns", "cu_stall": false, "ru_stall": false,
//   "plug": false (a loopback plug on the wire),
//   "rfd_count_invalid": false (the receive unit leaves the count-valid bit clear),
//   "flash": {"present": true, "size" (bytes, a power of two from 4 KB), "id"},
//   "self_test": {"signature" (the ROM signature written, 0 a dead ROM), "result" (0 passed),
//                 "ns" (the span before the block is written, at most 100 ms)},
//   "software_interrupt_silent": false (the mask byte's bit 1 raises nothing),
//   "security": false (general status bit 3: the IP security features),
//   "loop_dies_after": 0 (after this many frames a loopback or plug returns nothing; 0 never)}
std::shared_ptr<DeviceModel> MakePernikModel(const Fields& f, PciFunction& function) {
  f.Allow({"kind", "device_id", "revision", "subsystem_vendor_id", "subsystem_id", "eeprom", "phy", "scb_never_takes",
           "scb_take_ns", "cu_stall", "ru_stall", "plug", "rfd_count_invalid", "flash", "self_test",
           "software_interrupt_silent", "security", "loop_dies_after"});
  PernikModelConfig c;
  c.device_id = static_cast<std::uint16_t>(f.Unsigned("device_id", PERNIK_DEVICE_ID_ROWS[0].DeviceId, 0xFFFF));
  bool known = false;
  for (const auto& row : PERNIK_DEVICE_ID_ROWS) known = known || row.DeviceId == c.device_id;
  // An id outside the family's table is refused before the PCI function is touched.
  if (!known) throw DescriptionError(f.PathOf("device_id"), "not a 10/100 device id of the family's table");
  c.revision = static_cast<std::uint8_t>(f.Unsigned("revision", 9, 0xFF));
  c.subsystem_vendor_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_vendor_id", 0, 0xFFFF));
  c.subsystem_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_id", 1, 0xFFFF));
  if (f.Has("eeprom")) {
    const Fields e(f.Raw("eeprom"), f.PathOf("eeprom"));
    e.Allow({"words", "mac", "contents", "checksum", "write_ns", "never_ready"});
    c.eeprom_words = static_cast<std::uint32_t>(e.Unsigned("words", 64, 256));
    if (c.eeprom_words != 64 && c.eeprom_words != 256) throw DescriptionError(e.PathOf("words"), "expected 64 or 256");
    if (e.Has("mac")) {
      const std::string text = e.Text("mac", "");
      unsigned b[6] = {};
      if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        throw DescriptionError(e.PathOf("mac"), "expected six hex bytes separated by ':'");
      for (int i = 0; i < 6; ++i) {
        // The scan accepts more than two digits per field, so a value such as 1ff gets this far
        // and is refused here.
        if (b[i] > 0xFF) throw DescriptionError(e.PathOf("mac"), "a byte above 0xff");
        c.mac[i] = static_cast<std::uint8_t>(b[i]);
      }
    }
    if (e.Has("contents")) {
      const nlohmann::json& contents = e.Raw("contents");
      if (!contents.is_object()) throw DescriptionError(e.PathOf("contents"), "expected an object of words");
      for (auto it = contents.begin(); it != contents.end(); ++it) {
        const std::string path = e.PathOf("contents") + "." + it.key();
        // The highest index allowed depends on the word count, so words has to be read first. JSON
        // keys are text, hence the detour through a json value.
        const std::uint64_t index = ParseUnsigned(nlohmann::json(it.key()), path, c.eeprom_words - 1);
        const std::uint64_t value = ParseUnsigned(it.value(), path, 0xFFFF);
        c.eeprom_contents.emplace_back(static_cast<std::uint32_t>(index), static_cast<std::uint16_t>(value));
      }
    }
    c.eeprom_checksum = e.Boolean("checksum", true);
    c.eeprom_write_ns = e.Unsigned("write_ns", c.eeprom_write_ns, 1'000'000'000);
    c.eeprom_never_ready = e.Boolean("never_ready", false);
  }
  if (f.Has("phy")) {
    const Fields p(f.Raw("phy"), f.PathOf("phy"));
    p.Allow({"id", "silent", "link", "partner_ability"});
    // An id of 0, or no phy section, lets the constructor choose the default id.
    c.phy_id = static_cast<std::uint32_t>(p.Unsigned("id", 0, 0xFFFFFFFFu));
    c.phy_silent = p.Boolean("silent", false);
    c.link = p.Boolean("link", true);
    c.partner_ability = static_cast<std::uint16_t>(p.Unsigned("partner_ability", c.partner_ability, 0xBFFF));
  }
  c.scb_never_takes = f.Boolean("scb_never_takes", false);
  c.scb_take_ns = f.Unsigned("scb_take_ns", c.scb_take_ns, 400'000);
  c.cu_stall = f.Boolean("cu_stall", false);
  c.ru_stall = f.Boolean("ru_stall", false);
  c.plug = f.Boolean("plug", false);
  c.rfd_count_invalid = f.Boolean("rfd_count_invalid", false);
  // Without this section the structure's defaults hold, so a flash is present unless the
  // description says false.
  if (f.Has("flash")) {
    const Fields fl(f.Raw("flash"), f.PathOf("flash"));
    fl.Allow({"present", "size", "id"});
    c.flash = fl.Boolean("present", true);
    c.flash_size = static_cast<std::uint32_t>(fl.Unsigned("size", c.flash_size, 1u << 24));
    // A power of two shares no bit with the number below it: 0x10000 & 0xFFFF is 0, while 0x3000 &
    // 0x2FFF is 0x2000 and is refused.
    if (c.flash_size < 4096 || (c.flash_size & (c.flash_size - 1)) != 0)
      throw DescriptionError(fl.PathOf("size"), "expected a power of two from 4096");
    c.flash_id = static_cast<std::uint16_t>(fl.Unsigned("id", c.flash_id, 0xFFFF));
  }
  if (f.Has("self_test")) {
    const Fields st(f.Raw("self_test"), f.PathOf("self_test"));
    st.Allow({"signature", "result", "ns"});
    c.self_test_signature = static_cast<std::uint32_t>(st.Unsigned("signature", c.self_test_signature, 0xFFFFFFFFu));
    c.self_test_result = static_cast<std::uint32_t>(st.Unsigned("result", c.self_test_result, 0xFFFFFFFFu));
    c.self_test_ns = st.Unsigned("ns", c.self_test_ns, 100'000'000);
  }
  c.software_interrupt_silent = f.Boolean("software_interrupt_silent", false);
  c.security = f.Boolean("security", false);
  c.loop_dies_after = static_cast<std::uint32_t>(f.Unsigned("loop_dies_after", 0, 0xFFFFFFFFu));
  // Runs after every check has passed, so a bad description throws without leaving a
  // half-configured function.
  PernikModel::ConfigureFunction(function, c);
  return std::make_shared<PernikModel>(c);
}

}  // namespace sim
