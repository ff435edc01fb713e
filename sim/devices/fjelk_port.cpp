#include "sim/devices/fjelk_port.h"

#include <algorithm>
#include <span>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sim/devices/fjelk_model.h"

namespace sim {

namespace {

// MAC loopback controls (per-port registers, 4 bytes apart).
constexpr std::uint32_t kMacControl = 0x1E2000;
constexpr std::uint32_t kMacControlLoopback = 1u << 15;
constexpr std::uint32_t kAltMacControl = 0x1E3050;
constexpr std::uint32_t kAltMacControlLoopback = 1u << 0;
constexpr std::uint32_t kMdioPhyAddresses = 0x881C0;

// Firmware link-information loopback byte: 1 = MAC loopback.
constexpr std::uint8_t kFirmwareLoopbackMask = 0x3F;
constexpr std::uint8_t kFirmwareLoopbackMac = 1;

// Outside-PHY registers (device, register) the loopbacks use.
constexpr std::uint16_t kFjelkPortAbsent = 0xFFFF;  // a register never written reads all ones
constexpr std::uint8_t kSkellunLoopDevice = 4;
constexpr std::uint16_t kSkellunLoopControl = 0xC444;
constexpr std::uint16_t kSkellunLoopOn = 0x0800;
constexpr std::uint8_t kFjelkPortExternalDevice = 1;
constexpr std::uint16_t kFjelkPortExternalControl = 0xE400;
constexpr std::uint16_t kFjelkPortExternalOn = 0x8000;
constexpr std::uint8_t kExternalStatusDevice = 7;
constexpr std::uint16_t kExternalStatus = 0x0001;
constexpr std::uint16_t kExternalStatusBits = 0x0024;
constexpr std::uint8_t kRetimerPcsDevice = 3;
constexpr std::uint16_t kRetimerPcsControl = 0x2000;
constexpr std::uint16_t kRetimerPcsLoop = 0x4000;
constexpr std::uint8_t kRetimerPmaDevice = 1;
constexpr std::uint16_t kRetimerPmaControl = 0x0000;
constexpr std::uint16_t kRetimerPmaLoop = 0x0001;
constexpr std::uint8_t kClause22 = kFjelkClause22Device;
constexpr std::uint16_t kClause22Page = 22;
constexpr std::uint16_t kClause22LoopPage = 6;
constexpr std::uint16_t kClause22LoopStatus = 18;
constexpr std::uint16_t kClause22LoopBit = 0x0008;

constexpr std::uint16_t kSkellunIdentification = 0xE812;
constexpr std::uint16_t kSkellunIdentificationValue = 0x3310;

// Reset values of the outside-PHY registers the adapter layer reads before
// it writes them: the loopback controls start off, the Skellun PHY
// identifies itself, the clause-22 PHY starts on page 0.
struct OutsidePhyReset {
  std::span<const std::uint16_t> group;
  std::uint8_t device;
  std::uint16_t reg;
  std::uint16_t value;
};
constexpr OutsidePhyReset kOutsidePhyResets[] = {
    {FJELK_DEVICE_SKELLUN, kFjelkPortExternalDevice, kFjelkPortExternalControl, 0},
    {FJELK_DEVICE_SKELLUN, kSkellunLoopDevice, kSkellunLoopControl, 0},
    {FJELK_DEVICE_SKELLUN, kSkellunLoopDevice, kSkellunIdentification, kSkellunIdentificationValue},
    {FJELK_DEVICE_ROSKIM_C45_PHY, kFjelkPortExternalDevice, kFjelkPortExternalControl, 0},
    {FJELK_DEVICES_MDIO_CLAUSE22, kClause22, kClause22Page, 0},
};

bool InGroup(std::span<const std::uint16_t> group, std::uint16_t id) {
  return std::find(group.begin(), group.end(), id) != group.end();
}

bool Set(std::uint16_t value, std::uint16_t bits) { return value != kFjelkPortAbsent && (value & bits) == bits; }

// Ports whose outside PHY passes a plug's signal only in its external
// loopback (set by PHY register or by the firmware's loopback command).
bool OutsidePhyHoldsThePlug(std::uint16_t device) {
  return FjelkDeviceInGroup(FJELK_DEVICE_SKELLUN, device) || FjelkDeviceInGroup(FJELK_DEVICE_ROSKIM_C45_PHY, device) ||
         FjelkDeviceInGroup(FJELK_DEVICES_MDIO_CLAUSE22, device);
}

}  // namespace

FjelkPort::FjelkPort(FjelkModel& model) : model_(model) {}

std::uint32_t FjelkPort::Register(std::uint32_t offset) const { return model_.Peek(0, offset); }

std::uint32_t FjelkPort::PortTerm() const {
  return 4u * (model_.config().firmware.port & 3u);
}

std::uint8_t FjelkPort::PortPhyAddress() const {
  const std::uint32_t port = model_.config().firmware.port & 3u;
  return static_cast<std::uint8_t>((Register(kMdioPhyAddresses) >> (5 * port + 5)) & 0x1F);
}

std::uint16_t FjelkPort::PortPhy(std::uint8_t device, std::uint16_t reg) const {
  const std::uint8_t phy = PortPhyAddress();
  if (MdioPart* part = model_.OutsidePart(phy)) return part->MdioRead(device, reg);
  return model_.PhyRegister(phy, device, reg);
}

FjelkLoopback FjelkPort::Loopback() const {
  const std::uint16_t device = model_.config().device_id;
  const std::uint32_t term = PortTerm();
  FjelkFirmware& firmware = model_.firmware();
  if ((Register(kMacControl + term) & kMacControlLoopback) != 0 ||
      (Register(kAltMacControl + term) & kAltMacControlLoopback) != 0 ||
      (firmware.link().loopback & kFirmwareLoopbackMask) == kFirmwareLoopbackMac) {
    return FjelkLoopback::kMac;
  }
  if (FjelkDeviceInGroup(FJELK_DEVICE_SKELLUN, device)) {
    if (Set(PortPhy(kSkellunLoopDevice, kSkellunLoopControl), kSkellunLoopOn)) return FjelkLoopback::kPhy;
    if (config_.plug && Set(PortPhy(kFjelkPortExternalDevice, kFjelkPortExternalControl), kFjelkPortExternalOn))
      return FjelkLoopback::kExternal;
  }
  if (FjelkDeviceInGroup(FJELK_DEVICES_JEBRO, device)) {
    if (Set(PortPhy(kRetimerPcsDevice, kRetimerPcsControl), kRetimerPcsLoop) ||
        Set(PortPhy(kRetimerPmaDevice, kRetimerPmaControl), kRetimerPmaLoop)) {
      return FjelkLoopback::kPhy;
    }
  }
  if (config_.plug && firmware.external_loopback()) return FjelkLoopback::kExternal;
  // Without an outside PHY between the MAC and the cage nothing stands in the
  // plug's way: every frame the port sends comes back into it.
  if (config_.plug && !OutsidePhyHoldsThePlug(device)) return FjelkLoopback::kExternal;
  return FjelkLoopback::kNone;
}

bool FjelkPort::LinkUp() const { return model_.firmware().LinkUpNow(); }

std::uint16_t FjelkPort::PhyRead(std::uint8_t phy, std::uint8_t device, std::uint16_t reg,
                                 std::uint16_t stored) const {
  const std::uint16_t id = model_.config().device_id;
  if (FjelkDeviceInGroup(FJELK_DEVICE_SKELLUN, id) && device == kExternalStatusDevice &&
      reg == kExternalStatus) {
    const bool looped =
        config_.plug &&
        Set(model_.StoredPhyRegister(phy, kFjelkPortExternalDevice, kFjelkPortExternalControl), kFjelkPortExternalOn);
    const std::uint16_t base = stored == kFjelkPortAbsent ? 0 : stored;
    return static_cast<std::uint16_t>(looped ? base | kExternalStatusBits : base & ~kExternalStatusBits);
  }
  // The port's outside PHY answers its reset value for a register nothing
  // has written yet, not the all-ones of a register no PHY answers.
  if (stored == kFjelkPortAbsent && phy == PortPhyAddress()) {
    for (const OutsidePhyReset& r : kOutsidePhyResets) {
      if (InGroup(r.group, id) && r.device == device && r.reg == reg) return r.value;
    }
  }
  if (FjelkDeviceInGroup(FJELK_DEVICES_MDIO_CLAUSE22, id) && device == kClause22 &&
      reg == kClause22LoopStatus && model_.StoredPhyRegister(phy, kClause22, kClause22Page) == kClause22LoopPage) {
    const bool looped = config_.plug && model_.firmware().external_loopback();
    const std::uint16_t base = stored == kFjelkPortAbsent ? 0 : stored;
    return static_cast<std::uint16_t>(looped ? base | kClause22LoopBit : base & ~kClause22LoopBit);
  }
  return stored;
}

}  // namespace sim
