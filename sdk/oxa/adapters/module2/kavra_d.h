// The first 10G family's diagnostics: the attach routine that fills a node's
// test-function table and the family's small slot routines (kavra_d.cpp),
// its MAC loopback engine (kavra_d_loopback.cpp), and its register pattern,
// interrupt cause, interrupt propagation and EEPROM tests
// (kavra_d_registers.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/src/voskapi.h"

struct VOSK_IEEE_STATISTICS;

// Bytes of the family context (the 336-byte statistics form) and of the
// 480-byte form the test counters are read in.
inline constexpr std::uint32_t KAVRA_DIAG_CONTEXT_BYTES = 336;
inline constexpr std::uint32_t KAVRA_DIAG_STATISTICS_BYTES = 480;

// Debug masks of the module's lines.
inline constexpr std::uint32_t KAVRA_DIAG_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t KAVRA_DIAG_DEBUG_PROGRESS = 0x100000;
inline constexpr std::uint32_t KAVRA_DIAG_DEBUG_FAILURE = 0x900000;

// The interrupt cause-set register (cause read, mask set and mask clear are
// the hardware code's PRASK_ICR, PRASK_IMS, PRASK_IMC).
inline constexpr std::uint32_t KAVRA_DIAG_ICS = 0x88;
// Cause bits the interrupt test raises: 0-4, 6, 7 and 9 (never 5).
inline constexpr std::uint32_t KAVRA_DIAG_TESTED_CAUSES = 0x2DF;
// The EEPROM word that holds the checksum.
inline constexpr std::uint16_t KAVRA_DIAG_EEPROM_CHECKSUM_WORD = 63;

// One row of the register pattern test: count registers from offset on, 4
// bytes apart, written with (pattern AND write_mask) and read back as
// (written AND read_mask).
struct KAVRA_DIAG_PATTERN_ROW {
  std::uint32_t offset;
  std::uint32_t read_mask;
  std::uint32_t write_mask;
  std::uint32_t count;
};
// Four u32: the same layout in 32- and 64-bit code.
static_assert(sizeof(KAVRA_DIAG_PATTERN_ROW) == 16);
static_assert(offsetof(KAVRA_DIAG_PATTERN_ROW, read_mask) == 4);
static_assert(offsetof(KAVRA_DIAG_PATTERN_ROW, write_mask) == 8);
static_assert(offsetof(KAVRA_DIAG_PATTERN_ROW, count) == 12);

inline constexpr std::uint32_t KAVRA_DIAG_PATTERN_ROWS = 17;
extern const KAVRA_DIAG_PATTERN_ROW kKavraDiagPatternTable[KAVRA_DIAG_PATTERN_ROWS];

// ---- the table and the small slots (kavra_d.cpp) ----
OXA_STATUS _VoskKavraFillTestFunctionTable(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskKavraSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags);
OXA_STATUS _VoskKavraGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids);
OXA_STATUS _VoskKavraGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskKavraGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskKavraUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters);
OXA_STATUS _VoskKavraAllocateFamilyContext(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskKavraGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings);
// Fills the three test counters: good packets received, CRC errors, missed.
OXA_STATUS _VoskKavraGetTestCounters(VOSK_ADAPTER_NODE* node, VOSK_IEEE_STATISTICS* counters);

// ---- loopback (kavra_d_loopback.cpp) ----
OXA_STATUS _VoskKavraLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint64_t argument,
                              std::int32_t* stop);
OXA_STATUS _VoskKavraTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* link_settings, std::uint16_t length, std::uint8_t* packet,
                                     std::int32_t* stop);

// ---- registers, interrupts, EEPROM (kavra_d_registers.cpp) ----
OXA_STATUS _VoskKavraTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* failing_offset,
                                          std::int32_t* stop);
OXA_STATUS _VoskKavraTestAdapterInterrupt(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskKavraTestEeprom(VOSK_ADAPTER_NODE* node);
// TRUE when every tested cause bit showed in the cause register; stops at
// the first that did not.
BOOLEAN _VoskKavraTestInterruptCauses(VOSK_ADAPTER_NODE* node);
// The cause bits the test raises on this adapter.
std::uint32_t _VoskKavraGetInterruptCauseBits(VOSK_ADAPTER_NODE* node);
// Masks every cause, waits 10 ms and reads the cause register (clearing it).
void _VoskKavraClearInterrupts(VOSK_ADAPTER_NODE* node);
// TRUE when an interrupt raised on cause 0 reached the system.
BOOLEAN _VoskKavraTestInterruptPropagation(VOSK_ADAPTER_NODE* node);
