// The operation table of a 10G physical function, filled step by step from
// the MAC type, the register path of the init flags and the device classes.
// A later step overwrites what an earlier one wrote; slots no step names keep
// what they had. Slots no step reaches stay empty and answer "not
// implemented".
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_eeprom_phy.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_link.h"
#include "sdk/oxa/adapters/module3/varn_i_offload.h"
#include "sdk/oxa/adapters/module3/varn_i_phy.h"
#include "sdk/oxa/adapters/module3/varn_txrx.h"

#include "sdk/oxa/src/device_priv_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/devicephy_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/oxaflashaccess.h"
#include "sdk/oxa/src/oxaflashid.h"
#include "sdk/oxa/src/oxaflashwrite.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxalibrary.h"
#include "sdk/oxa/adapters/module3/varn_eeprom.h"
#include "sdk/oxa/adapters/module3/varn_flash.h"
#include "sdk/oxa/adapters/module3/varn_image.h"
#include "sdk/oxa/adapters/module3/varn_update.h"
#include "sdk/oxa/adapters/module3/varn_virt.h"
#include "sdk/oxa/adapters/module3/varn_i_bypass.h"
#include "sdk/oxa/adapters/module3/varn_aquantia.h"

namespace {

// ReadNvmConfiguration is not offered by the family.
OXA_STATUS ReadNvmConfigurationNotImplemented(OXA_ADAPTER_HANDLE, std::uint32_t, void*, std::uint16_t,
                                              std::uint16_t*) {
  return VARN_OXA_NOT_IMPLEMENTED;
}

OXA_STATUS WriteNvmConfiguration(OXA_ADAPTER_HANDLE handle, void* data, std::uint16_t length, std::uint16_t unused) {
  return _OxaVarnWriteNvmConfiguration(handle, data, length, unused, 1);
}

OXA_STATUS WriteNvmFeatureConfig(OXA_ADAPTER_HANDLE handle, void* data, std::uint16_t length, std::uint16_t unused) {
  return _OxaVarnWriteNvmConfiguration(handle, data, length, unused, 0);
}

OXA_STATUS PreserveFeatureConfiguration(OXA_ADAPTER_HANDLE handle, std::uint16_t* image, std::uint32_t words) {
  return _OxaVarnPreserveFeatureConfig(handle, image, words);
}

// The base driver's image reader works on 32-bit words.
OXA_STATUS BaseDriverReadFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t* size,
                                    OXA_FLASH_PROGRESS_CALLBACK progress) {
  return _OxaVarnBaseDriverReadFlashImage(handle, reinterpret_cast<std::uint32_t*>(buffer), size, progress);
}

// Bits 13-15 of the packed location word: the PCI function.
std::uint32_t FunctionNumber(const OXA_ADAPTER_STRUCTURE* adapter) {
  return (adapter->DeviceLocation.LocationWord >> 13) & 0x7;
}

}  // namespace

// True when the bypass operations belong in the table: a bypass board, on
// PCI function 0 only.
bool _OxaVarnTakesBypassOperations(const OXA_ADAPTER_STRUCTURE* adapter) {
  return _OxaVarnIsBypassDevice(adapter->DeviceId) && FunctionNumber(adapter) == 0;
}

