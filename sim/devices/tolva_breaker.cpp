// The circuit breaker of the chipset LAN controllers and Hosmi, and the
// chipset controllers' indirect register window it sits behind.
#include "sim/devices/tolva_breaker.h"

#include "sim/devices/tolva_model.h"

namespace sim {

namespace {

// Both ends are inclusive. The two families keep the same rule registers at different addresses
// and in different maps.
constexpr std::int32_t kBrkChipsetFirst = 19, kBrkChipsetLast = 27;
constexpr std::int32_t kBrkHosmi = 28;

// The indirect window: address, write data, then the command (1 read, 3
// write); bit 2 of the command register reports the access done.
constexpr std::uint32_t kBrkWindowCommand = 0x5B60;
constexpr std::uint32_t kBrkWindowAddress = 0x5B64;
constexpr std::uint32_t kBrkWindowReadData = 0x5B68;
constexpr std::uint32_t kBrkWindowWriteData = 0x5B6C;
constexpr std::uint32_t kBrkWindowRead = 1;
constexpr std::uint32_t kBrkWindowWrite = 3;
constexpr std::uint32_t kBrkWindowDone = 1u << 2;

constexpr std::uint32_t kBrkHosmiFeatures = 0x5B84;
constexpr std::uint32_t kBrkHosmiBreakerPresent = 1u << 3;
constexpr std::uint32_t kBrkHosmiBlockFirst = 0xA000;
constexpr std::uint32_t kBrkHosmiBlockLast = 0xAFBC;

// The registers the rules read, per group: enable, transmit control,
// address and prefix, receive control, address and prefix.
struct BrkBreakerLayout {
  // One value of this type exists per family, and BreakerRegister picks between the two addresses
  // for a given role. A role added here needs an address in both layouts.
  std::uint32_t enable, tx_control, tx_address, tx_prefix, rx_control, rx_address, rx_prefix;
};
constexpr BrkBreakerLayout kBrkChipsetLayout{0x1000, 0x2000, 0x2200, 0x2300, 0x3000, 0x3200, 0x3300};
constexpr BrkBreakerLayout kBrkHosmiLayout{0xA000, 0xA800, 0xA8C0, 0xA940, 0xAC00, 0xACC0, 0xAD40};
constexpr std::uint32_t kBrkRuleOn = 1u << 2;
// Both bits must be set for the breaker to count as on; either one alone leaves it off.
constexpr std::uint32_t kBrkEnabled = 3;

// Hosmi's block: the bits each run of registers stores, and bits that read 1.
struct BrkBreakerCells {
  // A run covers `count` registers of four bytes each, starting at `first`. A write keeps the
  // `writable` bits and then has the `fixed` bits added.
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t writable;
  std::uint32_t fixed;
};
// Writing 0xFFFFFFFF to 0xA87C stores 0xE | 1 = 0xF, and writing 0 stores 1. The runs must not
// overlap, since the first match in the table wins.
constexpr BrkBreakerCells kBrkHosmiCells[] = {
    {0xA000, 1, 0x00000003, 0},  {0xA87C, 1, 0x0000000E, 1},  {0xAC7C, 1, 0x0000000E, 1},  {0xA040, 32, 0x00001003, 0},
    {0xA0C0, 31, 0xFFFFFFFF, 0}, {0xA800, 31, 0x0303037F, 0}, {0xA8C0, 31, 0xFFFFFFFF, 0}, {0xA940, 31, 0x8000003F, 0},
    {0xA9C0, 31, 0xFFFFFFFF, 0}, {0xAA40, 31, 0x000000FF, 0}, {0xAAC0, 31, 0x0000003F, 0}, {0xAB40, 31, 0x00000FFF, 0},
    {0xAC00, 31, 0x0303037F, 0}, {0xACC0, 31, 0xFFFFFFFF, 0}, {0xAD40, 31, 0x8000003F, 0}, {0xADC0, 31, 0xFFFFFFFF, 0},
    {0xAE40, 31, 0x000000FF, 0}, {0xAEC0, 31, 0x0000003F, 0}, {0xAF40, 31, 0x00000FFF, 0},
};

// The end of a run is exclusive: 31 registers from 0xA800 stop before 0xA87C, which has an entry
// of its own. Returns null for an offset that no run covers.
const BrkBreakerCells* BrkHosmiCell(std::uint32_t offset) {
  for (const BrkBreakerCells& c : kBrkHosmiCells)
    if (offset >= c.first && offset < c.first + 4 * c.count) return &c;
  return nullptr;
}

// Reads four bytes in network order. The caller must make sure that at + 3 lies inside the frame.
std::uint32_t BrkBe32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return static_cast<std::uint32_t>(f[at]) << 24 | static_cast<std::uint32_t>(f[at + 1]) << 16 |
         static_cast<std::uint32_t>(f[at + 2]) << 8 | f[at + 3];
}

bool BrkMatches(std::uint32_t address, std::uint32_t rule, std::uint32_t prefix) {
  // The low six bits are the prefix length: 24 gives the mask 0xFFFFFF00, and 0 gives an empty
  // mask that matches every address. Lengths of 32 and more are handled apart because shifting a
  // 32-bit value by 32 is undefined.
  const std::uint32_t bits = prefix & 0x3F;
  const std::uint32_t mask = bits == 0 ? 0 : bits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
  return (address & mask) == (rule & mask);
}

}  // namespace

