// Link of a 1G adapter: link reset with new settings, the link state and
// loopback mode, the stored settings, flow-control pause time, link
// capabilities, the MAC address from the receive-address registers, and the
// media and pluggable-module types.
#include <cstdint>
#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"
#include "sdk/oxa/adapters/module0/tolva_eeprom.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa_vendor_id.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Resets the link of a 1G adapter and reports its state, settings and capabilities. A reset
// applies the caller's settings to the shared OMBEL_HW and caches them in the adapter structure,
// or falls back on OxaGetLinkSettings; it then brings up the link or a loopback and ends in
// _OxaTolvaGetLinkState, whose answer can override the result. The state query works in a fixed
// order: refresh after a pending link change, find the loopback mode, then read the link by media
// type. For an internal SerDes link the reported speed comes from the capability query.
constexpr char kSourceFile[] = "tolva_i";

constexpr std::uint32_t kDebugEntryLink = 0x11000;
constexpr std::uint32_t kHardwareMessages = 64;

constexpr OXA_STATUS kLinkDown = 0xC86A2008;

constexpr std::uint32_t kStatus = 0x8;
constexpr std::uint32_t kStatusLinkUp = 1u << 1;
constexpr std::uint32_t kInterruptCause = 0xC0;
constexpr std::uint32_t kInterruptLinkStatusChange = 1u << 2;
constexpr std::uint32_t kRctl = 0x100;
constexpr std::uint32_t kFlowControlTimer = 0x170;
constexpr std::uint32_t kReceiveAddressLow = 0x05400;
constexpr std::uint32_t kReceiveAddressHigh = 0x05404;

// Marks settings that ask for an ordinary link setup. _OxaTolvaResetLink also puts it in place of
// mode 0 for a while and turns it back into 0 before it reads the link state.
constexpr std::uint32_t kNoLoopbackChange = 0xFFFF;
// Reported as LinkSpeedDuplex when there is no link, and for a speed and duplex pair that has no
// bit below.
constexpr std::uint32_t kNoSpeed = 0xFFFF;

// Speed/duplex bits.
constexpr std::uint32_t k10Half = 0x1;
constexpr std::uint32_t k10Full = 0x2;
constexpr std::uint32_t k100Half = 0x4;
constexpr std::uint32_t k100Full = 0x8;
constexpr std::uint32_t k1000Half = 0x10;
constexpr std::uint32_t k1000Full = 0x20;
constexpr std::uint32_t k2500Full = 0x400;
// 47 is 0x1 + 0x2 + 0x4 + 0x8 + 0x20, so 1000 half (0x10) is left out; 1071 adds 0x400 to that.
constexpr std::uint32_t kCopperCapabilities = 47;     // 10/100 half and full, 1000 full
constexpr std::uint32_t kCopper2500Capabilities = 1071;  // the same and 2500 full

constexpr std::uint8_t kSfp100BaseFx = 0x20;  // module compliance: 100 Mb/s fiber only

// Only the low 16 bits of MacType hold the id that is compared with the TOLVA_OXA_MAC_ constants;
// the higher bits must be masked off first.
std::uint64_t MacId(const OXA_ADAPTER_STRUCTURE* adapter) { return adapter->MacType & 0xFFFF; }

// The read's status is dropped. The value starts at 0, so a read that stores nothing looks to the
// callers like a register with all bits clear.
std::uint32_t ReadRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

// The server family keeps its SGMII and pluggable-module state in its
// device data; other MAC types use that space for their own data.
bool IsServerMacType(const OMBEL_HW* hw) {
  // An inclusive range test that relies on the order of the enumeration. It must hold before
  // dev_spec.hosmi is read.
  return hw->mac.type >= OMBEL_MAC_HOSMI && hw->mac.type <= OMBEL_MAC_ZORPA;
}

// Duplex 2 means full and every other value is taken as half: 1000 with 2 gives 0x20, 1000 with 1
// gives 0x10. 2500 has a bit for full duplex only, so 2500 half ends as kNoSpeed.
std::uint32_t SpeedDuplexBits(std::uint16_t speed, std::uint16_t duplex) {
  if (duplex == 2) {
    switch (speed) {
      case 2500: return k2500Full;
      case 1000: return k1000Full;
      case 100: return k100Full;
      case 10: return k10Full;
      default: return kNoSpeed;
    }
  }
  switch (speed) {
    case 1000: return k1000Half;
    case 100: return k100Half;
    case 10: return k10Half;
    default: return kNoSpeed;
  }
}

