// The 40G module's loopbacks: reading the current loopback back from the
// firmware's link information, PHY and MAC registers and the switch, and
// setting one by the firmware's loopback command, MAC register sequences,
// outside-PHY registers, the retimer, or a VEB in the embedded switch.
#include <cstring>

#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_flash.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

constexpr std::uint32_t kDebugEntry = 0x10000;
constexpr std::uint32_t kDebugLoopback = 0x1000;
// Both masks combined: 0x10000 | 0x1000 = 0x11000.
constexpr std::uint32_t kDebugEntryLoopback = 0x11000;

// At or above this version, and only with the Dervosk MAC type, the firmware's loopback byte has
// the newer layout and MAC loopback is switched by firmware command instead of by registers.
constexpr std::uint32_t kNewFirmware = 0x60000;
// For Roskim devices with an outside PHY, external loopback is available from this version on:
// read back from the PHY's own registers and switched by firmware command.
constexpr std::uint32_t kRoskimExternalFirmware = 0x30001;

// MAC registers (per-port term P added where noted).
constexpr std::uint32_t kMacLoopback = 0x1E2000;        // + P, bit 15
constexpr std::uint32_t kMacLoopbackBit = 1u << 15;
// Takes the place of kMacLoopback on Jebro devices and wherever the family record has
// alt_mac_loopback set. Reading, enabling and disabling must all make the same choice, or the mode
// read back will not match the one set.
constexpr std::uint32_t kAltMacLoopback = 0x1E3050;     // + P, bit 0
constexpr std::uint32_t kMacInterface = 0x8C260;        // + P
// Ports 0 and 1 have a register each. Higher ports share kPortLoopbackHigh, which is changed only
// after kPortLoopbackSelectValue has been written to kPortLoopbackSelect.
constexpr std::uint32_t kPortLoopback0 = 0x8E040;
constexpr std::uint32_t kPortLoopback1 = 0x8E044;
constexpr std::uint32_t kPortLoopbackSelect = 0xA4038;
constexpr std::uint32_t kPortLoopbackHigh = 0xA403C;
constexpr std::uint32_t kPortLoopbackSelectValue = 0xF0009038;
constexpr std::uint32_t kLinkStatus = 0x1E2420;         // + P
constexpr std::uint32_t kSkellunInterface = 0x80000404;

// Firmware loopback command mode bytes.
constexpr std::uint8_t kLbModeNone = 0;
constexpr std::uint8_t kLbModeMac = 1;
constexpr std::uint8_t kLbModeExternalOn = 8;
// External loopback has an off code of its own; kLbModeNone is what ends a MAC loopback.
constexpr std::uint8_t kLbModeExternalOff = 16;

// VSI properties: valid sections and switch-id words.
constexpr std::uint32_t kVsiValidSections = 0;
constexpr std::uint32_t kVsiSwitchId = 2;
// The switch-id flags sit in the word's high byte: 0x2000 is bit 5 of info[3] and 0x4000 is bit 6.
constexpr std::uint16_t kSwitchIdVeb = 0x2000;
constexpr std::uint16_t kSwitchIdAllowLoopback = 0x4000;
// Put in the valid-sections word to mark the switch section as the part of the VSI an update
// applies to.
constexpr std::uint16_t kSectionSwitch = 0x1;

OXA_ADAPTER_STRUCTURE* Record(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle); }
std::uint16_t Device(OXA_ADAPTER_HANDLE handle) { return Record(handle)->DeviceId; }
bool IsJebro(OXA_ADAPTER_HANDLE handle) { return FjelkDeviceInGroup(FJELK_DEVICES_JEBRO, Device(handle)); }
bool IsSkellun(OXA_ADAPTER_HANDLE handle) { return FjelkDeviceInGroup(FJELK_DEVICE_SKELLUN, Device(handle)); }
// Setting treats both PHY groups alike, through the firmware command. Reading has to tell them
// apart, because one is reached through paged registers and the other by device and register
// number.
bool IsRoskimPhy(OXA_ADAPTER_HANDLE handle) {
  return FjelkDeviceInGroup(FJELK_DEVICES_MDIO_CLAUSE22, Device(handle)) ||
         FjelkDeviceInGroup(FJELK_DEVICE_ROSKIM_C45_PHY, Device(handle));
}
bool NewFirmware(OXA_ADAPTER_HANDLE handle, std::uint32_t version) {
  return Record(handle)->MacType == FJELK_OXA_MAC_DERVOSK && version >= kNewFirmware;
}

// The per-port MAC register term: registers are reached directly (term 0)
// in blank-NVM or debug mode, else through the firmware with the port's term.
std::uint32_t PortTerm(OXA_ADAPTER_HANDLE handle) {
  if (OxaGetFlashProtectionMode(handle) != 0 || _OxaFjelkFamily(handle)->debug_mode) return 0;
  return _OxaFjelkGetPortNumber(handle) * 4u;
}

