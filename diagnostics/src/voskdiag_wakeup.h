// Wake-up filter and time-sync tests: a TCP over IPv4 frame behind a 1588
// header goes round the test loopback, and the adapter is asked what it
// noticed: the wake-up status it recorded (magic packet, exact address,
// multicast, broadcast) or valid transmit and receive time stamps.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// Three passes (broadcast magic packet, magic packet to the node's own
// address, broadcast frame without the pattern); after each, the wake-up
// status may hold only the bits the pass allows. 0, or 0xC86A2013 without
// buffers, the family's filter or status failure, the send status,
// 0xC86B7014 / 0x486B701A for a frame not received, 0xC86B8020 for a bit the
// pass does not allow. Writes the parameters' PacketFormat.
OXA_STATUS _VoskGenericTestWakeUpFilters(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                         VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);

// 256 frames on transmit queue 0, each checked for valid time stamps after it
// came back. 0, or 0xC86A2013 (nothing sent) without buffers, the send
// status, 0xC86B7014 / 0x486B701A for a frame not received, 0xC86B8017 when
// the adapter has no valid stamps (or no stamp check). Leaves offloads off
// and the descriptor types at 0; writes PacketFormat and
// AcceptBroadcastPackets of the parameters.
OXA_STATUS _VoskGenericTestTimeSync(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    VOSK_LINK_SETTINGS* link_settings, std::int32_t* stop);
