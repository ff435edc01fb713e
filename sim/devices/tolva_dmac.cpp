// DMA coalescing of the simulated 1G controller (Pembrix and Zorpa): register
// 0x2508, bit 31 coalescing on, bits 13:0 the coalescing timer, is storage
// that software programs, with the timer knob as its value after power-up and
// a reset (coalescing off); the controller gathers DMA while it is on
// and, healthy, wakes the transmit DMA on each tail write. The fault knob
// "stalls" keeps the transmit DMA asleep while coalescing is on: no queue
// fetches a descriptor, and the transmit ring registers read all ones, as a
// powered-down block answers.
#include <cstdint>

#include "sim/devices/tolva_datapath.h"
#include "sim/devices/tolva_model.h"

namespace sim {

namespace {

constexpr std::uint32_t kTolvaDmacControl = 0x2508;
constexpr std::uint32_t kTolvaDmacOn = 1u << 31;
constexpr std::uint32_t kTolvaDmacTimer = 0x3FFF;

}  // namespace

void ParseTolvaDmac(const Fields& f, TolvaDatapathConfig& c) {
  f.Allow({"timer", "stalls"});
  c.dmac_timer = static_cast<std::uint32_t>(f.Unsigned("timer", 0, kTolvaDmacTimer));
  c.dmac_stalls = f.Boolean("stalls", false);
}

bool TolvaDatapath::DmacRead(std::uint32_t offset, std::uint32_t* value) const {
  Place place{};
  if (!DmacHeld() || !Decode(offset, &place) || !place.transmit) return false;
  *value = 0xFFFFFFFFu;
  return true;
}

bool TolvaDatapath::DmacHeld() const {
  return config_.dmac_stalls && (host_.reg(kTolvaDmacControl) & kTolvaDmacOn) != 0;
}

void TolvaModel::BuildDmacRegion() {
  AddRegion(kTolvaDmacControl, kTolvaDmacControl, "DMA coalescing control", &TolvaModel::ReadDmac,
            &TolvaModel::WritePlain);
}

std::uint32_t TolvaModel::ReadDmac(std::uint32_t offset) {
  auto it = regs_.find(offset);
  return it == regs_.end() ? config_.datapath.dmac_timer : it->second;
}

}  // namespace sim
