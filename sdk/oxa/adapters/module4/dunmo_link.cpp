// The module-4 link: capabilities by PHY type, the current settings, the
// link state from a 10G PHY or from the SerDes status, and link-change
// detection, kept per adapter (each port is an adapter of its own).
#include <cstring>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxamemory.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// The status is dropped and value starts at 0, so a read that fails without storing anything looks
// like a register with all bits clear. The link tests below then see it as link down.
std::uint32_t ReadIndirect(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  std::uint32_t value = 0;
  (void)_OxaDunmoReadIndirectRegister(handle, index, &value);
  return value;
}

// Works like ReadIndirect but for clause-45 PHY registers: an unstored result reads as 0.
std::uint16_t ReadPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg) {
  std::uint16_t value = 0;
  (void)_OxaDunmoReadPhyRegisterClause45(handle, device, reg, &value);
  return value;
}

// PHY types other than 1, 4 and 8 get 0xFFFF, including types 5, 6, 7 and 9, which do have link
// capabilities.
std::uint32_t MediaCode(const DUNMO_ADAPTER* dunmo) {
  if (dunmo->PhyType == 1) return 3;
  if (dunmo->PhyType == 4 || dunmo->PhyType == 8) return 1;
  return 0xFFFF;
}

// The link test that fits the PHY: the 10G PHY's ready and link bits, or
// the port's SerDes lanes and status.
bool LinkUp(OXA_ADAPTER_HANDLE handle, const DUNMO_ADAPTER* dunmo) {
  if (dunmo->Is10GbPhy) {
    // The port is folded in above the low five bits of the device number: port 0 uses 3, port 1
    // uses 35.
    const std::uint32_t device = dunmo->PortNumber * 32u + 3;
    // The first value must match exactly. If it does not, the second register is never read.
    return ReadPhy(handle, device, 0xD7FD) == 0x70 && (ReadPhy(handle, device, 0x21) & 0x8000) != 0;
  }
  // All four lane bits and all eight masked status bits must be set; a status of 0x0F070000 counts
  // as down. For port 1 the indexes become 0x2A0C and 0x2A00.
  return (ReadIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_SERDES_LANES)) & 0xF) == 0xF &&
         (ReadIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_SERDES_STATUS)) & 0x0F0F0000) == 0x0F0F0000;
}

// A type-9 PHY has been reset into loopback (one value for every adapter of
// the family).
std::uint8_t g_type9_loopback_reset = 0;

constexpr std::uint16_t kLoopbackBit = 0x4000;  // MMD 4 register 0xC000

// Changes only the loopback bit by read-modify-write, keeping the rest of the register. Clearing a
// bit that is already clear returns early, without a write or the 10 ms settling delay, while
// setting always writes and waits.
void SetPhyLoopbackBit(OXA_ADAPTER_HANDLE handle, bool on) {
  const std::uint16_t value = ReadPhy(handle, 4, 0xC000);
  if (on) {
    (void)_OxaDunmoWritePhyRegisterClause45(handle, 4, 0xC000, static_cast<std::uint16_t>(value | kLoopbackBit));
  } else if (value & kLoopbackBit) {
    (void)_OxaDunmoWritePhyRegisterClause45(handle, 4, 0xC000, static_cast<std::uint16_t>(value & ~kLoopbackBit));
  } else {
    return;
  }
  OxaDelayMilliseconds(10);
}

}  // namespace

std::uint32_t _OxaDunmoLinkCapabilities(const DUNMO_ADAPTER* dunmo) {
  const std::uint32_t type = dunmo->PhyType;
  // Types 1 and 4 to 9 yield 0x80. Others yield 0, so OxaDunmoResetLink would find any nonzero
  // speed mask unsupported against that value.
  return type == 1 || (type >= 4 && type <= 9) ? 0x80u : 0u;
}