void LogSettings(const OXA_LINK_SETTINGS* settings) {
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "_OxaTolvaResetLink - New specified settings:\n");
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, " AutoNegEnabled               = %d\n", static_cast<int>(settings->AutoNegotiation));
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, " AutoNegAdvertisedFlowControl = 0x%X\n", settings->FlowControl);
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", settings->AdvertisedSpeedDuplex);
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
}

// The copper link: PHY status register 1 (read twice: the link bit latches
// low) and, with link or in loopback, the resolved speed and duplex.
void CopperLinkState(OXA_ADAPTER_HANDLE handle, OMBEL_HW* hw, std::uint64_t id, OXA_LINK_STATE* state) {
  std::uint16_t phy_status = 0;
  (void)OxaReadPhyRegister16(handle, 1, &phy_status);
  (void)OxaReadPhyRegister16(handle, 1, &phy_status);
  // Bit 2 is the link bit, and only the value of the second read counts.
  state->LinkEstablished = (phy_status & 0x4) != 0 ? 1 : 0;
  state->LinkSpeedDuplex = kNoSpeed;
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK_STATE, "Loopback mode %d\n", static_cast<int>(state->LoopbackMode));
  const bool loopback = state->LoopbackMode != 0;
  // A loopback goes on without the link bit, so the caller can get a speed together with
  // LinkEstablished 0.
  if (state->LinkEstablished == 0 && !loopback) return;

  // Id 50 keeps the Belvane lock-loss workaround off while a loopback link
  // is read, and puts back what was there.
  const bool belvane = id == TOLVA_OXA_MAC_WOBRA8;
  // The old setting must be read before the workaround is switched off, since it decides whether
  // to switch it on again below. On other ids the short circuit keeps the wobra8lan call from
  // being made.
  const bool workaround_was_on = belvane && ombel_get_fusko_lock_loss_workaround_wobra8lan(hw);
  if (belvane && loopback) {
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK_STATE, "Disable fodrim lock loss for loopback mode %d\n",
                        static_cast<int>(state->LoopbackMode));
    ombel_set_fusko_lock_loss_workaround_wobra8lan(hw, false);
  }
  // Both start at 0, so if the call below stores nothing, SpeedDuplexBits finds no match and
  // returns kNoSpeed.
  std::uint16_t speed = 0;
  std::uint16_t duplex = 0;
  (void)ombel_get_link_up_info(hw, &speed, &duplex);
  if (belvane && loopback && workaround_was_on) ombel_set_fusko_lock_loss_workaround_wobra8lan(hw, true);
  state->LinkSpeedDuplex = SpeedDuplexBits(speed, duplex);
}

}  // namespace

