// The module-4 family's diagnostics: the attach routine that fills a node's
// test-function table, the family's small slot routines (default loopback
// mode, family context, packet and octet counters, supported tests), its
// EEPROM test and a lane-status check (dunmo_d.cpp).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// Bytes of the family context: the module-4 statistics record (19 u64).
inline constexpr std::uint32_t DUNMO_DIAG_CONTEXT_BYTES = 152;

// Debug masks of the module's lines.
inline constexpr std::uint32_t DUNMO_DIAG_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t DUNMO_DIAG_DEBUG_PROGRESS = 0x100000;
inline constexpr std::uint32_t DUNMO_DIAG_DEBUG_FAILURE = 0x900000;

// Statistics counters the diagnostics read (DUNMO_STATISTICS positions):
// received octets (0x213C/0x2140), transmitted packets in all, transmitted
// octets (0x2100/0x2104).
inline constexpr std::uint32_t DUNMO_DIAG_RECEIVED_OCTETS = 5;
inline constexpr std::uint32_t DUNMO_DIAG_TRANSMITTED_PACKETS = 12;
inline constexpr std::uint32_t DUNMO_DIAG_TRANSMITTED_OCTETS = 13;

OXA_STATUS _VoskDunmoInstallTests(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskDunmoAllocateFamilyContext(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskDunmoSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags);
OXA_STATUS _VoskDunmoUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters);
OXA_STATUS _VoskDunmoGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskDunmoGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskDunmoGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids);
// 0, or 0xC86B8006 when the checksum or a section signature fails.
OXA_STATUS _VoskDunmoTestEeprom(VOSK_ADAPTER_NODE* node);
// TRUE when the port's lane register shows its four lanes up and its status
// register the lanes' sync and alignment bits (0x0F0F0000).
BOOLEAN _VoskDunmoCheckLaneStatus(VOSK_ADAPTER_NODE* node);
