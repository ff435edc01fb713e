// DMA coalescing of the simulated 10G port (Mendo and later). Register
// 0x2400: bits 15:0 the watchdog in 64 us ticks, bit 31 coalescing on (the
// other bits are kept as written). While coalescing is on, the DMA gathers
// write-backs: a transmit packet's completion is written one watchdog period
// after the packet left (on top of the write-back delay knob). The register
// belongs to the power-management block, which a MAC reset leaves alone.
// The fault knob "stalls" keeps the transmit DMA asleep while coalescing is
// on: no queue fetches a descriptor, and the transmit queue registers (0x6000
// to 0x7FFF) read all ones, as a powered-down block answers.
#include <cstdint>

#include "sim/devices/varn_datapath.h"

namespace sim {

namespace {

constexpr std::uint32_t kVarnDmacControl = 0x2400;
constexpr std::uint32_t kVarnDmacOn = 1u << 31;
constexpr std::uint32_t kVarnDmacWatchdog = 0xFFFF;
constexpr std::uint64_t kVarnDmacTickNs = 64'000;
constexpr std::uint32_t kVarnDmacTxFirst = 0x6000;

}  // namespace

void ReadVarnDmac(const Fields& f, VarnDatapathConfig& c) {
  f.Allow({"watchdog", "stalls"});
  c.dmac_watchdog = static_cast<std::uint32_t>(f.Unsigned("watchdog", 0, kVarnDmacWatchdog));
  c.dmac_stalls = f.Boolean("stalls", false);
}

bool VarnDatapath::DmacRead(std::uint32_t offset, std::uint32_t* value) {
  if (offset >= kVarnDmacTxFirst && offset < kVarnDmacTxFirst + 0x40 * kQueues && DmacHeld()) {
    *value = 0xFFFFFFFFu;
    return true;
  }
  if (offset != kVarnDmacControl || generation_ < VarnGeneration::kMendo) return false;
  *value = dmac_control_.value_or(config_.dmac_watchdog);
  return true;
}

bool VarnDatapath::DmacWrite(std::uint32_t offset, std::uint32_t value) {
  if (offset != kVarnDmacControl || generation_ < VarnGeneration::kMendo) return false;
  dmac_control_ = value;
  return true;
}

bool VarnDatapath::DmacHeld() {
  if (!config_.dmac_stalls || generation_ < VarnGeneration::kMendo) return false;
  return (dmac_control_.value_or(config_.dmac_watchdog) & kVarnDmacOn) != 0;
}

std::uint64_t VarnDatapath::DmacHoldNs() {
  if (generation_ < VarnGeneration::kMendo) return 0;
  const std::uint32_t control = dmac_control_.value_or(config_.dmac_watchdog);
  if ((control & kVarnDmacOn) == 0) return 0;
  return std::uint64_t{control & kVarnDmacWatchdog} * kVarnDmacTickNs;
}

}  // namespace sim
