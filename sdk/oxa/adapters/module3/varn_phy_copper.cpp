// External 10GBASE-T PHYs over clause-45 MDIO: speed advertisement and
// auto-negotiation restart, the supported-speed query, the TN link check and
// set-up, firmware versions, the power switch, the TN over-temperature check,
// and the NL PHY reset that replays an init script kept in the adapter EEPROM.
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace {

// MDIO device numbers. Register numbers repeat between devices, so a register constant below is
// meaningful only with the device named beside it: 0x0020 is the 10G control in device 7 but the
// firmware version in device 30.
constexpr std::uint32_t kDevPmaPmd = 1;
constexpr std::uint32_t kDevPhyXs = 4;
constexpr std::uint32_t kDevAutoneg = 7;
constexpr std::uint32_t kDevVendor = 30;

constexpr std::uint32_t kRegSpeedAbility = 0x0004;     // device 1
constexpr std::uint32_t kRegTnStatus = 0x9005;         // device 1
constexpr std::uint32_t kRegAnControl = 0x0000;        // device 7
constexpr std::uint32_t kRegAnAdvertise = 0x0010;      // device 7
constexpr std::uint32_t kRegTn1GAdvertise = 0x0017;    // device 7
constexpr std::uint32_t kReg10GControl = 0x0020;       // device 7
constexpr std::uint32_t kRegVendorAdvertise = 0xC400;  // device 7
constexpr std::uint32_t kRegVendorControl = 0x0000;    // device 30
constexpr std::uint32_t kRegTnVendorStatus = 0x0001;   // device 30
constexpr std::uint32_t kRegTnFirmware = 0x000B;       // device 30
constexpr std::uint32_t kRegFirmware = 0x0020;         // device 30

constexpr std::uint16_t kAbility10G = 1u << 0;
constexpr std::uint16_t kAbility1G = 1u << 4;
constexpr std::uint16_t kAbility100M = 1u << 5;
constexpr std::uint16_t kTnOverTemp = 1u << 3;
constexpr std::uint16_t kAnRestart = 1u << 9;
constexpr std::uint16_t kAdvertise100Full = 1u << 8;
constexpr std::uint16_t kAdvertise100Half = 1u << 7;
constexpr std::uint16_t kTnAdvertise1G = 1u << 14;
constexpr std::uint16_t kAdvertise10G = 1u << 12;
constexpr std::uint16_t kVendorAdvertise1G = 1u << 15;
constexpr std::uint16_t kVendorAdvertise5G = 1u << 11;
constexpr std::uint16_t kVendorAdvertise2_5G = 1u << 10;
constexpr std::uint16_t kPowerDown = 1u << 11;
constexpr std::uint16_t kTnLinkUp = 1u << 3;
constexpr std::uint16_t kTnSpeed1G = 1u << 4;
constexpr std::uint16_t kPhyXsReset = 1u << 15;
constexpr int kResetPolls = 100;
constexpr int kLinkPolls = 10;

// A script word carries its command in the top 4 bits and a 12-bit argument below. 0x1002 is a
// data command with argument 2; 0xFFFF is a control command with argument 0xFFF, the end marker.
constexpr std::uint16_t kScriptCommandShift = 12;
constexpr std::uint16_t kScriptArgumentMask = 0x0FFF;
constexpr std::uint16_t kScriptDelay = 0x0;
constexpr std::uint16_t kScriptData = 0x1;
constexpr std::uint16_t kScriptControl = 0xF;
constexpr std::uint16_t kScriptStart = 0x000;
constexpr std::uint16_t kScriptEnd = 0xFFF;

constexpr std::uint32_t kAllSpeeds = VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_5GB | VARN_LINK_SPEED_2_5GB |
                                     VARN_LINK_SPEED_1GB | VARN_LINK_SPEED_100MB | VARN_LINK_SPEED_10MB;

// Uses the record's slot, so the installed routine decides whether the semaphore is taken. An
// empty slot leaves *value untouched, which is why callers that ignore the status preset their
// variable to 0.
VARN_STATUS Read(VARN_HW* hw, std::uint32_t reg, std::uint32_t dev, std::uint16_t* value) {
  if (hw->phy.ops.read_reg == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.read_reg(hw, reg, dev, value);
}

VARN_STATUS Write(VARN_HW* hw, std::uint32_t reg, std::uint32_t dev, std::uint16_t value) {
  if (hw->phy.ops.write_reg == nullptr) return VARN_NOT_IMPLEMENTED;
  return hw->phy.ops.write_reg(hw, reg, dev, value);
}

// Read-modify-write of one auto-negotiation register bit; MDIO failures are
// not reported (a dead PHY shows in the link check).
void SetBit(VARN_HW* hw, std::uint32_t reg, std::uint16_t bit, bool on) {
  // The zero start gives a defined value when the read fails. On a good read the other bits of the
  // register are written back as they were.
  std::uint16_t value = 0;
  (void)Read(hw, reg, kDevAutoneg, &value);
  value = on ? static_cast<std::uint16_t>(value | bit) : static_cast<std::uint16_t>(value & ~bit);
  (void)Write(hw, reg, kDevAutoneg, value);
}

// The advertised speeds are the caller's wish and the supported ones the PHY's ability; a speed
// needs both. The answer is false for every speed until supported_speeds has been filled.
bool Wanted(const VARN_HW* hw, std::uint32_t speed) {
  return (hw->phy.advertised_speeds & speed) != 0 && (hw->phy.supported_speeds & speed) != 0;
}

void RestartAutoneg(VARN_HW* hw) {
  // Under a veto the advertisement registers are already written but the running link is not
  // disturbed; the new values wait for a later negotiation.
  if (varn_check_reset_blocked(hw)) return;
  SetBit(hw, kRegAnControl, kAnRestart, true);
}

// The offset is 32 bits wide so that stepping past 0xFFFF shows up as 0x10000 and is refused,
// instead of wrapping to word 0 and walking the EEPROM again.
VARN_STATUS ReadEepromWord(VARN_HW* hw, std::uint32_t offset, std::uint16_t* word) {
  // The script is outside input: a walk past the last word fails like a read.
  if (offset > 0xFFFF || hw->eeprom.ops.read == nullptr ||
      hw->eeprom.ops.read(hw, static_cast<std::uint16_t>(offset), word) != VARN_SUCCESS) {
    varn_debug("%s: eeprom read at offset %d failed", "varn_reset_phy_nl", static_cast<int>(offset));
    return VARN_ERR_PHY;
  }
  return VARN_SUCCESS;
}

}  // namespace

VARN_STATUS varn_read_copper_speeds_supported(VARN_HW* hw) {
  std::uint16_t ability = 0;
  const VARN_STATUS status = Read(hw, kRegSpeedAbility, kDevPmaPmd, &ability);
  if (status != VARN_SUCCESS) return status;
  // Bits are added to what supported_speeds already holds; nothing is cleared first. An ability
  // word of 0x0031 adds 10G, 1G and 100M.
  if ((ability & kAbility10G) != 0) hw->phy.supported_speeds |= VARN_LINK_SPEED_10GB;
  if ((ability & kAbility1G) != 0) hw->phy.supported_speeds |= VARN_LINK_SPEED_1GB;
  if ((ability & kAbility100M) != 0) hw->phy.supported_speeds |= VARN_LINK_SPEED_100MB;
  // The ability bits tested above do not cover 2.5G and 5G, so for this MAC type they are added
  // without asking the PHY.
  if (hw->mac.type == VARN_MAC_MENDO) hw->phy.supported_speeds |= VARN_LINK_SPEED_2_5GB | VARN_LINK_SPEED_5GB;
  // These two MAC types lose 100M even when the PHY reports it, so this must come after the
  // ability bits are merged.
  if (hw->mac.type == VARN_MAC_MENDOEM_X || hw->mac.type == VARN_MAC_MENDOEM_A)
    hw->phy.supported_speeds &= ~VARN_LINK_SPEED_100MB;
  return VARN_SUCCESS;
}

VARN_STATUS varn_get_copper_link_capabilities_generic(VARN_HW* hw, std::uint32_t* speeds, bool* autoneg) {
  VARN_STATUS status = VARN_SUCCESS;
  *autoneg = true;
  // The PHY is asked only while the cached speeds are 0. A failed query returns before adding
  // bits, so the cache stays 0, *speeds is 0 and the next call asks again.
  if (hw->phy.supported_speeds == 0) status = varn_read_copper_speeds_supported(hw);
  *speeds = hw->phy.supported_speeds;
  return status;
}

VARN_STATUS varn_setup_phy_link_speed_generic(VARN_HW* hw, std::uint32_t speeds, bool /*wait*/) {
  // Bits outside the six known speeds are dropped. The stored value is what the setup_link routine
  // reads, so it has to be set before that call.
  hw->phy.advertised_speeds = speeds & kAllSpeeds;
  (void)varn_setup_phy_link(hw);
  return VARN_SUCCESS;
}

VARN_STATUS varn_setup_phy_link_generic(VARN_HW* hw) {
  // The outputs are not used here; the call matters because it fills supported_speeds, without
  // which Wanted would reject every speed.
  std::uint32_t speeds = 0;
  bool autoneg = false;
  (void)varn_get_copper_link_capabilities_generic(hw, &speeds, &autoneg);

  SetBit(hw, kReg10GControl, kAdvertise10G, Wanted(hw, VARN_LINK_SPEED_10GB));

  std::uint16_t vendor = 0;
  (void)Read(hw, kRegVendorAdvertise, kDevAutoneg, &vendor);
  // On other MAC types the 5G and 2.5G bits go back as they were read. Here both are cleared
  // first, so a speed no longer wanted stops being advertised.
  if (hw->mac.type == VARN_MAC_MENDO) {
    vendor = static_cast<std::uint16_t>(vendor & ~(kVendorAdvertise5G | kVendorAdvertise2_5G));
    if (Wanted(hw, VARN_LINK_SPEED_5GB)) vendor |= kVendorAdvertise5G;
    if (Wanted(hw, VARN_LINK_SPEED_2_5GB)) vendor |= kVendorAdvertise2_5G;
  }
  vendor = static_cast<std::uint16_t>(vendor & ~kVendorAdvertise1G);
  if (Wanted(hw, VARN_LINK_SPEED_1GB)) vendor |= kVendorAdvertise1G;
  (void)Write(hw, kRegVendorAdvertise, kDevAutoneg, vendor);

  std::uint16_t advertise = 0;
  (void)Read(hw, kRegAnAdvertise, kDevAutoneg, &advertise);
  // Both duplex bits are cleared but only full duplex is ever set, so 100M half is not advertised.
  // A register value of 0x01E1 becomes 0x0161 with 100M wanted and 0x0061 without; the remaining
  // bits are kept.
  advertise = static_cast<std::uint16_t>(advertise & ~(kAdvertise100Full | kAdvertise100Half));
  if (Wanted(hw, VARN_LINK_SPEED_100MB)) advertise |= kAdvertise100Full;
  (void)Write(hw, kRegAnAdvertise, kDevAutoneg, advertise);

  // Comes after the three register writes, because the new negotiation must start from the
  // complete advertisement.
  RestartAutoneg(hw);
  return VARN_SUCCESS;
}

// Polls up to 10 times, 10 microseconds apart, and stops at the first link-up. *speed is preset to
// 10G and keeps that value when the link is down, so callers must look at *link_up first. A status
// word of 0x0018 means up at 1G, 0x0008 up at 10G.
VARN_STATUS varn_check_phy_link_tnx(VARN_HW* hw, std::uint32_t* speed, bool* link_up) {
  VARN_STATUS status = VARN_SUCCESS;
  *link_up = false;
  *speed = VARN_LINK_SPEED_10GB;
  for (int i = 0; i < kLinkPolls; ++i) {
    varn_usec_delay(10);
    // Cleared on each pass, so a failed read counts as link down rather than repeating an older
    // value. The status returned is that of the last read.
    std::uint16_t value = 0;
    status = Read(hw, kRegTnVendorStatus, kDevVendor, &value);
    if ((value & kTnLinkUp) != 0) {
      *link_up = true;
      if ((value & kTnSpeed1G) != 0) *speed = VARN_LINK_SPEED_1GB;
      break;
    }
  }
  return status;
}

VARN_STATUS varn_setup_phy_link_tnx(VARN_HW* hw) {
  std::uint32_t speeds = 0;
  bool autoneg = false;
  (void)varn_get_copper_link_capabilities_generic(hw, &speeds, &autoneg);
  const std::uint32_t advertised = hw->phy.advertised_speeds;
  // Unlike the generic set-up, a speed the PHY does not support leaves its register untouched
  // instead of having the bit cleared. The 1G bit also sits in a different register, 7.0x17.
  if ((speeds & VARN_LINK_SPEED_10GB) != 0)
    SetBit(hw, kReg10GControl, kAdvertise10G, (advertised & VARN_LINK_SPEED_10GB) != 0);
  if ((speeds & VARN_LINK_SPEED_1GB) != 0)
    SetBit(hw, kRegTn1GAdvertise, kTnAdvertise1G, (advertised & VARN_LINK_SPEED_1GB) != 0);
  if ((speeds & VARN_LINK_SPEED_100MB) != 0)
    SetBit(hw, kRegAnAdvertise, kAdvertise100Full, (advertised & VARN_LINK_SPEED_100MB) != 0);
  RestartAutoneg(hw);
  return VARN_SUCCESS;
}

VARN_STATUS varn_get_phy_firmware_version_tnx(VARN_HW* hw, std::uint16_t* version) {
  return Read(hw, kRegTnFirmware, kDevVendor, version);
}

VARN_STATUS varn_get_phy_firmware_version_generic(VARN_HW* hw, std::uint16_t* version) {
  return Read(hw, kRegFirmware, kDevVendor, version);
}

VARN_STATUS varn_copper_phy_power_generic(VARN_HW* hw, bool on) {
  // Power-down is skipped, and success returned, when manageability firmware is present. Power-up
  // has no such condition.
  if (!on && varn_fw_manageability_present(hw)) return VARN_SUCCESS;
  std::uint16_t value = 0;
  const VARN_STATUS status = Read(hw, kRegVendorControl, kDevVendor, &value);
  if (status != VARN_SUCCESS) return status;
  if (on) {
    value = static_cast<std::uint16_t>(value & ~kPowerDown);
  } else {
    // A vetoed power-down also returns success without writing, so success does not prove that the
    // PHY is off.
    if (varn_check_reset_blocked(hw)) return VARN_SUCCESS;
    value |= kPowerDown;
  }
  return Write(hw, kRegVendorControl, kDevVendor, value);
}

VARN_STATUS varn_tn_check_overtemp(VARN_HW* hw) {
  // Only this device id is checked; every other returns before any MDIO access.
  if (hw->device_id != VARN_DEV_ID_FRANDLE_COPPER_TN) return VARN_SUCCESS;
  std::uint16_t value = 0;
  (void)Read(hw, kRegTnStatus, kDevPmaPmd, &value);
  if ((value & kTnOverTemp) == 0) return VARN_SUCCESS;
  varn_debug("%s: Device over temperature", "varn_tn_check_overtemp");
  return VARN_ERR_OVERTEMP;
}

// Replays a word stream into device 1. After the check word, 0xF000, 0x1002, 0xC400, 0x0001,
// 0x0002, 0x0005, 0xFFFF means: start, write 1 to 0xC400 and 2 to 0xC401, wait 5 ms, end. Writes
// made before a bad word or failed read stay in the PHY; nothing is rolled back.
VARN_STATUS varn_run_phy_nl_script(VARN_HW* hw, std::uint16_t data_offset) {
  static constexpr char kName[] = "varn_reset_phy_nl";
  std::uint32_t offset = data_offset;
  std::uint16_t word = 0;
  if (ReadEepromWord(hw, offset, &word) != VARN_SUCCESS) return VARN_ERR_PHY;  // block check word
  ++offset;
  // The loop has no count of its own. It ends at the end marker, a bad word or a failed read, and
  // since offset grows on every pass, a script without an end marker stops at the latest after
  // word 0xFFFF.
  for (;;) {
    if (ReadEepromWord(hw, offset, &word) != VARN_SUCCESS) return VARN_ERR_PHY;
    ++offset;
    const std::uint16_t command = static_cast<std::uint16_t>(word >> kScriptCommandShift);
    const std::uint16_t argument = word & kScriptArgumentMask;
    switch (command) {
      case kScriptDelay:
        varn_debug("%s: DELAY: %d MS", kName, static_cast<int>(argument));
        varn_msec_delay(argument);
        break;
      case kScriptData: {
        varn_debug("%s: DATA:", kName);
        std::uint16_t reg = 0;
        // The word after the command is the first register address, and the argument counts the
        // values behind it. With a count of 0 the address word is still consumed and nothing is
        // written.
        if (ReadEepromWord(hw, offset, &reg) != VARN_SUCCESS) return VARN_ERR_PHY;
        ++offset;
        // Held in 32 bits and masked on use, so a run that crosses 0xFFFF continues at register 0.
        // The write status is ignored, and the script goes on after a failed MDIO write.
        std::uint32_t address = reg;
        for (std::uint16_t i = 0; i < argument; ++i) {
          std::uint16_t value = 0;
          if (ReadEepromWord(hw, offset, &value) != VARN_SUCCESS) return VARN_ERR_PHY;
          (void)Write(hw, address & 0xFFFF, kDevPmaPmd, value);
          varn_debug("%s: Wrote %4.4x to %4.4x", kName, static_cast<unsigned>(value),
                     static_cast<unsigned>(address & 0xFFFF));
          ++offset;
          ++address;
        }
        break;
      }
      case kScriptControl:
        varn_debug("%s: CONTROL:", kName);
        // The start marker changes no state, so it is neither required nor limited to the first
        // position.
        if (argument == kScriptStart) {
          varn_debug("%s: SOL", kName);
        } else if (argument == kScriptEnd) {
          varn_debug("%s: EOL", kName);
          return VARN_SUCCESS;
        } else {
          varn_debug("%s: Bad control value", kName);
          return VARN_ERR_PHY;
        }
        break;
      default:
        varn_debug("%s: Bad control type", kName);
        return VARN_ERR_PHY;
    }
  }
}

VARN_STATUS varn_reset_phy_nl(VARN_HW* hw) {
  static constexpr char kName[] = "varn_reset_phy_nl";
  // A veto skips the init script as well as the reset, and the caller still gets success.
  if (varn_check_reset_blocked(hw)) return VARN_SUCCESS;

  std::uint16_t control = 0;
  (void)Read(hw, 0, kDevPhyXs, &control);
  (void)Write(hw, 0, kDevPhyXs, static_cast<std::uint16_t>(control | kPhyXsReset));
  bool done = false;
  // The PHY clears the reset bit itself when finished. The first check comes at once, then every
  // 10 ms, giving up after about one second.
  for (int i = 0; i < kResetPolls; ++i) {
    (void)Read(hw, 0, kDevPhyXs, &control);
    if ((control & kPhyXsReset) == 0) {
      done = true;
      break;
    }
    varn_msec_delay(10);
  }
  if (!done) {
    varn_debug("%s: PHY reset did not complete.", kName);
    return VARN_ERR_PHY;
  }

  std::uint16_t list_offset = 0, data_offset = 0;
  // Looked up only after the reset has finished, since the script's register writes have to land
  // on a PHY that is out of reset. A lookup error is returned as it is, leaving the PHY reset but
  // without its init values.
  const VARN_STATUS status = varn_get_sfp_init_sequence_offsets(hw, &list_offset, &data_offset);
  if (status != VARN_SUCCESS) return status;
  // Only the data offset is needed here; it points at the block's check word, where the script
  // routine expects to begin.
  return varn_run_phy_nl_script(hw, data_offset);
}