// The access status is dropped, and value starts at 0 so that the result is defined either way.
// Code that must tell a failure from a zero register calls _OxaFjelkReadMacRegister32ViaAq itself,
// as _OxaFjelkGetLoopbackMode does.
std::uint32_t ReadMac(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)_OxaFjelkReadMacRegister32ViaAq(handle, offset, &value);
  return value;
}
void WriteMac(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t value) {
  (void)_OxaFjelkWriteMacRegister32ViaAq(handle, offset, value);
}
// Clearing comes before setting, so a bit named in both masks ends up set. A register holding 0x5
// with set 0x2 and clear 0x4 becomes 0x3. The read and the write are two separate accesses.
void ChangeMac(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t set, std::uint32_t clear) {
  WriteMac(handle, offset, (ReadMac(handle, offset) & ~clear) | set);
}

// Builds the word from single bytes, low byte first, so neither host byte order nor alignment
// matters: bytes 0x34, 0x12 give 0x1234. Put16 is its inverse.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Reads the main VSI's parameters into the family record's context.
bool ReadMainVsi(OXA_ADAPTER_HANDLE handle) {
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  // The query picks its VSI by the seid in the context, so this has to be filled in first.
  family->main_vsi.seid = static_cast<std::uint16_t>(family->main_vsi_seid);
  return fjelk_aq_get_vsi_params(&family->hw, &family->main_vsi, nullptr) == FJELK_SUCCESS;
}

// The level is 0 in every call except a MAC loopback on Jebro, where the PHY type may raise it to
// 2.
bool SetFirmwareLoopback(OXA_ADAPTER_HANDLE handle, std::uint8_t mode, std::uint8_t level) {
  return fjelk_aq_set_lb_modes(_OxaFjelkHw(handle), mode, 0, level, nullptr) == FJELK_SUCCESS;
}

