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
constexpr std::uint32_t kEepromCommand = 0x20;
constexpr std::uint32_t kEepromData = 0x24;
constexpr std::uint32_t kIndexWindow0 = 0x50;
constexpr std::uint32_t kDataWindow0 = 0x54;
constexpr std::uint32_t kIndexWindow1 = 0x58;
constexpr std::uint32_t kDataWindow1 = 0x5C;
constexpr std::uint32_t kEepromRead = 1u << 16;
constexpr std::uint32_t kEepromWrite = 1u << 17;
constexpr std::uint32_t kEepromWordMask = kDunmoEepromWords - 1;
constexpr std::uint32_t kHardwareReady = 0xA0;

// Factory layout: word 0 names five four-word records, so section 1 starts
// at word 21. Each entry: header low byte (length in four-word units),
// header high byte (extra copies), signature.
struct FactorySection {
  std::uint8_t length;
  std::uint8_t copies;
  std::uint16_t signature;
};
constexpr std::uint16_t kFactoryWord0 = 0x0005;
constexpr FactorySection kFactorySections[5] = {
    {2, 1, 0x5746}, {16, 0, 0x5753}, {4, 0, 0x414D}, {4, 3, 0x4F52}, {4, 0, 0x464E}};

}  // namespace

std::array<std::uint16_t, kDunmoEepromWords> DunmoFactoryEeprom(const std::array<std::uint8_t, 6>& mac) {
  std::array<std::uint16_t, kDunmoEepromWords> w{};
  w[0] = kFactoryWord0;
  std::uint32_t start = 4 * (kFactoryWord0 & 0x7F) + 1;
  std::uint32_t starts[5] = {};
  std::uint32_t lengths = 0;
  for (int k = 0; k < 5; ++k) {
    // Section 5 is found after the fourth at four words per header length
    // unit of sections 1 to 4, whatever their copies.
    if (k == 4) start = starts[3] + 4 * lengths;
    starts[k] = start;
    const FactorySection& s = kFactorySections[k];
    w[start + 1] = static_cast<std::uint16_t>(s.copies << 8 | s.length);
    w[start + 2] = s.signature;
    lengths += s.length;
    start += 4u * s.length * (s.copies + 1u);
  }
  const std::uint32_t s2 = starts[1];
  for (int i = 0; i < 3; ++i) w[s2 + 5 + i] = static_cast<std::uint16_t>(mac[2 * i] << 8 | mac[2 * i + 1]);
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < 63; ++i) sum = static_cast<std::uint16_t>(sum + w[s2 + i]);
  w[s2 + 63] = sum;
  return w;
}

DunmoModel::DunmoModel(DunmoModelConfig config) : config_(config), eeprom_(std::make_shared<DunmoEeprom>()) {
  if (config_.blank_eeprom) {
    eeprom_->words.fill(0xFFFF);
  } else {
    eeprom_->words = DunmoFactoryEeprom(config_.mac);
  }
  eeprom_->busy_ns = config_.eeprom_busy_ns;
  eeprom_->never_done = config_.eeprom_never_done;
}

void DunmoModel::ConfigureFunction(PciFunction& function, const DunmoModelConfig& config) {
  ConfigSpace& c = function.config;
  SetNetworkFunctionHeader(c, {config.device_id, config.revision, config.subsystem_vendor_id, config.subsystem_id,
                               0x0547, true, 0x40});
  c.Set16(0x00, OXA_MODULE4_VENDOR_ID);
  if (config.subsystem_vendor_id == 0) c.Set16(0x2C, OXA_MODULE4_VENDOR_ID);
  // Power management, the only capability.
  c.Set8(0x40, 0x01);
  c.Set8(0x41, 0x00);
  c.Set16(0x42, 0x0003);
  c.Set16(0x44, 0x0008);
  c.SetWriteMask(0x44, 2, 0x8103);
  function.bars = {};
  function.bars[0] = {BarDescription::Kind::kMemory32, kDunmoBarSize, false};
}

void DunmoModel::Attach(Machine& machine, PciFunction& function) {
  DeviceModel::Attach(machine, function);
  if (function.function == 0) return;
  // The other ports of the board use function 0's EEPROM.
  PciFunction* owner = machine.FindFunction(function.segment, function.bus, function.device, 0);
  if (owner == nullptr || !owner->model) return;
  if (auto* first = dynamic_cast<DunmoModel*>(owner->model.get()); first != nullptr) {
    std::lock_guard lock(mutex_);
    eeprom_ = first->eeprom_;
  }
}

std::uint32_t DunmoModel::Register(std::uint32_t offset) {
  std::lock_guard lock(mutex_);
  return offset / 4 < registers_.size() ? registers_[offset / 4] : 0;
}

