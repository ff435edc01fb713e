// Loopback modes of a 1G adapter and the PHY-side operations around them:
// the loopback dispatcher and its MAC, PHY, transceiver and external scripts
// (tolva_i_loopback.cpp, tolva_i_loopback_scripts.cpp), paged PHY, wake-up
// and mPHY access (tolva_i_phypage.cpp), and the link modes with the small
// capability queries of the operation table (tolva_i_linkmode.cpp).
#pragma once
#include <cstdint>

#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"

// ---- loopback dispatcher and scripts ----

// Loopback modes (LoopbackMode of the link settings and the family record).
inline constexpr std::uint32_t TOLVA_LOOPBACK_NONE = 0;
inline constexpr std::uint32_t TOLVA_LOOPBACK_MAC = 1;
inline constexpr std::uint32_t TOLVA_LOOPBACK_PHY = 2;
inline constexpr std::uint32_t TOLVA_LOOPBACK_TRANSCEIVER = 3;
inline constexpr std::uint32_t TOLVA_LOOPBACK_EXTERNAL = 4;
inline constexpr std::uint32_t TOLVA_LOOPBACK_MPHY = 5;

// Puts the adapter into the settings' loopback mode (0 leaves loopback);
// TRUE on success. An unknown mode clears the settings' LoopbackMode.
BOOLEAN _OxaTolvaSetLoopbackMode(OXA_ADAPTER_STRUCTURE* adapter, VOSK_LINK_SETTINGS* settings);
BOOLEAN _OxaTolvaSetMacLoopback(OXA_ADAPTER_STRUCTURE* adapter);
// PHY loopback at 10, 100, 1000 or 2500 Mb/s through the PHY's own script.
BOOLEAN ombel_set_phy_loopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed);
BOOLEAN _OxaTolvaSetExternalLoopback(OXA_ADAPTER_STRUCTURE* adapter, VOSK_LINK_SETTINGS* settings);

// Per-PHY loopback scripts (speed in Mb/s).
BOOLEAN _OxaTolvaSetVorrexPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed);
BOOLEAN _OxaTolvaSetVintrelPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed);
BOOLEAN _OxaTolvaSetM88PhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed);
BOOLEAN _OxaTolvaSetZulmoPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed);
BOOLEAN _OxaTolvaSetMorbanePhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed);
BOOLEAN _OxaTolvaSetGlandorPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed);
BOOLEAN _OxaTolvaSetLorvashPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed);
// One try of the Kelfi script; TRUE when the PHY reads back in loopback.
BOOLEAN _OxaTolvaSetKelfiPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter);

// Transceiver (SerDes) loopback and the scripts of the newer PHYs.
BOOLEAN _OxaTolvaSetSerdesLoopback(OXA_ADAPTER_HANDLE handle);
BOOLEAN _OxaTolvaSetupTazzardPhyLoopback(OXA_ADAPTER_HANDLE handle, std::uint16_t speed);
BOOLEAN _OxaTolvaSetupAthPhyLoopback(OXA_ADAPTER_HANDLE handle, std::uint16_t speed);
// 1 for 10, 100 or 1000 Mb/s (2500 too on the Zorpa); 0 for any other
// speed, with nothing written.
BOOLEAN _OxaTolvaSetPembrixPhyLoopback(OXA_ADAPTER_HANDLE handle, std::uint16_t speed);
BOOLEAN _OxaTolvaSetZorpaPhyLoopback(OXA_ADAPTER_HANDLE handle, std::uint16_t speed);
// Slot SetLineLoopback: bit 14 of the PHY's line-loopback register.
OXA_STATUS _OxaTolvaSetLineLoopback(OXA_ADAPTER_HANDLE handle, BOOLEAN enable);
OXA_STATUS _OxaTolvaSetPhyLineLoopbackBit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, std::uint32_t page,
                                          std::uint32_t reg);

// Read-modify-write helpers of the scripts: set, then clear bits.
void _OxaTolvaModifyMacRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t set,
                                std::uint32_t clear);
void _OxaTolvaModifyPhyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                std::uint16_t set, std::uint16_t clear);

// ---- paged PHY, wake-up and mPHY access ----

// Slots ReadPhyRegister16Ex and WritePhyRegister16Ex.
OXA_STATUS _OxaTolvaReadPhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                        std::uint16_t* value);
OXA_STATUS _OxaTolvaWritePhyRegister16Ex(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                         std::uint16_t value);
// Wake-up pages 800 and 801 of PHY type 8, reached through page 769.
OXA_STATUS _OxaTolvaAccessWakeupPhyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t* value,
                                            BOOLEAN read, BOOLEAN page_801);
// Gaspo (id 67) mPHY.
OXA_STATUS _OxaTolvaReadMphyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t* value);
OXA_STATUS _OxaTolvaWriteMphyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t address, std::uint32_t value,
                                      std::uint8_t line_override);
OXA_STATUS _OxaTolvaSetMphyGbeMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSetMphySapisMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSetMphySapisLoopbackMode(OXA_ADAPTER_HANDLE handle);
// PHY mode 2 or 3 of the Gaspo's Marvell PHY decides copper or fiber.
OXA_STATUS _OxaTolvaSetPhyMediaTypeFromPhy(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);

// ---- link modes and small queries ----

std::uint32_t _OxaTolvaGetLinkMode(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t mode);
OXA_STATUS _OxaTolvaGetSupportedLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* list, std::uint32_t* count);
std::uint8_t _OxaTolvaIsSfpModulePlugged(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaGetInterruptCauseMask(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaGetReceiveAddressCount(OXA_ADAPTER_HANDLE handle);
std::uint32_t _OxaTolvaSlot322Query(OXA_ADAPTER_HANDLE handle);
OXA_STATUS _OxaTolvaGetBaseDriverFlashOffset(OXA_ADAPTER_HANDLE handle, std::uint32_t* offset);