void ParseTolvaBreaker(const Fields& f, TolvaBreakerConfig& c) {
  f.Allow({"present", "enable_bits", "filters_ignored"});
  c.present = f.Boolean("present", true);
  c.enable_bits = static_cast<std::uint32_t>(f.Unsigned("enable_bits", 3, 3));
  c.filters_ignored = f.Boolean("filters_ignored", false);
}

bool TolvaModel::HasBreaker() const {
  return (mac_type_ >= kBrkChipsetFirst && mac_type_ <= kBrkChipsetLast) || mac_type_ == kBrkHosmi;
}

void TolvaModel::BuildBreakerRegions() {
  // The region set follows the controller type, and a type without a breaker gets no region here.
  // HasBreaker tests the same ranges, so the two must change together.
  if (mac_type_ >= kBrkChipsetFirst && mac_type_ <= kBrkChipsetLast) {
    AddRegion(kBrkWindowCommand, kBrkWindowWriteData, "indirect window", &TolvaModel::ReadIndirectWindow,
              &TolvaModel::WriteIndirectWindow);
  } else if (mac_type_ == kBrkHosmi) {
    AddRegion(kBrkHosmiFeatures, kBrkHosmiFeatures, "breaker features", &TolvaModel::ReadBreakerFeatures,
              &TolvaModel::WriteIgnored);
    AddRegion(kBrkHosmiBlockFirst, kBrkHosmiBlockLast, "circuit breaker", &TolvaModel::ReadBreakerBlock,
              &TolvaModel::WriteBreakerBlock);
  }
}

std::uint32_t TolvaModel::ReadBreakerFeatures(std::uint32_t offset) {
  // The presence bit is cleared first so that it follows the configuration, whatever the plain
  // register holds.
  const std::uint32_t v = ReadPlain(offset) & ~kBrkHosmiBreakerPresent;
  return config_.breaker.present ? v | kBrkHosmiBreakerPresent : v;
}

void TolvaModel::WriteBreakerBlock(std::uint32_t offset, std::uint32_t value) {
  const BrkBreakerCells* c = BrkHosmiCell(offset);
  std::uint32_t writable = c != nullptr ? c->writable : 0xFFFFFFFFu;
  // The enable register's mask comes from the configuration, not the table. With enable_bits 1, a
  // write of 3 stores 1 and BreakerOn stays false; with no breaker present it stores 0.
  if (offset == kBrkHosmiLayout.enable) writable = config_.breaker.present ? config_.breaker.enable_bits : 0;
  breaker_block_[offset] = (value & writable) | (c != nullptr ? c->fixed : 0);
}

std::uint32_t TolvaModel::ReadBreakerBlock(std::uint32_t offset) {
  // A register enters the map on its first write and reads 0 until then.
  const auto it = breaker_block_.find(offset);
  return it == breaker_block_.end() ? 0 : it->second;
}