// Logging PHY accesses of the Skellun routines.
bool PhyRead(OXA_ADAPTER_HANDLE handle, const char* name, std::uint32_t device, std::uint32_t reg,
             std::uint16_t* value) {
  const OXA_STATUS status = OxaReadPhyRegister16Ex(handle, device, reg, value);
  if (status == OXA_SUCCESS) return true;
  OxaDebugPrint(kDebugLoopback, "%s: OxaReadPhyRegister16Ex failed with error: 0x%x - %s\n", name,
                status, OxaGetStatusCodeDescription(status));
  return false;
}
bool PhyWrite(OXA_ADAPTER_HANDLE handle, const char* name, std::uint32_t device, std::uint32_t reg,
              std::uint16_t value) {
  const OXA_STATUS status = OxaWritePhyRegister16Ex(handle, device, reg, value);
  if (status == OXA_SUCCESS) return true;
  OxaDebugPrint(kDebugLoopback, "%s: OxaWritePhyRegister16Ex failed with error: 0x%x - %s\n", name,
                status, OxaGetStatusCodeDescription(status));
  return false;
}
bool DebugMode(OXA_ADAPTER_HANDLE handle, const char* name, std::uint8_t enable, std::uint8_t second) {
  const OXA_STATUS status = _OxaFjelkSetPhyDebugMode(handle, enable, second);
  if (status == OXA_SUCCESS) return true;
  OxaDebugPrint(kDebugLoopback, "%s: _OxaFjelkSetPhyDebugMode failed with error: 0x%x - %s\n", name,
                status, OxaGetStatusCodeDescription(status));
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading the loopback

OXA_STATUS _OxaFjelkGetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  // Looks for a loopback in stages: first the firmware's byte or, on Roskim with an outside PHY, a
  // PHY register; then the Skellun or Jebro PHY registers; then the switch; and last the MAC
  // registers. A hit in the first two stages returns at once. The switch answer does not, and may
  // be replaced by the MAC one.
  OxaDebugPrint(kDebugEntry, "Entering %s\n", "_OxaFjelkGetLoopbackMode");
  if (mode == nullptr) return OXA_INVALID_PARAMETER;
  *mode = FJELK_LPBK_NONE;
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  // The slow platform uses one directly accessed register without a port term, the same one
  // _OxaFjelkSetFpgaMacLoopback writes.
  if (hw->slow_platform) {
    std::uint32_t value = 0;
    (void)_OxaFjelkReadMacRegister32(handle, kMacLoopback, &value);
    *mode = (value & kMacLoopbackBit) ? FJELK_LPBK_MAC : FJELK_LPBK_NONE;
    return OXA_SUCCESS;
  }
  // No output structure is passed because the result is picked up from hw->link_info below.
  if (fjelk_aq_get_link_info(hw, true, nullptr, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(kDebugLoopback, "ERROR: failed to get link info - HW status = %x\n",
                  hw->aq.asq_last_status);
  }
  std::uint32_t version = 0;
  OXA_STATUS status = _OxaFjelkGetFwVersion(handle, &version);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugLoopback, "Can't read FW version from device. \n");
    return status;
  }
  const std::uint8_t b = hw->link_info.loopback;
  const std::uint16_t device = Device(handle);
  if (NewFirmware(handle, version)) {
    // The low six bits give the kind and the top two qualify it. A byte of 0x01 is MAC, 0x03 is
    // PHY, and 0x43 (kind 3, top bits 1) is external.
    const std::uint8_t kind = b & 0x3F;
    if (kind == 1)
      *mode = FJELK_LPBK_MAC;
    else if (kind == 3 || kind == 4)
      *mode = (b >> 6) != 0 ? FJELK_LPBK_EXTERNAL : FJELK_LPBK_PHY;
  } else if (FjelkDeviceInGroup(FJELK_DEVICES_MDIO_CLAUSE22, device) && version >= kRoskimExternalFirmware) {
    // Register 22 selects the page that register 18 is read from. The current page is saved, page
    // 6 is chosen for the read, and the saved page is put back because later accesses to this PHY
    // depend on it. Each step runs only if the one before succeeded.
    std::uint16_t page = 0;
    std::uint16_t value = 0;
    status = OxaReadPhyRegister16(handle, 22, &page);
    if (status == OXA_SUCCESS) status = OxaWritePhyRegister16(handle, 22, 6);
    if (status == OXA_SUCCESS) status = OxaReadPhyRegister16(handle, 18, &value);
    if (status == OXA_SUCCESS) status = OxaWritePhyRegister16(handle, 22, page);
    if (status != OXA_SUCCESS) return status;
    if (value & 0x8) *mode = FJELK_LPBK_EXTERNAL;
  } else if (FjelkDeviceInGroup(FJELK_DEVICE_ROSKIM_C45_PHY, device) && version >= kRoskimExternalFirmware) {
    std::uint16_t value = 0;
    // The same register and bit 15 that the Skellun external loopback uses, here addressed by
    // device and register number with no page to switch.
    status = OxaReadPhyRegister16Ex(handle, 1, 0xE400, &value);
    if (status != OXA_SUCCESS) return status;
    if (value & 0x8000) *mode = FJELK_LPBK_EXTERNAL;
  } else {
    // Older firmware uses a different code: 1 is PHY here but MAC in the newer layout, so the
    // version test above must come first.
    if (b == 1) *mode = FJELK_LPBK_PHY;
    else if (b == 2) *mode = FJELK_LPBK_EXTERNAL;
    else if (b == 4) *mode = FJELK_LPBK_MAC;
  }
  // The remaining stages run only when nothing has been found so far.
  if (*mode != FJELK_LPBK_NONE) return OXA_SUCCESS;

  if (IsSkellun(handle)) {
    // External is tested before PHY. Both tests share the 0xE812 condition and differ in the
    // others.
    if (_OxaFjelkIsExternalLoopbackSkellunEnabled(handle)) {
      *mode = FJELK_LPBK_EXTERNAL;
      return OXA_SUCCESS;
    }
    if (_OxaFjelkIsPhyLoopbackSkellunEnabled(handle)) {
      *mode = FJELK_LPBK_PHY;
      return OXA_SUCCESS;
    }
  }
  if (IsJebro(handle)) {
    std::uint16_t value = 0;
    // Bit 14 here is the PCS loopback. It is tested ahead of the PMA bit, so PCS is the answer if
    // both are set.
    status = OxaReadPhyRegister16Ex(handle, 3, 0x2000, &value);
    if (status != OXA_SUCCESS) return status;
    if (value & 0x4000) {
      *mode = FJELK_LPBK_PCS;
      return OXA_SUCCESS;
    }
    status = OxaReadPhyRegister16Ex(handle, 1, 0x0000, &value);
    if (status != OXA_SUCCESS) return status;
    // The PMA loopback is reported as FJELK_LPBK_PHY, in line with _OxaFjelkSetLoopbackMode, which
    // serves that mode on Jebro with the PMA routine.
    if (value & 0x1) {
      OxaDebugPrint(kDebugLoopback, "PMA loopback is set.\n");
      *mode = FJELK_LPBK_PHY;
      return OXA_SUCCESS;
    }
  }
  // Without the VSI the answer is FJELK_LPBK_NONE with success, and the MAC registers below are
  // not consulted.
  if (!ReadMainVsi(handle)) {
    OxaDebugPrint(kDebugLoopback, "ERROR: failed to get VSI parameters\n");
    *mode = FJELK_LPBK_NONE;
    return OXA_SUCCESS;
  }
  const FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(handle);
  // The VEB bit alone is not enough, since a MAC loopback on Roskim sets it too; the flag confirms
  // that switch loopback was what had been asked for.
  if ((Get16(family->main_vsi.info + kVsiSwitchId) & kSwitchIdVeb) && link != nullptr &&
      link->switch_loopback) {
    *mode = FJELK_LPBK_SWITCH;
  }
  const std::uint32_t term = PortTerm(handle);
  std::uint32_t value = 0;
  // Same register choice as in _OxaFjelkSetLoopbackModeMac. A set bit overwrites a switch answer
  // from just above; a clear bit leaves it standing.
  if (family->alt_mac_loopback || IsJebro(handle)) {
    status = _OxaFjelkReadMacRegister32ViaAq(handle, kAltMacLoopback + term, &value);
    if (status != OXA_SUCCESS) return status;
    if (value & 0x1) *mode = FJELK_LPBK_MAC;
  } else {
    status = _OxaFjelkReadMacRegister32ViaAq(handle, kMacLoopback + term, &value);
    if (status != OXA_SUCCESS) return status;
    if (value & kMacLoopbackBit) *mode = FJELK_LPBK_MAC;
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Setting a loopback

BOOLEAN _OxaFjelkSetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  // Reads the current mode, clears it if a different loopback is wanted, then enables the new one
  // through the first switch. A request for FJELK_LPBK_NONE drops out of that switch into the
  // second one, which undoes whatever is current.
  OxaDebugPrint(kDebugEntryLoopback, "Entering %s\n", "_OxaFjelkSetLoopbackMode");
  FJELK_HW* hw = _OxaFjelkHw(handle);
  // Handled before the firmware version is read, as this platform works by direct register access
  // alone.
  if (hw->slow_platform) return _OxaFjelkSetFpgaMacLoopback(handle, mode);
  std::uint32_t version = 0;
  if (_OxaFjelkGetFwVersion(handle, &version) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugLoopback, "Can't read FW version from device. \n");
    return FALSE;
  }
  std::uint32_t current = 0;
  if (_OxaFjelkGetLoopbackMode(handle, &current) != OXA_SUCCESS) {
    OxaDebugPrint(kDebugLoopback, "ERROR: Failed to get Loopback mode\n");
    return FALSE;
  }
  // Also guarantees that the clearing switch below never runs with both modes at FJELK_LPBK_NONE.
  if (mode == current) return TRUE;
  // Going from PHY to MAC, for example, first calls this function with FJELK_LPBK_NONE. That inner
  // call cannot recurse again, since its mode is NONE. The old value left in current does no harm,
  // because each enabling case returns before the second switch.
  if (mode != FJELK_LPBK_NONE && current != FJELK_LPBK_NONE) {
    if (!_OxaFjelkSetLoopbackMode(handle, FJELK_LPBK_NONE)) {
      OxaDebugPrint(kDebugLoopback, "ERROR: Failed to reset Loopback mode to LPBK_NONE\n");
      return FALSE;
    }
  }
  const bool new_firmware = NewFirmware(handle, version);
  const bool roskim_external = IsRoskimPhy(handle) && version >= kRoskimExternalFirmware;
  FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(handle);
  switch (mode) {
    case FJELK_LPBK_MAC: {
      if (new_firmware) {
        // Stays 0 unless a Jebro device reports one of the PHY types listed below: type 20 gives
        // level 2, type 4 keeps 0. A failed link query also keeps 0, and the loopback command is
        // still sent.
        std::uint8_t level = 0;
        if (IsJebro(handle)) {
          FJELK_LINK_INFO info = {};
          if (fjelk_aq_get_link_info(hw, false, &info, nullptr) != FJELK_SUCCESS) {
            OxaDebugPrint(kDebugLoopback, "AQ command before enabling MAC loopback failed. \n");
          } else {
            switch (hw->link_info.phy_type) {
              case 2: case 3: case 11: case 12: case 19: case 20: case 21: case 22: case 23:
                level = 2;
                break;
              default:
                break;
            }
          }
        }
        if (SetFirmwareLoopback(handle, kLbModeMac, level)) {
          OxaDebugPrint(kDebugLoopback, "AQ command for enabling MAC loopback succeeded. \n");
          return TRUE;
        }
        OxaDebugPrint(kDebugLoopback, "AQ command for enabling MAC loopback failed. \n");
        return FALSE;
      }
      OxaDebugPrint(kDebugLoopback,
                    "AQ command for enabling MAC loopback is not implemented, reverting to old method \n");
      // The switch is prepared before the MAC is looped, and a failure here returns before any MAC
      // loopback register has been touched.
      if (_OxaFjelkSetLoopbackOnSwitch(handle, FJELK_LPBK_MAC, 1) != OXA_SUCCESS) return FALSE;
      return _OxaFjelkSetLoopbackModeMac(handle, 1);
    }
    case FJELK_LPBK_PHY:
      if (IsJebro(handle)) return _OxaFjelkJebroSetPmaLoopback(handle, 1);
      if (IsSkellun(handle)) {
        // Enabling enters PHY debug mode and writes the loopback register before it waits for the
        // result, so a failed attempt has to be undone here.
        if (_OxaFjelkEnablePhyLoopbackSkellun(handle)) return TRUE;
        (void)_OxaFjelkDisablePhyLoopbackSkellun(handle);
        return FALSE;
      }
      return FALSE;
    case FJELK_LPBK_EXTERNAL:
      if (IsSkellun(handle)) {
        if (_OxaFjelkEnableExternalLoopbackSkellun(handle)) return TRUE;
        (void)_OxaFjelkDisableExternalLoopbackSkellun(handle);
        return FALSE;
      }
      // The outside PHY is switched by the firmware, although the read path checks its registers
      // directly.
      if (roskim_external) return SetFirmwareLoopback(handle, kLbModeExternalOn, 0) ? TRUE : FALSE;
      return FALSE;
    case FJELK_LPBK_SWITCH:
      if (_OxaFjelkSetLoopbackOnSwitch(handle, FJELK_LPBK_SWITCH, 1) != OXA_SUCCESS) return FALSE;
      // Set only after the switch change succeeded, as _OxaFjelkGetLoopbackMode relies on it to
      // report this mode.
      if (link != nullptr) link->switch_loopback = 1;
      return TRUE;
    case FJELK_LPBK_PCS:
      return IsJebro(handle) ? _OxaFjelkJebroSetPcsLoopback(handle, 1) : FALSE;
    case FJELK_LPBK_NONE:
      break;
    default:
      return FALSE;
  }
  // Clearing, by the current mode.
  switch (current) {
    case FJELK_LPBK_MAC:
      if (new_firmware) {
        if (SetFirmwareLoopback(handle, kLbModeNone, 0)) {
          OxaDebugPrint(kDebugLoopback, "AQ command for disabling MAC loopback succeeded. \n");
          return TRUE;
        }
        OxaDebugPrint(kDebugLoopback, "AQ command for disabling MAC loopback failed. \n");
        return FALSE;
      }
      // Same order as enabling: the switch first, then the MAC registers.
      if (_OxaFjelkSetLoopbackOnSwitch(handle, FJELK_LPBK_MAC, 0) != OXA_SUCCESS) return FALSE;
      return _OxaFjelkSetLoopbackModeMac(handle, 0);
    case FJELK_LPBK_PHY:
      if (IsJebro(handle)) return _OxaFjelkJebroSetPmaLoopback(handle, 0);
      if (IsSkellun(handle)) return _OxaFjelkDisablePhyLoopbackSkellun(handle);
      return FALSE;
    case FJELK_LPBK_EXTERNAL:
      if (IsSkellun(handle)) return _OxaFjelkDisableExternalLoopbackSkellun(handle);
      if (roskim_external) return SetFirmwareLoopback(handle, kLbModeExternalOff, 0) ? TRUE : FALSE;
      return FALSE;
    case FJELK_LPBK_SWITCH:
      // On failure the flag keeps its value, so the mode can still be reported and cleared by a
      // later call.
      if (_OxaFjelkSetLoopbackOnSwitch(handle, FJELK_LPBK_SWITCH, 0) != OXA_SUCCESS) return FALSE;
      if (link != nullptr) link->switch_loopback = 0;
      return TRUE;
    case FJELK_LPBK_PCS:
      return IsJebro(handle) ? _OxaFjelkJebroSetPcsLoopback(handle, 0) : FALSE;
    default:
      return FALSE;
  }
}

