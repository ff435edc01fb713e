// The first 10G controller's register storage rules and the faults the
// description can give it for the diagnostics: the receive and transmit
// ring, flow-control and pause registers implement only some of their bits
// (the others read 0); a stuck bit reads 0 whatever is written; the MAC
// loop can lose every frame; received frames can arrive with a bad frame
// check sequence, which the controller counts (0x2068) and drops.
#include <string>

#include "sim/devices/kavra_model.h"

namespace sim {
namespace {

struct KvKeptBits {
  std::uint32_t offset;
  std::uint32_t bits;
};

// Registers that implement only part of their 32 bits.
constexpr KvKeptBits kKvPartialRegisters[] = {
    {0x0108, 0x8000FFF8}, {0x0110, 0x0000FFF8}, {0x0118, 0xFFFFFFF0}, {0x0120, 0x000FFF80},
    {0x0128, 0x0000FFFF}, {0x0130, 0x0000FFFF}, {0x0138, 0x0000FFFF}, {0x0608, 0xFFFFFFF0},
    {0x0610, 0x000FFF80}, {0x0618, 0x0000FFFF}, {0x0620, 0x0000FFFF}, {0x0628, 0x0000FFFF},
    {0x0640, 0x0000FFFF},
};

constexpr std::uint32_t kKvFaultCrcErrors = 0x2068;
constexpr std::uint32_t kKvFaultCauses = 0x2DF;  // causes 0-4, 6, 7, 9
constexpr std::uint32_t kKvFaultLastRegister = 0x1FFFC;

}  // namespace

std::uint32_t KavraModel::KeptBits(std::uint32_t offset, std::uint32_t value) const {
  for (const KvKeptBits& r : kKvPartialRegisters)
    if (r.offset == offset) value &= r.bits;
  for (const auto& [stuck_offset, mask] : config_.stuck_bits)
    if (stuck_offset == offset) value &= ~mask;
  return value;
}

bool KavraModel::LoopbackDelivers() { return !config_.loopback_lost; }

bool KavraModel::ReceiveFailsCrc() {
  if (crc_errors_left_ == 0) return false;
  --crc_errors_left_;
  ++crc_errors_;
  Count(kKvFaultCrcErrors, 1);
  return true;
}

// "dead_interrupt_causes": causes (of 0-4, 6, 7, 9) that never latch;
// "stuck_bits": [[register offset, mask], ...], bits that read 0;
// "loopback_lost": frames looped inside the MAC never come back;
// "rx_crc_errors": the next this many received frames fail their check sequence;
// "interrupt_pin": 0 (none) or 1-4.
void ParseKavraFaultKnobs(const Fields& f, KavraModelConfig& c) {
  c.dead_interrupt_causes = static_cast<std::uint32_t>(f.Unsigned("dead_interrupt_causes", 0, 0xFFFFFFFFu));
  if ((c.dead_interrupt_causes & ~kKvFaultCauses) != 0)
    throw DescriptionError(f.PathOf("dead_interrupt_causes"), "names a cause the controller does not have (it has 0-4, 6, 7, 9)");
  if (f.Has("stuck_bits")) {
    const nlohmann::json& list = f.List("stuck_bits");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string path = f.PathOf("stuck_bits") + "[" + std::to_string(i) + "]";
      if (!list[i].is_array() || list[i].size() != 2) throw DescriptionError(path, "must be [register offset, mask]");
      const std::uint64_t offset = ParseUnsigned(list[i][0], path + "[0]", kKvFaultLastRegister);
      if ((offset & 3) != 0) throw DescriptionError(path + "[0]", "must be a multiple of 4");
      const std::uint64_t mask = ParseUnsigned(list[i][1], path + "[1]", 0xFFFFFFFFu);
      if (mask == 0) throw DescriptionError(path + "[1]", "must name at least one bit");
      c.stuck_bits.emplace_back(static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(mask));
    }
  }
  c.loopback_lost = f.Boolean("loopback_lost", false);
  c.rx_crc_errors = static_cast<std::uint32_t>(f.Unsigned("rx_crc_errors", 0, 1000000));
  c.interrupt_pin = static_cast<std::uint8_t>(f.Unsigned("interrupt_pin", 1, 4));
}

}  // namespace sim
