// The 10G module's PHY register operations and the kept PHY-flash ownership
// (see varn_i_phy.h).
#include "sdk/oxa/adapters/module3/varn_i_phy.h"

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Reads and writes 16-bit PHY registers and takes a PHY-flash ownership that outlasts the call
// that acquired it. The register operations all end in ReadPhy or WritePhy, which validate the
// handle and then choose the locking or the unlocked routine by the adapter layer's Owned flag.
// Acquiring records the semaphore bits it holds in KeptPhyFlashSync, and the release function
// gives back what is recorded there. Owned is only read here, so the two records have to be kept
// in step by the callers.
constexpr const char kSource[] = "varn_i";
// MDIO device address 1 (PMA/PMD), used by the register operations that take no device argument.
constexpr std::uint32_t kPmaDevice = 1;

#if OXA_PHY_OWNERSHIP_EX
constexpr std::uint32_t kNvmSync = VARN_SYNC_EEPROM;
constexpr std::uint32_t kFlaBusy = 0x40000000;
constexpr std::uint32_t kDebugOwnership = 0x80000;
constexpr std::uint32_t kDebugErrorPhy = 0x180;

// The adapter's hardware record when the handle is valid, else null.
VARN_HW* ValidHw(OXA_ADAPTER_HANDLE handle, std::int32_t line) {
  if (_OxaGetValidAdapterStructure(handle, kSource, line) == nullptr) return nullptr;
  return _OxaVarnHw(handle);
}

// The adapter layer holds the PHY-flash ownership (taken with the semaphore kept).
bool Owned(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle)->PhyFlashInfo.Owned == 1; }
#endif

// The handle is checked before the value pointer, so a call with both bad returns
// VARN_OXA_INVALID_HANDLE. The line argument is the calling operation's __LINE__, which gives the
// validation the entry point instead of this helper.
OXA_STATUS ReadPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg, std::uint16_t* value,
                   std::int32_t line) {
  if (_OxaGetValidAdapterStructure(handle, kSource, line) == nullptr) return VARN_OXA_INVALID_HANDLE;
  if (value == nullptr) return OXA_INVALID_PARAMETER;
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return OXA_INVALID_PARAMETER;
#if OXA_PHY_OWNERSHIP_EX
  // Kept ownership can already include the PHY semaphore bits, so the access must not try to take
  // them again. The varn routines expect the register before the device, the reverse of this
  // function's own order.
  const VARN_STATUS status = Owned(handle) ? varn_read_phy_reg_unlocked(hw, reg, device, value)
                                           : varn_read_phy_reg(hw, reg, device, value);
#else
  const VARN_STATUS status = varn_read_phy_reg(hw, reg, device, value);
#endif
  return status == VARN_SUCCESS ? OXA_SUCCESS : VARN_OXA_PHY_FAILED;
}

OXA_STATUS WritePhy(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg, std::uint16_t value,
                    std::int32_t line) {
  if (_OxaGetValidAdapterStructure(handle, kSource, line) == nullptr) return VARN_OXA_INVALID_HANDLE;
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return OXA_INVALID_PARAMETER;
#if OXA_PHY_OWNERSHIP_EX
  const VARN_STATUS status = Owned(handle) ? varn_write_phy_reg_unlocked(hw, reg, device, value)
                                           : varn_write_phy_reg(hw, reg, device, value);
#else
  const VARN_STATUS status = varn_write_phy_reg(hw, reg, device, value);
#endif
  // Every family error becomes the same VARN_OXA_PHY_FAILED; the detailed status is dropped.
  return status == VARN_SUCCESS ? OXA_SUCCESS : VARN_OXA_PHY_FAILED;
}

}  // namespace

OXA_STATUS _OxaVarnReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value) {
  return ReadPhy(handle, kPmaDevice, reg, value, __LINE__);
}

OXA_STATUS _OxaVarnReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                       std::uint16_t* value) {
  return ReadPhy(handle, device, reg, value, __LINE__);
}

OXA_STATUS _OxaVarnWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t value) {
  return WritePhy(handle, kPmaDevice, reg, value, __LINE__);
}

