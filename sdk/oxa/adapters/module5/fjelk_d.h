// The 40G family's diagnostics: the attach routine that fills a node's
// test-function table, the family's small slot routines, and its register,
// NVM and interrupt tests (fjelk_d_nvm.cpp, fjelk_d_interrupts.cpp).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

struct VOSK_STATISTICS_SUMMARY;
struct FJELK_HW;

// Bytes of the family context: the 40G statistics record.
inline constexpr std::uint32_t FJELK_DIAG_CONTEXT_BYTES = 816;

// Status of the 40G hardware code for a failed diagnostic pass.
inline constexpr std::int32_t FJELK_DIAG_TEST_FAILED = -62;

// Debug masks of the module's lines.
inline constexpr std::uint32_t FJELK_DIAG_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t FJELK_DIAG_DEBUG_PROGRESS = 0x100000;
inline constexpr std::uint32_t FJELK_DIAG_DEBUG_FAILURE = 0x900000;
inline constexpr std::uint32_t FJELK_DIAG_DEBUG_PASS_FAILURE = 0x800000;

// ---- the table and the small slots (fjelk_d.cpp) ----
OXA_STATUS _VoskFjelkFillTestFunctionTable(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskFjelkGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids);
OXA_STATUS _VoskFjelkSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags);
OXA_STATUS _VoskFjelkGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings);
OXA_STATUS _VoskFjelkAllocateFamilyContext(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskFjelkGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskFjelkGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskFjelkUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters);
OXA_STATUS _VoskFjelkGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary);
BOOLEAN _VoskFjelkWaitForLink(VOSK_ADAPTER_NODE* node, std::int32_t* stop, std::uint32_t timeout_ms,
                              std::uint8_t fixed_wait);
OXA_STATUS _VoskFjelkTestRxQueues(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* settings, std::int32_t* stop);
