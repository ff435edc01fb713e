/*
 * Answers MDIO cycles by trying the NVR engine first for device 30, then the computed PMA control
 * and identity words, and last a map of written registers in which an untouched one reads 0.
 */
#include "sim/devices/nvr_phy_part.h"

#include "sim/description.h"

namespace sim {
namespace {
constexpr std::uint8_t kPma = 1, kVendor = 30;
// 30.0x0010 becomes 0x001E0010, so equal register numbers in two devices stay apart.
std::uint32_t NvrPhyPartKey(std::uint8_t device, std::uint16_t reg) { return std::uint32_t{device} << 16 | reg; }
}  // namespace

std::uint16_t NvrPhyPart::MdioRead(std::uint8_t device, std::uint16_t reg) {
  if (std::uint16_t value = 0; device == kVendor && nvr_.Read(reg, &value)) return value;
  if (device == kPma && reg == 0x0000) return static_cast<std::uint16_t>(0x2040 | (nvr_.Resetting() ? 0x8000 : 0));
  if (device == kPma && reg == 0x0002) return static_cast<std::uint16_t>(id_ >> 16);
  if (device == kPma && reg == 0x0003) return static_cast<std::uint16_t>(id_);
  const auto it = regs_.find(NvrPhyPartKey(device, reg));
  return it == regs_.end() ? 0 : it->second;
}

void NvrPhyPart::MdioWrite(std::uint8_t device, std::uint16_t reg, std::uint16_t value) {
  if (device == kVendor && nvr_.Write(reg, value)) return;
  // This also drops writes to 1.0001, which MdioRead has no case for, so it stays at 0.
  if (device == kPma && reg <= 0x0003) return;  // control and identity are the PHY's own
  regs_[NvrPhyPartKey(device, reg)] = value;
}

void NvrPhyPart::PowerCycle() {
  nvr_.PowerCycle();
  regs_.clear();
}

std::shared_ptr<MdioPart> BuildNvrPhyPart(const Fields& f) {
  // ReadOutsideParts reads kind and address from the same object, so they must be allowed here
  // too.
  f.Allow({"kind", "address", "id", "jedec", "size", "power_of_two_pages", "stuck", "busy_stuck", "program_us",
           "erase_ms", "busy_ms", "reset_ms", "version", "version_b", "version_c"});
  VarnNvrConfig config;
  config.versions = true;
  ReadVarnNvrConfig(f, &config);
  const auto id = static_cast<std::uint32_t>(f.Unsigned("id", 0x7C0A5E40, 0xFFFFFFFFu));
  return std::make_shared<NvrPhyPart>(id, config);
}

}  // namespace sim