OXA_STATUS _OxaVarnWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg,
                                        std::uint16_t value) {
  return WritePhy(handle, device, reg, value, __LINE__);
}

#if OXA_PHY_OWNERSHIP_EX

// Makes up to ten attempts with 800 ms after each failed one, the last included, so a failure
// takes at least 8 seconds. The mode argument has no effect.
OXA_STATUS _OxaVarnAcquireFlashOwnershipKeep(OXA_ADAPTER_HANDLE handle, BOOLEAN mode) {
  (void)mode;
  VARN_HW* hw = ValidHw(handle, __LINE__);
  if (hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The test order matters: the semaphore is not requested while the busy bit is set, so a busy
    // attempt has nothing to give back. A null acquire operation counts as a failed attempt and
    // runs through all the delays.
    if ((varn_rd32(hw, varn_reg(hw, VARN_REG_FLA)) & kFlaBusy) == 0 && hw->mac.ops.acquire_swfw_sync_keep != nullptr &&
        hw->mac.ops.acquire_swfw_sync_keep(hw, kNvmSync) == VARN_SUCCESS) {
      return OXA_SUCCESS;
    }
    OxaDelayMilliseconds(800);
  }
  OxaDebugPrint(kDebugOwnership, "Error: Unable to acquire SW semaphore\n");
  return VARN_OXA_FAILED;
}

OXA_STATUS _OxaVarnAcquirePhyFlashOwnershipEx(OXA_ADAPTER_HANDLE handle) {
  OxaDebugPrint(VARN_DEBUG_ENTRY, "Entering: %s\n", "_OxaVarnAcquirePhyFlashOwnershipEx");
  const OXA_STATUS status = _OxaVarnAcquireFlashOwnershipKeep(handle, TRUE);
  // Leaving here keeps KeptPhyFlashSync unchanged, so bits that were not obtained are not recorded
  // for release.
  if (status != OXA_SUCCESS) {
    OxaDebugPrint(kDebugErrorPhy, "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).\n");
    return status;
  }
  // What the keep form took: the NVM bit, on MendoEM_a also the PHY bits and token.
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  VARN_HW* hw = &family->Hw;
  family->KeptPhyFlashSync = kNvmSync;
  if (hw->mac.ops.acquire_swfw_sync_keep == varn_acquire_swfw_sync_Mendoa_keep) {
    family->KeptPhyFlashSync |= hw->phy.semaphore_mask | VARN_SYNC_TOKEN;
  }
  return OXA_SUCCESS;
}

// Returns false when nothing is recorded, which makes a repeated call harmless to the semaphore.
bool _OxaVarnReleaseKeptPhyFlashOwnership(OXA_ADAPTER_HANDLE handle) {
  VARN_ADAPTER* family = _OxaVarnAdapter(handle);
  if (family == nullptr || family->KeptPhyFlashSync == 0) return false;
  VARN_HW* hw = &family->Hw;
  if (hw->mac.ops.release_swfw_sync != nullptr) {
    // With only the NVM bit recorded, phy is 0 and the first release is skipped. With PHY bits and
    // token recorded too, those go first and the NVM bit last.
    const std::uint32_t phy = family->KeptPhyFlashSync & ~kNvmSync;
    if (phy != 0) hw->mac.ops.release_swfw_sync(hw, phy);
    hw->mac.ops.release_swfw_sync(hw, kNvmSync);
  }
  family->KeptPhyFlashSync = 0;
  return true;
}

void _OxaVarnSetupPhyAccessOperations(OXA_ADAPTER_STRUCTURE* adapter) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = adapter->Operations;
  _OxaSetOperation<&O::ReadPhyRegister16>(ops, _OxaVarnReadPhyRegister16);
  _OxaSetOperation<&O::ReadPhyRegister16Ex>(ops, _OxaVarnReadPhyRegister16Ex);
  _OxaSetOperation<&O::WritePhyRegister16>(ops, _OxaVarnWritePhyRegister16);
  _OxaSetOperation<&O::WritePhyRegister16Ex>(ops, _OxaVarnWritePhyRegister16Ex);
}

#endif
