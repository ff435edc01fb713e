// The least of the outside-PHY services the 40G module relies on: the PHY
// information filled at open, the external PHY address of an MDIO interface,
// the Cortina PHY's own register access and the PHY debug mode.
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {
constexpr std::uint32_t kUnreadPhyId = 0xDEADBEAF;
// The Cortina PHY's registers sit behind MDIO device 1 of its address.
constexpr std::uint8_t kCortinaDevice = 1;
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

OXA_STATUS _OxaCortinaReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                        std::uint16_t* value) {
  const auto address = static_cast<std::uint8_t>(OxaGetPhyAddress(handle));
  return fjelk_read_phy_register_clause45(_OxaFjelkHw(handle), kCortinaDevice,
                                          static_cast<std::uint16_t>(reg), address, value) ==
                 FJELK_SUCCESS
             ? OXA_SUCCESS
             : FJELK_OXA_INVALID_PHY_REGISTER;
}

OXA_STATUS _OxaCortinaWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                         std::uint16_t value) {
  const auto address = static_cast<std::uint8_t>(OxaGetPhyAddress(handle));
  return fjelk_write_phy_register_clause45(_OxaFjelkHw(handle), kCortinaDevice,
                                           static_cast<std::uint16_t>(reg), address, value) ==
                 FJELK_SUCCESS
             ? OXA_SUCCESS
             : FJELK_OXA_INVALID_PHY_REGISTER;
}

// ---------------------------------------------------------------------------
// PHY debug mode

OXA_STATUS _OxaFjelkSetPhyDebugMode(OXA_ADAPTER_HANDLE handle, std::uint8_t enable,
                                    std::uint8_t second) {
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  const std::uint8_t flags = second == 1 ? 0x30 : enable == 1 ? 0x10 : 0x00;
  const FJELK_STATUS sc = fjelk_aq_set_phy_debug(_OxaFjelkHw(handle), flags, nullptr);
  (void)_OxaFjelkReleaseToolsAq(handle);
  return sc == FJELK_SUCCESS ? OXA_SUCCESS : FJELK_OXA_AQ_COMMAND_FAILED;
}
