// The module-4 family's traffic and loopback tests (dunmo_d_traffic.cpp):
// the same-packet bulk test, the loopback engine with its retries, the PHY
// loopback, the preconfigured loopback and the external loopback.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// Completion queue of the port's NIC queue pair: 16 on port 0, 18 otherwise.
inline constexpr std::uint32_t DUNMO_DIAG_NIC_CQ_PORT0 = 16;
inline constexpr std::uint32_t DUNMO_DIAG_NIC_CQ_PORT1 = 18;
// Times the PHY loopback is tried after a missing packet.
inline constexpr std::uint32_t DUNMO_DIAG_LOOPBACK_ATTEMPTS = 5;
// Mask of the same-packet test's trace lines.
inline constexpr std::uint32_t DUNMO_DIAG_DEBUG_TRACE = 24;
// Complaints about the caller's request.
inline constexpr std::uint32_t DUNMO_DIAG_DEBUG_REQUEST = 0x810000;

OXA_STATUS _VoskDunmoTransmitAndReceiveSamePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                                  std::uint8_t* destination, std::uint16_t length,
                                                  std::uint8_t* data, std::int32_t* stop);
// The loopback engine: link reset into the asked mode, then lock-step runs
// restarted after missing packets up to PacketsToSend / 5000 times (at least
// 3). 1 without parameters; 0xC86B701B when the mode is not established.
OXA_STATUS _VoskDunmoLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                              VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint64_t data,
                              std::int32_t* stop);
// The retry limit of _VoskDunmoLoopback for a packet count.
std::uint32_t _VoskDunmoLoopbackRetryLimit(std::uint64_t packets);
OXA_STATUS _VoskDunmoLoopbackWithRetries(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                         VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                         std::int32_t* stop, std::uint32_t mode);
OXA_STATUS _VoskDunmoTestPhyLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                     VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                     std::int32_t* stop);
OXA_STATUS _VoskDunmoPreconfiguredLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::int32_t* stop);
OXA_STATUS _VoskDunmoPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t phy, std::uint32_t reserved,
                                               std::int32_t* stop);
// request: three per-speed packet counts, only the third (10 Gb/s) is run;
// message: the caller's text buffer (80 bytes) or 0.
OXA_STATUS _VoskDunmoExternalLoopbackTest(VOSK_ADAPTER_NODE* node, std::uint32_t* request, std::uint64_t message,
                                          std::int32_t* stop);
OXA_STATUS _VoskDunmoExternalLoopbackAtSpeed(VOSK_ADAPTER_NODE* node, std::uint32_t speed, std::uint32_t count,
                                             char* message, std::int32_t* stop);
