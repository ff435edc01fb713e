// The 10G family's diagnostics: the attach routine that fills a node's
// test-function table by MAC type, PHY type, offloads and init flags, the
// family's small slot routines (varn_d.cpp), and its register and
// packet-buffer memory tests (varn_d_memory.cpp).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

struct VOSK_STATISTICS_SUMMARY;
struct VOSK_IEEE_STATISTICS;

// Bytes of the family context: the 10G statistics record (200 u64).
inline constexpr std::uint32_t VARN_DIAG_CONTEXT_BYTES = 1600;

// Positions in the 10G statistics record that the diagnostics read.
inline constexpr std::uint32_t VARN_DIAG_STAT_RX_OCTETS = 62;
inline constexpr std::uint32_t VARN_DIAG_STAT_TX_OCTETS = 63;
inline constexpr std::uint32_t VARN_DIAG_STAT_TX_PACKETS = 81;

// Debug masks of the module's lines.
inline constexpr std::uint32_t VARN_DIAG_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t VARN_DIAG_DEBUG_PROGRESS = 0x100000;
inline constexpr std::uint32_t VARN_DIAG_DEBUG_FAILURE = 0x900000;

// ---- the table and the small slots (varn_d.cpp) ----
OXA_STATUS _VoskVarnFillTestFunctionTable(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskVarnSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags);
OXA_STATUS _VoskVarnGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings);
OXA_STATUS _VoskVarnAllocateFamilyContext(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskVarnUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters);
OXA_STATUS _VoskVarnGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskVarnGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskVarnGetTestCounters(VOSK_ADAPTER_NODE* node, VOSK_IEEE_STATISTICS* counters);
OXA_STATUS _VoskVarnGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary);
OXA_STATUS _VoskVarnGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* capacity, std::uint32_t* ids);
// Slot TestTimeSync on Mendo and later: PHY loopback where the node has it,
// then the library's time-sync test.
OXA_STATUS _VoskVarnTestTimeSync(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);

// ---- NVM checks (varn_d_nvm.cpp) ----
// Slot TestNvmAutoload (MendoEM_x): the firmware registers the NVM autoload sets.
OXA_STATUS _VoskVarnTestNvmAutoload(VOSK_ADAPTER_NODE* node, std::int32_t* stop);

// ---- register and packet-buffer memory tests (varn_d_memory.cpp) ----
OXA_STATUS _VoskVarnTestRegistersSulvek(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset, std::int32_t* stop);
OXA_STATUS _VoskVarnTestRegistersFrandle(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset, std::int32_t* stop);
OXA_STATUS _VoskVarnTestRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset, std::int32_t* stop);
OXA_STATUS _VoskVarnTestFifo(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
OXA_STATUS _VoskVarnTestMemoryShorts(VOSK_ADAPTER_NODE* node, std::uint32_t* argument);
OXA_STATUS _VoskVarnTestEcc(VOSK_ADAPTER_NODE* node, std::uint32_t* argument);
