// The fast transmit engines. When the frame does not change from one
// transmit to the next it is built once, the transmit ring is filled with
// copies of it, and the adapter is then told again and again to send a batch
// of the loaded descriptors. The custom blast engine preloads a set of
// different frames (payloads optionally read from a text file of hex digits)
// once and replays them on every transmit queue until stopped.
//
// In these engines only 0xFFFFFFFF makes PacketsToSend unlimited; 0 sends
// nothing. Stop flags and the counters the workers share are read and written
// with relaxed atomic accesses.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// Loads the frame into the transmit ring(s) and sends it in batches while
// receiving (and, with VerifyReceiveData, validating) what comes back; hands
// the work to _VoskTransmitAndReceiveLoop when the frame cannot be reused.
// With Threads above 1 a transmit and a receive worker run and the caller's
// stop flag is set to 1 at the end. 0; 0xC86A2008 without link (0 when
// already stopped); 0xC86A0002 without memory; 0xC86B8008 after a failed
// batch or validation; 0xC86B7014 when verifying and nothing came back.
OXA_STATUS _VoskGenericTransmitAndReceiveSamePacket(VOSK_ADAPTER_NODE* node,
                                                    VOSK_TXRX_PARAMETERS* parameters,
                                                    const std::uint8_t* destination,
                                                    std::uint16_t length, const std::uint8_t* data,
                                                    std::int32_t* stop);
// Loads the frame into the current transmit queue's ring and sends it in
// batches until PacketsToSend went out or the stop flag is 1. 0; 1 without a
// node; 0xC86A2008 without link; 0xC86B7004 after a failed batch.
OXA_STATUS _VoskGenericTransmitSamePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                          const std::uint8_t* destination, std::uint16_t length,
                                          const std::uint8_t* data, std::int32_t* stop);
// Replays the preloaded blast frames on every transmit queue in turn until
// the stop flag is 1; a failed queue restarts the pass. 0; 1 without a node;
// 0xC86A2008 without link. The third argument is not used.
OXA_STATUS _VoskCustomBlastTransmit(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    const std::uint8_t* destination, std::int32_t* stop);
// Starts the adapter, builds and preloads PacketsToSend frames (payload kind 3:
// each frame's payload read from the file, at most PacketSize bytes with its
// headers; nothing read past the buffers), selects every queue and calls slot
// CustomBlastTransmit with the 64-bit value (0xC86A0003 when it is empty).
// 1 without a node or memory.
OXA_STATUS _VoskGenericTestCustomBlastTransmit(VOSK_ADAPTER_NODE* node,
                                               VOSK_TXRX_PARAMETERS* parameters,
                                               VOSK_LINK_SETTINGS* link_settings,
                                               const std::uint8_t* destination,
                                               const char* file_name, std::uint64_t value);

// Worker thread of the same-packet engine (a VOSK_THREAD_CONTEXT): sends
// batches of the loaded descriptors until its count is reached or stopped.
std::uint32_t _VoskSamePacketTransmitThread(void* context);
