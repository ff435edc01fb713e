// The 10/100 MII PHY through the MDI control CSR, and the family's link
// operations: link reset with auto-negotiation or forced speed, flow control,
// link state and settings, the loopbacks and the MDI/MDI-X set-up.
#include <cstring>

#include "sdk/oxa/adapters/module1/pernik_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {

constexpr const char kSource[] = "pernik_link.cpp";
constexpr std::uint32_t kMdiWrite = 0x04000000;
constexpr std::uint32_t kMdiRead = 0x08000000;
constexpr std::uint32_t kMdiReady = 0x10000000;

OXA_ADAPTER_STRUCTURE* Valid(OXA_ADAPTER_HANDLE handle, std::int32_t line) {
  return _OxaGetValidAdapterStructure(handle, kSource, line);
}

std::uint16_t Phy(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint16_t value = 0;
  (void)_OxaPernikReadPhyRegister16(handle, reg, &value);
  return value;
}

void SetPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  (void)_OxaPernikWritePhyRegister16(handle, reg, value);
}

// Status register 1 latches link loss: the second read is the current state.
std::uint16_t PhyStatus(OXA_ADAPTER_HANDLE handle) {
  (void)Phy(handle, 1);
  return Phy(handle, 1);
}

std::uint32_t SpeedFromCode(std::uint32_t code) { return 1u << (code & 3); }

OXA_STATUS WaitForStatusBit(OXA_ADAPTER_HANDLE handle, std::uint16_t bit) {
  for (int i = 0; i < 55; ++i) {
    if ((PhyStatus(handle) & bit) != 0) return OXA_SUCCESS;
    OxaDelayMilliseconds(100);
  }
  return PERNIK_OXA_NO_LINK;
}

OXA_STATUS SetForcedSpeedDuplex(OXA_ADAPTER_HANDLE handle, const VOSK_LINK_SETTINGS* settings) {
  if (Valid(handle, __LINE__) == nullptr || settings == nullptr) return OXA_SUCCESS;
  std::uint8_t* map = _OxaPernikAdapter(handle)->ConfigByteMap;
  std::uint16_t control = static_cast<std::uint16_t>(Phy(handle, 0) & 0xAFFF);
  OXA_STATUS result = OXA_SUCCESS;
  switch (settings->ForcedSpeedDuplex) {
    case 8: control |= 0x2100; map[19] |= 0x40; break;
    case 4: control = static_cast<std::uint16_t>((control | 0x2000) & ~0x0100); map[19] &= ~0x40; break;
    case 1: control &= static_cast<std::uint16_t>(~0x2100); map[19] &= ~0x40; break;
    case 2: control = static_cast<std::uint16_t>((control & ~0x2000) | 0x0100); map[19] |= 0x40; break;
    case 0:
    case 0xFFFF: break;
    default: result = OXA_INVALID_PARAMETER; break;
  }
  SetPhy(handle, 0, control);
  OxaDelayMilliseconds(100);
  return result;
}

OXA_STATUS SetAutoNegSpeedDuplex(OXA_ADAPTER_HANDLE handle, const VOSK_LINK_SETTINGS* settings) {
  if (settings == nullptr) return OXA_INVALID_PARAMETER;
  std::uint16_t advertise = static_cast<std::uint16_t>(Phy(handle, 4) & 0xFE1F);
  const std::uint32_t speeds = settings->AdvertisedSpeedDuplex;
  if (speeds & 1) { advertise |= 0x0020; OxaDebugPrint(PERNIK_DEBUG_PHY, "_OxaPernikSetAutoNegSpeedDuplex Setting 10 half\n"); }
  if (speeds & 2) { advertise |= 0x0040; OxaDebugPrint(PERNIK_DEBUG_PHY, "_OxaPernikSetAutoNegSpeedDuplex Setting 10 full\n"); }
  if (speeds & 4) { advertise |= 0x0080; OxaDebugPrint(PERNIK_DEBUG_PHY, "_OxaPernikSetAutoNegSpeedDuplex Setting 100 half\n"); }
  if (speeds & 8) { advertise |= 0x0100; OxaDebugPrint(PERNIK_DEBUG_PHY, "_OxaPernikSetAutoNegSpeedDuplex Setting 100 full\n"); }
  SetPhy(handle, 4, advertise);
  SetPhy(handle, 0, static_cast<std::uint16_t>(Phy(handle, 0) | 0x9000));
  return OXA_SUCCESS;
}

