// The 100G family's diagnostics: the attach routine that fills a node's
// test-function table, the family's small slot routines (norl_d.cpp), and
// its NVM checksum and register tests (norl_d_nvm.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/src/voskapi.h"

struct VOSK_STATISTICS_SUMMARY;

// Bytes of the family context: the 100G statistics record (101 u64).
inline constexpr std::uint32_t NORL_DIAG_CONTEXT_BYTES = 808;

// Debug masks of the module's lines.
inline constexpr std::uint32_t NORL_DIAG_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t NORL_DIAG_DEBUG_DEFAULTS = 0x2000;
inline constexpr std::uint32_t NORL_DIAG_DEBUG_SUMMARY = 0x910000;
inline constexpr std::uint32_t NORL_DIAG_DEBUG_EEPROM = 0x940000;
inline constexpr std::uint32_t NORL_DIAG_DEBUG_FLASH = 0x80000;
inline constexpr std::uint32_t NORL_DIAG_DEBUG_REGISTERS = 0xB00000;
inline constexpr std::uint32_t NORL_DIAG_DEBUG_REGISTER_PASS = 0x200000;
inline constexpr std::uint32_t NORL_DIAG_DEBUG_LOOPBACK = 0x100020;
inline constexpr std::uint32_t NORL_DIAG_DEBUG_LOOPBACK_ERROR = 0x900020;
inline constexpr std::uint32_t NORL_DIAG_DEBUG_NO_COUNTS = 0x810000;

// One row of the register test.
struct NORL_DIAG_REGISTER_ROW {
  const char* name;
  std::uint32_t offset;
  std::uint8_t read_only;
  std::uint32_t mask;
  std::uint32_t expected;   // read-only rows: (value AND mask) must equal it
  std::uint32_t write;      // read/write rows: written, read back under the mask
};
#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(NORL_DIAG_REGISTER_ROW) == 32);
static_assert(offsetof(NORL_DIAG_REGISTER_ROW, offset) == 8);
static_assert(offsetof(NORL_DIAG_REGISTER_ROW, mask) == 16);
static_assert(offsetof(NORL_DIAG_REGISTER_ROW, write) == 24);
#elif defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(NORL_DIAG_REGISTER_ROW) == 24);
static_assert(offsetof(NORL_DIAG_REGISTER_ROW, offset) == 4);
static_assert(offsetof(NORL_DIAG_REGISTER_ROW, mask) == 12);
static_assert(offsetof(NORL_DIAG_REGISTER_ROW, write) == 20);
#endif

inline constexpr std::uint32_t NORL_DIAG_REGISTER_ROWS = 5;
extern const NORL_DIAG_REGISTER_ROW kNorlDiagRegisterTable[NORL_DIAG_REGISTER_ROWS];

// ---- the table and the small slots (norl_d.cpp) ----
OXA_STATUS _VoskNorlFillTestFunctionTable(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskNorlGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids);
OXA_STATUS _VoskNorlSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags);
OXA_STATUS _VoskNorlGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings);
OXA_STATUS _VoskNorlAllocateFamilyContext(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskNorlGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskNorlGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskNorlUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters);
OXA_STATUS _VoskNorlGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary);

// ---- the NVM checksum and register tests (norl_d_nvm.cpp) ----
OXA_STATUS _VoskNorlTestEeprom(VOSK_ADAPTER_NODE* node);
// *last: the offset of the row being tested; 0xFFFFFFFF when every row passed.
OXA_STATUS _VoskNorlTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* last, std::int32_t* stop);

// ---- the loopback engine, the MAC and external loopbacks, time to link (norl_d_loopback.cpp) ----
// Sends 5,000 frames in lock-step whatever the caller asks (the caller's
// PacketsToSend only sets the reset-and-continue rounds: / 5,000, at least 3).
OXA_STATUS _VoskNorlLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                             VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint64_t argument,
                             std::int32_t* stop);
OXA_STATUS _VoskNorlTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint8_t* packet,
                                    std::int32_t* stop);
// request: one u32 count per link speed (entries 5-10 are this family's);
// message: the caller's 80-byte message buffer (0: none), cleared.
OXA_STATUS _VoskNorlExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* request, std::uint64_t message,
                                         std::int32_t* stop);
// *milliseconds: the generic time-to-link result (ms, or -1); 0 unless the
// event mask could not be set.
OXA_STATUS _VoskNorlTestTimeToLink(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop,
                                   OXA_STATUS* milliseconds);