OXA_STATUS _OxaDunmoGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || capabilities == nullptr) return OXA_INVALID_PARAMETER;
  *capabilities = _OxaDunmoLinkCapabilities(dunmo);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoGetLinkSettings(OXA_ADAPTER_HANDLE handle, OXA_LINK_SETTINGS* settings) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  // Returns the settings cached by OxaDunmoResetLink; no hardware is read.
  std::memcpy(settings, &record->CachedLinkSettings, sizeof(OXA_LINK_SETTINGS));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoGetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || mode == nullptr) return OXA_INVALID_PARAMETER;
  *mode = 0;
  // A 10G PHY is asked directly, so the answer follows the register bit and not the LoopbackMode
  // field. Otherwise only mode 4 on PHY type 1 is reported, from the stored field, since that mode
  // has no hardware bit to read.
  if (dunmo->Is10GbPhy) {
    if (ReadPhy(handle, 4, 0xC000) & 0x4000) *mode = 2;
  } else if (dunmo->PhyType == 1 && dunmo->LoopbackMode == 4) {
    *mode = 4;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || state == nullptr) return OXA_INVALID_PARAMETER;
  OXA_STATUS result = DUNMO_OXA_NO_LINK;
  std::uint32_t loopback = 0;
  (void)_OxaDunmoGetLoopbackMode(handle, &loopback);
  state->LoopbackMode = loopback;
  // With the link down only LoopbackMode has been written. Speed, media and LinkEstablished keep
  // what the caller had there, so callers must check the status or clear the record first.
  if (!LinkUp(handle, dunmo)) return result;
  result = OXA_SUCCESS;
  if (dunmo->Is10GbPhy) {
    const std::uint16_t speed = ReadPhy(handle, dunmo->PortNumber * 32u + 7, 0x30);
    // These are whole-value matches: 0x19 and 0x09 give 0x80, 0x03 gives 0x20, and any other value
    // gives speed 0 while the link is still reported as established.
    state->LinkSpeedDuplex = speed == 0x19 || speed == 0x09 ? 0x80u : speed == 0x03 ? 0x20u : 0u;
    // This query can have side effects: when bit 0x8000 is set, it writes the reset register and
    // blocks for half a second. The two masks share 0x0D and differ in one port bit, 0x10 for port
    // 0 and 0x20 otherwise.
    if (ReadIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_MAC_CONTROL)) & 0x8000) {
      std::uint32_t reset = 0;
      (void)OxaReadMacRegister32(handle, DUNMO_REG_RESET, &reset);
      (void)OxaWriteMacRegister32(handle, DUNMO_REG_RESET, reset | (dunmo->PortNumber == 0 ? 0x1Du : 0x2Du));
      OxaDelayMilliseconds(500);
    }
  } else {
    state->LinkSpeedDuplex = 0x80;
  }
  // The speed codes are full-duplex codes.
  state->LinkEstablished = 1;
  state->MediaType = MediaCode(dunmo);
  return result;
}

BOOLEAN _OxaDunmoIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle) {
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr) return FALSE;
  // The test consumes the change: the new state is stored, so a second call with the same link
  // returns FALSE. From a stored 0, a link that is up gives TRUE once, then FALSE until it drops.
  const std::uint8_t up = LinkUp(handle, dunmo) ? 1 : 0;
  if (up == dunmo->LastLinkUp) return FALSE;
  dunmo->LastLinkUp = up;
  return TRUE;
}

OXA_STATUS _OxaDunmoSetLoopbackMode(OXA_ADAPTER_HANDLE handle, const OXA_LINK_SETTINGS* settings) {
  OxaDebugPrint(0x18, "Entering function _OxaDunmoSetLoopbackMode.\n");
  DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  // level carries the state from the push to the pop at the end. Parameter checks return before
  // the push, so a new early return below this point would have to pop first.
  std::uint32_t level = 0;
  (void)OxaPushDebugPrintMask(0x1000, 0x4, &level, TRUE);
  const std::uint32_t mode = settings->LoopbackMode;
  if (mode == 0) {
    OxaDebugPrint(0x4, "Ensuring loopback mode is not set.\n");
    if (dunmo->Is10GbPhy) {
      // Undoes the type-9 loopback reset, and only if one was made. Both adapter fields are set
      // before OxaResetAdapter so that they are in place while it runs, and the loopback bit is
      // cleared after it.
      if (dunmo->PhyType == 9 && g_type9_loopback_reset == 1) {
        dunmo->PhyLoopbackActive = 0;
        dunmo->PhyResetPending = TRUE;
        (void)OxaResetAdapter(handle);
        g_type9_loopback_reset = 0;
        OxaDelayMilliseconds(10);
      }
      SetPhyLoopbackBit(handle, false);
    }
    dunmo->LoopbackMode = 0;
  } else if (mode == 2 || mode == 3) {
    OxaDebugPrint(0x4, "Setting PHY loopback mode.\n");
    if (dunmo->Is10GbPhy) {
      if (dunmo->PhyType == 9) {
        dunmo->PhyLoopbackActive = 1;
        // The flag limits the reset to the first request. Repeated requests go straight to setting
        // the bit until a type-9 adapter selects mode 0 and clears the flag.
        if (g_type9_loopback_reset == 0) {
          g_type9_loopback_reset = 1;
          dunmo->PhyResetPending = TRUE;
          (void)OxaResetAdapter(handle);
          OxaDelayMilliseconds(10);
        }
      }
      // Comes after any adapter reset, so the bit is written to the PHY in its state after that
      // reset.
      SetPhyLoopbackBit(handle, true);
      dunmo->LoopbackMode = 2;
    }
  } else if (mode == 4 && dunmo->PhyType == 1) {
    dunmo->LoopbackMode = 4;
  } else {
    OxaDebugPrint(0x4, "Invalid Loopback Mode %x specified - not setting loopback.\n", mode);
    dunmo->LoopbackMode = 0;
  }
  (void)OxaPopDebugPrintMask(0x1000, level);
  return OXA_SUCCESS;
}

