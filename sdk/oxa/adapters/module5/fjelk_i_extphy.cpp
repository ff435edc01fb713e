// The least of the outside-PHY services the 40G module relies on: the PHY
// information filled at open, the external PHY address of an MDIO interface,
// the Cortina PHY's own register access, the PHY debug mode and the Jebro
// retimer's loopbacks.
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {
constexpr std::uint32_t kUnreadPhyId = 0xDEADBEAF;
}  // namespace

OXA_STATUS _OxaFjelkFillExternalPhyInfo(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(0x10000, "Entering: %s\n", "_OxaFjelkFillExternalPhyInfo");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  record->CachedPhyId = kUnreadPhyId;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkGetExternalPhyAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t index,
                                          std::uint8_t mdio, std::uint32_t* address) {
  if (index > 3 || mdio > 3 || address == nullptr) return OXA_INVALID_PARAMETER;
  *address = fjelk_get_phy_address(_OxaFjelkHw(handle), index);
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// PHY debug mode and the Jebro retimer's loopbacks

OXA_STATUS _OxaFjelkSetPhyDebugMode(OXA_ADAPTER_HANDLE handle, std::uint8_t enable,
                                    std::uint8_t second) {
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  const std::uint8_t flags = second == 1 ? 0x30 : enable == 1 ? 0x10 : 0x00;
  const FJELK_STATUS sc = fjelk_aq_set_phy_debug(_OxaFjelkHw(handle), flags, nullptr);
  (void)_OxaFjelkReleaseToolsAq(handle);
  return sc == FJELK_SUCCESS ? OXA_SUCCESS : FJELK_OXA_AQ_COMMAND_FAILED;
}

namespace {

// The retimer's loopback control bits: the physical-medium loopback in PHY
// register 1.0000 bit 0, the coding-sublayer loopback in 3.2000 bit 14.
BOOLEAN JebroLoopback(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                      std::uint16_t bit, std::uint8_t enable) {
  if (enable && _OxaFjelkSetPhyDebugMode(handle, 1, 0) != OXA_SUCCESS) return FALSE;
  std::uint16_t value = 0;
  if (OxaReadPhyRegister16Ex(handle, device, reg, &value) != OXA_SUCCESS) return FALSE;
  value = enable ? static_cast<std::uint16_t>(value | bit) : static_cast<std::uint16_t>(value & ~bit);
  if (OxaWritePhyRegister16Ex(handle, device, reg, value) != OXA_SUCCESS) return FALSE;
  if (!enable && _OxaFjelkSetPhyDebugMode(handle, 0, 0) != OXA_SUCCESS) return FALSE;
  return TRUE;
}

}  // namespace

BOOLEAN _OxaFjelkJebroSetPmaLoopback(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  return JebroLoopback(handle, 1, 0x0000, 0x0001, enable);
}

BOOLEAN _OxaFjelkJebroSetPcsLoopback(OXA_ADAPTER_HANDLE handle, std::uint8_t enable) {
  return JebroLoopback(handle, 3, 0x2000, 0x4000, enable);
}
