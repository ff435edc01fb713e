// The operation table of a 100G adapter, filled by groups chosen from the
// init flags and the flash protection mode: a blank flash, and a flash in
// debug mode, are read and written directly over SPI. Operations of the
// family that are not provided yet leave their slots empty.
#include "sdk/oxa/adapters/module7/norl_eeprom.h"
#include "sdk/oxa/adapters/module7/norl_eeprom_mac.h"
#include "sdk/oxa/adapters/module7/norl_eeprom_version.h"
#include "sdk/oxa/adapters/module7/norl_flash.h"
#include "sdk/oxa/adapters/module7/norl_flash_spi.h"
#include "sdk/oxa/adapters/module7/norl_flash_write.h"
#include "sdk/oxa/adapters/module7/norl_mac.h"
#include "sdk/oxa/adapters/module7/norl_i.h"
#include "sdk/oxa/adapters/module7/norl_i_ganthe.h"
#include "sdk/oxa/adapters/module7/norl_i_link.h"
#include "sdk/oxa/adapters/module7/norl_i_misc.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"

// Fills the table in a fixed order in which a later assignment replaces an earlier one: common
// slots, the queue, EEPROM and flash groups, the base driver's replacements, transmit/receive,
// then the group installers. The flags stored in the record choose the groups, while the
// init_flags argument only decides about base driver mode. The function can run more than once on
// a record, so leaving a slot alone keeps what an earlier run put there; a slot that must not
// survive has to be set to null.
OXA_STATUS _OxaNorlSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* record, std::uint32_t init_flags) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_HANDLE handle = _OxaAdapterHandleFromStructure(record);
  OXA_ADAPTER_OPERATIONS& ops = record->Operations;

  // Always present, first block.
  _OxaSetOperation<&O::SetupFunctionPointers>(ops, _OxaNorlSetupFunctionPointers);
  _OxaSetOperation<&O::InitializeAdapter>(ops, _OxaNorlInitializeAdapter);
  _OxaSetOperation<&O::ReleaseAdapter>(ops, _OxaNorlReleaseAdapter);
  _OxaSetOperation<&O::StartAdapter>(ops, _OxaNorlStartAdapter);
  _OxaSetOperation<&O::StopAdapter>(ops, _OxaNorlStopAdapter);
  _OxaSetOperation<&O::ResetAdapter>(ops, _OxaNorlResetAdapter);
  _OxaSetOperation<&O::ResetAdapterEx>(ops, _OxaNorlResetAdapterEx);
  _OxaSetOperation<&O::GetAdapterModuleNumber>(ops, _OxaNorlGetAdapterModuleNumber);
  _OxaSetOperation<&O::GetRegisterSetAddress>(ops, _OxaNorlGetRegisterSetAddress);
  // Default register access; base driver mode replaces both of these slots further down.
  _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaNorlReadMacRegister32);
  _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaNorlWriteMacRegister32);
  _OxaSetOperation<&O::ReadMsixBarRegister32>(ops, _OxaGenericReadSecondWindowRegister32);
  _OxaSetOperation<&O::WriteMsixBarRegister32>(ops, _OxaGenericWriteSecondWindowRegister32);
  _OxaSetOperation<&O::GetFirmwareRecoveryMode>(ops, _OxaNorlGetFirmwareRecoveryMode);
  _OxaSetOperation<&O::GetFirmwareVersion>(ops, _OxaNorlGetFirmwareVersion);
  _OxaSetOperation<&O::GetFlashProtectionMode>(ops, _OxaNorlGetFlashProtectionMode);
  _OxaSetOperation<&O::GetFlashImageType>(ops, _OxaNorlGetFlashImageType);
  _OxaSetOperation<&O::GetFirmwareStatus>(ops, _OxaNorlGetFirmwareStatus);
  _OxaSetOperation<&O::FindPfaSubmoduleOffsetInBuffer>(ops, _OxaNorlFindPfaSubmoduleOffsetInBuffer);
  _OxaSetOperation<&O::ValidateImageForUpdate>(ops, _OxaNorlValidateImageForUpdate);
  _OxaSetOperation<&O::GetPfaSubmoduleOffset>(ops, _OxaNorlGetPfaSubmoduleOffset);
  _OxaSetOperation<&O::ReadPfaSubmodule>(ops, _OxaNorlReadPfaSubmodule);
  _OxaSetOperation<&O::GetPfaOffsetAndSize>(ops, _OxaNorlGetPfaOffsetAndSize);
  _OxaSetOperation<&O::FindPfaSubmoduleInBuffer>(ops, _OxaNorlFindPfaSubmoduleInBuffer);
  _OxaSetOperation<&O::WriteActivate>(ops, _OxaNorlWriteActivate);
  _OxaSetOperation<&O::UpdateMinimalSecurityRevision>(ops, _OxaNorlUpdateMinimalSecurityRevision);
  _OxaSetOperation<&O::ActivateNewFirmware>(ops, _OxaNorlActivateNewFirmware);
  _OxaSetOperation<&O::IsPendingUpdate>(ops, _OxaNorlIsPendingUpdate);
  _OxaSetOperation<&O::GetFwLog>(ops, _OxaNorlGetFwLog);
  _OxaSetOperation<&O::GetPfaSubmoduleList>(ops, _OxaNorlGetPfaSubmoduleList);

  // Asked only after the first block has filled the GetFlashProtectionMode slot and the register
  // access slots. Keep this order when adding to that block.
  const std::uint32_t mode = OxaGetFlashProtectionMode(handle);
  // Blank and debug come from one value. When neither holds, the flash is read through the
  // module's ordinary routines, unless a mapped window exists.
  const bool blank = mode == NORL_FLASH_BLANK;
  const bool debug = mode == NORL_FLASH_DEBUG;
  // A mapped window decides only how the flash is read; it has no part in the choice of the erase
  // and write routines.
  const bool window = record->FlashInfo.MappedWindow != nullptr;
  const std::uint32_t flags = record->InitFlags;

  if (flags & NORL_INIT_QUEUE_USERS) {
    _OxaSetOperation<&O::InitializeAdminQ>(ops, _OxaNorlInitializeAdminQ);
    _OxaSetOperation<&O::ShutdownAdminQ>(ops, _OxaNorlShutdownAdminQ);
    _OxaSetOperation<&O::SendAdminQCmd>(ops, _OxaNorlSendAdminQCmd);
    _OxaSetOperation<&O::CleanAdminQ>(ops, _OxaNorlCleanAdminQ);
    _OxaSetOperation<&O::ReceiveAdminQCmd>(ops, _OxaNorlReceiveAdminQCmd);
    _OxaSetOperation<&O::CheckFwApiSupport>(ops, _OxaNorlCheckFwApiSupport);
    _OxaSetOperation<&O::InitializeControlQ>(ops, _OxaNorlInitializeControlQ);
    _OxaSetOperation<&O::ShutdownControlQ>(ops, _OxaNorlShutdownControlQ);
    _OxaSetOperation<&O::SendControlQCmd>(ops, _OxaNorlSendControlQCmd);
    _OxaSetOperation<&O::CleanControlQ>(ops, _OxaNorlCleanControlQ);
    _OxaSetOperation<&O::ReceiveControlQCmd>(ops, _OxaNorlReceiveControlQCmd);
    _OxaSetOperation<&O::IsControlQSupported>(ops, _OxaNorlIsControlQSupported);
    // Set here even for a blank flash. The flash group sets the same function again for other
    // flashes, so it is also present there without the queue flag.
    _OxaSetOperation<&O::SaveFactorySettings>(ops, _OxaNorlSaveFactorySettings);
    // These two go through the admin queue and are not offered for a blank flash. If the EEPROM
    // flag is set as well, the group below replaces them with its own pair.
    if (!blank) {
      _OxaSetOperation<&O::SetAdapterMacAddress>(ops, _OxaNorlSetAdapterMacAddressAq);
      _OxaSetOperation<&O::ReadAdapterMacAddress>(ops, _OxaNorlReadAdapterMacAddressAq);
    }
  }
  if (flags & NORL_INIT_EEPROM) {
    // The EEPROM slots are served from the shadow RAM: callers use the general EEPROM operations,
    // and the routines behind them work on that copy.
    _OxaSetOperation<&O::GetEepromSize>(ops, _OxaNorlGetShadowRamSize);
    _OxaSetOperation<&O::IsNvmWordListed>(ops, _OxaNorlIsShadowRamPointerWord);
    _OxaSetOperation<&O::ReadEeprom16>(ops, _OxaNorlReadShadowRam16);
    _OxaSetOperation<&O::ReadEepromBuffer16>(ops, _OxaNorlReadShadowRamBuffer16);
    _OxaSetOperation<&O::VerifyEepromChecksum>(ops, _OxaNorlVerifyShadowRamSwChecksum);
    _OxaSetOperation<&O::CalculateEepromChecksum>(ops, _OxaNorlCalculateShadowRamSwChecksum);
    _OxaSetOperation<&O::WriteEeprom16>(ops, _OxaNorlWriteShadowRam16);
    _OxaSetOperation<&O::WriteEepromImage>(ops, _OxaNorlWriteShadowRamImage);
    _OxaSetOperation<&O::WriteSharedEepromImage>(ops, _OxaNorlWriteSharedShadowRamImage);
    _OxaSetOperation<&O::GetMacAddressOffset>(ops, _OxaNorlReadMacAddressByIndex);
    _OxaSetOperation<&O::GetNvmVersionString>(ops, _OxaNorlGetNvmVersionString);
    _OxaSetOperation<&O::GetNvmVersionStringFromBuffer>(ops, _OxaNorlGetNvmVersionStringFromBuffer);
    _OxaSetOperation<&O::GetFlashModuleVersionStringFromBuffer>(ops, _OxaNorlGetFlashModuleVersionStringFromBuffer);
    _OxaSetOperation<&O::ReadETrackId>(ops, _OxaNorlReadETrackId);
    _OxaSetOperation<&O::WriteETrackId>(ops, _OxaNorlWriteETrackId);
    _OxaSetOperation<&O::ReadPbaString>(ops, _OxaNorlReadPbaString);
    // Takes precedence over the admin queue variant: with both the queue and the EEPROM flags set,
    // this function and the reader below end up in the slots. The EEPROM group must therefore stay
    // after the queue group.
    _OxaSetOperation<&O::SetAdapterMacAddress>(ops, _OxaNorlSetAdapterMacAddress);
    _OxaSetOperation<&O::ReadAdapterMacAddress>(ops, _OxaNorlReadAdapterMacAddress);
    _OxaSetOperation<&O::ReadMacAddressFromEeprom>(ops, _OxaNorlReadMacAddressFromEeprom);
    _OxaSetOperation<&O::WriteMacAddressToEeprom>(ops, _OxaNorlWriteMacAddressToEeprom);
    // Only a blank flash gets the SPI variant. A flash in debug mode keeps the ordinary routine
    // here, although its image is erased and written over SPI.
    _OxaSetOperation<&O::WriteMacAddressByIndex>(ops,
                                                 blank ? _OxaNorlSpiWriteMacAddressByIndex : _OxaNorlWriteMacAddressByIndex);
    // A blank flash has no firmware to keep the checksum: it is computed and stored over SPI.
    _OxaSetOperation<&O::UpdateEepromChecksum>(ops, blank ? _OxaNorlSpiUpdateChecksum : _OxaNorlUpdateShadowRamSwChecksum);
  }
  if (flags & NORL_INIT_FLASH) {
    // Ownership is taken and given back through this pair, which is present only with the flash
    // flag and does not depend on the flash's state.
    _OxaSetOperation<&O::AcquireFlashOwnership>(ops, _OxaNorlAcquireFlashOwnership);
    _OxaSetOperation<&O::ReleaseFlashOwnership>(ops, _OxaNorlReleaseFlashOwnership);
    _OxaSetOperation<&O::ReadFlashImage>(ops, _OxaNorlReadFlashImageByPages);
    _OxaSetOperation<&O::VerifyFlash>(ops, _OxaGenericVerifyFlash);
    _OxaSetOperation<&O::GetFlashVerifyStartOffset>(ops, _OxaNorlGetFlashVerifyStartOffset);
    _OxaSetOperation<&O::IsFlashModuleSupported>(ops, _OxaNorlIsFlashModuleSupported);
    _OxaSetOperation<&O::IsFlashModuleSigned>(ops, _OxaNorlIsFlashModuleSigned);
    _OxaSetOperation<&O::GetFlashModuleSizeFromBuffer>(ops, _OxaNorlGetFlashModuleSizeFromBuffer);
    _OxaSetOperation<&O::GetModuleFromComboImage>(ops, _OxaNorlGetModuleFromComboImage);
    // Rows chosen by the flash. Where a blank flash has no variant the slot is
    // emptied, so that what the first run set for a flash not yet known to be
    // blank (it runs before the flash is examined) does not stay.
    if (window) {
      // The window comes first in this choice, so even a blank or debug flash is read through
      // memory when one is mapped.
      _OxaSetOperation<&O::ReadFlash8>(ops, OxaMemReadFlash8);
      _OxaSetOperation<&O::ReadFlash16>(ops, OxaMemReadFlash16);
      _OxaSetOperation<&O::ReadFlash32>(ops, OxaMemReadFlash32);
    } else if (!blank && !debug) {
      // Ordinary flash without a window: reads go through the module's own routines, which base
      // driver mode also uses.
      _OxaSetOperation<&O::ReadFlash8>(ops, _OxaNorlReadFlash8);
      _OxaSetOperation<&O::ReadFlash16>(ops, _OxaNorlReadFlash16);
      _OxaSetOperation<&O::ReadFlash32>(ops, _OxaNorlReadFlash32);
    } else {
      // Reached only without a window and with a blank or debug flash, which is then read directly
      // over SPI.
      _OxaSetOperation<&O::ReadFlash8>(ops, _OxaNorlSpiReadFlash8);
      _OxaSetOperation<&O::ReadFlash16>(ops, _OxaNorlSpiReadFlash16);
      _OxaSetOperation<&O::ReadFlash32>(ops, _OxaNorlSpiReadFlash32);
    }
    // Independent of the read choice above: a blank flash with a mapped window is read through
    // memory but erased and written over SPI. For other flashes this function leaves the four
    // slots alone.
    if (blank || debug) {
      _OxaSetOperation<&O::GetFlashSize>(ops, _OxaNorlSpiGetFlashSize);
      _OxaSetOperation<&O::EraseFlashImage>(ops, _OxaNorlSpiEraseFlashImage);
      _OxaSetOperation<&O::WriteFlashImage>(ops, _OxaNorlSpiWriteFlashImage);
      _OxaSetOperation<&O::WriteFlashImageEx>(ops, _OxaNorlSpiWriteFlashImageEx);
    }
    // Only a blank flash loses the module operations. In debug mode they stay, next to the SPI
    // routines for the whole image.
    const bool modules = !blank;
    _OxaSetOperation<&O::GetFlashModuleSize>(ops, modules ? _OxaNorlGetFlashModuleSize : nullptr);
    _OxaSetOperation<&O::GetFlashModulePointerOffset>(ops,
                                                      modules ? _OxaNorlGetFlashModulePointerOffset : nullptr);
    _OxaSetOperation<&O::GetFlashModuleOffset>(ops, modules ? _OxaNorlGetFlashModuleOffset : nullptr);
    _OxaSetOperation<&O::ReadFlashModule>(ops, modules ? _OxaNorlReadFlashModule : nullptr);
    _OxaSetOperation<&O::VerifyNvmModule>(ops, modules ? _OxaGenericVerifyNvmModule : nullptr);
    _OxaSetOperation<&O::UpdateFlashModule>(ops, modules ? _OxaNorlUpdateFlashModule : nullptr);
    _OxaSetOperation<&O::UpdateFlashModuleEx>(ops, modules ? _OxaNorlUpdateFlashModuleEx : nullptr);
    _OxaSetOperation<&O::WriteSharedFlashImageEx>(ops, modules ? _OxaNorlWriteSharedFlashImageEx : nullptr);
    // A blank flash is written whole over SPI (E, blank in the table of the EEPROM group).
    if (blank && (flags & NORL_INIT_EEPROM)) {
      // Replaces the null stored just above, so this must come after it. A blank flash with only
      // the flash flag keeps the slot empty; with the EEPROM flag too, the shared write uses the
      // same function as WriteFlashImageEx.
      _OxaSetOperation<&O::WriteSharedFlashImageEx>(ops, _OxaNorlSpiWriteFlashImageEx);
    }
    _OxaSetOperation<&O::VerifyNvm>(ops, modules ? _OxaNorlVerifyNvm : nullptr);
    // Not emptied for a blank flash, unlike the module slots, because the queue group may have
    // filled it on purpose above.
    if (modules) _OxaSetOperation<&O::SaveFactorySettings>(ops, _OxaNorlSaveFactorySettings);
  }
  // Either the forced flag alone is enough, or three things must hold together: the register flag,
  // a non-negative instance index and driverless mode. The cast makes the sign test work: an index
  // of 0xFFFFFFFF becomes -1 and does not qualify. The flags tested here come from the argument
  // and not from the record.
  const bool base_driver = (init_flags & NORL_INIT_FORCED_BASE_DRIVER) != 0 ||
                           ((init_flags & NORL_INIT_BASE_DRIVER_REGISTERS) != 0 &&
                            static_cast<std::int32_t>(record->OsInstanceIndex) >= 0 && _OxaIsDriverlessMode());
  if (base_driver) {
    // The mode is noted in the family record if there is one; the slots below are replaced either
    // way. This function sets the mark but does not clear it.
    if (NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle)) family->base_driver_mode = 1;
    // From here on, register access through the table goes by way of the base driver and no longer
    // through the module's own pair.
    _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaBaseDriverReadMacRegister32);
    _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaBaseDriverWriteMacRegister32);
    if (flags & NORL_INIT_FLASH) {
      // Overrides the window and SPI choices made in the flash group, so this block has to follow
      // it. The erase and write slots stay as they were chosen there.
      _OxaSetOperation<&O::ReadFlash8>(ops, _OxaNorlReadFlash8);
      _OxaSetOperation<&O::ReadFlash16>(ops, _OxaNorlReadFlash16);
      _OxaSetOperation<&O::ReadFlash32>(ops, _OxaNorlReadFlash32);
    }
  }
  // Transmit/receive: only while the adapter is open in that mode.
  const NORL_FAMILY_RECORD* family = _OxaNorlFamily(handle);
  // The mode is looked at when this function runs, so a table filled before the adapter was opened
  // in that mode gains these slots only on a later run.
  if ((flags & NORL_INIT_TXRX) && family != nullptr && family->hw.txrx_mode) {
    _OxaNorlSetupTxRxOperations(record);
    _OxaSetOperation<&O::GetAdapterStatistics>(ops, _OxaNorlGetAdapterStatistics);
    _OxaSetOperation<&O::UpdatePacketCounters>(ops, _OxaNorlUpdatePacketCounters);
    _OxaSetOperation<&O::ClearAdapterStatistics>(ops, _OxaNorlClearAdapterStatistics);
    _OxaSetOperation<&O::SetPromiscuousMode>(ops, _OxaNorlSetPromiscuousMode);
  }
  // Link, PHY, FEC, I2C and sideband slots, and the rest of the small
  // operations and the package operations of their own groups.
  _OxaNorlSetupLinkOperations(record, flags);
  // Receives the flags stored in the record and not the init_flags argument, which can differ.
  _OxaNorlSetupMiscOperations(record, flags);
  _OxaNorlSetupGantheOperations(record, flags);
  // There is no failure path: a missing family record or an absent group only leaves out slots, so
  // success does not mean that a given slot is filled.
  return OXA_SUCCESS;
}