OXA_STATUS _OxaVarnSetupFunctionPointers(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t flags) {
  using O = OXA_ADAPTER_OPERATIONS;
  OXA_ADAPTER_OPERATIONS& ops = adapter->Operations;
  OXA_PRIVATE_OPERATIONS* priv = adapter->PrivateOperations;
  const std::uint64_t m = adapter->MacType;
  const std::uint16_t device = adapter->DeviceId;
  const std::uint32_t path = flags & VARN_INIT_REGISTER_PATH;

  // 1. Life cycle and basics.
  _OxaSetOperation<&O::SetupFunctionPointers>(ops, _OxaVarnSetupFunctionPointers);
  _OxaSetOperation<&O::InitializeAdapter>(ops, _OxaVarnInitializeAdapter);
  _OxaSetOperation<&O::ReleaseAdapter>(ops, _OxaVarnReleaseAdapter);
  _OxaSetOperation<&O::StartAdapter>(ops, OxaVarnStartAdapter);
  _OxaSetOperation<&O::StopAdapter>(ops, _OxaVarnStopAdapter);
  _OxaSetOperation<&O::ResetAdapter>(ops, _OxaVarnResetAdapter);
  _OxaSetOperation<&O::ResetPhy>(ops, _OxaVarnResetPhy);
  _OxaSetOperation<&O::SetRegisterAccessMethod>(ops, _OxaVarnSetRegisterAccessMethod);
  _OxaSetOperation<&O::GetAdapterModuleNumber>(ops, _OxaVarnGetAdapterModuleNumber);
  _OxaSetOperation<&O::GetRegisterSetAddress>(ops, _OxaVarnGetRegisterSetAddress);
  _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaVarnReadMacRegister32);
  _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaVarnWriteMacRegister32);

  // 2. Recovery mode of the Mendo parts.
  if (m > VARN_OXA_MAC_YARVEL) _OxaSetOperation<&O::GetFirmwareRecoveryMode>(ops, _OxaVarnGetFirmwareRecoveryMode);

  // 3. Second window and forced register access to the flash.
  _OxaSetOperation<&O::ReadMsixBarRegister32>(ops, _OxaGenericReadSecondWindowRegister32);
  _OxaSetOperation<&O::WriteMsixBarRegister32>(ops, _OxaGenericWriteSecondWindowRegister32);
  _OxaSetOperation<&O::ForceAccessToFlashByRegisters>(ops, _OxaVarnForceAccessToFlashByRegisters);

  // 4. Register path.
  if (path == VARN_INIT_IO_PORTS) {
    _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaVarnReadMacRegister32Io);
    _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaVarnWriteMacRegister32Io);
  } else if (path == VARN_INIT_PCI_IO_WINDOW && m >= VARN_OXA_MAC_YARVEL) {
    OxaDebugPrint(VARN_DEBUG_INIT, "Access to the CSR via PCI I/O Configuration Space - enabled\n");
    _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaGenericReadMacRegister32ViaPciIo);
    _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaGenericWriteMacRegister32ViaPciIo);
    _OxaSetOperation<&O::CheckCsrAccessViaPciIo>(ops, _OxaVarnCheckCsrAccessViaPciIo);
  }

  // 5. PHY interface ownership; the generic transmit resource count.
  _OxaSetOperation<&O::AcquirePhyInterfaceOwnership>(ops, _OxaVarnAcquirePhyInterfaceOwnership);
  _OxaSetOperation<&O::ReleasePhyInterfaceOwnership>(ops, _OxaVarnReleasePhyInterfaceOwnership);
  _OxaSetOperation<&O::GetTransmitResourceCount>(ops, _OxaGenericGetTransmitResourceCountOnQueue);
  // Link, PHY, LEDs, statistics, register windows and link modes.
  _OxaVarnSetupLinkOperations(adapter);

  // 7. MAC address, EEPROM and image operations, generic NVM verification.
  _OxaSetOperation<&O::ReadAdapterMacAddress>(ops, _OxaVarnReadAdapterMacAddress);
  _OxaSetOperation<&O::GetEepromSize>(ops, _OxaVarnGetEepromSize);
  _OxaSetOperation<&O::ReadEeprom16>(ops, _OxaVarnReadEeprom16);
  _OxaSetOperation<&O::ReadEepromBuffer16>(ops, _OxaVarnReadEepromBuffer16);
  _OxaSetOperation<&O::WriteEeprom16>(ops, _OxaVarnWriteEeprom16);
  _OxaSetOperation<&O::WriteEepromBuffer16>(ops, _OxaVarnWriteEepromBuffer16);
  _OxaSetOperation<&O::UpdateEepromChecksum>(ops, _OxaVarnUpdateEepromChecksum);
  _OxaSetOperation<&O::CalculateEepromChecksum>(ops, _OxaVarnCalculateEepromChecksum);
  _OxaSetOperation<&O::VerifyEepromChecksum>(ops, _OxaVarnVerifyEepromChecksum);
  _OxaSetOperation<&O::ManuallyDetectEeprom>(ops, _OxaVarnManuallyDetectEeprom);
  _OxaSetOperation<&O::CalculateEepromSizeWord>(ops, _OxaVarnCalculateEepromSizeWord);
  _OxaSetOperation<&O::WriteEepromImage>(ops, _OxaVarnWriteEepromImage);
  _OxaSetOperation<&O::WriteSharedEepromImage>(ops, _OxaVarnWriteSharedEepromImage);
  _OxaSetOperation<&O::WriteEepromImageKeepConfig>(ops, OxaVarnWriteEepromImageKeepConfig);
  _OxaSetOperation<&O::WriteEepromImageToBuffer>(ops, _OxaVarnWriteEepromImageToBuffer);
  _OxaSetOperation<&O::GetMacAddressOffset>(ops, _OxaVarnGetMacAddressOffset);
  _OxaSetOperation<&O::GetEepromFlashSize>(ops, _OxaVarnGetEepromFlashSize);
  _OxaSetOperation<&O::VerifyNvm>(ops, OxaGenericVerifyNvm);
  _OxaSetOperation<&O::VerifyNvmModule>(ops, _OxaGenericVerifyNvmModule);

  // 8. Size word of the serial-EEPROM parts.
  if (m < VARN_OXA_MAC_YARVEL) {
    _OxaSetOperation<&O::UpdateEepromSizeWord>(ops, _OxaVarnUpdateEepromSizeWord);
    _OxaSetOperation<&O::VerifyEepromSizeWord>(ops, _OxaVarnVerifyEepromSizeWord);
  }

  // 9. ETrack id, flash identity, write enable, status register.
  _OxaSetOperation<&O::ReadETrackId>(ops, _OxaVarnReadETrackId);
  _OxaSetOperation<&O::WriteETrackId>(ops, _OxaVarnWriteETrackId);
  _OxaSetOperation<&O::GetFlashMemoryAddress>(ops, _OxaVarnGetFlashMemoryAddress);
  _OxaSetOperation<&O::GetFlashSize>(ops, _OxaVarnGetFlashSize);
  _OxaSetOperation<&O::GetFlashId>(ops, _OxaVarnGetFlashId);
  _OxaSetOperation<&O::FlashWriteEnable>(ops, _OxaVarnFlashWriteEnable);
  _OxaSetOperation<&O::FlashWriteDisable>(ops, _OxaVarnFlashWriteDisable);
  _OxaSetOperation<&O::GetFlashName>(ops, nullptr);
  _OxaSetOperation<&O::WriteFlashStatusRegister>(ops, _OxaSerialFlashWriteStatusRegister);

  // 10. Flash words: the window directly below Yarvel, under flash
  // ownership from Yarvel on (with the guarded image reader).
  if (m < VARN_OXA_MAC_YARVEL) {
    _OxaSetOperation<&O::ReadFlash32>(ops, OxaMemReadFlash32);
    _OxaSetOperation<&O::ReadFlash16>(ops, OxaMemReadFlash16);
    _OxaSetOperation<&O::ReadFlash8>(ops, OxaMemReadFlash8);
    _OxaSetOperation<&O::WriteFlash32>(ops, OxaMemWriteFlash32);
    _OxaSetOperation<&O::WriteFlash16>(ops, OxaMemWriteFlash16);
    _OxaSetOperation<&O::WriteFlash8>(ops, OxaMemWriteFlash8);
  } else {
    _OxaSetOperation<&O::ReadFlash32>(ops, OxaMemReadFlash32WithSemaphore);
    _OxaSetOperation<&O::ReadFlash16>(ops, OxaMemReadFlash16WithSemaphore);
    _OxaSetOperation<&O::ReadFlash8>(ops, OxaMemReadFlash8WithSemaphore);
    _OxaSetOperation<&O::WriteFlash32>(ops, OxaMemWriteFlash32WithSemaphore);
    _OxaSetOperation<&O::WriteFlash16>(ops, OxaMemWriteFlash16WithSemaphore);
    _OxaSetOperation<&O::WriteFlash8>(ops, OxaMemWriteFlash8WithSemaphore);
    _OxaSetOperation<&O::ReadFlashImage>(ops, OxaMemReadFlashImageWithSemaphore);
  }

  // 11. Bit-banged serial flash: Frandle and Yarvel off the memory path, and
  // the driverless case where only the SDK runs without the OS layer's driver.
  const bool bit_banged_path = (m == VARN_OXA_MAC_FRANDLE || m == VARN_OXA_MAC_YARVEL) && path != 0;
  const bool bit_banged_driverless = _OxaIsDriverlessMode() && !OxaIsDriverlessModeRequested() &&
                                     m < VARN_OXA_MAC_MENDO &&
                                     static_cast<std::int32_t>(adapter->OsInstanceIndex) < 0;
  if (bit_banged_path || bit_banged_driverless) {
    _OxaSetOperation<&O::ReadFlash32>(ops, _OxaSerialFlashReadFlash32);
    _OxaSetOperation<&O::ReadFlash16>(ops, _OxaSerialFlashReadFlash16);
    _OxaSetOperation<&O::ReadFlash8>(ops, _OxaSerialFlashReadFlash8);
    _OxaSetOperation<&O::WriteFlash32>(ops, _OxaSerialFlashWriteFlash32);
    _OxaSetOperation<&O::WriteFlash16>(ops, _OxaSerialFlashWriteFlash16);
    _OxaSetOperation<&O::WriteFlash8>(ops, _OxaSerialFlashWriteFlash8);
  }

  // 12. Erase and write through the adapter layer; flash information.
  _OxaSetOperation<&O::EraseFlashImage>(ops, _OxaSerialFlashEraseImage);
  _OxaSetOperation<&O::EraseFlashRegion>(ops, _OxaSerialFlashEraseFlashRegion);
  _OxaSetOperation<&O::WriteFlashImage>(ops, OxaGenericWriteFlashImage);
  _OxaSetOperation<&O::WriteFlashImageEx>(ops, OxaGenericWriteFlashImageEx);
  _OxaSetOperation<&O::WriteFlashRegion>(ops, OxaGenericWriteFlashRegion);
  _OxaSetOperation<&O::ReservedFlashOperation1>(ops, nullptr);
  _OxaSetOperation<&O::GetFlashInfoStructure>(ops, _OxaVarnGetFlashInfoStructure);
  _OxaSetOperation<&O::VerifyFlash>(ops, _OxaGenericVerifyFlash);

  // 13. Yarvel: firmware version and status, modules, erase.
  if (m == VARN_OXA_MAC_YARVEL) {
    _OxaSetOperation<&O::GetFirmwareStatus>(ops, _OxaVarnGetFirmwareStatus);
    _OxaSetOperation<&O::GetFirmwareVersion>(ops, _OxaVarnGetFirmwareVersion);
    _OxaSetOperation<&O::WriteSharedFlashImageEx>(ops, _OxaYarvelWriteSharedFlashImageEx);
    _OxaSetOperation<&O::UpdateFlashModule>(ops, _OxaYarvelUpdateFlashModule);
    _OxaSetOperation<&O::IsFlashModuleSupported>(ops, _OxaYarvelIsFlashModuleSupported);
    _OxaSetOperation<&O::IsFlashModuleSigned>(ops, _OxaVarnIsFlashModuleSigned);
    _OxaSetOperation<&O::GetFlashModuleSize>(ops, _OxaYarvelGetFlashModuleSize);
    _OxaSetOperation<&O::GetFlashModuleSizeFromBuffer>(ops, _OxaYarvelGetFlashModuleSizeFromBuffer);
    _OxaSetOperation<&O::GetModuleFromComboImage>(ops, _OxaYarvelGetModuleFromComboImage);
    _OxaSetOperation<&O::GetFlashModulePointerOffset>(ops, _OxaYarvelGetFlashModulePointerOffset);
    _OxaSetOperation<&O::GetFlashModuleOffset>(ops, _OxaYarvelGetFlashModuleOffset);
    _OxaSetOperation<&O::ReadFlashModule>(ops, _OxaYarvelReadFlashModule);
    _OxaSetOperation<&O::GetFlashVerifyStartOffset>(ops, _OxaYarvelGetFlashVerifyStartOffset);
    _OxaSetOperation<&O::EraseFlashRegion>(ops, _OxaYarvelEraseFlashRegion);
    _OxaSetOperation<&O::EraseFlashImage>(ops, _OxaYarvelEraseFlashImage);
  }

  // 14. Flash ownership from Yarvel on.
  if (m >= VARN_OXA_MAC_YARVEL) {
    _OxaSetOperation<&O::AcquireFlashOwnership>(ops, _OxaVarnAcquireFlashOwnership);
    _OxaSetOperation<&O::ReleaseFlashOwnership>(ops, _OxaVarnReleaseFlashOwnership);
  }

  // 15. The Mendo family.
  if (m > VARN_OXA_MAC_YARVEL) {
    _OxaSetOperation<&O::WriteSharedFlashImageEx>(ops, OxaGenericWriteFlashImageEx);
    _OxaSetOperation<&O::GetFlashProtectionMode>(ops, _OxaMendoGetFlashProtectionMode);
    _OxaSetOperation<&O::GetFirmwareVersion>(ops, _OxaMendoGetFirmwareVersion);
    _OxaSetOperation<&O::GetModuleFromComboImage>(ops, _OxaMendoGetModuleFromComboImage);
    _OxaSetOperation<&O::GetFirmwareStatus>(ops, _OxaVarnGetFirmwareStatus);
    _OxaSetOperation<&O::ConfigureVxlanUdpPortHandle>(ops, _OxaVarnConfigureVxlanUdpPort);
  }

  // 19. Capability readers.
  _OxaSetOperation<&O::GetMsixCapability>(ops, _OxaGenericGetMsixCapability);
  _OxaSetOperation<&O::GetMsiCapability>(ops, _OxaGenericGetMsiCapability);

  // 20. Thermal data from Frandle on.
  if (m >= VARN_OXA_MAC_FRANDLE) _OxaSetOperation<&O::ReadThermalData>(ops, _OxaVarnReadThermalData);

  // 21. Mailbox and VF count from Frandle on.
  if (m >= VARN_OXA_MAC_FRANDLE) {
    _OxaSetOperation<&O::WriteMailboxMessage>(ops, _OxaVarnWriteMailboxMessage);
    _OxaSetOperation<&O::ReadMailboxMessage>(ops, _OxaVarnReadMailboxMessage);
    _OxaSetOperation<&O::GetNumOfSupportedVfs>(ops, _OxaVarnGetNumOfSupportedVfs);
    _OxaSetOperation<&O::EnableVirtualDevices>(ops, _OxaVarnEnableVirtualDevices);
    _OxaSetOperation<&O::GetVirtualDeviceList>(ops, _OxaVarnGetVirtualDeviceList);
  }

  // 22. The supported-offloads set-up.
  _OxaSetOperation<&O::SetupSupportedOffloads>(ops, _OxaVarnInitializeSupportedOffloads);

  // 5, 17, 22 and 25. Rings, traffic, packet counters, queue records and the
  // offload mode; the revision-0 Sulvek's ring variants last.
  _OxaVarnSetupTxRxOperations(adapter);

  // 26. Manageability checksums and the image query after them.
  _OxaSetOperation<&O::UpdateManageabilityChecksums>(ops, _OxaVarnUpdateManageabilityChecksums);
  _OxaSetOperation<&O::QueryEepromImage>(ops, _OxaVarnQueryEepromImage);

  // 30. MAC addresses in the NVM, version string, listed words.
  _OxaSetOperation<&O::ReadMacAddressFromEeprom>(ops, _OxaVarnReadMacAddressFromEeprom);
  _OxaSetOperation<&O::WriteMacAddressToEeprom>(ops, _OxaVarnWriteMacAddressToEeprom);
  _OxaSetOperation<&O::GetPortNumber>(ops, _OxaVarnGetPortNumber);
  _OxaSetOperation<&O::GetNvmVersionString>(ops, _OxaVarnGetNvmVersionString);
  _OxaSetOperation<&O::IsNvmWordListed>(ops, _OxaVarnIsNvmWordListed);

  // 31. From Frandle on: the guarded image reader, Frandle's ownership,
  // manageability.
  if (m >= VARN_OXA_MAC_FRANDLE) {
    _OxaSetOperation<&O::ReadFlashImage>(ops, OxaMemReadFlashImageWithSemaphore);
    if (m == VARN_OXA_MAC_FRANDLE) {
      _OxaSetOperation<&O::AcquireFlashOwnership>(ops, _OxaFrandleAcquireFlashOwnership);
      _OxaSetOperation<&O::ReleaseFlashOwnership>(ops, _OxaFrandleReleaseFlashOwnership);
    }
    _OxaSetOperation<&O::IsManageabilityEnabled>(ops, _OxaVarnIsManageabilityEnabled);
  }

  // 32. Yarvel and Mendo: overheating and NVM reload.
  if (m == VARN_OXA_MAC_YARVEL || m == VARN_OXA_MAC_MENDO) {
    _OxaSetOperation<&O::CheckOverheating>(ops, _OxaVarnCheckOverheating);
    _OxaSetOperation<&O::ReloadNvm>(ops, _OxaVarnReloadNvm);
  }

  // 33. Base-driver flash path: after the MAC-type and register-path steps,
  // so that it wins over them.
  const bool base_driver_flag = static_cast<std::int32_t>(adapter->OsInstanceIndex) >= 0 && _OxaIsDriverlessMode();
  if ((flags & VARN_INIT_FORCED_BASE_DRIVER) != 0 || ((flags & VARN_INIT_BASE_DRIVER) != 0 && base_driver_flag)) {
    _OxaSetOperation<&O::ReadFlash32>(ops, _OxaViaBaseDriverReadFlash32);
    _OxaSetOperation<&O::ReadFlash16>(ops, _OxaViaBaseDriverReadFlash16);
    _OxaSetOperation<&O::ReadFlash8>(ops, _OxaViaBaseDriverReadFlash8);
    _OxaSetOperation<&O::WriteFlash32>(ops, _OxaViaBaseDriverWriteFlash32);
    _OxaSetOperation<&O::WriteFlash16>(ops, _OxaViaBaseDriverWriteFlash16);
    _OxaSetOperation<&O::WriteFlash8>(ops, _OxaViaBaseDriverWriteFlash8);
    _OxaSetOperation<&O::ReadFlashImage>(ops, BaseDriverReadFlashImage);
    _OxaSetOperation<&O::ReadMacRegister32>(ops, _OxaBaseDriverReadMacRegister32);
    _OxaSetOperation<&O::WriteMacRegister32>(ops, _OxaBaseDriverWriteMacRegister32);
    _OxaSetOperation<&O::VerifyFlash>(ops, _OxaVerifyFlashImageBytes);
    _OxaSetOperation<&O::GetBaseDriverFlashOffset>(ops, _OxaVarnGetBaseDriverFlashOffset);
  }

  // 34. Thermal-sensor boards.
  if (_OxaVarnIsThermalSensorDevice(device)) _OxaSetOperation<&O::CheckOverheating>(ops, _OxaVarnCheckOverheating);

  // 35. Boards whose PHY carries a flash: the PHY's own over-temperature bit.
  if (_OxaVarnIsAquantiaDevice(device)) {
    adapter->ExternalPhyWord = 2;
    _OxaSetOperation<&O::CheckOverheating>(ops, _OxaMendoEmTCheckOverheating);
    _OxaSetOperation<&O::AcquirePhyFlashOwnership>(ops, _OxaAquantiaPreparePhyFlash);
    _OxaSetOperation<&O::ReleasePhyFlashOwnership>(ops, _OxaAquantiaReleasePhyFlash);
    _OxaSetOperation<&O::ReadPhyFlashImage>(ops, _OxaVarnReadAquantiaPhyFlashImage);
    _OxaSetOperation<&O::WritePhyFlash8>(ops, _OxaAquantiaWritePhyFlash8);
    _OxaSetOperation<&O::WritePhyFlash16>(ops, _OxaWritePhyFlash16);
    _OxaSetOperation<&O::WritePhyFlash32>(ops, _OxaWritePhyFlash32);
    _OxaSetOperation<&O::WritePhyFlashImage>(ops, _OxaAquantiaWritePhyFlashImage);
    _OxaSetOperation<&O::ReadPhyFlash8>(ops, _OxaAquantiaReadPhyFlash8);
    _OxaSetOperation<&O::ReadPhyFlash16>(ops, _OxaReadPhyFlash16);
    _OxaSetOperation<&O::ReadPhyFlash32>(ops, _OxaReadPhyFlash32);
    _OxaSetOperation<&O::ErasePhyFlash>(ops, _OxaAquantiaErasePhyFlash);
    _OxaSetOperation<&O::DetectPhyFlash>(ops, _OxaAquantiaDetectPhyFlash);
    _OxaSetOperation<&O::GetPhyFirmwareVersion>(ops, _OxaAquantiaGetExternalPhyFirmwareVersion);
    _OxaSetOperation<&O::GetPhyFirmwareVersionEx>(ops, _OxaAstomarGetPhyFirmwareVersionEx);
    _OxaSetOperation<&O::GetPhyFirmwareVersionString>(ops, _OxaAstomarGetPhyFirmwareVersionString);
    if (priv != nullptr)
      _OxaSetOperation<&OXA_PRIVATE_OPERATIONS::WritePhyNvrCommand>(*priv, _OxaVarnWriteAquantiaPhyFlashPage);
  }

  // 36. Boards with a PHY EEPROM: NVM ownership arbitrates the PHY's storage.
  if (_OxaVarnIsCortinaDevice(device)) {
    adapter->ExternalPhyWord = 1;
    _OxaSetOperation<&O::AcquirePhyFlashOwnership>(ops, _OxaVarnAcquirePhyFlashOwnership);
#if OXA_PHY_OWNERSHIP_EX
    _OxaSetOperation<&O::AcquirePhyFlashOwnershipEx>(ops, _OxaVarnAcquirePhyFlashOwnershipEx);
#endif
    _OxaSetOperation<&O::ReleasePhyFlashOwnership>(ops, _OxaVarnReleasePhyFlashOwnership);
  }
