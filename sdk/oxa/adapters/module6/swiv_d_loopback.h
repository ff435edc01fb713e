// The switch family's loopback tests (swiv_d_loopback.cpp): the loopback
// engine, which resets the link into the asked mode and runs lock-step passes
// to the node's own address, restarting the adapter after a missing packet up
// to a limit that grows with the packet count; the mode wrapper and the
// switch loopback; the preconfigured loopback and the push-mode loopback.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// Packets to send per allowed restart, and the least number of restarts.
inline constexpr std::uint64_t SWIV_DIAG_PACKETS_PER_RETRY = 5000;
inline constexpr std::uint32_t SWIV_DIAG_MIN_RETRIES = 3;

// Restarts the engine allows after missing packets for a run of `packets`.
std::uint32_t _VoskSwivLoopbackRetryLimit(std::uint64_t packets);

OXA_STATUS _VoskSwivLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                             VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint64_t argument,
                             std::int32_t* stop);
// The engine in `mode`, the adapter started for it and stopped afterwards,
// the link reset with loopback mode 0.
OXA_STATUS _VoskSwivTestLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint64_t argument,
                                 std::int32_t* stop, std::uint32_t mode);
OXA_STATUS _VoskSwivTestSwitchLoopback(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       VOSK_LINK_SETTINGS* settings, std::uint16_t length, std::uint8_t* packet,
                                       std::int32_t* stop);
OXA_STATUS _VoskSwivRunPreconfiguredLoopback(VOSK_ADAPTER_NODE* node, std::uint32_t ignored, std::int32_t* stop);
OXA_STATUS _VoskSwivPerformPreconfiguredLoopbackTest(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
// Switch loopback with the transmit queues in push mode; the transmit mode
// found is restored. 1 without a node or stop flag, or when stopped already.
OXA_STATUS _VoskSwivTestPushMode(VOSK_ADAPTER_NODE* node, std::int32_t* stop);
