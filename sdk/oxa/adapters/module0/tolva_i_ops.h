// The 1G module's register, PHY, life-cycle, link and firmware operations:
// the routines the operation-table set-up installs in their slots (each with
// its slot's signature) and the helpers the open, the release and the
// shared-code set-up call.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

// ---- register and PHY access (tolva_i_access.cpp) ----

// Offsets of the later register layout turned into the first MAC's layout
// (OXA MAC id 1); any other offset comes back unchanged.
std::uint32_t _OxaTolvaTranslateRegisterMobry(std::uint32_t offset);

OXA_STATUS _OxaTolvaReadMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                      std::uint32_t* value);
OXA_STATUS _OxaTolvaWriteMacRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                       std::uint32_t value);
// The indirect register window of the chipset-integrated controllers (ids
// 50-59); a plain register access on every other id.
OXA_STATUS _OxaTolvaReadIndirectRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                           std::uint32_t* value);
OXA_STATUS _OxaTolvaWriteIndirectRegister32(OXA_ADAPTER_HANDLE handle, std::uint32_t offset,
                                            std::uint32_t value);
void* _OxaTolvaGetRegisterSetAddress(OXA_ADAPTER_HANDLE handle, std::uint64_t* physical);
std::uint64_t _OxaTolvaGetIoBarAddress(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaGetMsixBarSize(OXA_ADAPTER_HANDLE handle);
std::int32_t _OxaTolvaGetPhyAddress(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSetPhyAddress(OXA_ADAPTER_HANDLE handle, std::uint32_t address);
OXA_STATUS _OxaTolvaGetPhyId(OXA_ADAPTER_HANDLE handle, std::uint32_t* id);
OXA_STATUS _OxaTolvaReadPhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                      std::uint16_t* value);
OXA_STATUS _OxaTolvaWritePhyRegister16(OXA_ADAPTER_HANDLE handle, std::uint32_t reg,
                                       std::uint16_t value);
std::uint8_t _OxaTolvaIsPhyPageSelectRegister(OXA_ADAPTER_HANDLE handle, std::uint16_t reg,
                                              std::uint16_t* value);
OXA_STATUS _OxaTolvaReadI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset,
                                   std::uint8_t* value);
OXA_STATUS _OxaTolvaWriteI2CEeprom8(OXA_ADAPTER_HANDLE handle, std::uint8_t offset,
                                    std::uint8_t value);
// Re-installs the hardware record's PHY access operations of a server-family
// port for its SGMII/MDIO wiring.
void _OxaTolvaSetupSgmiiPhyOperations(OXA_ADAPTER_STRUCTURE* adapter);

// ---- start, stop, reset (tolva_i_reset.cpp) ----

OXA_STATUS _OxaTolvaStartAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaStopAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaResetAdapter(OXA_ADAPTER_HANDLE handle);
// Slot 78 of the virtual-function device ids: does nothing.
OXA_STATUS _OxaTolvaVfResetAdapter(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaResetPhy(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSetInterrupts(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
// One-time hardware initialisation; always TRUE.
BOOLEAN _OxaTolvaInitHardware(OXA_ADAPTER_STRUCTURE* adapter);
// The MAC reset with its EEPROM reload; always 0.
OXA_STATUS _OxaTolvaPerformHardwareReset(OXA_ADAPTER_STRUCTURE* adapter, BOOLEAN reload);
// The PHY script of id 40 with PHY type 6; nothing on other adapters.
void _OxaTolvaSetupQuenzalPhy(OXA_ADAPTER_STRUCTURE* adapter);

// ---- link, MAC address, media (tolva_i_link.cpp) ----

OXA_STATUS _OxaTolvaResetLink(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings,
                              OXA_LINK_STATE* state);
OXA_STATUS _OxaTolvaGetLinkState(OXA_ADAPTER_HANDLE handle, OXA_LINK_STATE* state);
// The loopback mode in force (0 none): the hardware's loopback bits, else
// the family record's mode; always 0.
OXA_STATUS _OxaTolvaGetLoopbackMode(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t* mode,
                                    std::uint8_t probe);
OXA_STATUS _OxaTolvaGetLinkSettings(OXA_ADAPTER_HANDLE handle, VOSK_LINK_SETTINGS* settings);
OXA_STATUS _OxaTolvaGetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t* time);
OXA_STATUS _OxaTolvaSetFlowControlPauseTime(OXA_ADAPTER_HANDLE handle, std::uint32_t time);
OXA_STATUS _OxaTolvaGetLinkCapabilities(OXA_ADAPTER_HANDLE handle, std::uint32_t* capabilities);
BOOLEAN _OxaTolvaIsLinkStatusChanged(OXA_ADAPTER_HANDLE handle);
// Slot 166 takes the handle; the hardware initialisation passes its record
// (the same address).
OXA_STATUS _OxaTolvaReadAdapterMacAddress(OXA_ADAPTER_HANDLE handle, std::uint8_t* address);
std::uint32_t _OxaTolvaGetMediaType(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaGetSfpType(OXA_ADAPTER_HANDLE handle);

// ---- PBA string and firmware (tolva_i_firmware.cpp) ----

// Slot 188 (size by value).
OXA_STATUS _OxaTolvaReadPbaString(OXA_ADAPTER_HANDLE handle, char* buffer, std::uint32_t size);
// The same with the size in and out: a buffer too small gets the size the
// string needs.
OXA_STATUS _OxaTolvaReadPbaStringSized(OXA_ADAPTER_HANDLE handle, char* buffer,
                                       std::uint32_t* size);
// Slot 395: ids 65-67 and ids 68 and above; the buffer takes at most 30
// characters and its terminator.
inline constexpr std::uint32_t TOLVA_FIRMWARE_VERSION_TEXT_SIZE = 31;
OXA_STATUS _OxaTolvaGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* buffer);
OXA_STATUS _OxaTolvaPembrixGetFirmwareVersion(OXA_ADAPTER_HANDLE handle, char* buffer);
// Slot 396: 0 valid, 1 corrupted.
OXA_STATUS _OxaPembrixGetFirmwareStatus(OXA_ADAPTER_HANDLE handle, std::uint32_t* status);
// Slot 394.
OXA_STATUS _OxaTolvaLoadFirmware(OXA_ADAPTER_HANDLE handle, std::uint8_t* image, std::uint32_t size);