#if OXA_PHY_OWNERSHIP_EX
  // zemlo's build: PHY register access that honours a kept PHY-flash ownership.
  _OxaVarnSetupPhyAccessOperations(adapter);
#endif
  // The PHY EEPROM boards' EEPROM, version and register routines (after the
  // PHY register set-up, whose slots the PHY's own mapping replaces).
  if (_OxaVarnIsCortinaDevice(device)) _OxaVarnSetupEepromPhyOperations(adapter, device == VARN_DEV_ID_EEPROM_PHY_I2C);

  // 37. Bypass boards, on PCI function 0.
  if (_OxaVarnTakesBypassOperations(adapter)) _OxaVarnSetupBypassOperations(adapter);

  // 38. Virtual-function device ids: resetting does nothing.
  if (_OxaVarnIsVfDevice(device)) _OxaSetOperation<&O::ResetAdapter>(ops, _OxaVarnResetAdapterNoOp);

  // 39. Sideband access on MendoEM_x and MendoEM_a.
  if (m == VARN_OXA_MAC_MENDOEM_X || m == VARN_OXA_MAC_MENDOEM_A) {
    _OxaSetOperation<&O::ReadSbGemdrakRegister>(ops, _OxaVarnReadSbGemdrakRegister);
    _OxaSetOperation<&O::WriteSbGemdrakRegister>(ops, _OxaVarnWriteSbGemdrakRegister);
  }

  // 40. MendoEM_a: NVM feature configuration.
  if (m == VARN_OXA_MAC_MENDOEM_A) {
    _OxaSetOperation<&O::ReadNvmConfiguration>(ops, ReadNvmConfigurationNotImplemented);
    _OxaSetOperation<&O::WriteNvmFeatureConfig>(ops, WriteNvmFeatureConfig);
    _OxaSetOperation<&O::WriteNvmConfiguration>(ops, WriteNvmConfiguration);
    if (priv != nullptr) {
      _OxaSetOperation<&OXA_PRIVATE_OPERATIONS::PreserveFeatureConfiguration>(*priv, PreserveFeatureConfiguration);
    }
  }

  // Filters, security offloads, time sync, steering and receive filtering.
  _OxaVarnSetupOffloadOperations(adapter);

  // 41. Private operation 26.
  if (priv != nullptr) _OxaSetOperation<&OXA_PRIVATE_OPERATIONS::Unnamed26>(*priv, _OxaVarnPrivateOperation26);
  return OXA_SUCCESS;
}

OXA_STATUS _OxaVarnSetRegisterAccessMethod(OXA_ADAPTER_HANDLE handle, std::uint32_t method, std::uint32_t option) {
  if (handle == nullptr) return VARN_OXA_NOT_IMPLEMENTED;
  OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle);
  if (adapter == nullptr) return VARN_OXA_NOT_IMPLEMENTED;
  using O = OXA_ADAPTER_OPERATIONS;
  if (method == 1) {
    _OxaSetOperation<&O::ReadMacRegister32>(adapter->Operations, _OxaVarnReadMacRegister32Io);
    _OxaSetOperation<&O::WriteMacRegister32>(adapter->Operations, _OxaVarnWriteMacRegister32Io);
  } else {
    _OxaSetOperation<&O::ReadMacRegister32>(adapter->Operations, _OxaVarnReadMacRegister32);
    _OxaSetOperation<&O::WriteMacRegister32>(adapter->Operations, _OxaVarnWriteMacRegister32);
  }
  return option == 1 ? VARN_OXA_NOT_IMPLEMENTED : OXA_SUCCESS;
}
