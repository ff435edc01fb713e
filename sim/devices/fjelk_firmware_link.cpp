// The firmware's link stand-ins: the loopback command (MAC loopback from
// firmware 6.0, the outside PHY's external loopback from 3.1), the PHY debug
// mode, and a link that comes up a set time after each link restart.
#include "sim/clock.h"
#include "sim/devices/fjelk_firmware.h"
#include "sim/devices/fjelk_firmware_answer.h"

namespace sim {

namespace {

constexpr std::uint32_t kMacLoopbackFirmware = 0x60000;
constexpr std::uint32_t kExternalLoopbackFirmware = 0x30001;
// Mode byte of the loopback command.
constexpr std::uint8_t kModeNone = 0;
constexpr std::uint8_t kModeMac = 1;
constexpr std::uint8_t kModeExternalOn = 8;
constexpr std::uint8_t kModeExternalOff = 16;
// The outside PHY's external-loopback control: PHY 1.E400 bit 15.
constexpr std::uint8_t kExternalDevice = 1;
constexpr std::uint16_t kExternalControl = 0xE400;
constexpr std::uint16_t kExternalOn = 0x8000;
constexpr std::uint16_t kAbsent = 0xFFFF;
// Link-information byte bit 0: link up. Set-PHY-config abilities bit 0x20:
// restart the link.
constexpr std::uint8_t kLinkUp = 0x01;
constexpr std::uint8_t kRestartLink = 0x20;

}  // namespace

void FjelkFirmware::RestartLinkClock() { link_up_at_ns_ = now_ns() + link_up_delay_ns_; }

bool FjelkFirmware::LinkUpNow() const {
  if (access_.test_signal && access_.test_signal()) return false;
  return (config_.link.link_info & kLinkUp) != 0 && now_ns() >= link_up_at_ns_;
}

void FjelkFirmware::SetLoopbackModes(Answer& a) {
  const std::uint32_t version = static_cast<std::uint32_t>(config_.fw_major) << 16 | config_.fw_minor;
  const std::uint8_t mode = a.P8(16);
  if (mode == kModeExternalOn || mode == kModeExternalOff) {
    if (version < kExternalLoopbackFirmware) {
      a.rc = kFjelkRcBadOpcode;
      return;
    }
    external_loopback_ = mode == kModeExternalOn;
    const std::uint8_t phy = access_.phy_address();
    std::uint16_t control = access_.read_phy(phy, kExternalDevice, kExternalControl);
    if (control == kAbsent) control = 0;
    control = static_cast<std::uint16_t>(external_loopback_ ? control | kExternalOn : control & ~kExternalOn);
    access_.write_phy(phy, kExternalDevice, kExternalControl, control);
    return;
  }
  if (version < kMacLoopbackFirmware) {
    a.rc = kFjelkRcBadOpcode;
    return;
  }
  if (mode != kModeNone && mode != kModeMac) {
    a.rc = kFjelkRcInvalid;
    return;
  }
  config_.link.loopback = mode;
}

void FjelkFirmware::SetPhyDebug(Answer& a) { phy_debug_flags_ = a.P8(16); }

// The PHY events the firmware reports (set PHY interrupt mask): kept.
void FjelkFirmware::SetPhyInterruptMask(Answer& a) { phy_interrupt_mask_ = a.P16(24); }

void FjelkFirmware::SetPhyConfigTimed(Answer& a) {
  SetPhyConfig(a);
  if (a.rc == 0 && (a.P8(21) & kRestartLink) != 0) RestartLinkClock();
}

void FjelkFirmware::LinkRestartTimed(Answer& a) {
  LinkRestart(a);
  if (a.rc == 0) RestartLinkClock();
}

void FjelkFirmware::LinkInfoTimed(Answer& a) {
  LinkInfo(a);
  if (a.rc == 0 && !LinkUpNow()) a.Set8(20, static_cast<std::uint8_t>(a.wb[20] & ~kLinkUp));
}

}  // namespace sim
