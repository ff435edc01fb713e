// The EEPROM PHY model (see eeprom_phy.h).
#include "sim/devices/eeprom_phy.h"

#include "sim/clock.h"

namespace sim {
namespace {

constexpr std::uint16_t kChipIdRegister = 0x0000;
constexpr std::uint16_t kReloadRegister = 0x000D;
constexpr std::uint16_t kReloadKey = 0xDEAD;
constexpr std::uint16_t kVersionRegister = 0x0024;
constexpr std::uint16_t kCommand = 0x5005;
constexpr std::uint16_t kStatus = 0x5006;
constexpr std::uint16_t kAddress = 0x5007;
constexpr std::uint16_t kReadData = 0x5008;
constexpr std::uint16_t kWriteData = 0x5009;
constexpr std::uint16_t kCommandRead = 1;
constexpr std::uint16_t kCommandWrite = 2;
constexpr std::uint16_t kStatusDone = 0x0001;
// The MDIO devices that lead to the register space.
constexpr std::uint8_t kRegisterDevices[] = {0, 1};

}  // namespace

// Bytes the configuration does not give stay 0xFF, and Load runs last because it reads byte 0 of
// the finished content.
EepromPhy::EepromPhy(EepromPhyConfig config) : config_(std::move(config)), eeprom_(kEepromSize, 0xFF) {
  for (std::size_t i = 0; i < config_.eeprom.size() && i < kEepromSize; ++i) eeprom_[i] = config_.eeprom[i];
  Load();
}

// The EEPROM content and the access, reload and byte-write records survive. A command still
// running is dropped, and since Settle stores the byte only at completion, its write never
// happens.
void EepromPhy::PowerCycle() {
  regs_.clear();
  running_ = false;
  done_ = false;
  command_ = 0;
  Load();
}

void EepromPhy::Load() {
  // Cleared first, so a refused load leaves 0 and not the earlier version.
  version_ = 0;
  const std::uint8_t marker = eeprom_[0];
  if (marker == 0x00 || marker == 0xFF || config_.bad_checksum) return;
  // Bytes 0x02 and 0x13 give version 0x0213.
  version_ = static_cast<std::uint16_t>(eeprom_[1] << 8 | eeprom_[2]);
}

// Finishes a due command. No timer runs: Read and Write call this first, so completion takes
// effect at the first access at or after the deadline.
void EepromPhy::Settle() {
  if (!running_ || now_ns() < done_at_ns_) return;
  // The command stays running with done clear until another replaces it. The address is widened to
  // 32 bits, so 0xFFFF becomes 65535 and never equals the -1 that means none.
  if (config_.busy || static_cast<std::int32_t>(command_address_) == config_.failing_byte) return;
  running_ = false;
  done_ = true;
  if (command_ == kCommandRead) {
    read_data_ = eeprom_[command_address_];
  } else {
    // The data register is read at completion, so a write to 0x5009 before the deadline changes
    // the byte stored.
    const auto value = static_cast<std::uint8_t>(regs_[kWriteData] & 0xFF);
    eeprom_[command_address_] = value;
    byte_writes_.emplace_back(command_address_, value);
  }
}

std::uint16_t EepromPhy::Read(std::uint16_t reg) {
  ++accesses_;
  Settle();
  switch (reg) {
    case kChipIdRegister: return kChipId;
    case kVersionRegister: return version_;
    case kStatus: return done_ ? kStatusDone : 0;
    case kReadData: return read_data_;
    default: break;
  }
  const auto it = regs_.find(reg);
  return it == regs_.end() ? 0 : it->second;
}

void EepromPhy::Write(std::uint16_t reg, std::uint16_t value) {
  ++accesses_;
  // Must precede the switch: a due write has to take its old data before this access replaces it.
  Settle();
  switch (reg) {
    case kChipIdRegister:
    case kVersionRegister:
    case kStatus:
    case kReadData:
      return;
    case kReloadRegister:
      if (value == kReloadKey) {
        ++reloads_;
        Load();
      }
      break;
    case kCommand:
      if (value == kCommandRead || value == kCommandWrite) {
        command_ = value;
        // Latched here, so later writes to 0x5007 do not move a running command.
        command_address_ = regs_[kAddress];
        running_ = true;
        done_ = false;
        // Starting a command while one runs replaces it, and the first never completes.
        done_at_ns_ = now_ns() + config_.byte_ns;
      }
      break;
    default:
      break;
  }
  regs_[reg] = value;
}

std::uint16_t EepromPhy::MdioRead(std::uint8_t device, std::uint16_t reg) {
  // A silent part returns before Read, so the access is not counted.
  if (config_.silent) return 0xFFFF;
  for (std::uint8_t d : kRegisterDevices)
    if (d == device) return Read(reg);
  return 0xFFFF;
}

void EepromPhy::MdioWrite(std::uint8_t device, std::uint16_t reg, std::uint16_t value) {
  if (config_.silent) return;
  for (std::uint8_t d : kRegisterDevices)
    if (d == device) return Write(reg, value);
}

std::shared_ptr<MdioPart> BuildEepromPhy(const Fields& f) {
  f.Allow({"kind", "address", "busy", "silent", "failing_byte", "bad_checksum", "byte_us", "eeprom"});
  EepromPhyConfig c;
  c.busy = f.Boolean("busy", false);
  c.silent = f.Boolean("silent", false);
  if (f.Has("failing_byte")) c.failing_byte = static_cast<std::int32_t>(f.RequiredUnsigned("failing_byte", 0xFFFF));
  c.bad_checksum = f.Boolean("bad_checksum", false);
  // The knob is in microseconds: the default of 20000 ns is offered as 20 and multiplied back.
  c.byte_ns = f.Unsigned("byte_us", c.byte_ns / 1000, 1'000'000) * 1000;
  if (f.Has("eeprom")) {
    const std::string bytes = ParseHexBytes(f.Raw("eeprom"), f.PathOf("eeprom"));
    // Oversized content is refused here, whereas the constructor would just ignore the excess.
    if (bytes.size() > EepromPhy::kEepromSize) throw DescriptionError(f.PathOf("eeprom"), "more than 65536 bytes");
    c.eeprom.assign(bytes.begin(), bytes.end());
  }
  return std::make_shared<EepromPhy>(std::move(c));
}

}  // namespace sim
