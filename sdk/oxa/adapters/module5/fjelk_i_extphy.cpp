// The 40G outside-PHY basics: the PHY information filled at open, the
// external PHY address of an MDIO interface, the PHY type by board model, the
// PHY debug mode with the PHY interface and PHY flash ownerships and the
// EEPROM PHY's own register access.
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/adapters/module5/fjelk_i_link.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/deviceops_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

namespace {
// Placed in CachedPhyId when the PHY information is filled, before an ID has been read from the
// PHY.
constexpr std::uint32_t kUnreadPhyId = 0xDEADBEAF;
}  // namespace

namespace {

constexpr std::uint32_t kI2cParameters = 0x881AC;  // + 4 x port
// Bits 5 to 7, mask 0xE0.
constexpr std::uint32_t kI2cParameterBits = 7u << 5;
constexpr std::uint32_t kMdioSelect = 0x881C0;     // + 4 x MDIO interface
constexpr std::uint32_t kMediaTypeI2cParameters = 2;
constexpr std::uint32_t kDebugOwnership = 0x180;
// Contains the bit of kDebugModeOn (0x10) plus 0x20, so full mode includes the plain one.
constexpr std::uint8_t kDebugModeFull = 0x30;
constexpr std::uint8_t kDebugModeOn = 0x10;

// External PHY type codes by board model.
struct PhyTypeRow {
  // Points at a constant device list that the row does not own; the length travels beside it
  // because a pointer no longer carries it.
  const std::uint16_t* ids;
  std::size_t count;
  std::uint32_t type;
};
// The length is deduced from the array itself, so a list can grow without a count to update here.
template <std::size_t N>
constexpr PhyTypeRow Row(const std::uint16_t (&ids)[N], std::uint32_t type) {
  return {ids, N, type};
}
// A list of one, so that this board fits both Row and FjelkDeviceInGroup.
constexpr std::uint16_t kTypeEighteen[] = {FJELK_DEV_ID_ROSKIM_SFP_B};
// Searched from the top, first match wins, so the order would matter for an ID that appeared in
// two lists.
constexpr PhyTypeRow kPhyTypes[] = {
    Row(FJELK_DEVICES_AQUANTIA_PHY, 19),
    Row(FJELK_DEVICE_BROADCOM_PHY, 19),
    Row(FJELK_DEVICE_CORTINA_PHY, 3),
    Row(kTypeEighteen, 18),
    Row(FJELK_DEVICES_JEBRO, 31),
};

// Boards whose PHY interface ownership also takes the PHY's lines.
bool FullDebugMode(std::uint16_t device) {
  // The external PHY type cannot replace this test: the Aquantia and Broadcom lists share type 19,
  // but only the Aquantia list is named here.
  return FjelkDeviceInGroup(FJELK_DEVICES_AQUANTIA_PHY, device) ||
         FjelkDeviceInGroup(FJELK_DEVICE_CORTINA_PHY, device) ||
         FjelkDeviceInGroup(kTypeEighteen, device);
}

}  // namespace

// Looks the board's device ID up in kPhyTypes. An unlisted board gets the same error as a null
// argument, and the output is then left unwritten.
OXA_STATUS _OxaFjelkGetExternalPhyType(OXA_ADAPTER_HANDLE handle, std::uint32_t* type) {
  OxaDebugPrint(0x10000, "Entering: %s\n", "_OxaFjelkGetExternalPhyType");
  const OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr || type == nullptr) return OXA_INVALID_PARAMETER;
  for (const PhyTypeRow& row : kPhyTypes) {
    for (std::size_t i = 0; i < row.count; ++i) {
      if (row.ids[i] == record->DeviceId) {
        *type = row.type;
        return OXA_SUCCESS;
      }
    }
  }
  return OXA_INVALID_PARAMETER;
}

OXA_STATUS _OxaFjelkFillExternalPhyInfo(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(0x10000, "Entering: %s\n", "_OxaFjelkFillExternalPhyInfo");
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  // Cleared first and set again only at the end, so a failure in between leaves the information
  // marked invalid.
  record->ExternalPhyInfoValid = 0;
  // The bits are set on all four ports, not just the adapter's own, and before the type lookup, so
  // this happens even for a board whose type is unknown. Other bits are kept by the OR: 0x01
  // becomes 0xE1.
  if (_OxaFjelkHw(handle)->media_type == kMediaTypeI2cParameters) {
    for (std::uint32_t port = 0; port < 4; ++port) {
      std::uint32_t value = 0;
      (void)OxaReadMacRegister32(handle, kI2cParameters + 4 * port, &value);
      (void)OxaWriteMacRegister32(handle, kI2cParameters + 4 * port, value | kI2cParameterBits);
    }
  }
  std::uint32_t type = 0;
  const OXA_STATUS status = _OxaFjelkGetExternalPhyType(handle, &type);
  if (status != OXA_SUCCESS) return status;
  record->ExternalPhyType = type;
  record->ExternalPhyPort = static_cast<std::uint8_t>(OxaGetPortNumber(handle));
  record->CachedPhyId = kUnreadPhyId;
  record->ExternalPhyInfoValid = 1;
  return OXA_SUCCESS;
}

