// Tunnel filtering tests: NVGRE and VXLAN frames must reach the tunnel queue
// through the family's tunnel (cloud) filters while plain frames stay on
// queue 0; the VXLAN test registers its UDP port first.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// Test ids 57 and 59: 500 frames in MAC loopback, tunnel frames (TCP, UDP and
// SCTP inside) to queue 1, plain TCP frames to queue 0, each sent with its own
// length. 0, or 0xC86A0002 without buffers, the tunnel filters' status, the
// adapter start's or link reset's status, 0xC86A2008 without link,
// 0xC86B7024 when the VXLAN port cannot be registered or removed, 0xC86B700C
// for a failed send, 0xC86B7014 for a frame missing on its queue.
OXA_STATUS _VoskGenericTestNvgreFiltering(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                          VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
OXA_STATUS _VoskGenericTestVxlanFiltering(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                          VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