// ---------------------------------------------------------------------------
// Switch loopback

OXA_STATUS _OxaFjelkSetLoopbackOnSwitch(OXA_ADAPTER_HANDLE handle, std::uint32_t mode,
                                        std::uint8_t enable) {
  // Reads the main VSI, then either adds a VEB if one is needed and allows loopback in the switch
  // id, or deletes the VEB and clears its bit. In both directions the VSI update comes last, after
  // the VEB itself has been dealt with.
  OxaDebugPrint(kDebugEntry, "Entering %s\n", "_OxaFjelkSetLoopbackOnSwitch");
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_HW* hw = &family->hw;
  FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(handle);
  // Checked up front because the VEB's SEID must be kept somewhere until the disabling call.
  if (link == nullptr) return OXA_STATUS_RESOURCE_ALLOCATION_FAILED;
  // Roskim needs a VEB for every mode, other MAC types for every mode except MAC loopback. A
  // Dervosk MAC loopback therefore changes only the VSI's switch id.
  const bool veb_wanted = Record(handle)->MacType == FJELK_OXA_MAC_ROSKIM || mode != FJELK_LPBK_MAC;
  if (!ReadMainVsi(handle)) {
    OxaDebugPrint(kDebugLoopback, "ERROR: failed to get VSI parameters\n");
    return FJELK_OXA_CONFIGURATION_FAILED;
  }
  std::uint8_t* info = family->main_vsi.info;
  // Drops the section flags returned by the query, so that they are not sent back; just the switch
  // section is marked before the update.
  Put16(info + kVsiValidSections, 0);
  std::uint16_t switch_id = Get16(info + kVsiSwitchId);
  if (enable) {
    if (veb_wanted) {
      link->veb_seid = 0;
      OxaDebugPrint(kDebugLoopback, "Create VEB\n");
      std::uint16_t veb = 0;
      // The VEB goes between the VSI's uplink and the main VSI. If it cannot be created, veb_seid
      // stays 0 and the VEB bit is not added, while the allow-loopback bit is still written below.
      if (fjelk_aq_add_veb(hw, family->main_vsi.uplink_seid,
                           static_cast<std::uint16_t>(family->main_vsi_seid), 1, false, &veb, false,
                           nullptr) != FJELK_SUCCESS) {
        OxaDebugPrint(kDebugLoopback, "ERROR: Cannot create VEB - HwStatus=%x\n", hw->aq.asq_last_status);
      } else {
        link->veb_seid = veb;
        switch_id |= kSwitchIdVeb;
      }
    }
    Put16(info + kVsiValidSections, kSectionSwitch);
    // A switch id of 0x0001 becomes 0x2001 once the VEB exists and 0x6001 here; without a VEB it
    // becomes 0x4001.
    Put16(info + kVsiSwitchId, static_cast<std::uint16_t>(switch_id | kSwitchIdAllowLoopback));
    if (fjelk_aq_update_vsi_params(hw, &family->main_vsi, nullptr) != FJELK_SUCCESS) {
      OxaDebugPrint(kDebugLoopback, "ERROR: failed to update VSI parameters\n");
      return FJELK_OXA_CONFIGURATION_FAILED;
    }
    return OXA_SUCCESS;
  }
  if (veb_wanted) {
    OxaDebugPrint(kDebugLoopback, "Disable VEB.\n");
    // Zero means that no VEB was created or that it is already gone, leaving nothing to delete.
    if (link->veb_seid != 0) {
      std::uint16_t switch_id_out = 0, statistic = 0, used = 0, free = 0;
      bool floating = false;
      // Serves as an existence check, and its outputs are not used. A VEB the firmware no longer
      // knows counts as removed and is forgotten. One that exists but cannot be deleted keeps its
      // SEID, so that a later call can try again.
      if (fjelk_aq_get_veb_parameters(hw, link->veb_seid, &switch_id_out, &floating, &statistic,
                                      &used, &free, nullptr) != FJELK_SUCCESS) {
        OxaDebugPrint(kDebugLoopback, "WARNING: Cannot find specified VEB with SEID: 0x%X.\n",
                      link->veb_seid);
        link->veb_seid = 0;
      } else if (fjelk_aq_delete_element(hw, link->veb_seid, nullptr) != FJELK_SUCCESS) {
        OxaDebugPrint(kDebugLoopback, "ERROR: Can't disable VEB with SEID: 0x%X.\n", link->veb_seid);
        return FJELK_OXA_CONFIGURATION_FAILED;
      } else {
        link->veb_seid = 0;
      }
    }
  }
  Put16(info + kVsiValidSections, kSectionSwitch);
  Put16(info + kVsiSwitchId, static_cast<std::uint16_t>(switch_id & ~kSwitchIdVeb));
  if (fjelk_aq_update_vsi_params(hw, &family->main_vsi, nullptr) != FJELK_SUCCESS) {
    OxaDebugPrint(kDebugLoopback, "ERROR: failed to update VSI parameters\n");
  }
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// MAC loopback by registers

BOOLEAN _OxaFjelkSetLoopbackModeMac(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  // Performs the register sequence between entering and leaving PHY debug mode. Enabling saves the
  // interface register, sets the loopback bit, writes the new interface value and then the
  // per-port register; disabling goes through the same registers in the same order.
  OxaDebugPrint(kDebugEntry, "Entering %s\n", "_OxaFjelkSetLoopbackModeMac");
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  FJELK_LINK_STATE_RECORD* link = _OxaFjelkLinkState(handle);
  // Worked out once, before PHY debug mode is entered, so every access in the sequence uses the
  // same offset. The term can be 0 for any port, which is why the port number is fetched
  // separately for the per-port registers.
  const std::uint32_t term = PortTerm(handle);
  const std::uint32_t port = _OxaFjelkGetPortNumber(handle);
  const bool alternate = family->alt_mac_loopback || IsJebro(handle);
  (void)_OxaFjelkSetPhyDebugMode(handle, 1, 0);
  if (enable) {
    std::uint32_t r = ReadMac(handle, kMacInterface + term);
    // Must be saved before r is altered; the disabling branch takes bits 29 and 10:8 from it.
    if (link != nullptr) link->saved_mac_interface = r;
    // Clears bit 29 and the field in bits 10:8, then sets bit 30. A register of 0x20000700 becomes
    // 0x40000000, and the ordinary branch below makes it 0x40000400.
    r = (r & ~((1u << 29) | (0x7u << 8))) | (1u << 30);
    // Tested ahead of Jebro, so a device with this flag gets the alternate register but not the
    // extra Jebro fields.
    if (family->alt_mac_loopback) {
      ChangeMac(handle, kAltMacLoopback + term, 0x1, 0);
      r |= 0x500;
    } else if (IsJebro(handle)) {
      // For Jebro, bits 1:0 become 2, bits 19:16 become 8 and bits 21:20 become 0, whatever they
      // held before.
      r = (r & ~0x3u) | 0x2u;
      r = (r & ~(0x7u << 16)) | (1u << 19);
      r &= ~(0x3u << 20);
      ChangeMac(handle, kAltMacLoopback + term, 0x1, 0);
      r |= 0x500;
    } else {
      ChangeMac(handle, kMacLoopback + term, kMacLoopbackBit, 0);
      r |= 0x400;
    }
    // Bit 23 is cleared for all three variants.
    r &= ~(1u << 23);
    WriteMac(handle, kMacInterface + term, r);
    // Ports 0 and 1 write 7 to their own register here and 1 when disabling. For the others, port
    // 2 owns bits 2:1 (0x6) of the shared register and the remaining port bits 5:4 (0x30), so a
    // read-modify-write keeps the neighbour's setting.
    if (port == 0) {
      WriteMac(handle, kPortLoopback0, 7);
    } else if (port == 1) {
      WriteMac(handle, kPortLoopback1, 7);
    } else {
      WriteMac(handle, kPortLoopbackSelect, kPortLoopbackSelectValue);
      ChangeMac(handle, kPortLoopbackHigh, port == 2 ? 0x6u : 0x30u, 0);
    }
  } else {
    if (alternate)
      ChangeMac(handle, kAltMacLoopback + term, 0, 0x1);
    else
      ChangeMac(handle, kMacLoopback + term, 0, kMacLoopbackBit);
    // Without a link state record nothing was saved, and the restored bits simply stay clear.
    const std::uint32_t saved = link != nullptr ? link->saved_mac_interface : 0;
    const std::uint32_t kept = (1u << 29) | (0x7u << 8);
    std::uint32_t r = ReadMac(handle, kMacInterface + term);
    r &= ~((1u << 29) | (1u << 30) | (0x7u << 8));
    // With 0x20000700 saved and 0x40000400 in the register, the masking leaves 0 and this line
    // brings back 0x20000700.
    r |= saved & kept;
    WriteMac(handle, kMacInterface + term, r);
    if (port == 0) {
      WriteMac(handle, kPortLoopback0, 1);
    } else if (port == 1) {
      WriteMac(handle, kPortLoopback1, 1);
    } else {
      // The select value is written again ahead of the shared register, as in the enabling branch.
      WriteMac(handle, kPortLoopbackSelect, kPortLoopbackSelectValue);
      ChangeMac(handle, kPortLoopbackHigh, 0, port == 2 ? 0x6u : 0x30u);
    }
  }
  (void)_OxaFjelkSetPhyDebugMode(handle, 0, 0);
  return TRUE;
}

// The slow platform's only loopback control. It changes bit 15 of the register and keeps the rest,
// and _OxaFjelkGetLoopbackMode reads the same bit back.
BOOLEAN _OxaFjelkSetFpgaMacLoopback(OXA_ADAPTER_HANDLE handle, std::uint32_t mode) {
  if (mode != FJELK_LPBK_MAC && mode != FJELK_LPBK_NONE) {
    OxaDebugPrint(kDebugLoopback,
                  "ERROR: Failed to set Loopback mode, only MAC loopback is supported on FPGA\n");
    return FALSE;
  }
  std::uint32_t value = 0;
  (void)_OxaFjelkReadMacRegister32(handle, kMacLoopback, &value);
  value = mode == FJELK_LPBK_MAC ? value | kMacLoopbackBit : value & ~kMacLoopbackBit;
  (void)_OxaFjelkWriteMacRegister32(handle, kMacLoopback, value);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Skellun PHY and external loopbacks

BOOLEAN _OxaFjelkIsPhyLoopbackSkellunEnabled(OXA_ADAPTER_HANDLE handle) {
  // Three conditions must hold together: the loopback bit in the PHY, an exact value in register
  // 0xE812, and a link bit on the MAC side. Enabling polls this routine, so TRUE means that the
  // loopback has taken effect, not merely that it was requested.
  static const char kName[] = "_OxaFjelkIsPhyLoopbackSkellunEnabled";
  OxaDebugPrint(kDebugEntry, "Entering %s\n", kName);
  std::uint16_t value = 0;
  if (!PhyRead(handle, kName, 4, 0xC444, &value)) return FALSE;
  // Bit 11 is part of the 0x0803 written by the enabling routine, and is gone once the disabling
  // routine writes 0.
  if ((value & 0x0800) == 0) {
    OxaDebugPrint(kDebugLoopback, "%s: 1st condition does not met\n", kName);
    return FALSE;
  }
  if (!PhyRead(handle, kName, 4, 0xE812, &value)) return FALSE;
  // The whole word is compared, so one differing bit is enough to fail.
  if (value != 0x3310) {
    OxaDebugPrint(kDebugLoopback, "%s: 2nd condition does not met\n", kName);
    return FALSE;
  }
  const std::uint32_t status = ReadMac(handle, kLinkStatus + PortTerm(handle));
  // Either bit 28 or bit 30 is enough; the test fails only when both are clear.
  if ((status & ((1u << 28) | (1u << 30))) == 0) {
    OxaDebugPrint(kDebugLoopback, "%s: 3rd condition does not met\n", kName);
    return FALSE;
  }
  OxaDebugPrint(kDebugLoopback, "%s: INFO PHY loopback set\n", kName);
  return TRUE;
}

BOOLEAN _OxaFjelkIsExternalLoopbackSkellunEnabled(OXA_ADAPTER_HANDLE handle) {
  // Like the PHY check, but the loopback bit is bit 15 of 0xE400 in device 1, and the last
  // condition is read from the PHY instead of the MAC.
  static const char kName[] = "_OxaFjelkIsExternalLoopbackSkellunEnabled";
  OxaDebugPrint(kDebugEntry, "Entering %s\n", kName);
  std::uint16_t value = 0;
  if (!PhyRead(handle, kName, 1, 0xE400, &value)) return FALSE;
  if ((value & 0x8000) == 0) {
    OxaDebugPrint(kDebugLoopback, "%s: 1st condition does not met\n", kName);
    return FALSE;
  }
  if (!PhyRead(handle, kName, 4, 0xE812, &value)) return FALSE;
  if (value != 0x3310) {
    OxaDebugPrint(kDebugLoopback, "%s: 2nd condition does not met\n", kName);
    return FALSE;
  }
  if (!PhyRead(handle, kName, 7, 0x0001, &value)) return FALSE;
  // Both bits are required: 0x24 passes, while 0x04 or 0x20 alone fails.
  if ((value & 0x24) != 0x24) {
    OxaDebugPrint(kDebugLoopback, "%s: 3rd condition does not met\n", kName);
    return FALSE;
  }
  OxaDebugPrint(kDebugLoopback, "%s: INFO external loopback set\n", kName);
  return TRUE;
}

BOOLEAN _OxaFjelkEnablePhyLoopbackSkellun(OXA_ADAPTER_HANDLE handle) {
  // Enters PHY debug mode, requests the loopback in the PHY, sets the MAC interface, then waits
  // for the state to show. It does not clean up after itself on failure; the caller does that.
  static const char kName[] = "_OxaFjelkEnablePhyLoopbackSkellun";
  OxaDebugPrint(kDebugEntry, "Entering %s\n", kName);
  if (!DebugMode(handle, kName, 1, 1)) return FALSE;
  if (!PhyWrite(handle, kName, 4, 0xC444, 0x0803)) return FALSE;
  // Overwrites the whole register rather than changing single bits; the external loopback writes
  // the same value.
  WriteMac(handle, kMacInterface + PortTerm(handle), kSkellunInterface);
  // Up to five checks, each failed one followed by a one-second wait, so a loopback that never
  // comes up costs about five seconds.
  for (std::uint32_t check = 0; check < 5; ++check) {
    if (_OxaFjelkIsPhyLoopbackSkellunEnabled(handle)) return TRUE;
    OxaDelayMilliseconds(1000);
  }
  return FALSE;
}

BOOLEAN _OxaFjelkDisablePhyLoopbackSkellun(OXA_ADAPTER_HANDLE handle) {
  // Undoes the enabling steps in reverse, with the loopback register cleared before PHY debug mode
  // is left. If that write fails, the routine returns with debug mode unchanged.
  static const char kName[] = "_OxaFjelkDisablePhyLoopbackSkellun";
  OxaDebugPrint(kDebugEntry, "Entering %s\n", kName);
  if (!PhyWrite(handle, kName, 4, 0xC444, 0)) return FALSE;
  if (!DebugMode(handle, kName, 0, 0)) return FALSE;
  return TRUE;
}

BOOLEAN _OxaFjelkEnableExternalLoopbackSkellun(OXA_ADAPTER_HANDLE handle) {
  static const char kName[] = "_OxaFjelkEnableExternalLoopbackSkellun";
  OxaDebugPrint(kDebugEntry, "Entering %s\n", kName);
  if (!DebugMode(handle, kName, 1, 1)) return FALSE;
  std::uint16_t value = 0;
  if (!PhyRead(handle, kName, 1, 0xE400, &value)) return FALSE;
  // Only bit 15 is added and the register's other bits are kept, so 0x0001 becomes 0x8001. The PHY
  // variant writes its register outright.
  if (!PhyWrite(handle, kName, 1, 0xE400, static_cast<std::uint16_t>(value | 0x8000))) return FALSE;
  WriteMac(handle, kMacInterface + PortTerm(handle), kSkellunInterface);
  // Ten checks, twice as many as for the PHY loopback, hence about ten seconds before giving up.
  for (std::uint32_t check = 0; check < 10; ++check) {
    if (_OxaFjelkIsExternalLoopbackSkellunEnabled(handle)) return TRUE;
    OxaDelayMilliseconds(1000);
  }
  return FALSE;
}

BOOLEAN _OxaFjelkDisableExternalLoopbackSkellun(OXA_ADAPTER_HANDLE handle) {
  // Clears bit 15 before leaving PHY debug mode, and stops at the first step that fails.
  static const char kName[] = "_OxaFjelkDisableExternalLoopbackSkellun";
  OxaDebugPrint(kDebugEntry, "Entering %s\n", kName);
  std::uint16_t value = 0;
  if (!PhyRead(handle, kName, 1, 0xE400, &value)) return FALSE;
  // Takes away only the bit that enabling added: 0x8001 goes back to 0x0001.
  if (!PhyWrite(handle, kName, 1, 0xE400, static_cast<std::uint16_t>(value & ~0x8000))) return FALSE;
  if (!DebugMode(handle, kName, 0, 0)) return FALSE;
  return TRUE;
}
