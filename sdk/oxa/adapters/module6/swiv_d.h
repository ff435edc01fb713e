// The switch family's diagnostics: the attach routine that fills a node's
// test-function table, the family's small slot routines (default loopback
// mode, family context, packet and byte counters, link settings), its
// supported-test list and its statistics summary (swiv_d.cpp).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskapi_runner.h"

// Bytes of the family context: one copy of the family's counters record.
inline constexpr std::uint32_t SWIV_DIAG_CONTEXT_BYTES = 10368;

// Debug mask of the module's entry lines.
inline constexpr std::uint32_t SWIV_DIAG_DEBUG_ENTRY = 0x10000;

// The default loopback mode of a switch node: switch loopback.
inline constexpr std::uint32_t SWIV_DIAG_SWITCH_LOOPBACK = 6;

OXA_STATUS _VoskSwivFillTestFunctionTable(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskSwivAllocateFamilyContext(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskSwivSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags);
OXA_STATUS _VoskSwivGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings);
OXA_STATUS _VoskSwivUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters);
OXA_STATUS _VoskSwivGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskSwivGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
// Ids as far as *capacity reaches; *capacity := the full count (11, or 12
// with the flash test when BAR4 is mapped); 0xC86A0002 when it was short.
OXA_STATUS _VoskSwivGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* capacity, std::uint32_t* ids);
// Counters 0, 5, 6: receive extra, received and sent packets summed over the
// queues; counter 1: the global counter of register 0x3804. 0x486B6004 when
// the adapter's statistics cannot be copied.
OXA_STATUS _VoskSwivGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary);
// The flash test: the NVM checksums, then the active-bank pointer (bytes
// 1-3) against the pointer of the bank byte 11 bit 0 selects (bank A bytes
// 21-23, bank B bytes 25-27). 0, or 0xC86B8015.
OXA_STATUS _VoskSwivTestFlash(VOSK_ADAPTER_NODE* node);
