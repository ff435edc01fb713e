// The 1G family's diagnostics: the attach routine that fills a node's
// test-function table by MAC type, media and PHY type, the family's small
// slot routines, and the adapter-interrupt test with its cause test
// (tolva_d_interrupts.cpp).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

struct VOSK_IEEE_STATISTICS;

// Bytes of the family context: the 1G statistics record.
inline constexpr std::uint32_t TOLVA_DIAG_CONTEXT_BYTES = 672;

// Debug masks of the module's lines.
inline constexpr std::uint32_t TOLVA_DIAG_DEBUG_ENTRY = 0x10000;
inline constexpr std::uint32_t TOLVA_DIAG_DEBUG_PROGRESS = 0x100000;
inline constexpr std::uint32_t TOLVA_DIAG_DEBUG_FAILURE = 0x900000;

// Interrupt registers of the 1G controllers (byte offsets).
inline constexpr std::uint32_t TOLVA_DIAG_ICR = 0xC0;
inline constexpr std::uint32_t TOLVA_DIAG_ICS = 0xC8;
inline constexpr std::uint32_t TOLVA_DIAG_IMS = 0xD0;
inline constexpr std::uint32_t TOLVA_DIAG_IMC = 0xD8;

// ---- the table and the small slots (tolva_d.cpp) ----
OXA_STATUS _VoskTolvaFillTestFunctionTable(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskTolvaTestFirmwareInterface(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskTolvaGetTransmitCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskTolvaGetReceiveCounter(VOSK_ADAPTER_NODE* node, std::uint64_t* value);
OXA_STATUS _VoskTolvaUpdatePacketCounters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters);
OXA_STATUS _VoskTolvaAllocateFamilyContext(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskTolvaGetDefaultLinkSettings(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* settings);
// (speed in Mb/s: 10, 100 or 1000; parameters unused).
OXA_STATUS _VoskTolvaSetTestLinkSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t speed,
                                      VOSK_TXRX_PARAMETERS* parameters);
// Counters 0-2 of the block: good packets received, CRC errors, missed
// packets; the other three are left alone.
OXA_STATUS _VoskTolvaGetTestCounters(VOSK_ADAPTER_NODE* node, VOSK_IEEE_STATISTICS* counters);
OXA_STATUS _VoskTolvaGetSupportedTests(VOSK_ADAPTER_NODE* node, std::uint32_t* count, std::uint32_t* ids);
// TRUE for the one QUINDLE-capable device id.
BOOLEAN _VoskTolvaIsQuindleDevice(std::uint16_t device_id);

// ---- register tests (tolva_d_registers.cpp) ----
// Pattern tables (ids below 60); the failing row's offset, or 0xFFFFFFFF
// when every row passed, goes to *failed_offset.
OXA_STATUS _VoskTolvaTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* failed_offset, std::int32_t* stop);
// Reset values after a device reset (ids 60 on); *failed_offset is not written.
OXA_STATUS _VoskHosmiTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* failed_offset, std::int32_t* stop);
OXA_STATUS _VoskTolvaTestPhyRegisters(VOSK_ADAPTER_NODE* node);

// ---- interrupts (tolva_d_interrupts.cpp) ----
OXA_STATUS _VoskTolvaTestAdapterInterrupt(VOSK_ADAPTER_NODE* node);
// TRUE when every cause bit of the MAC type's table answered its ICS write.
BOOLEAN _VoskTolvaTestInterruptCauses(VOSK_ADAPTER_NODE* node);
// The cause bits tested for an OXA MAC type, one byte per ICR bit.
void _VoskTolvaGetInterruptCauseBits(std::uint64_t mac_type, std::uint8_t bits[32]);
// Masks every cause and clears ICR.
void _VoskTolvaClearInterrupts(OXA_ADAPTER_HANDLE handle);

// ---- MSI-X and propagation tests (tolva_d_msix.cpp) ----
// Slot TestAdapterMsixInterrupts: reset, the interrupt-test resources, the
// MAC type's variant when the adapter has vectors (else 0), then stopped.
OXA_STATUS _VoskTolvaTestMsixInterrupts(VOSK_ADAPTER_NODE* node);
// Cuvat (31), Hosmi (60), Jarnel and later (62 on); else 0xC86A2026.
OXA_STATUS _VoskTolvaRunMsixTestForMacType(VOSK_ADAPTER_NODE* node);
// 0 or 0xC86B8002; MSI and MSI-X control words and the table put back.
OXA_STATUS _VoskCuvatTestMsixInterrupts(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskHosmiTestMsixInterrupts(VOSK_ADAPTER_NODE* node);
OXA_STATUS _VoskJarnelTestMsixInterrupts(VOSK_ADAPTER_NODE* node);
// save 1: the node's entries into saved_table (4 dwords each), then each
// pointed at its message slot, unmasked, and the slots zeroed; save 0: the
// saved entries written back, control dword first.
void _VoskTolvaSaveRestoreMsiXTable(VOSK_ADAPTER_NODE* node, std::uint32_t* saved_table, std::uint8_t save);
// TRUE when a legacy interrupt raised through ICS reached the operating
// system; FALSE also when notification could not be set up.
BOOLEAN _VoskTolvaTestInterruptPropagation(VOSK_ADAPTER_NODE* node);

// ---- circuit breaker (tolva_d_breaker.cpp) ----
// Register maps, positions A to T in order; 0xFFFFF marks a position the
// chipset group (ids 50-59, indirect window, stride 8) lacks; Hosmi (60)
// strides 4.
inline constexpr std::uint32_t TOLVA_BREAKER_MAP_POSITIONS = 20;
extern const std::uint32_t TOLVA_BREAKER_MAP_CHIPSET[TOLVA_BREAKER_MAP_POSITIONS];
extern const std::uint32_t TOLVA_BREAKER_MAP_HOSMI[TOLVA_BREAKER_MAP_POSITIONS];
// Slot TestCircuitBreaker (ids 50-60): traffic in PHY loopback through the
// block's transmit and receive rules; 0xC86B8014 where there is no block.
OXA_STATUS _VoskTolvaTestCircuitBreaker(VOSK_ADAPTER_NODE* node);
BOOLEAN _VoskTolvaIsCircuitBreakerPresent(OXA_ADAPTER_HANDLE handle);
// pass TRUE turns the rules on (drop to 192.168.0.101, from 192.168.0.100).
void _VoskTolvaSetCircuitBreakerFilters(OXA_ADAPTER_HANDLE handle, const std::uint32_t* map, std::uint32_t stride,
                                        BOOLEAN pass);
void _VoskTolvaClearCircuitBreakerFilters(OXA_ADAPTER_HANDLE handle, const std::uint32_t* map, std::uint32_t stride);
// Hosmi's block written with 0x55555555 and 0xAAAAAAAA and read back:
// 0 or 0xC86B8001 (also without the block, untouched).
OXA_STATUS _VoskHosmiTestCircuitBreakerRegisters(VOSK_ADAPTER_NODE* node);

// ---- DMA coalescing (tolva_d_dmac.cpp) ----
// Slot TestDmac (Pembrix, Zorpa): coalescing on (left on), then 100 packets
// in MAC loopback at 1 Gbit/s paced by the coalescing timer, on the adapter
// as it is; the transmit test's status.
OXA_STATUS _VoskPembrixTestDmac(VOSK_ADAPTER_NODE* node);