std::uint32_t DunmoModel::Indirect(std::uint32_t index) {
  std::lock_guard lock(mutex_);
  if (index == kHardwareReady) return config_.hardware_ready;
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

std::uint16_t DunmoModel::EepromWord(std::uint32_t word) {
  std::lock_guard lock(mutex_);
  return eeprom_->words[word & kEepromWordMask];
}

std::uint64_t DunmoModel::eeprom_writes() {
  std::lock_guard lock(mutex_);
  return eeprom_->writes;
}

std::vector<std::string> DunmoModel::stray_accesses() const {
  std::lock_guard lock(mutex_);
  return stray_;
}

void DunmoModel::EepromTick() {
  if (!eeprom_pending_ || eeprom_->never_done || now_ns() < eeprom_done_ns_) return;
  eeprom_pending_ = false;
  std::uint32_t& command = registers_[kEepromCommand / 4];
  const std::uint32_t word = command & kEepromWordMask;
  if (command & kEepromRead) {
    registers_[kEepromData / 4] = eeprom_->words[word];
  } else if (command & kEepromWrite) {
    eeprom_->words[word] = static_cast<std::uint16_t>(registers_[kEepromData / 4]);
    ++eeprom_->writes;
  }
  command &= ~(kEepromRead | kEepromWrite);
}

std::uint32_t DunmoModel::ReadDword(std::uint32_t offset) {
  switch (offset) {
    case kEepromCommand:
    case kEepromData:
      EepromTick();
      return registers_[offset / 4];
    case kDataWindow0:
    case kDataWindow1: {
      const int window = offset == kDataWindow0 ? 0 : 1;
      const std::uint32_t index = registers_[(offset == kDataWindow0 ? kIndexWindow0 : kIndexWindow1) / 4];
      const std::uint32_t value = index == kHardwareReady ? config_.hardware_ready : indirect_[index];
      accesses_.push_back({false, window, index, value});
      return value;
    }
    default:
      return registers_[offset / 4];
  }
}

void DunmoModel::WriteDword(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kEepromCommand:
      EepromTick();
      // A new command while one is under way is not taken.
      if (eeprom_pending_) return;
      registers_[offset / 4] = value;
      if (value & (kEepromRead | kEepromWrite)) {
        eeprom_pending_ = true;
        eeprom_done_ns_ = now_ns() + eeprom_->busy_ns;
      }
      return;
    case kDataWindow0:
    case kDataWindow1: {
      const int window = offset == kDataWindow0 ? 0 : 1;
      const std::uint32_t index = registers_[(offset == kDataWindow0 ? kIndexWindow0 : kIndexWindow1) / 4];
      accesses_.push_back({true, window, index, value});
      if (index != kHardwareReady) indirect_[index] = value;
      return;
    }
    default:
      registers_[offset / 4] = value;
  }
}

std::uint64_t DunmoModel::Read(int bar, std::uint64_t offset, unsigned width) {
  std::lock_guard lock(mutex_);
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

std::array<std::uint8_t, 6> MacFieldOf(const Fields& f, const char* key, std::array<std::uint8_t, 6> fallback) {
  if (!f.Has(key)) return fallback;
  const std::string text = f.Text(key, "");
  std::array<std::uint8_t, 6> mac{};
  unsigned b[6];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%2x%*[ :]%2x%*[ :]%2x%*[ :]%2x%*[ :]%2x%*[ :]%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &tail) != 6)
    throw DescriptionError(f.PathOf(key), "expected six hex bytes, e.g. \"02 1f 5b 44 00 00\"");
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(b[i]);
  return mac;
}

}  // namespace

// "model": {"kind": "dunmo",
//   "device_id" (default the family's first device), "subsystem_vendor_id", "subsystem_id", "revision",
//   "hardware_ready" (what indirect 0xA0 reads, default 0x80),
//   function 0 only (the board's EEPROM): "mac" ("02 1f 5b 44 00 00"), "blank_eeprom" (every word 0xFFFF),
//   "eeprom_busy_us" (time an EEPROM operation takes, default 20), "eeprom_never_done" (an operation stays
//   busy for ever)}
std::shared_ptr<DeviceModel> MakeDunmoModel(const Fields& f, PciFunction& function) {
  f.Allow({"kind", "device_id", "subsystem_vendor_id", "subsystem_id", "revision", "hardware_ready", "mac",
           "blank_eeprom", "eeprom_busy_us", "eeprom_never_done"});
  DunmoModelConfig c;
  c.device_id = static_cast<std::uint16_t>(f.Unsigned("device_id", DUNMO_DEV_ID_DUAL_PORT, 0xFFFF));
  c.subsystem_vendor_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_vendor_id", 0, 0xFFFF));
  c.subsystem_id = static_cast<std::uint16_t>(f.Unsigned("subsystem_id", 1, 0xFFFF));
  c.revision = static_cast<std::uint8_t>(f.Unsigned("revision", 0, 0xFF));
  c.hardware_ready = static_cast<std::uint32_t>(f.Unsigned("hardware_ready", c.hardware_ready, 0xFFFFFFFFu));
  if (function.function != 0) {
    for (const char* key : {"mac", "blank_eeprom", "eeprom_busy_us", "eeprom_never_done"})
      if (f.Has(key)) throw DescriptionError(f.PathOf(key), "the board's EEPROM is described on function 0");
  }
  c.mac = MacFieldOf(f, "mac", c.mac);
  c.blank_eeprom = f.Boolean("blank_eeprom", false);
  c.eeprom_busy_ns = f.Unsigned("eeprom_busy_us", c.eeprom_busy_ns / 1000, 1000000) * 1000;
  c.eeprom_never_done = f.Boolean("eeprom_never_done", false);
  DunmoModel::ConfigureFunction(function, c);
  return std::make_shared<DunmoModel>(c);
}

}  // namespace sim