std::uint32_t TolvaModel::ReadIndirectWindow(std::uint32_t offset) {
  // Read data and command have storage of their own, while address and write data live with the
  // plain registers.
  if (offset == kBrkWindowReadData) return breaker_window_.read_data;
  if (offset == kBrkWindowCommand) return breaker_window_.command;
  return ReadPlain(offset);
}

void TolvaModel::WriteIndirectWindow(std::uint32_t offset, std::uint32_t value) {
  if (offset != kBrkWindowCommand) {
    WritePlain(offset, value);
    return;
  }
  // The command runs at once on what the window holds now, so the address, and for a write the
  // data, must be written before it.
  const std::uint32_t address = ReadPlain(kBrkWindowAddress);
  if (value == kBrkWindowRead) {
    const auto it = breaker_indirect_.find(address);
    breaker_window_.read_data = it == breaker_indirect_.end() ? 0 : it->second;
  } else if (value == kBrkWindowWrite) {
    std::uint32_t v = ReadPlain(kBrkWindowWriteData);
    // Only the enable register is masked on this path; the other addresses store all 32 bits.
    if (address == kBrkChipsetLayout.enable) v &= config_.breaker.present ? config_.breaker.enable_bits : 0;
    breaker_indirect_[address] = v;
  }
  // Done is set in the same write, so the first poll already sees it: command 1 reads back as 5
  // and command 3 as 7. The next command replaces the value.
  breaker_window_.command = value | kBrkWindowDone;
}

std::uint32_t TolvaModel::BreakerRegister(std::uint32_t chipset, std::uint32_t hosmi) const {
  // Any type other than Hosmi is looked up in the indirect map, so callers ask HasBreaker first,
  // through BreakerOn. A register not yet written counts as 0, which leaves rules and enable off.
  if (mac_type_ == kBrkHosmi) {
    const auto it = breaker_block_.find(hosmi);
    return it == breaker_block_.end() ? 0 : it->second;
  }
  const auto it = breaker_indirect_.find(chipset);
  return it == breaker_indirect_.end() ? 0 : it->second;
}

bool TolvaModel::BreakerOn() const {
  // Registers still store and read back when filters_ignored is set; only the dropping stops.
  if (!HasBreaker() || !config_.breaker.present || config_.breaker.filters_ignored) return false;
  return (BreakerRegister(kBrkChipsetLayout.enable, kBrkHosmiLayout.enable) & kBrkEnabled) == kBrkEnabled;
}

// IPv4 frames only: destination at byte 30, source at byte 26.
bool TolvaModel::BreakerDropsTransmit(const std::vector<std::uint8_t>& frame) const {
  // 34 bytes are a 14-byte Ethernet header and a 20-byte IPv4 header, which keeps the reads at 26
  // and 30 inside the frame. Anything shorter, or with a type other than 0x0800 at byte 12,
  // passes.
  if (!BreakerOn() || frame.size() < 34 || frame[12] != 0x08 || frame[13] != 0x00) return false;
  const BrkBreakerLayout& c = kBrkChipsetLayout;
  const BrkBreakerLayout& h = kBrkHosmiLayout;
  if ((BreakerRegister(c.tx_control, h.tx_control) & kBrkRuleOn) == 0) return false;
  return BrkMatches(BrkBe32(frame, 30), BreakerRegister(c.tx_address, h.tx_address),
                    BreakerRegister(c.tx_prefix, h.tx_prefix));
}

bool TolvaModel::BreakerDropsReceive(const std::vector<std::uint8_t>& frame) const {
  if (!BreakerOn() || frame.size() < 34 || frame[12] != 0x08 || frame[13] != 0x00) return false;
  const BrkBreakerLayout& c = kBrkChipsetLayout;
  const BrkBreakerLayout& h = kBrkHosmiLayout;
  if ((BreakerRegister(c.rx_control, h.rx_control) & kBrkRuleOn) == 0) return false;
  // This mirrors the transmit rule but compares the source address at byte 26. It only answers
  // whether to drop; the caller acts on it.
  return BrkMatches(BrkBe32(frame, 26), BreakerRegister(c.rx_address, h.rx_address),
                    BreakerRegister(c.rx_prefix, h.rx_prefix));
}

}  // namespace sim