// Entry index of the MDIO interface's select register: five bits from bit 5.
OXA_STATUS _OxaFjelkGetExternalPhyAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t index,
                                          std::uint8_t mdio, std::uint32_t* address) {
  // The limits keep the register within the four interfaces and the field within the word: index 3
  // uses bits 20 to 24. For index 2 the shift is 15, so a select value of 0x28000 gives address 5.
  if (index > 3 || mdio > 3 || address == nullptr) return OXA_INVALID_PARAMETER;
  std::uint32_t select = 0;
  const OXA_STATUS status = OxaReadMacRegister32(handle, kMdioSelect + 4u * mdio, &select);
  if (status != OXA_SUCCESS) return status;
  *address = (select >> (5 * index + 5)) & 0x1F;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Ownerships: the PHY interface (the firmware held off the PHY by debug mode)
// and the PHY flash (the NVM ownership, then the PHY interface).

OXA_STATUS _OxaFjelkAcquirePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(0x10000, "Entering: %s\n", "_OxaFjelkAcquirePhyInterfaceOwnership");
  const std::uint16_t device = OxaGetAdapterStructure(handle)->DeviceId;
  // Boards in the FullDebugMode groups end up with flags 0x30, the others with 0x10.
  return _OxaFjelkSetPhyDebugMode(handle, 1, FullDebugMode(device) ? 1 : 0);
}

OXA_STATUS _OxaFjelkReleasePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(0x10000, "Entering: %s\n", "_OxaFjelkReleasePhyInterfaceOwnership");
  // Both arguments zero give flags 0x00, which drops either mode, so the board model need not be
  // checked again.
  return _OxaFjelkSetPhyDebugMode(handle, 0, 0);
}

// Takes the NVM first and the PHY interface second; the release goes in the opposite order. Keep
// the two in step when changing either.
OXA_STATUS _OxaFjelkAcquirePhyFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(0x10000, "Entering: %s\n", "_OxaFjelkAcquirePhyFlashOwnership");
  OXA_STATUS status = OxaAcquireFlashOwnership(handle, TRUE);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugOwnership, "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).\n");
    return status;
  }
  // A PHY interface the caller holds stays the caller's.
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  const bool take_interface = record->PhyInterfaceOwned == 0;
  status = take_interface ? OxaAcquirePhyInterfaceOwnership(handle) : OXA_SUCCESS;
  // Undo the NVM ownership, otherwise a failed call would return with it still held.
  if (status != OXA_SUCCESS) {
    (void)OxaReleaseFlashOwnership(handle);
    OxaDebugPrint(kDebugOwnership, "ERROR: Failed to turn off FW link management.\n");
    return status;
  }
  // Remembered in the family record because the release is a separate call and must know whether
  // this call or the caller took the interface.
  _OxaFjelkFamily(handle)->phy_interface_by_flash = take_interface ? 1 : 0;
  record->PhyFlashInfo.Owned = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _OxaFjelkReleasePhyFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(0x10000, "Entering: %s\n", "_OxaFjelkReleasePhyFlashOwnership");
  FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  OXA_STATUS status = family->phy_interface_by_flash ? OxaReleasePhyInterfaceOwnership(handle) : OXA_SUCCESS;
  // The NVM ownership, the flag and Owned are left as they were, so the release can be attempted
  // again from the start.
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugOwnership, "ERROR: Failed to turn on FW link management.\n");
    return status;
  }
  // Cleared before the NVM release: if that one fails, a repeated call skips the interface and
  // retries only the NVM.
  family->phy_interface_by_flash = 0;
  status = OxaReleaseFlashOwnership(handle);
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugOwnership, "ERROR: Failed to release NVM ownership (to arbitrate PHY flash access).\n");
    return status;
  }
  OxaGetAdapterStructure(handle)->PhyFlashInfo.Owned = 0;
  return OXA_SUCCESS;
}

// ---------------------------------------------------------------------------
// PHY debug mode