// Looks for a loopback in the hardware first and falls back on the mode kept in the family record.
// Ids outside the chipset group are read through register 0x100 and the PHY control register,
// chipset ids through fusko register 3. The answer is 0 for none, 1 for MAC, 2 for PHY or 3 for
// transceiver, unless the family record supplies another value.
OXA_STATUS _OxaTolvaGetLoopbackMode(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t* mode, std::uint8_t probe) {
  if (adapter == nullptr || mode == nullptr || adapter->FamilyRecord == nullptr) return OXA_INVALID_PARAMETER;
  const OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(adapter);
  TOLVA_FAMILY_RECORD* family = static_cast<TOLVA_FAMILY_RECORD*>(adapter->FamilyRecord);
  OMBEL_HW* hw = &family->Hw;
  const std::uint64_t id = MacId(adapter);
  std::uint32_t found = 0;
  if (!TolvaIsChipsetId(id)) {
    // Bits 6-7 select the mode. The remaining nonzero pattern, 0x80, counts as no loopback here.
    switch (ReadRegister(handle, kRctl) & 0xC0) {
      case 0x40: found = 1; break;   // MAC
      case 0xC0: found = 3; break;   // transceiver
      default: break;
    }
    // The PHY is asked only when the MAC shows nothing. For ids up to 7 a nonzero probe skips this
    // read; the link-state query passes the low byte of the state's MediaType as probe. Bit 14 of
    // PHY register 0 is the loopback bit.
    if (found == 0 && (probe == 0 || id > 7)) {
      std::uint16_t control = 0;
      if (OxaReadPhyRegister16(handle, 0, &control) == OXA_SUCCESS && (control & 0x4000) != 0) found = 2;
    }
  } else if (hw->phy.type != ombel_phy_zulmo) {
    std::uint16_t belvane = 0;
    if (ombel_read_fusko_reg(hw, 3, &belvane) == OMBEL_SUCCESS) {
      // Bits 12-13 hold the mode: 0x2000 gives 2 and so PHY loopback, while 0x1000 and 0x3000 both
      // count as MAC loopback.
      switch ((belvane >> 12) & 0x3) {
        case 1:
        case 3: found = 1; break;
        case 2: found = 2; break;
        default: break;
      }
    }
  }
  // The stored mode counts only when the registers showed no loopback or could not be read.
  if (found == 0 || found == 0xFFFF) found = family->LoopbackMode;
  *mode = found;
  return OXA_SUCCESS;
}

// Fills the state for the caller. MediaType is input as well as output: its value on entry is the
// probe argument of the loopback query, and it is replaced near the end. LoopbackMode must be
// stored before the media switch, because CopperLinkState decides by it whether to resolve a speed
// without link.
OXA_STATUS _OxaTolvaGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  if (state == nullptr) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  const std::uint64_t id = MacId(adapter);

  // The flag is overwritten on each call. The shared link check then runs only if a change is
  // pending and at least one bit of the top byte of InitFlags is set.
  hw->mac.link_check_pending = OxaIsLinkStatusChanged(handle) != FALSE;
  if (hw->mac.link_check_pending && (adapter->InitFlags & 0xFF000000) != 0) {
    (void)ombel_check_for_link(hw);
    if (id == TOLVA_OXA_MAC_STELP) {
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK_STATE, "STELP disabling K1\n");
      // This calls through the operation table directly, so the slot is tested for null first. K1
      // is switched off below even when this PHY write is skipped.
      if (hw->phy.type == ombel_phy_nirpo && hw->phy.ops.write_reg != nullptr) {
        (void)hw->phy.ops.write_reg(hw, 0x6053, 0x0100);
      }
      (void)ombel_configure_k1_wobra8lan(hw, false);
    }
  }

  std::uint32_t loopback = 0;
  (void)_OxaTolvaGetLoopbackMode(adapter, &loopback, static_cast<std::uint8_t>(state->MediaType));
  state->LoopbackMode = loopback;

  switch (hw->phy.media_type) {
    case OMBEL_MEDIA_TYPE_COPPER:
      CopperLinkState(handle, hw, id, state);
      break;
    case OMBEL_MEDIA_TYPE_INTERNAL_SERDES: {
      // Cleared before the check, so a true value afterwards can only come from this check and not
      // from an earlier link.
      hw->mac.serdes_link_up = false;
      (void)ombel_check_for_link(hw);
      state->LinkEstablished = hw->mac.serdes_link_up ? 1 : 0;
      std::uint32_t capabilities = 0;
      (void)_OxaTolvaGetLinkCapabilities(handle, &capabilities);
      // Takes the highest of three rates from the capability mask, not a measured speed: a mask of
      // 1071 contains 0x400 and gives 2500 full. If neither 2500 nor 1000 full is present, 100
      // full is reported.
      state->LinkSpeedDuplex = (capabilities & k2500Full) != 0   ? k2500Full
                               : (capabilities & k1000Full) != 0 ? k1000Full
                                                                 : k100Full;
      break;
    }
    // Fiber and any other media type depend on status bit 1 alone, and a link is reported as 1000
    // full without reading a speed.
    default:
      if ((ReadRegister(handle, kStatus) & kStatusLinkUp) != 0) {
        state->LinkEstablished = 1;
        state->LinkSpeedDuplex = k1000Full;
      } else {
        state->LinkEstablished = 0;
        state->LinkSpeedDuplex = kNoSpeed;
      }
      break;
  }

  // MediaAvailable has no source of its own and mirrors the link.
  state->MediaAvailable = state->LinkEstablished;
  state->FlowControl = hw->fc.current_mode;
  state->MediaType = OxaGetMediaType(handle);
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK_STATE, "_OxaTolvaGetLinkState: returning(%08X)\n", OXA_SUCCESS);
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK_STATE, " LinkEstablished = %d\n", static_cast<int>(state->LinkEstablished));
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK_STATE, " LinkSpeedDuplex = 0x%x\n", state->LinkSpeedDuplex);
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK_STATE, " MediaType       = %d\n", static_cast<int>(state->MediaType));
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK_STATE, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
  return OXA_SUCCESS;
}

