// Public adapter API: NVM configuration words, the switch family's PCIe
// endpoint (PEP) number, PHY firmware upload, image validation and security
// revision, the adapter mode word, forward error correction (FEC), the PHY-ID
// NVM of an outside PHY, PHY-interface ownership, the programmable pipeline
// (GANTHE) package, firmware activation and flash reads through the base driver.
// The invalid-handle answer differs across this group; each declaration says it.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"

// Adapter modes OxaSetAdapterMode accepts.
inline constexpr std::uint32_t OXA_ADAPTER_MODE_0 = 0;
inline constexpr std::uint32_t OXA_ADAPTER_MODE_1 = 1;
inline constexpr std::uint32_t OXA_ADAPTER_MODE_3 = 3;

OXA_OPERATION_SIGNATURE(IsNvmConfigurationSupported, BOOLEAN);
OXA_OPERATION_SIGNATURE(ReadNvmDefaultConfiguration, OXA_STATUS, std::uint32_t, void*,
                        std::uint16_t, std::uint16_t*);
OXA_OPERATION_SIGNATURE(WriteNvmConfiguration, OXA_STATUS, void*, std::uint16_t, std::uint16_t);
OXA_OPERATION_SIGNATURE(WriteNvmFeatureConfig, OXA_STATUS, void*, std::uint16_t, std::uint16_t);
OXA_OPERATION_SIGNATURE(ReadNvmConfiguration, OXA_STATUS, std::uint32_t, void*, std::uint16_t,
                        std::uint16_t*);
OXA_OPERATION_SIGNATURE(GetStoredPepNumber, OXA_STATUS, std::uint8_t*);
OXA_OPERATION_SIGNATURE(GetPepNumber, OXA_STATUS, std::uint8_t*);
OXA_OPERATION_SIGNATURE(UploadPhyFirmwareModule, OXA_STATUS, std::uint32_t, std::uint8_t*,
                        std::uint32_t, OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(PhyFirmwareModuleRequest, OXA_STATUS, std::uint32_t, void*, void*);
OXA_OPERATION_SIGNATURE(ValidateImageForUpdate, OXA_STATUS, std::uint32_t, std::uint8_t*,
                        std::uint32_t);
OXA_OPERATION_SIGNATURE(UpdateMinimalSecurityRevision, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetPhyFecMode, OXA_STATUS, std::uint8_t, std::uint8_t, std::uint32_t*);
OXA_OPERATION_SIGNATURE(SetPhyFecMode, OXA_STATUS, std::uint8_t, std::uint8_t, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetFecCapabilities, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(GetFecMode, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(SetFecMode, OXA_STATUS, std::uint32_t);
OXA_OPERATION_SIGNATURE(IsPhyIdNvmSupported, BOOLEAN);
OXA_OPERATION_SIGNATURE(WritePhyIdNvm8, OXA_STATUS, std::uint32_t, std::uint8_t);
OXA_OPERATION_SIGNATURE(ReadPhyIdNvm8, OXA_STATUS, std::uint32_t, std::uint8_t*);
OXA_OPERATION_SIGNATURE(WritePhyIdNvmImage, OXA_STATUS, std::uint8_t*, std::uint32_t,
                        OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(ReadPhyIdNvmImage, OXA_STATUS, std::uint8_t*, std::uint32_t,
                        OXA_FLASH_PROGRESS_CALLBACK);
OXA_OPERATION_SIGNATURE(AcquirePhyInterfaceOwnership, OXA_STATUS);
OXA_OPERATION_SIGNATURE(ReleasePhyInterfaceOwnership, OXA_STATUS);
OXA_OPERATION_SIGNATURE(ReadFlashThroughBaseDriver, OXA_STATUS, std::uint8_t*, std::uint32_t*);
OXA_OPERATION_SIGNATURE(WriteGanthePackage, OXA_STATUS, std::uint8_t*, std::uint32_t);
OXA_OPERATION_SIGNATURE(ReadGanthePackageSelected, OXA_STATUS, std::uint8_t*, std::uint32_t);
OXA_OPERATION_SIGNATURE(GetGanthePackageInfo, OXA_STATUS, void*);
OXA_OPERATION_SIGNATURE(GetGanthePackageInfoFromBuffer, OXA_STATUS, std::uint8_t*, std::uint32_t,
                        void*);
OXA_OPERATION_SIGNATURE(TestGanthePackage, OXA_STATUS, std::uint8_t*, std::uint32_t);
OXA_OPERATION_SIGNATURE(ActivateNewFirmware, OXA_STATUS);
OXA_OPERATION_SIGNATURE(IsPendingUpdate, OXA_STATUS, std::uint32_t*);
OXA_OPERATION_SIGNATURE(CheckFwApiSupport, OXA_STATUS);
OXA_OPERATION_SIGNATURE(IsEomDone, OXA_STATUS, BOOLEAN*);
OXA_OPERATION_SIGNATURE(ForceAccessToFlashByRegisters, OXA_STATUS, std::uint32_t);

// NVM configuration.
BOOLEAN OxaIsNvmConfigurationSupported(OXA_ADAPTER_HANDLE handle);   // FALSE: invalid or empty
OXA_STATUS OxaReadNvmDefaultConfiguration(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                          void* buffer, std::uint16_t count,
                                          std::uint16_t* out);
// A missing buffer is answered 0xC86A2001, like an invalid handle.
OXA_STATUS OxaWriteNvmConfiguration(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint16_t first,
                                    std::uint16_t second);
OXA_STATUS OxaWriteNvmFeatureConfig(OXA_ADAPTER_HANDLE handle, void* buffer, std::uint16_t first,
                                    std::uint16_t second);
OXA_STATUS OxaReadNvmConfiguration(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                   void* buffer, std::uint16_t count, std::uint16_t* out);

// PEP number, PHY firmware, images and security revision (invalid handle: 1
// for the first four).
OXA_STATUS OxaGetStoredPepNumber(OXA_ADAPTER_HANDLE handle, std::uint8_t* pep);
OXA_STATUS OxaGetPepNumber(OXA_ADAPTER_HANDLE handle, std::uint8_t* pep);
OXA_STATUS OxaUploadPhyFirmwareModule(OXA_ADAPTER_HANDLE handle, std::uint32_t module,
                                      std::uint8_t* image, std::uint32_t size,
                                      OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaPhyFirmwareModuleRequest(OXA_ADAPTER_HANDLE handle, std::uint32_t request,
                                       void* first, void* second);
OXA_STATUS OxaValidateImageForUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t kind,
                                     std::uint8_t* image, std::uint32_t size);
OXA_STATUS OxaUpdateMinimalSecurityRevision(OXA_ADAPTER_HANDLE handle, std::uint32_t value);

// The adapter mode word; the handle is checked by its signature only.
OXA_STATUS OxaGetAdapterMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
// Modes 0, 1 and 3 are stored; any other answers 1.
OXA_STATUS OxaSetAdapterMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);

// FEC.
OXA_STATUS OxaGetPhyFecMode(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second,
                            std::uint32_t* mode);
OXA_STATUS OxaSetPhyFecMode(OXA_ADAPTER_HANDLE handle, std::uint8_t first, std::uint8_t second,
                            std::uint32_t mode);
// A missing output is answered 0xC86A2001, like an invalid handle.
OXA_STATUS OxaGetFecCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities);
OXA_STATUS OxaGetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* mode);
OXA_STATUS OxaSetFecMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);