OXA_STATUS SetFlowControlAdvertisement(OXA_ADAPTER_HANDLE handle, const VOSK_LINK_SETTINGS* settings) {
  std::uint8_t* map = _OxaPernikAdapter(handle)->ConfigByteMap;
  std::uint16_t advertise = Phy(handle, 4);
  if (settings->FlowControl == 0) {
    OxaDebugPrint(PERNIK_DEBUG_PHY, "Setting flow control to none\n");
    SetPhy(handle, 4, static_cast<std::uint16_t>(advertise & ~0x0400));
    map[19] = static_cast<std::uint8_t>((map[19] | 0x04) & ~0x18);
    return OXA_SUCCESS;
  }
  SetPhy(handle, 4, static_cast<std::uint16_t>(advertise | 0x0400));
  switch (settings->FlowControl) {
    case 1: map[19] |= 0x0C; return OXA_SUCCESS;
    case 2: map[19] &= ~0x04; return OXA_SUCCESS;
    case 3: map[19] = static_cast<std::uint8_t>((map[19] & ~0x04) | 0x18); return OXA_SUCCESS;
    default: return OXA_INVALID_PARAMETER;
  }
}

void SetupFiberLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  OxaDebugPrint(PERNIK_DEBUG_PHY, "Setting up link for fiber adapter\n");
  settings->AutoNegotiation = 0;
  settings->ForcedSpeedDuplex = 8;
  for (int i = 0; i < 31; ++i) {
    SetPhy(handle, 0, 0x0400);
    OxaDelayMicroseconds(100);
  }
  SetPhy(handle, 0, static_cast<std::uint16_t>(Phy(handle, 0) & 0xB3FF));
  OxaDelayMicroseconds(100);
  SetPhy(handle, 19, static_cast<std::uint16_t>((Phy(handle, 19) & ~0xC0) | 0x80));
  const std::uint16_t status = PhyStatus(handle);
  if ((status & 0x04) != 0 && (Phy(handle, 5) & 0x4000) != 0) return;
  for (int i = 0; i < 200; ++i) {
    SetPhy(handle, 0, 0);
    SetPhy(handle, 0, 0x2000);
  }
  SetPhy(handle, 0, 0xB000);
  for (int i = 0; i < 15; ++i) {
    if ((PhyStatus(handle) & 0x04) != 0) return;
    OxaDelayMilliseconds(100);
  }
}

void SetupCopperLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if ((settings->AutoNegotiation & 0xFF) == 1) {
    if (SetAutoNegSpeedDuplex(handle, settings) != OXA_SUCCESS) return;
    if (SetFlowControlAdvertisement(handle, &record->CachedLinkSettings) != OXA_SUCCESS) return;
    SetPhy(handle, 0, static_cast<std::uint16_t>((Phy(handle, 0) & ~0x4000) | 0x1200));
    if (settings->Reserved[0] != 0) (void)WaitForStatusBit(handle, 0x20);
    return;
  }
  (void)SetForcedSpeedDuplex(handle, settings);
  OxaDelayMilliseconds(100);
}

}  // namespace

// ---------------------------------------------------------------------------
// MDI access

std::uint16_t _OxaPernikMdioCtrl(OXA_ADAPTER_HANDLE handle, std::uint32_t phy_address, std::uint32_t opcode,
                                 std::uint32_t reg, std::uint16_t data) {
  _OxaPernikCsrWrite32(handle, PERNIK_CSR_MDI_CONTROL, data | reg << 16 | phy_address << 21 | opcode);
  std::uint32_t value = 0;
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    OxaDelayMicroseconds(20);
    value = _OxaPernikCsrRead32(handle, PERNIK_CSR_MDI_CONTROL);
    ready = (value & kMdiReady) != 0;
  }
  if (!ready) OxaDebugPrint(0x180, "_OxaPernikMdioCtrl: PHY operation timed out!!!\n");
  return static_cast<std::uint16_t>(value);
}

std::int32_t _OxaPernikGetPhyAddress(OXA_ADAPTER_HANDLE handle) { return _OxaPernikIsFiberAdapter(handle) == 1 ? 0 : 1; }

