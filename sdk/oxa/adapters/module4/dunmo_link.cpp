// The module-4 link: capabilities by PHY type, the current settings, the
// link state from a 10G PHY or from the SerDes status, and link-change
// detection, kept per adapter (each port is an adapter of its own).
#include <cstring>

#include "sdk/oxa/adapters/module4/dunmo_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

std::uint32_t ReadIndirect(OXA_ADAPTER_HANDLE handle, std::uint32_t index) {
  std::uint32_t value = 0;
  (void)_OxaDunmoReadIndirectRegister(handle, index, &value);
  return value;
}

std::uint16_t ReadPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg) {
  std::uint16_t value = 0;
  (void)_OxaDunmoReadPhyRegisterClause45(handle, device, reg, &value);
  return value;
}

std::uint32_t MediaCode(const DUNMO_ADAPTER* dunmo) {
  if (dunmo->PhyType == 1) return 3;
  if (dunmo->PhyType == 4 || dunmo->PhyType == 8) return 1;
  return 0xFFFF;
}

// The link test that fits the PHY: the 10G PHY's ready and link bits, or
// the port's SerDes lanes and status.
bool LinkUp(OXA_ADAPTER_HANDLE handle, const DUNMO_ADAPTER* dunmo) {
  if (dunmo->Is10GbPhy) {
    const std::uint32_t device = dunmo->PortNumber * 32u + 3;
    return ReadPhy(handle, device, 0xD7FD) == 0x70 && (ReadPhy(handle, device, 0x21) & 0x8000) != 0;
  }
  return (ReadIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_SERDES_LANES)) & 0xF) == 0xF &&
         (ReadIndirect(handle, _OxaDunmoPortIndex(dunmo, DUNMO_IND_SERDES_STATUS)) & 0x0F0F0000) == 0x0F0F0000;
}

}  // namespace

std::uint32_t _OxaDunmoLinkCapabilities(const DUNMO_ADAPTER* dunmo) {
  const std::uint32_t type = dunmo->PhyType;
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
  std::memcpy(settings, &record->CachedLinkSettings, sizeof(OXA_LINK_SETTINGS));
  return OXA_SUCCESS;
}

OXA_STATUS _OxaDunmoGetLoopbackMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode) {
  const DUNMO_ADAPTER* dunmo = _OxaDunmoAdapter(handle);
  if (dunmo == nullptr || mode == nullptr) return OXA_INVALID_PARAMETER;
  *mode = 0;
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
  if (!LinkUp(handle, dunmo)) return result;
  result = OXA_SUCCESS;
  if (dunmo->Is10GbPhy) {
    const std::uint16_t speed = ReadPhy(handle, dunmo->PortNumber * 32u + 7, 0x30);
    state->LinkSpeedDuplex = speed == 0x19 || speed == 0x09 ? 0x80u : speed == 0x03 ? 0x20u : 0u;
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
  const std::uint8_t up = LinkUp(handle, dunmo) ? 1 : 0;
  if (up == dunmo->LastLinkUp) return FALSE;
  dunmo->LastLinkUp = up;
  return TRUE;
}