OXA_STATUS _OxaFjelkSetPhyDebugMode(OXA_ADAPTER_HANDLE handle, std::uint8_t enable,
                                    std::uint8_t second) {
  OxaDebugPrint(0x10000, "Entering: %s\n", "_OxaFjelkSetPhyDebugMode");
  OxaDebugPrint(kDebugOwnership, "%s PHY Debug mode.\n", enable ? "Enabling" : "Disabling");
  const OXA_STATUS acquired = _OxaFjelkAcquireToolsAq(handle, 1);
  if (acquired != OXA_SUCCESS) return acquired;
  // The second argument outranks enable: (1, 1) gives 0x30, (1, 0) gives 0x10 and (0, 0) gives
  // 0x00. Both are compared with exactly 1, so other nonzero values do not switch a mode on.
  const std::uint8_t flags = second == 1 ? kDebugModeFull : enable == 1 ? kDebugModeOn : 0x00;
  const FJELK_STATUS sc = fjelk_aq_set_phy_debug(_OxaFjelkHw(handle), flags, nullptr);
  (void)_OxaFjelkReleaseToolsAq(handle);
  // Every failure of the command is folded into one status; the detailed code is not passed on.
  return sc == FJELK_SUCCESS ? OXA_SUCCESS : FJELK_OXA_AQ_COMMAND_FAILED;
}

// ---------------------------------------------------------------------------
// Operation-table slots of the outside-PHY routines, by board model.

void _OxaFjelkSetupExternalPhyOperations(OXA_ADAPTER_STRUCTURE* record) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;
  // DeviceId and MacType decide which slots are filled, so both must be set in the record before
  // this runs.
  const std::uint16_t device = record->DeviceId;
  _OxaSetOperation<&O::AcquirePhyInterfaceOwnership>(ops, _OxaFjelkAcquirePhyInterfaceOwnership);
  _OxaSetOperation<&O::ReleasePhyInterfaceOwnership>(ops, _OxaFjelkReleasePhyInterfaceOwnership);
  // For boards outside this group the two PHY flash slots keep whatever they held before.
  if (FjelkDeviceInGroup(FJELK_DEVICES_PHY_FLASH_ARBITRATION, device)) {
    _OxaSetOperation<&O::AcquirePhyFlashOwnership>(ops, _OxaFjelkAcquirePhyFlashOwnership);
    _OxaSetOperation<&O::ReleasePhyFlashOwnership>(ops, _OxaFjelkReleasePhyFlashOwnership);
  }
  _OxaSetOperation<&O::ReadI2CCombined>(ops, _OxaFjelkReadI2CCombined);
  _OxaSetOperation<&O::WriteI2CCombined>(ops, _OxaFjelkWriteI2CCombined);
  _OxaSetOperation<&O::ReadI2CEeprom8>(ops, _OxaFjelkReadI2CEeprom8);
  _OxaSetOperation<&O::WriteI2CEeprom8>(ops, _OxaFjelkWriteI2CEeprom8);
  _OxaSetOperation<&O::ReadI2CByte>(ops, _OxaFjelkReadI2CByte);
  _OxaSetOperation<&O::WriteI2CByte>(ops, _OxaFjelkWriteI2CByte);
  _OxaSetOperation<&O::ReadI2CByteByMdioPort>(ops, _OxaFjelkReadI2CByteByMdioPort);
  _OxaSetOperation<&O::GetSfpType>(ops, _OxaFjelkGetSfpType);
  _OxaSetOperation<&O::IsPhyIdNvmSupported>(ops, _OxaFjelkIsPhyIdNvmSupported);
  _OxaSetOperation<&O::ReadPhyIdNvm8>(ops, _OxaFjelkReadPhyIdNvm8);
  _OxaSetOperation<&O::WritePhyIdNvm8>(ops, _OxaFjelkWritePhyIdNvm8);
  _OxaSetOperation<&O::ReadPhyIdNvmImage>(ops, _OxaFjelkReadPhyIdNvmImage);
  _OxaSetOperation<&O::WritePhyIdNvmImage>(ops, _OxaFjelkWritePhyIdNvmImage);
  // Sideband register access is hooked up by MAC type rather than by device list; other MACs keep
  // their existing slots.
  if (record->MacType == FJELK_OXA_MAC_ROSKIM) {
    _OxaSetOperation<&O::ReadSbGemdrakRegister>(ops, _OxaFjelkReadSbGemdrakRegister);
    _OxaSetOperation<&O::WriteSbGemdrakRegister>(ops, _OxaFjelkWriteSbGemdrakRegister);
  }
}