// PHY-ID NVM. Supported only outside firmware recovery mode and when the
// family says so; the accessors answer 0xC86A0007 otherwise.
BOOLEAN OxaIsPhyIdNvmSupported(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaWritePhyIdNvm8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS OxaReadPhyIdNvm8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS OxaWritePhyIdNvmImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image,
                                 std::uint32_t size, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS OxaReadPhyIdNvmImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                std::uint32_t size, OXA_FLASH_PROGRESS_CALLBACK progress);

// PHY-interface ownership: a held interface is not acquired again, a free one
// not released; the record's flag follows successful calls.
OXA_STATUS OxaAcquirePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaReleasePhyInterfaceOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaReadFlashThroughBaseDriver(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                         std::uint32_t* size);

// Pipeline package and firmware activation (invalid handle: 1).
OXA_STATUS OxaWriteGanthePackage(OXA_ADAPTER_HANDLE handle, std::uint8_t* package,
                                 std::uint32_t size);
OXA_STATUS OxaReadGanthePackageSelected(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer,
                                        std::uint32_t size);
OXA_STATUS OxaGetGanthePackageInfo(OXA_ADAPTER_HANDLE handle, void* info);
OXA_STATUS OxaGetGanthePackageInfoFromBuffer(OXA_ADAPTER_HANDLE handle, std::uint8_t* package,
                                             std::uint32_t size, void* info);
// Flags other than 0 are refused with 1.
OXA_STATUS OxaTestGanthePackage(OXA_ADAPTER_HANDLE handle, std::uint8_t* package,
                                std::uint32_t flags);
OXA_STATUS OxaActivateNewFirmware(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaIsPendingUpdate(OXA_ADAPTER_HANDLE handle, std::uint32_t* pending);
OXA_STATUS OxaCheckFwApiSupport(OXA_ADAPTER_HANDLE handle);
OXA_STATUS OxaIsEomDone(OXA_ADAPTER_HANDLE handle, BOOLEAN* done);
OXA_STATUS OxaForceAccessToFlashByRegisters(OXA_ADAPTER_HANDLE handle, std::uint32_t enable);