// Brings the link up with the given settings, or with the stored ones when settings is null; state
// may be null too. The caller's LoopbackMode is written to: a value of 0xFFFF comes back as 0. If
// the link is down at the end, 0xC86A2008 is returned whatever the setup reported, and this also
// holds for a loopback without link.
OXA_STATUS _OxaTolvaResetLink(OXA_ADAPTER_HANDLE handle, OXA_LINK_SETTINGS* settings, OXA_LINK_STATE* state) {
  // Both buffers are allocated up front, whether or not the caller passed its own, so both exits
  // below have to free the two of them.
  auto* own_state = static_cast<OXA_LINK_STATE*>(OxaAllocateMemory(sizeof(OXA_LINK_STATE), kSourceFile, __LINE__));
  auto* own_settings =
      static_cast<OXA_LINK_SETTINGS*>(OxaAllocateMemory(sizeof(OXA_LINK_SETTINGS), kSourceFile, __LINE__));
  (void)OxaDebugPrint(kDebugEntryLink, "Entering _OxaTolvaResetLink ....\n");
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr || own_state == nullptr || own_settings == nullptr) {
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "OxaTolva failed because parameters were invalid\n");
    OxaFreeMemory(own_state, kSourceFile, __LINE__);
    OxaFreeMemory(own_settings, kSourceFile, __LINE__);
    return TOLVA_OXA_INVALID_HANDLE;
  }
  const std::uint64_t id = MacId(adapter);

  OXA_LINK_SETTINGS* in_force = settings;
  if (settings != nullptr) {
    // The settings are cached before the hardware is touched, so the cache holds what was asked
    // for even if the link setup fails. The copy must also precede the change of LoopbackMode to
    // the 0xFFFF marker below.
    _OxaTolvaApplyLinkSettings(settings, hw);
    std::memcpy(&adapter->CachedLinkSettings, settings, sizeof(OXA_LINK_SETTINGS));
    LogSettings(settings);
  } else {
    (void)OxaGetLinkSettings(handle, own_settings);
    in_force = own_settings;
  }

  // Stays the answer unless one of the paths below succeeds, so a failed ombel_setup_link on an
  // established link returns this code.
  OXA_STATUS result = TOLVA_OXA_INVALID_HANDLE;
  if (in_force->LoopbackMode == 0) {
    // Leave every loopback, then set the link up as asked.
    (void)_OxaTolvaSetLoopbackMode(adapter, in_force);
    // Set only after _OxaTolvaSetLoopbackMode has seen mode 0. The marker sends this request into
    // the same setup branch as one that came in with 0xFFFF.
    in_force->LoopbackMode = kNoLoopbackChange;
  }
  if (in_force->LoopbackMode == kNoLoopbackChange) {
    // The pushed debug level must be popped again with the same value, so neither outcome of the
    // setup may leave this block before the pop.
    std::uint32_t level = 0;
    (void)OxaPushDebugPrintMask(TOLVA_DEBUG_LINK, kHardwareMessages, &level, FALSE);
    if (ombel_setup_link(hw) != OMBEL_SUCCESS) {
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "ombel_setup_link failed\n");
    } else {
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "ombel_setup_link success\n");
      result = OXA_SUCCESS;
    }
    (void)OxaPopDebugPrintMask(TOLVA_DEBUG_LINK, level);
    if (id == TOLVA_OXA_MAC_STELP) {
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Reset Link: STELP disabling K1\n");
      (void)ombel_configure_k1_wobra8lan(hw, false);
    }
    if (id == TOLVA_OXA_MAC_HOSMI || id == TOLVA_OXA_MAC_JARNEL) {
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Reset Link: Disabling Brastel functionality.\n");
      std::uint16_t value = 0;
      // Only bit 7 is cleared and the other bits go back as read, so there is no write when the
      // read fails.
      if (OxaReadPhyRegister16(handle, 16, &value) == OXA_SUCCESS) {
        (void)OxaWritePhyRegister16(handle, 16, static_cast<std::uint16_t>(value & ~0x80u));
      }
    }
  } else if (_OxaTolvaSetLoopbackMode(adapter, in_force) != FALSE) {
    result = OXA_SUCCESS;
  }
  // Takes the marker out again, so that the caller's settings don't keep 0xFFFF as a loopback
  // mode.
  if (in_force->LoopbackMode == kNoLoopbackChange) in_force->LoopbackMode = 0;

  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Calling OxaGetLinkState\n");
  OXA_LINK_STATE* target = state;
  if (target == nullptr) {
    own_state->Size = sizeof(OXA_LINK_STATE);
    target = own_state;
  }
  (void)_OxaTolvaGetLinkState(handle, target);
  // An established link leaves the result as it was; it does not turn a failed setup into success.
  if (target->LinkEstablished == 0) result = kLinkDown;
  if (id == TOLVA_OXA_MAC_GASPO) OxaDelayMilliseconds(100);
  OxaFreeMemory(own_state, kSourceFile, __LINE__);
  OxaFreeMemory(own_settings, kSourceFile, __LINE__);
  return result;
}