// Takes the caller's settings, or the current ones when settings is null, checks the speeds
// against the capabilities, caches them, applies the loopback mode and optionally reports the link
// state. The check decides only the returned status: caching and loopback follow even when it is
// OXA_INVALID_PARAMETER.
OXA_STATUS OxaDunmoResetLink(OXA_ADAPTER_HANDLE handle, OXA_LINK_SETTINGS* settings, OXA_LINK_STATE* state) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr || _OxaDunmoAdapter(handle) == nullptr) return DUNMO_OXA_INVALID_HANDLE;
  auto* scratch = static_cast<OXA_LINK_SETTINGS*>(OxaAllocateMemory(sizeof(OXA_LINK_SETTINGS), "dunmo_link", __LINE__));
  OXA_STATUS result = OXA_INVALID_PARAMETER;
  OxaDebugPrint(0x11000, "Entering OxaDunmoResetLink ....\n");
  const OXA_LINK_SETTINGS* use = settings;
  if (settings != nullptr) {
    record->CachedLinkSettings = *settings;
    OxaDebugPrint(0x1000, "OxaDunmoResetLink - New specified settings:\n");
    OxaDebugPrint(0x1000, " AutoNegEnabled               = %d\n", settings->AutoNegotiation);
    OxaDebugPrint(0x1000, " AutoNegAdvertisedFlowControl = 0x%X\n", settings->FlowControl);
    OxaDebugPrint(0x1000, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", settings->AdvertisedSpeedDuplex);
    OxaDebugPrint(0x1000, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
    OxaDebugPrint(0x1000, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
  } else {
    // The scratch record is needed only on this path, so a failed allocation does not matter when
    // the caller supplied settings.
    if (scratch == nullptr) return DUNMO_OXA_BUFFER_TOO_SMALL;
    (void)OxaGetLinkSettings(handle, scratch);
    use = scratch;
  }
  // Any loopback request succeeds here without a speed check.
  if (use->LoopbackMode != 0) {
    result = OXA_SUCCESS;
  } else {
    OxaDebugPrint(0x1000, "OXA_LOOPBACK_MODE_NONE is set\n");
    std::uint32_t capabilities = 0;
    (void)OxaGetLinkCapabilities(handle, &capabilities);
    if (use->AutoNegotiation == 1) {
      OxaDebugPrint(0x1000, "Autoneg link reset\n");
      // Every requested bit must be among the capabilities. With 0x80 supported, 0x80 passes, but
      // 0xA0 leaves 0x20 and fails; an empty mask passes.
      if ((use->AdvertisedSpeedDuplex & ~capabilities) == 0) result = OXA_SUCCESS;
    } else if ((use->ForcedSpeedDuplex & ~capabilities) == 0) {
      OxaDebugPrint(0x1000, "Forced link reset\n");
      result = OXA_SUCCESS;
    } else {
      OxaDebugPrint(0x1000, "Forcing an unsupported speed\n");
    }
  }
  record->CachedLinkSettings = *use;
  (void)_OxaDunmoSetLoopbackMode(handle, use);
  // Read after the loopback mode is applied, so the state reflects it. Its status is ignored, and
  // a link that is down does not change the result.
  if (state != nullptr) (void)OxaGetLinkState(handle, state);
  if (scratch != nullptr) OxaFreeMemory(scratch, "dunmo_link", __LINE__);
  OxaDelayMilliseconds(10);
  return result;
}