OXA_STATUS _OxaPernikReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value) {
  if (Valid(handle, __LINE__) == nullptr || value == nullptr) return OXA_INVALID_PARAMETER;
  *value = _OxaPernikMdioCtrl(handle, static_cast<std::uint32_t>(_OxaPernikGetPhyAddress(handle)), kMdiRead, reg & 0x1F, 0);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  if (Valid(handle, __LINE__) == nullptr) return OXA_INVALID_PARAMETER;
  (void)_OxaPernikMdioCtrl(handle, static_cast<std::uint32_t>(_OxaPernikGetPhyAddress(handle)), kMdiWrite, reg & 0x1F, value);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id) {
  if (Valid(handle, __LINE__) == nullptr || id == nullptr) return OXA_INVALID_PARAMETER;
  *id = static_cast<std::uint32_t>(Phy(handle, 2)) << 16 | Phy(handle, 3);
  return OXA_SUCCESS;
}

BOOLEAN _OxaPernikIsTypeBPhy(std::uint32_t phy_id) {
  return phy_id == PERNIK_PHY_ID_TYPE_B_FIRST || phy_id == PERNIK_PHY_ID_TYPE_B_SECOND ? TRUE : FALSE;
}

std::uint32_t _OxaPernikIsFiberAdapter(OXA_ADAPTER_HANDLE handle) {
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr) return 0;
  return record->SubsystemVendorId == PERNIK_FIBER_SUBSYSTEM_VENDOR_ID && record->SubsystemId == PERNIK_FIBER_SUBSYSTEM_ID
             ? 1
             : 0;
}

// ---------------------------------------------------------------------------
// Small link queries

OXA_STATUS _OxaPernikGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities) {
  if (capabilities == nullptr) return OXA_INVALID_PARAMETER;
  *capabilities = _OxaPernikIsFiberAdapter(handle) == 1 ? 8 : 15;
  return OXA_SUCCESS;
}

BOOLEAN _OxaPernikIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle) {
  if (Valid(handle, __LINE__) == nullptr) return FALSE;
  const std::uint32_t event = _OxaPernikCsrRead32(handle, PERNIK_CSR_EVENT);
  if ((event & 0x80000000u) == 0) return FALSE;
  _OxaPernikCsrWrite32(handle, PERNIK_CSR_EVENT, event);
  return TRUE;
}

OXA_STATUS _OxaPernikGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (settings == nullptr) return OXA_INVALID_PARAMETER;
  std::memcpy(settings, &record->CachedLinkSettings, sizeof *settings);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikGetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t* pause_time) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (pause_time == nullptr || adapter == nullptr) return OXA_INVALID_PARAMETER;
  *pause_time = adapter->FlowControlPauseTime;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaPernikSetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t pause_time) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr) return OXA_INVALID_PARAMETER;
  adapter->PauseTimeLow = static_cast<std::uint8_t>(pause_time);
  adapter->PauseTimeHigh = static_cast<std::uint8_t>(pause_time >> 8);
  // The next configure command sends it.
  adapter->ConfigByteMap[16] = adapter->PauseTimeLow;
  adapter->ConfigByteMap[17] = adapter->PauseTimeHigh;
  return OXA_SUCCESS;
}

void _OxaPernikSetDefaultLinkSettings(OXA_ADAPTER_STRUCTURE* record) {
  record->CachedLinkSettings = {};
  record->CachedLinkSettings.Size = sizeof(VOSK_LINK_SETTINGS);
  record->CachedLinkSettings.AutoNegotiation = 0;
  record->CachedLinkSettings.AdvertisedSpeedDuplex = 15;
  record->CachedLinkSettings.FlowControl = 0;
  record->CachedLinkSettings.ForcedSpeedDuplex = 0xFFFF;
  record->CachedLinkSettings.LoopbackMode = 0xFFFF;
}

void _OxaPernikSetDefaultAutoNegLinkSettings(OXA_ADAPTER_STRUCTURE* record) {
  _OxaPernikSetDefaultLinkSettings(record);
  record->CachedLinkSettings.AutoNegotiation = 1;
}

// ---------------------------------------------------------------------------
// Link state, loopbacks and link reset