// Returns the cached settings without reading the hardware. _OxaTolvaResetLink refreshes this
// cache when it is given settings.
OXA_STATUS _OxaTolvaGetLinkSettings(OXA_ADAPTER_HANDLE handle, OXA_LINK_SETTINGS* settings) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  if (adapter == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (settings == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(settings, &adapter->CachedLinkSettings, sizeof(OXA_LINK_SETTINGS));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaTolvaGetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t* time) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return TOLVA_OXA_INVALID_HANDLE;
  if (time == nullptr) return OXA_INVALID_PARAMETER;
  return OxaReadMacRegister32(handle, kFlowControlTimer, time);
}

// Stores only the low 16 bits, so 0x12345 becomes 0x2345, and writes no register. The matching
// getter reads register 0x170 and therefore need not return the new value straight away.
OXA_STATUS _OxaTolvaSetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t time) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  hw->fc.pause_time = static_cast<std::uint16_t>(time);
  return OXA_SUCCESS;
}

// Builds the mask in steps where a later one can replace an earlier one: the base set by media and
// module, then the PHY limit, then the fixed answers for two GASPO device ids.
OXA_STATUS _OxaTolvaGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities) {
  OXA_ADAPTER_STRUCTURE* adapter = _OxaGetValidAdapterStructure(handle, kSourceFile, __LINE__);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (adapter == nullptr || hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (capabilities == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t id = MacId(adapter);
  bool sgmii = false;
  std::uint8_t module_flags = 0;
  // The SGMII flag and the module flags are read only where the device data belongs to the server
  // family; elsewhere both stay clear.
  if (id >= TOLVA_OXA_MAC_LOTTU && IsServerMacType(hw)) {
    sgmii = hw->dev_spec.hosmi.sgmii_in_use;
    module_flags = hw->dev_spec.hosmi.sfp_compliance;
  }
  std::uint32_t result = k1000Full;
  if (hw->phy.media_type == OMBEL_MEDIA_TYPE_COPPER || sgmii) {
    // A 100 Mb/s fiber module wins over the copper set, so the mask is then 0x8 alone.
    if ((module_flags & kSfp100BaseFx) != 0) {
      result = k100Full;
    } else {
      result = id == TOLVA_OXA_MAC_ZORPA ? kCopper2500Capabilities : kCopperCapabilities;
    }
  }
  // Removes 1000 full from whatever was chosen: 47 becomes 15.
  if (hw->phy.type == ombel_phy_zulmo) result &= ~k1000Full;
  // Device ids are unique only within a vendor, so the vendor is compared as well.
  if (id == TOLVA_OXA_MAC_GASPO && adapter->VendorId == OXA_MAKER_VENDOR_ID) {
    if (adapter->DeviceId == TOLVA_DEV_ID_GASPO_1G_CAPABILITY) {
      result = k1000Full;
    } else if (adapter->DeviceId == TOLVA_DEV_ID_GASPO_STATUS_CAPABILITY) {
      const std::uint32_t status = ReadRegister(handle, kStatus);
      // 2500 full needs bit 13 clear and bit 12 set: status 0x1000 gives 0x400, while 0x0000 and
      // 0x3000 give 0x20. One rate is reported, not a combination.
      result = (status & (1u << 13)) != 0 || (status & (1u << 12)) == 0 ? k1000Full : k2500Full;
    }
  }
  *capabilities = result;
  return OXA_SUCCESS;
}

// Tests bit 2 of the interrupt cause register; an invalid handle answers as no change.
BOOLEAN _OxaTolvaIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle) {
  if (!_OxaIsAdapterHandleValid(handle, kSourceFile, __LINE__)) return FALSE;
  return (ReadRegister(handle, kInterruptCause) & kInterruptLinkStatusChange) != 0 ? TRUE : FALSE;
}

// Assembles the address from the first receive-address pair, lowest byte first: low 0x33221100 and
// high 0x5544 give 00 11 22 33 44 55. The result replaces both the current and the permanent
// address in the shared hardware state.
OXA_STATUS _OxaTolvaReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (address == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t low = ReadRegister(handle, kReceiveAddressLow);
  std::uint32_t high = 0;
  // A reload needs the low word and the low half of the high word both to be 0. The upper half of
  // the high register carries no address bytes and is masked off.
  if (low == 0) {
    high = ReadRegister(handle, kReceiveAddressHigh);
    if ((high & 0xFFFF) == 0) {
      // Nothing loaded yet: let the controller read its NVM again.
      (void)_OxaTolvaReloadEeprom(handle);
      low = ReadRegister(handle, kReceiveAddressLow);
    }
  }
  // Read here on every path, because a reload may have changed it since the test above.
  high = ReadRegister(handle, kReceiveAddressHigh);
  const std::uint8_t found[6] = {static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(low >> 8),
                                 static_cast<std::uint8_t>(low >> 16), static_cast<std::uint8_t>(low >> 24),
                                 static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(high >> 8)};
  std::memcpy(address, found, sizeof(found));
  std::memcpy(hw->mac.current_address, found, sizeof(found));
  std::memcpy(hw->mac.permanent_address, found, sizeof(found));
  return OXA_SUCCESS;
}

// Translates the shared code's media type into the adapter layer's; an adapter without hardware
// state gets unknown.
std::uint32_t _OxaTolvaGetMediaType(OXA_ADAPTER_HANDLE handle) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return OXA_MEDIA_TYPE_UNKNOWN;
  switch (hw->phy.media_type) {
    case OMBEL_MEDIA_TYPE_COPPER: return OXA_MEDIA_TYPE_COPPER;
    case OMBEL_MEDIA_TYPE_FIBER: return OXA_MEDIA_TYPE_FIBER;
    case OMBEL_MEDIA_TYPE_INTERNAL_SERDES: return OXA_MEDIA_TYPE_SERDES;
    default: return OXA_MEDIA_TYPE_UNKNOWN;
  }
}

// Answers 0 for copper, 1 for fiber or SerDes, 2 without a module and 3 for other media. MAC types
// outside the server family also get 2, and they must be ruled out before the module flag is read
// from the device data.
std::uint32_t _OxaTolvaGetSfpType(OXA_ADAPTER_HANDLE handle) {
  constexpr std::uint32_t kNoModule = 2;
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr || !IsServerMacType(hw) || !hw->dev_spec.hosmi.sfp_module_present) return kNoModule;
  switch (hw->phy.media_type) {
    case OMBEL_MEDIA_TYPE_COPPER: return 0;
    case OMBEL_MEDIA_TYPE_FIBER:
    case OMBEL_MEDIA_TYPE_INTERNAL_SERDES: return 1;
    default: return 3;
  }
}
