// The 40G module's side of the NVR PHY (the PHY whose firmware flash sits
// behind its NVR interface) and of the upload PHY (the PHY whose firmware the
// host loads into its memory): the flash routines run at the PHY address that
// carries the flash, the flash search over the ports, the PHY ownership, the
// resets, the version words and the firmware upload.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/src/devicephy_i.h"

// The NVR PHY boards' PHY flash ownership: the plain one and the takeover of
// the NVR interface.
OXA_STATUS _OxaFjelkAqantiaAcquirePhyFlashOwnership(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkAqantiaReleasePhyFlashOwnership(OXA_ADAPTER_HANDLE handle);

OXA_STATUS _OxaFjelkReadPhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t* value);
OXA_STATUS _OxaFjelkWritePhyFlash8(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint8_t value);
OXA_STATUS _OxaFjelkReadPhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* buffer, std::uint32_t length,
                                      OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkWritePhyFlashImage(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                       BOOLEAN erase_first, OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkErasePhyFlash(OXA_ADAPTER_HANDLE handle);
// Detects at the current PHY address, then at each port's address.
OXA_STATUS _OxaFjelkDetectPhyFlash(OXA_ADAPTER_HANDLE handle);
// Resets the NVR PHYs of the ports set in the MDIO interface's select register.
OXA_STATUS _OxaFjelkAquantiaResetPhy(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkAstomarGetPhyFirmwareVersionEx(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                                   std::uint32_t* version);
OXA_STATUS _OxaFjelkAstomarGetPhyFirmwareVersionString(OXA_ADAPTER_HANDLE handle, std::uint32_t selector,
                                                       char* buffer, std::uint32_t size);

// The upload PHY.
struct FJELK_PHY_REGISTER_WRITE {
  std::uint32_t Device;
  std::uint32_t Register;
  std::uint32_t Value;
};
OXA_STATUS _OxaFjelkWritePhyRegisterTable(OXA_ADAPTER_HANDLE handle, const FJELK_PHY_REGISTER_WRITE* table,
                                          std::uint32_t count);
OXA_STATUS _OxaFjelkBcmResetPhy(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaFjelkBcmUploadFirmware(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t length,
                                      OXA_FLASH_PROGRESS_CALLBACK progress);
OXA_STATUS _OxaFjelkBcmUploadFirmwareModule(OXA_ADAPTER_HANDLE handle, std::uint32_t type, std::uint8_t* image,
                                            std::uint32_t length, OXA_FLASH_PROGRESS_CALLBACK progress);

// Installs the routines above by board model.
void _OxaFjelkSetupNvrPhyOperations(OXA_ADAPTER_STRUCTURE* record);
