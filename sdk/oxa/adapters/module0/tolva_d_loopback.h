// The 1G family's loopback diagnostics: the loopback engine behind the
// library's loopback tests, the named loopback wrappers, the preconfigured
// loopback test with its packet-buffer passes, the external loopback over
// three speeds, the default loopback choice, the PF-to-VF mailbox test, the
// statistics summary, the NVM configuration check of flash-emulated EEPROMs,
// and the receive-offload checks and five-tuple set-up the library's offload
// tests call (tolva_d_checks.cpp).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/device_i.h"

struct VOSK_STATISTICS_SUMMARY;

// Status codes of these tests.
inline constexpr OXA_STATUS TOLVA_DIAG_NOT_RECEIVED = 0xC86B7014;
inline constexpr OXA_STATUS TOLVA_DIAG_LOOPBACK_MODE_FAILED = 0xC86B701B;
inline constexpr OXA_STATUS TOLVA_DIAG_NOTHING_TRANSFERRED = 0xC86B701C;
inline constexpr OXA_STATUS TOLVA_DIAG_EXTERNAL_FAILED = 0xC86B7017;
inline constexpr OXA_STATUS TOLVA_DIAG_OPERATOR_TERMINATION = 0x486B6004;
inline constexpr OXA_STATUS TOLVA_DIAG_FAILED_VALIDATION = 0x486B701A;
inline constexpr OXA_STATUS TOLVA_DIAG_EEPROM_UNCONFIGURED = 0x486B7019;

// Bytes of the message buffer the external loopback appends its texts to.
inline constexpr std::uint32_t TOLVA_DIAG_MESSAGE_BYTES = 80;

// ---- loopback engine and loopback tests (tolva_d_loopback.cpp) ----
// (parameters, link settings with the requested loopback mode, payload length
// and data passed to the lock-step, stop flag).
OXA_STATUS _VoskTolvaLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint64_t data,
                              std::int32_t* stop);
// Clears the statistics, starts the adapter, runs the engine in the mode
// (settings null: the current ones) and leaves loopback again.
OXA_STATUS _VoskTolvaTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint64_t data,
                                  std::int32_t* stop, std::uint32_t mode);
OXA_STATUS _VoskTolvaTestPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                     std::int32_t* stop);
OXA_STATUS _VoskTolvaTestMacLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                     std::int32_t* stop);
OXA_STATUS _VoskTolvaTestTcvrLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                      std::int32_t* stop);
// phy FALSE asks for MAC loopback.
OXA_STATUS _VoskTolvaPerformPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, BOOLEAN phy, BOOLEAN tso,
                                                      std::int32_t* stop);
OXA_STATUS _VoskStelpPerformPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, BOOLEAN phy, BOOLEAN tso,
                                                      std::int32_t* stop);
// The two preconfigured slots: (0 MAC / 1 PHY, stop), without and with TSO.
OXA_STATUS _VoskTolvaPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop);
OXA_STATUS _VoskTolvaPreconfiguredTsoLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop);
// maximum TRUE gives the receive side the largest share of the packet buffer.
void _VoskTolvaSetRxPacketBufferForLoopback(VOSK_ADAPTER_NODE* node, BOOLEAN maximum);
// request: packets at 10, 100 and 1000 Mb/s; message: the address of an
// 80-byte text buffer, or 0.
OXA_STATUS _VoskTolvaExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* request, std::uint64_t message,
                                          std::int32_t* stop);
OXA_STATUS _VoskTolvaExternalLoopbackAtSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t speed, std::uint32_t packets,
                                             char* message, std::int32_t* stop);
// Init flags bit 31 asks for a choice by the adapter's media.
OXA_STATUS _VoskTolvaSelectDefaultLoopbackMode(VOSK_ADAPTER_NODE* node, std::uint32_t init_flags);

// ---- mailbox, summary, configuration and offload checks (tolva_d_checks.cpp) ----
OXA_STATUS _VoskTolvaTestIovMailbox(VOSK_ADAPTER_NODE* node, VOSK_ADAPTER_NODE** vfs, std::int32_t* stop);
OXA_STATUS _VoskTolvaGetStatisticsSummary(VOSK_ADAPTER_NODE* node, VOSK_STATISTICS_SUMMARY* summary);
OXA_STATUS _VoskTolvaCheckEepromConfiguration(VOSK_ADAPTER_NODE* node);
// (parameters, stop, out 1 when the IPv4 checksum was found good).
OXA_STATUS _VoskTolvaCheckRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            std::int32_t* stop, std::uint8_t* good);
// (16-byte receive write-back, expected CRC, received frame, 1 when the
// frame was sent with a wrong CRC).
OXA_STATUS _VoskTolvaVerifySctpCrcOffload(VOSK_ADAPTER_NODE* node, std::uint8_t* descriptor, std::uint32_t expected,
                                          std::uint8_t* frame, std::uint8_t pass);
OXA_STATUS _VoskTolvaSetupTupleFilters(VOSK_ADAPTER_NODE* node, OXA_TUPLE_FILTER_SETTINGS* settings);
