/*
 * Simulates a retimer chip as a register machine behind two entry points, MdioRead and MdioWrite.
 * A write is either stored in the register map or routed to an engine: SBus bridge, PLOTH RAM,
 * reset control, EEPROM, temperature sensor or counter block. Engines do their work inside the
 * write itself and record a finish time on the virtual clock; status reads compare that time with
 * now, so the host sees a delay although the result already exists. Hosts therefore set up
 * address, data and control registers first and write the command register last. The configured
 * faults are applied where the engines and reads take their decisions, and a builder at the end
 * turns a description into a configured part.
 */
#include "sim/devices/jebro_retimer.h"

#include <algorithm>
#include <string>

#include "sim/clock.h"

namespace sim {
namespace {

constexpr std::uint8_t kVendorDevice = 31;
// The PMA device's identifier register (1.0x0002): the retimer's, read only.
constexpr std::uint8_t kPmaDevice = 1;
constexpr std::uint16_t kPmaIdentifier = 0x0002;
constexpr std::uint16_t kPmaIdentifierValue = 0x002B;
// Device 31 registers.
constexpr std::uint16_t kPlothVersion = 0x0000;
constexpr std::uint16_t kTempConfig = 0xF006;
constexpr std::uint16_t kResetControl = 0xF404;
constexpr std::uint16_t kEepromAccess = 0xF418;
constexpr std::uint16_t kEepromPresence = 0xF428;
constexpr std::uint16_t kSbusCommand = 0xF441;
constexpr std::uint16_t kSbusAddress = 0xF442;
constexpr std::uint16_t kSbusExecute = 0xF443;
constexpr std::uint16_t kSbusWriteLow = 0xF444;
constexpr std::uint16_t kSbusWriteHigh = 0xF445;
constexpr std::uint16_t kSbusReadLow = 0xF448;
constexpr std::uint16_t kSbusReadHigh = 0xF449;
constexpr std::uint16_t kTempTrigger = 0xF705;
// A bit mask within kTempTrigger, not a register address like its neighbours.
constexpr std::uint16_t kTempAlarm = 0x0040;
constexpr std::uint16_t kTempMode = 0xF706;
constexpr std::uint16_t kTempReading = 0xF707;
constexpr std::uint16_t kPlothAddress = 0xF840;
constexpr std::uint16_t kPlothWrite = 0xF841;
constexpr std::uint16_t kPlothRead = 0xF842;
constexpr std::uint16_t kPlothCommand = 0xF843;
constexpr std::uint16_t kPlothControl = 0xF844;
constexpr std::uint16_t kPlothStatus = 0xF847;
constexpr std::uint16_t kEepromCommand = 0xF848;
constexpr std::uint16_t kEepromAddress = 0xF849;
constexpr std::uint16_t kEepromStatusReg = 0xF84A;
constexpr std::uint16_t kEepromData = 0xF84B;

constexpr std::uint8_t kMaster = 0xFD;
constexpr std::uint8_t kAllLanes = 0xFF;
// Half of what the 16-bit PLOTH address can name, so accesses must be range-checked; the EEPROM
// size below covers each 16-bit address and needs no check.
constexpr std::size_t kPlothWords = 32768;
constexpr std::size_t kEepromBytes = 65536;

// Engine times.
constexpr std::uint64_t kSbusNs = 30'000;
constexpr std::uint64_t kPlothCommandNs = 20'000;
constexpr std::uint64_t kPlothLoadNs = 50'000'000;
// Charged per byte command: writing all 65536 bytes takes about 19.7 s of virtual time.
constexpr std::uint64_t kEepromByteNs = 300'000;
// The shortest trigger pulse that yields a reading, not a delay after it.
constexpr std::uint64_t kTriggerNs = 40'000'000;

// Result codes for the high byte of the EEPROM status: in progress reads 0x0200, failed reads
// 0x0700.
constexpr std::uint16_t kEepromInProgress = 2;
constexpr std::uint16_t kEepromFailed = 7;

// Widens the device before shifting so it lands above the 16 register bits: device 31, register
// 0xF707 gives 0x001FF707.
std::uint32_t Key(std::uint8_t device, std::uint16_t reg) { return std::uint32_t{device} << 16 | reg; }

// An image of one word plus its check word.
std::vector<std::uint32_t> FactoryImage(std::uint32_t word) { return {word, ~word}; }

// Recognises the control register of a counter block, not the counters themselves. The loop covers
// 0xA010, 0xA210, 0xA410, 0xA610 and the same four offsets from 0xB010.
bool IsCounterBlock(std::uint8_t device, std::uint16_t reg) {
  if (device != 3 && device != 4) return false;
  if (reg == 0x8100 || reg == 0x9010) return true;
  for (std::uint16_t i = 0; i < 4; ++i)
    if (reg == 0xA010 + 0x200 * i || reg == 0xB010 + 0x200 * i) return true;
  return false;
}

}  // namespace

// The EEPROM is filled with 0xFF here and not in PowerUp, which is why its contents outlive power
// cycles and pin resets.
JebroRetimer::JebroRetimer(JebroConfig config) : config_(config), eeprom_(kEepromBytes, 0xFF) { PowerUp(); }

// Shared by construction, power cycle and pin reset. It leaves config_, eeprom_ and pin_resets_
// alone. eeprom_done_ns_ and trigger_since_ns_ may keep old times, because eeprom_running_ and
// triggered_ are cleared and guard their use. A new volatile member must be reset here too.
void JebroRetimer::PowerUp() {
  regs_.clear();
  // Threshold in the high byte, reading in the low byte, both offset by 75: 105 degrees becomes
  // 180, so the register starts as 0xB400 with no reading yet.
  regs_[Key(kVendorDevice, kTempReading)] = static_cast<std::uint16_t>((105 + 75) << 8);
  above_threshold_ = false;
  alarm_latched_ = false;
  sbus_pending_ = false;
  sbus_done_ns_ = 0;
  master_ = Spico{};
  // Has bit 8 set and bit 7 clear, so the master starts out running its factory image. Bit 9 is
  // clear, so an upload needs a control write first.
  master_.control = 0x140;
  master_.imem = FactoryImage(0x00011055);
  for (Spico& lane : lanes_) {
    lane = Spico{};
    // Satisfies LaneRuns, so each lane answers interrupts from power-up.
    lane.control = 0x2;
    lane.imem = FactoryImage(0x00042048);
  }
  ploth_.assign(kPlothWords, 0);
  ploth_address_ = 0;
  ploth_loaded_ = 0;
  ploth_done_ns_ = 0;
  ploth_load_done_ns_ = 0;
  ploth_status_ = 0;
  ploth_version_ = 0x0100;
  eeprom_running_ = false;
  eeprom_result_ = 0;
  triggered_ = false;
  block_reset_reads_.clear();
}

void JebroRetimer::PowerCycle() { PowerUp(); }

void JebroRetimer::PinReset() {
  ++pin_resets_;
  PowerUp();
}

// Master and lanes use different control bits, so the two tests are not interchangeable. The
// master runs with 0x140 but not with 0x1C0; a lane runs with 0x2 but not with 0x3.
bool JebroRetimer::Running(const Spico& s) { return (s.control & 0x100) != 0 && (s.control & 0x80) == 0; }
bool JebroRetimer::LaneRuns(const Spico& s) { return (s.control & 0x2) != 0 && (s.control & 0x1) == 0; }

bool JebroRetimer::ImageIntact(const std::vector<std::uint32_t>& imem) const {
  // An image needs at least one word besides its check word. The failing_check fault rejects
  // factory images as well as uploaded ones.
  if (config_.failing_check || imem.size() < 2) return false;
  std::uint32_t sum = 0;
  // Adds up all but the last word, modulo 2^32: the words 1 and 2 need the check word 0xFFFFFFFC.
  for (std::size_t i = 0; i + 1 < imem.size(); ++i) sum += imem[i];
  return imem.back() == ~sum;
}

std::uint16_t JebroRetimer::Stored(std::uint8_t device, std::uint16_t reg) const {
  // Uses find rather than indexing, so reading an unwritten register gives 0 without adding an
  // entry.
  auto it = regs_.find(Key(device, reg));
  return it == regs_.end() ? 0 : it->second;
}

std::uint16_t JebroRetimer::MdioRead(std::uint8_t device, std::uint16_t reg) {
  // Tested before anything else, so a silent part's reads neither clear the alarm nor advance a
  // counter reset.
  if (config_.silent) return 0xFFFF;
  const std::uint64_t now = now_ns();
  if (IsCounterBlock(device, reg)) {
    const std::uint16_t stored = Stored(device, reg);
    // A reset shows busy on the first read after it and is done by the next.
    auto it = block_reset_reads_.find(Key(device, reg));
    // The order of the tests matters: a busy part returns before the read count advances, so its
    // reset never completes. Otherwise, after a write of 0x4040, the first read gives 0x4040 and
    // the second 0x4000.
    if (it == block_reset_reads_.end() || config_.busy || it->second++ == 0) return stored;
    block_reset_reads_.erase(it);
    const auto done = static_cast<std::uint16_t>(stored & ~0x40);
    regs_[Key(device, reg)] = done;
    return done;
  }
  if (device == kPmaDevice && reg == kPmaIdentifier) return kPmaIdentifierValue;
  if (device != kVendorDevice) return Stored(device, reg);
  switch (reg) {
    case kPlothVersion: return ploth_version_;
    case kEepromPresence: return static_cast<std::uint16_t>(config_.eeprom ? 0x0002 : 0);
    // sbus_pending_ stays set after an execute only on a busy part, where SbusExecute returns
    // early; in the normal case the finish time alone decides.
    case kSbusExecute: return (config_.busy && sbus_pending_) || now < sbus_done_ns_ ? 0x1 : 0x0;
    case kPlothAddress: return ploth_address_;
    case kPlothCommand: return now < ploth_done_ns_ ? 0x2 : 0x0;
    // Reads 0 while the image is loading; the outcome was already fixed by ResetControl when the
    // engine left reset.
    case kPlothStatus: return now < ploth_load_done_ns_ ? 0 : ploth_status_;
    case kEepromStatusReg: return EepromStatus();
    case kTempTrigger: {
      // The alarm bit reads with the stored controls; the read clears it.
      const bool alarm = alarm_latched_;
      if (config_.alarm != JebroConfig::Alarm::kStuck) alarm_latched_ = false;
      return static_cast<std::uint16_t>((Stored(device, reg) & ~kTempAlarm) | (alarm ? kTempAlarm : 0));
    }
    default: return Stored(device, reg);
  }
}

void JebroRetimer::MdioWrite(std::uint8_t device, std::uint16_t reg, std::uint16_t value) {
  if (config_.silent) return;
  if (IsCounterBlock(device, reg)) return CounterBlockControl(device, reg, value);
  if (device == kPmaDevice && reg == kPmaIdentifier) return;
  if (device != kVendorDevice) {
    regs_[Key(device, reg)] = value;
    return;
  }
  switch (reg) {
    // MdioRead answers these four from members or the configuration, so a write has nothing to
    // change and is dropped.
    case kPlothVersion:
    case kEepromPresence:
    case kPlothStatus:
    case kEepromStatusReg:
      return;
    case kSbusExecute:
      if (value & 1) SbusExecute();
      return;
    case kPlothAddress:
      ploth_address_ = value;
      return;
    case kPlothCommand:
      return PlothCommand(value);
    // Not stored here: ResetControl needs the old value to detect edges and stores the new one
    // itself.
    case kResetControl:
      return ResetControl(value);
    case kEepromCommand:
      regs_[Key(device, reg)] = value;
      return EepromCommand(value);
    case kTempTrigger:
      // Strips the alarm bit, so a write can neither set nor clear the alarm; the latch is kept in
      // alarm_latched_.
      regs_[Key(device, reg)] = static_cast<std::uint16_t>(value & ~kTempAlarm);
      return TemperatureTrigger(value);
    case kTempReading:
      // The reading is the sensor's; only the threshold byte takes writes.
      regs_[Key(device, reg)] = static_cast<std::uint16_t>((value & 0xFF00) | (Stored(device, reg) & 0xFF));
      return;
    default:
      regs_[Key(device, reg)] = value;
      return;
  }
}

// ---------------------------------------------------------------------------
// SBus bridge and the microcontrollers behind it

void JebroRetimer::SbusExecute() {
  // Set before the busy test, so that on a busy part the execute register reads 1 until the next
  // power-up or pin reset.
  sbus_pending_ = true;
  if (config_.busy) return;
  // The address word holds the receiver in its high byte and the register in its low byte: 0xFD01
  // is the master's register 0x01.
  const std::uint16_t address = Stored(kVendorDevice, kSbusAddress);
  const auto receiver = static_cast<std::uint8_t>(address >> 8);
  const auto reg = static_cast<std::uint8_t>(address & 0xFF);
  const std::uint16_t command = Stored(kVendorDevice, kSbusCommand);
  // 0x21 writes and 0x22 reads. Another command touches no receiver but still occupies the bridge
  // for kSbusNs.
  if (command == 0x21) {
    SbusWrite(receiver, reg,
              std::uint32_t{Stored(kVendorDevice, kSbusWriteHigh)} << 16 | Stored(kVendorDevice, kSbusWriteLow));
  } else if (command == 0x22) {
    const std::uint32_t value = SbusRead(receiver, reg);
    regs_[Key(kVendorDevice, kSbusReadLow)] = static_cast<std::uint16_t>(value);
    regs_[Key(kVendorDevice, kSbusReadHigh)] = static_cast<std::uint16_t>(value >> 16);
  }
  sbus_pending_ = false;
  sbus_done_ns_ = now_ns() + kSbusNs;
}

void JebroRetimer::SbusWrite(std::uint8_t receiver, std::uint8_t reg, std::uint32_t value) {
  if (receiver == kMaster) return MasterWrite(reg, value);
  if (receiver == kAllLanes) {
    for (int lane = 0; lane < 4; ++lane) LaneWrite(lane, reg, value);
    return;
  }
  // Receivers 1-4 map to lanes_ indexes 0-3; writes to an unknown receiver are dropped, and
  // SbusRead gives 0 for one.
  if (receiver >= 1 && receiver <= 4) LaneWrite(receiver - 1, reg, value);
}

std::uint32_t JebroRetimer::SbusRead(std::uint8_t receiver, std::uint8_t reg) {
  if (receiver == kMaster) {
    switch (reg) {
      case 0x01: return master_.control;
      case 0x02: return master_.call;
      case 0x03: return master_.burst;
      // Only MasterInterrupt changes this value. A write to register 0x08 lands in others and is
      // not seen by this read.
      case 0x08: return master_.result;
      case 0x16: return master_.ecc;
      default: {
        auto it = master_.others.find(reg);
        return it == master_.others.end() ? 0 : it->second;
      }
    }
  }
  // A broadcast read can return just one value, so lane 0 answers for all.
  if (receiver == kAllLanes) return LaneRead(0, reg);
  if (receiver >= 1 && receiver <= 4) return LaneRead(receiver - 1, reg);
  return 0;
}

// An upload depends on order: stop the controller with bit 9 set in register 0x01, set bit 31 in
// 0x03 to empty the memory, push words through 0x14, then clear bit 9. Control 0x200 lets the
// burst open; 0x340 does not, because the controller is still running.
void JebroRetimer::MasterWrite(std::uint8_t reg, std::uint32_t value) {
  switch (reg) {
    case 0x01:
      master_.control = value;
      // Instruction memory closed: the upload, if any, is over.
      if ((value & 0x200) == 0) master_.accepting = false;
      return;
    case 0x02:
      master_.call = value;
      return;
    case 0x03:
      master_.burst = value;
      // A burst opens only on a stopped controller with its memory enabled.
      if ((value & 0x80000000u) && (master_.control & 0x200) && !Running(master_)) {
        master_.accepting = true;
        master_.imem.clear();
      }
      return;
    case 0x07:
      if (value & 1) MasterInterrupt();
      return;
    case 0x14:
      // Words that arrive without an open burst are dropped, leaving the current image as it was.
      if (master_.accepting) master_.imem.push_back(value);
      return;
    case 0x16:
      master_.ecc = value;
      return;
    default:
      master_.others[reg] = value;
      return;
  }
}

// Status in the low half (0x8000 busy), the answer in the high half. A
// stopped controller never answers.
void JebroRetimer::MasterInterrupt() {
  // Busy is set first and replaced only at the end, so a request to a stopped controller leaves
  // 0x8000 for the host to poll.
  master_.result = 0x8000;
  if (!Running(master_)) return;
  const std::uint32_t code = master_.call & 0xFFFF;
  const std::uint32_t word0 = master_.imem.empty() ? 0 : master_.imem.front();
  std::uint32_t answer = 0;
  // With the factory word 0x00011055, code 0 gives result 0x10550000 and code 1 gives 0x00010000.
  // An unknown code completes with answer 0 instead of staying busy.
  if (code == 0) answer = word0 & 0xFFFF;
  if (code == 1) answer = word0 >> 16;
  if (code == 2) answer = ImageIntact(master_.imem) ? 1 : 0;
  master_.result = answer << 16;
}

void JebroRetimer::LaneWrite(int lane, std::uint8_t reg, std::uint32_t value) {
  Spico& s = lanes_[static_cast<std::size_t>(lane)];
  switch (reg) {
    case 0x00:
      s.burst = value;
      // Bit 30 opens the burst on a stopped lane and empties its memory; clearing the bit closes
      // it. Setting it on a running lane matches neither branch and changes only the stored value.
      if ((value & 0x40000000u) && !LaneRuns(s)) {
        s.accepting = true;
        s.imem.clear();
      } else if ((value & 0x40000000u) == 0) {
        s.accepting = false;
      }
      return;
    case 0x03:
      s.call = value;
      // Writing the request fires it at once, unlike the master, where register 0x02 holds the
      // request and 0x07 fires it. The lane must already be running.
      LaneInterrupt(lane);
      return;
    case 0x07:
      s.control = value;
      return;
    case 0x08:
      s.core_interrupt = value;
      return;
    case 0x0A:
      if (s.accepting) s.imem.push_back(value);
      return;
    case 0x0B:
      s.ecc = value;
      return;
    default:
      s.others[reg] = value;
      return;
  }
}

std::uint32_t JebroRetimer::LaneRead(int lane, std::uint8_t reg) const {
  const Spico& s = lanes_[static_cast<std::size_t>(lane)];
  switch (reg) {
    case 0x00: return s.burst;
    case 0x03: return s.call;
    case 0x04: return s.result;
    case 0x07: return s.control;
    case 0x08: return s.core_interrupt;
    case 0x0B: return s.ecc;
    default: {
      auto it = s.others.find(reg);
      return it == s.others.end() ? 0 : it->second;
    }
  }
}

// Status in the high half (bit 16 busy), the answer in the low half.
void JebroRetimer::LaneInterrupt(int lane) {
  Spico& s = lanes_[static_cast<std::size_t>(lane)];
  s.result = 0x00010000;
  if (!LaneRuns(s)) return;
  // The request carries the code in its high half and the data in its low half: 0x003F0000 asks
  // for the upper half of the first image word, 0x0004 with the factory image.
  const std::uint32_t code = s.call >> 16;
  const std::uint32_t data = s.call & 0xFFFF;
  const std::uint32_t word0 = s.imem.empty() ? 0 : s.imem.front();
  std::uint32_t answer = 0;
  if (code == 0x00) answer = word0 & 0xFFFF;
  if (code == 0x3F) answer = word0 >> 16;
  // Opposite sense to the master's check: here 0 means intact, while the master answers 1.
  if (code == 0x3C) answer = ImageIntact(s.imem) ? 0 : 0x0E;
  // Training log: the entry named by the whole request (field in the low
  // byte, entry index and selector in the high byte) in the answer's high
  // byte, the interrupt's own code in the low byte.
  if (code == 0x3D) {
    // Computed, not stored, so equal requests get equal answers. Data 0x0102 on lane 1 gives 2*7 +
    // 1*29 + 17 = 60, hence the answer 0x3C3D.
    const std::uint32_t entry = (data & 0xFF) * 7 + (data >> 8) * 0x1D + static_cast<std::uint32_t>(lane) * 0x11;
    answer = (entry & 0xFF) << 8 | 0x3D;
  }
  // Leaves the high half zero, which also clears the busy bit set above.
  s.result = answer & 0xFFFF;
}

// ---------------------------------------------------------------------------
// PLOTH RAM and reset control

void JebroRetimer::PlothCommand(std::uint16_t command) {
  if (config_.busy) {
    // The largest time value keeps the command register reading busy; the command itself is
    // dropped, so RAM and address stay unchanged.
    ploth_done_ns_ = ~0ull;
    return;
  }
  const std::uint16_t control = Stored(kVendorDevice, kPlothControl);
  if ((command & 3) == 2) {
    // An address past the RAM drops the write, and a read there gives 0, but the address can still
    // advance.
    if (ploth_address_ < kPlothWords) {
      ploth_[ploth_address_] = Stored(kVendorDevice, kPlothWrite);
      // Tracks the highest address written plus one, not the number of writes: writing only word 9
      // makes the length 10. ResetControl uses it as the image length.
      ploth_loaded_ = std::max<std::uint16_t>(ploth_loaded_, static_cast<std::uint16_t>(ploth_address_ + 1));
    }
    // Control bit 1 advances the address after writes and bit 0 after reads, so a host can stream
    // words without rewriting the address.
    if (control & 0x2) ++ploth_address_;
  } else if ((command & 3) == 1) {
    regs_[Key(kVendorDevice, kPlothRead)] = ploth_address_ < kPlothWords ? ploth_[ploth_address_] : 0;
    if (control & 0x1) ++ploth_address_;
  }
  ploth_done_ns_ = now_ns() + kPlothCommandNs;
}

void JebroRetimer::ResetControl(std::uint16_t value) {
  // Must be read before the store below; entering and leaving reset are recognised by comparing
  // bit 14 of the old and new values.
  const std::uint16_t old = Stored(kVendorDevice, kResetControl);
  regs_[Key(kVendorDevice, kResetControl)] = value;
  // The PLOTH engine held in reset: what is written now is a new image.
  if ((value & 0x4000) && !(old & 0x4000)) ploth_loaded_ = 0;
  // Out of reset: the engine checks the image and, when intact, runs it and
  // reports the image's last word as its status.
  if ((old & 0x4000) && !(value & 0x4000)) {
    const std::size_t n = ploth_loaded_;
    std::uint16_t sum = 0;
    // The sum wraps at 16 bits. The words 0x0100 and 0xFF00 add up to 0, so that image is intact,
    // with version 0x0100 and status 0xFF00.
    for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint16_t>(sum + ploth_[i]);
    const bool intact = n >= 2 && sum == 0 && !config_.failing_check;
    // A failed check reports the complement of the last word, which can never equal that word; an
    // empty image reports 0xFFFF.
    ploth_status_ = n == 0 ? 0xFFFF : static_cast<std::uint16_t>(intact ? ploth_[n - 1] : ~ploth_[n - 1]);
    ploth_version_ = intact ? ploth_[0] : 0;
    ploth_load_done_ns_ = config_.busy ? ~0ull : now_ns() + kPlothLoadNs;
  }
}

// ---------------------------------------------------------------------------
// EEPROM controller

void JebroRetimer::EepromCommand(std::uint16_t command) {
  // Stays set until the next PowerUp, so the status reads 0 only before the first command.
  eeprom_running_ = true;
  const bool usable = config_.eeprom && (Stored(kVendorDevice, kEepromAccess) & 1) != 0 &&
                      Stored(kVendorDevice, kResetControl) == 0x2000;
  // A refused command finishes at once with the failure code and does not touch the memory.
  if (!usable) {
    eeprom_result_ = kEepromFailed << 8;
    eeprom_done_ns_ = now_ns();
    return;
  }
  const std::uint16_t address = Stored(kVendorDevice, kEepromAddress);
  // Bit 8 set means read only. Otherwise the byte is written first, except at the worn address.
  if ((command & 0x100) == 0 && !(config_.worn_byte && *config_.worn_byte == address))
    eeprom_[address] = static_cast<std::uint8_t>(Stored(kVendorDevice, kEepromData));
  // Taken from the cell, not from the data register, so the result of a write doubles as a
  // read-back and shows the old value at a worn address.
  eeprom_result_ = eeprom_[address];
  eeprom_done_ns_ = now_ns() + kEepromByteNs;
}

std::uint16_t JebroRetimer::EepromStatus() {
  if (!eeprom_running_) return 0;
  // Busy is tested before the result, so on a busy part even a refused command reads as in
  // progress.
  if (config_.busy || now_ns() < eeprom_done_ns_) return kEepromInProgress << 8;
  return eeprom_result_;
}

// ---------------------------------------------------------------------------
// Temperature sensor and counter blocks

// A reading needs the sensor enabled (0xF006 bit 15), the mode register's
// bits 14-15 at 10b and a trigger pulse long enough; the byte is the
// temperature + 75.
void JebroRetimer::TemperatureTrigger(std::uint16_t value) {
  const std::uint64_t now = now_ns();
  if (value & 0x20) {
    // Only the first write with bit 5 set starts the pulse; repeating it does not restart the
    // time.
    if (!triggered_) trigger_since_ns_ = now;
    triggered_ = true;
    return;
  }
  // The reading is taken when bit 5 falls. Without a preceding rise there is no pulse to measure.
  if (!triggered_) return;
  triggered_ = false;
  const bool enabled = (Stored(kVendorDevice, kTempConfig) & 0x8000) != 0 &&
                       (Stored(kVendorDevice, kTempMode) & 0xC000) == 0x8000;
  // A short pulse or a disabled sensor leaves the previous reading and alarm state in place.
  if (!enabled || now - trigger_since_ns_ < kTriggerNs) return;
  // 40 degrees becomes 115 (0x73); with the power-up threshold the register then reads 0xB473.
  const int raw = std::clamp(config_.temperature + 75, 0, 255);
  const std::uint16_t stored = Stored(kVendorDevice, kTempReading);
  regs_[Key(kVendorDevice, kTempReading)] = static_cast<std::uint16_t>((stored & 0xFF00) | raw);
  // A reading that crosses the threshold (high byte) latches the alarm.
  const bool above = raw > (stored >> 8);
  // Latches only on the step from not above to above; a reading equal to the threshold does not
  // count. Once a read has cleared the alarm, further high readings do not latch it again until
  // one has been at or below the threshold.
  if (above && !above_threshold_ && config_.alarm != JebroConfig::Alarm::kSilent) alarm_latched_ = true;
  above_threshold_ = above;
}

// Bit 6 (with bit 14) starts a reset of the block's counters; bit 6 reads set
// until the reset is done.
void JebroRetimer::CounterBlockControl(std::uint8_t device, std::uint16_t reg, std::uint16_t value) {
  // Stored with bit 6 still set, which is what makes the first read show busy.
  regs_[Key(device, reg)] = value;
  if ((value & 0x4040) != 0x4040) return;
  // Zeroes the nine registers at offsets 17 to 25 at once, for example 0x8111 to 0x8119 for the
  // block at 0x8100; only the busy indication lingers.
  for (std::uint16_t i = 17; i < 26; ++i) regs_[Key(device, static_cast<std::uint16_t>(reg + i))] = 0;
  // Starts the read count afresh, so a second reset request shows busy again.
  block_reset_reads_[Key(device, reg)] = 0;
}

// ---------------------------------------------------------------------------

std::shared_ptr<MdioPart> BuildJebroRetimer(const Fields& f) {
  f.Allow({"kind", "address", "busy", "silent", "failing_check", "reset_pin", "eeprom", "worn_byte", "temperature",
           "alarm"});
  JebroConfig c;
  c.busy = f.Boolean("busy", false);
  c.silent = f.Boolean("silent", false);
  c.failing_check = f.Boolean("failing_check", false);
  c.reset_pin = static_cast<std::uint8_t>(f.Unsigned("reset_pin", 16, 17));
  if (c.reset_pin != 16 && c.reset_pin != 17) throw DescriptionError(f.PathOf("reset_pin"), "the reset pin is GPIO 16 or 17");
  c.eeprom = f.Boolean("eeprom", true);
  // Left empty when absent, because 0 is a valid EEPROM address and could not stand for no worn
  // cell.
  if (f.Has("worn_byte")) c.worn_byte = static_cast<std::uint16_t>(f.Unsigned("worn_byte", 0, 0xFFFF));
  if (f.Has("temperature")) {
    const nlohmann::json& t = f.Raw("temperature");
    // The type is tested before the conversion, since get<int> on a string would throw the JSON
    // library's own error. The limits plus 75 span exactly 0 to 255, the range of the reading
    // byte.
    if (!t.is_number_integer() || t.get<int>() < -75 || t.get<int>() > 180)
      throw DescriptionError(f.PathOf("temperature"), "degrees Celsius from -75 to 180");
    c.temperature = t.get<int>();
  }
  const std::string alarm = f.Text("alarm", "normal");
  if (alarm == "stuck") c.alarm = JebroConfig::Alarm::kStuck;
  else if (alarm == "silent") c.alarm = JebroConfig::Alarm::kSilent;
  else if (alarm != "normal") throw DescriptionError(f.PathOf("alarm"), "expected normal, stuck or silent");
  return std::make_shared<JebroRetimer>(c);
}

}  // namespace sim
