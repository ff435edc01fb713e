// The 1G family's device checks: the NVM tests with the chipset flash
// configuration check (tolva_d_nvm.cpp), the thermal alarm walk and the
// Shadow RAM commit test (tolva_d_thermal.cpp), the manageability
// firmware's self-test and status (tolva_d_quindle.cpp) and the PHY
// power-down test (tolva_d_phy_power.cpp).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// ---- NVM (tolva_d_nvm.cpp) ----
OXA_STATUS _VoskTolvaTestEeprom(VOSK_ADAPTER_NODE* node);
// Writes 0xDEAD into word 0x30, reads it back, and puts the saved word back.
OXA_STATUS _VoskTolvaTestEepromWrite(VOSK_ADAPTER_NODE* node);
// The chipset's VSCC (first generation) or LVSCC value; 0xFFFFFFFF when it
// cannot be read.
std::uint32_t _VoskTolvaReadWobraVsccRegister(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskTolvaValidateWobraFlashConfiguration(VOSK_ADAPTER_NODE* node);

// ---- thermal and Shadow RAM (tolva_d_thermal.cpp) ----
OXA_STATUS _VoskTolvaTestOverheatingAlarms(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskPembrixTestShadowRam(VOSK_ADAPTER_NODE* node);

// ---- manageability firmware (tolva_d_quindle.cpp) ----
OXA_STATUS _VoskTolvaTestQuindle(VOSK_ADAPTER_NODE* node);
// Test state (0 not run, 1 passed, 2 failed), status code (VOSK_QUINDLE_*
// or the self-test result) and firmware state.
OXA_STATUS _VoskTolvaGetQuindleStatus(VOSK_ADAPTER_NODE* node, std::uint32_t* state, std::uint32_t* code,
                                      std::uint32_t* firmware_state);
// The firmware state: bits 24:19 of the firmware status register.
OXA_STATUS _VoskTolvaGetQuindleFirmwareState(VOSK_ADAPTER_NODE* node, std::uint32_t* state);
// Starts the firmware's self-test; *result keeps its value when no result
// is posted in time.
OXA_STATUS _VoskTolvaRunQuindleSelfTest(VOSK_ADAPTER_NODE* node, std::uint32_t* result);

// ---- PHY power (tolva_d_phy_power.cpp) ----
// PHY type 8: the PHY vanishes from the bus while powered down and comes
// back after a device reset.
OXA_STATUS _VoskMorbaneTestPhyPowerDown(VOSK_ADAPTER_NODE* node);

// QUINDLE status codes.
inline constexpr std::uint32_t VOSK_QUINDLE_ADAPTER_NOT_QUINDLE = 1;
inline constexpr std::uint32_t VOSK_QUINDLE_WRONG_NVM_TYPE = 2;
inline constexpr std::uint32_t VOSK_QUINDLE_DISABLED = 3;
inline constexpr std::uint32_t VOSK_QUINDLE_FW_CLOCK_ERROR = 5;
inline constexpr std::uint32_t VOSK_QUINDLE_FW_RESET_LOOP = 6;
inline constexpr std::uint32_t VOSK_QUINDLE_LAN_CONNECTIVITY_ERROR = 8;
inline constexpr std::uint32_t VOSK_QUINDLE_PACKET_TYPE_FILTERS_ERROR = 9;

// ---- PHY link disconnect (tolva_d_phy_link.cpp) ----
// PHY type 8, two steps: prepare (TRUE) with the link partner connected,
// then the test (FALSE) after the cable was pulled: energy-detect
// power-down must report that the partner is gone.
OXA_STATUS _VoskMorbaneTestPhyLinkDisconnect(VOSK_ADAPTER_NODE* node, std::uint8_t prepare);
