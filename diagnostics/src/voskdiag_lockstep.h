// Two variants of the lock-step transmit/receive engine: one that tolerates
// frames the manageability firmware puts on the link, and one that sends and
// receives each step as a burst of BytesPerTransmit bytes' worth of copies of
// the same frame. Both expect the adapter started and its link or loopback
// set up by the caller, and use the current transmit and receive queues.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// Retry limit of the burst lock-step's receive attempts per burst.
inline constexpr std::uint32_t VOSK_BURST_RECEIVE_ATTEMPTS = 500;
// Transmit option bit: more frames of this burst follow.
inline constexpr std::uint32_t VOSK_TX_OPTION_MORE_FRAMES = 0x2;

// (node, parameters, destination or null, payload length, payload data or 0,
// stop flag): 0, or the status of the last failing step.
OXA_STATUS _VoskGenericTestTransmitAndReceiveLockStepWithMngTolerance(
    VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters, std::uint8_t* destination,
    std::uint16_t length, std::uint64_t data, std::int32_t* stop);
OXA_STATUS _VoskGenericTestTransmitAndReceiveLockStepEx(VOSK_ADAPTER_NODE* node,
                                                        VOSK_TXRX_PARAMETERS* parameters,
                                                        std::uint8_t* destination,
                                                        std::uint16_t length, std::uint64_t data,
                                                        std::int32_t* stop);