OXA_STATUS _OxaPernikGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  if (state == nullptr) return OXA_INVALID_PARAMETER;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  state->LinkEstablished = 0;
  state->LinkSpeedDuplex = 0xFFFF;
  state->FlowControl = 0xFFFF;
  state->MediaAvailable = 0;
  state->MediaType = 0xFFFF;
  state->LoopbackMode = 0xFFFF;
  std::uint32_t id = 0;
  (void)_OxaPernikGetPhyId(handle, &id);
  const bool type_b = _OxaPernikIsTypeBPhy(id);
  const bool link = type_b ? (Phy(handle, 17) & 0x0400) != 0 : (PhyStatus(handle) & 0x04) != 0;
  state->LinkEstablished = link ? 1 : 0;
  state->MediaAvailable = state->LinkEstablished;
  state->MediaType = _OxaPernikIsFiberAdapter(handle);
  state->LoopbackMode = adapter->LoopbackMode;
  VOSK_LINK_SETTINGS& stored = record->CachedLinkSettings;
  const bool no_loopback = stored.LoopbackMode == 0 || stored.LoopbackMode == 0xFFFF;
  OXA_STATUS result = OXA_SUCCESS;
  if (no_loopback && (stored.AutoNegotiation & 0xFF) != 0) {
    std::uint16_t value = 0;
    const OXA_STATUS status = _OxaPernikReadPhyRegister16(handle, type_b ? 17 : 16, &value);
    if (status != OXA_SUCCESS) return status;
    const std::uint32_t code = type_b ? (value >> 13) & 3 : value & 3;
    static const char* const kNames[] = {"10_HALF", "10_FULL", "100_HALF", "100_FULL"};
    OxaDebugPrint(PERNIK_DEBUG_LINK_STATE, "_OxaPernikGetLinkState: %s\n", kNames[code]);
    state->LinkSpeedDuplex = SpeedFromCode(code);
    state->FlowControl = 0xFFFF;
  } else if (no_loopback) {
    state->LinkSpeedDuplex = stored.ForcedSpeedDuplex;
    stored.AdvertisedSpeedDuplex = stored.ForcedSpeedDuplex;
  } else {
    OxaDebugPrint(PERNIK_DEBUG_LINK_STATE, "_OxaPernikGetLinkState: Unknown link status\n");
    result = PERNIK_OXA_NO_LINK;
  }
  if (result == OXA_SUCCESS) {
    OxaDebugPrint(PERNIK_DEBUG_LINK_STATE, " LinkEstablished = %d\n", state->LinkEstablished);
    OxaDebugPrint(PERNIK_DEBUG_LINK_STATE, " LinkSpeedDuplex = 0x%x\n", state->LinkSpeedDuplex);
    OxaDebugPrint(PERNIK_DEBUG_LINK_STATE, " LinkFlowControl = 0x%x\n", state->FlowControl);
    OxaDebugPrint(PERNIK_DEBUG_LINK_STATE, " MediaPresent    = %d\n", state->MediaAvailable);
    OxaDebugPrint(PERNIK_DEBUG_LINK_STATE, " MediaType       = %d\n", state->MediaType);
    OxaDebugPrint(PERNIK_DEBUG_LINK_STATE, " LoopbackMode    = 0x%x\n", state->LoopbackMode);
  }
  OxaDebugPrint(PERNIK_DEBUG_LINK_STATE, "_OxaPernikGetLinkState: returning(%08X)\n", result);
  return result;
}

OXA_STATUS _OxaPernikSetLoopbackMode(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings) {
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (adapter == nullptr || settings == nullptr) return OXA_INVALID_PARAMETER;
  std::uint8_t* map = adapter->ConfigByteMap;
  adapter->LoopbackMode = settings->LoopbackMode;
  switch (settings->LoopbackMode) {
    case 0: {
      OxaDebugPrint(PERNIK_DEBUG_PHY, "_OxaPernikSetLoopbackMode: NONE\n");
      const OXA_STATUS status = _OxaPernikWritePhyRegister16(handle, 0, static_cast<std::uint16_t>(Phy(handle, 0) & ~0x4000));
      map[10] &= 0x3F;
      map[19] &= ~0x40;
      return status;
    }
    case 1:
      OxaDebugPrint(PERNIK_DEBUG_PHY, "_OxaPernikSetLoopbackMode: MAC in config byte map\n");
      map[10] = static_cast<std::uint8_t>((map[10] & 0x3F) | 0x40);
      return OXA_SUCCESS;
    case 2:
      OxaDebugPrint(PERNIK_DEBUG_PHY, "_OxaPernikSetLoopbackMode: PHY\n");
      SetPhy(handle, 0, 0x4000);
      map[10] |= 0xC0;
      map[19] |= 0x40;
      return OXA_SUCCESS;
    case 4: {
      OxaDebugPrint(PERNIK_DEBUG_PHY, "_OxaPernikSetLoopbackMode: LOOPBACK_MODE_EXTERNAL_10_100\n");
      std::uint32_t id = 0;
      (void)OxaGetPhyId(handle, &id);
      const std::uint16_t control = Phy(handle, 0);
      const bool type_b = _OxaPernikIsTypeBPhy(id);
      if (type_b) {
        (void)SetForcedSpeedDuplex(handle, settings);
        SetPhy(handle, 0, control);
      } else {
        SetPhy(handle, 0, static_cast<std::uint16_t>((control & ~0x4000) | 0x9200));
      }
      OxaDelayMilliseconds(500);
      if (!type_b) (void)WaitForStatusBit(handle, 0x20);
      return WaitForStatusBit(handle, 0x04);
    }
    default:
      return OXA_SUCCESS;
  }
}

OXA_STATUS _OxaPernikResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings, OXA_LINK_STATE* state) {
  OXA_ADAPTER_STRUCTURE* record = Valid(handle, __LINE__);
  if (record == nullptr) return OXA_STATUS_INVALID_ADAPTER_HANDLE;
  PERNIK_ADAPTER* adapter = _OxaPernikAdapter(handle);
  if (!adapter->AdapterStarted) {
    OxaDebugPrint(PERNIK_DEBUG_PHY,
                  "_OxaPernikResetLink - WARNING: Resetting link before calling OxaStartAdapter!!!\nStarting adapter\n");
    (void)OxaPernikStartAdapter(handle);
  }
  VOSK_LINK_SETTINGS* in_use = &record->CachedLinkSettings;
  if (settings != nullptr) {
    std::memcpy(&record->CachedLinkSettings, settings, sizeof *settings);
    OxaDebugPrint(PERNIK_DEBUG_PHY, "_OxaPernikResetLink - New specified settings:\n");
    OxaDebugPrint(PERNIK_DEBUG_PHY, " AutoNegEnabled               = %d\n", settings->AutoNegotiation & 0xFF);
    OxaDebugPrint(PERNIK_DEBUG_PHY, " AutoNegAdvertisedFlowControl = 0x%X\n", settings->FlowControl);
    OxaDebugPrint(PERNIK_DEBUG_PHY, " AutoNegAdvertisedSpeedDuplex = 0x%X\n", settings->AdvertisedSpeedDuplex);
    OxaDebugPrint(PERNIK_DEBUG_PHY, " ForcedSpeedDuplex            = 0x%X\n", settings->ForcedSpeedDuplex);
    OxaDebugPrint(PERNIK_DEBUG_PHY, " LoopbackMode                 = 0x%X\n", settings->LoopbackMode);
    in_use = settings;
  }
  if (in_use->LoopbackMode == 0) {
    OxaDebugPrint(PERNIK_DEBUG_PHY, "Removing loopback mode\n");
    (void)_OxaPernikSetLoopbackMode(handle, in_use);
    in_use->LoopbackMode = 0xFFFF;
  }
  if (in_use->LoopbackMode == 0xFFFF) {
    if (_OxaPernikIsFiberAdapter(handle) == 1) {
      SetupFiberLink(handle, in_use);
    } else {
      SetupCopperLink(handle, in_use);
    }
  } else {
    (void)_OxaPernikSetLoopbackMode(handle, in_use);
  }
  OxaDebugPrint(PERNIK_DEBUG_PHY, "Issuing new configure command\n");
  _OxaPernikPrintConfigByteMap(record);
  OXA_STATUS result = _OxaPernikExecuteConfigure(handle);
  OXA_LINK_STATE local{};
  local.Size = sizeof local;
  OXA_LINK_STATE* filled = state != nullptr ? state : &local;
  (void)_OxaPernikGetLinkState(handle, filled);
  if (!filled->LinkEstablished) result = PERNIK_OXA_NO_LINK;
  OxaDebugPrint(PERNIK_DEBUG_PHY, "Returning from _OxaPernikResetLink w/ 0x%08X\n", result);
  return result;
}

void _OxaPernikSetupMdiMode(OXA_ADAPTER_STRUCTURE* record) {
  if (record->RevisionId < 15) return;
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  std::uint16_t word3 = 0;
  (void)_OxaPernikReadEeprom16(handle, 3, &word3);
  std::uint16_t reg28 = Phy(handle, 28);
  reg28 = static_cast<std::uint16_t>((reg28 & ~0x80) | (word3 & 0x80));
  SetPhy(handle, 28, reg28);
}
