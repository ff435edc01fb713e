// Tunnel filtering and offload tests: NVGRE and VXLAN frames must reach the
// tunnel queue through the family's tunnel (cloud) filters while plain frames
// stay on queue 0, and the adapter must insert and check the inner and outer
// checksums of tunnelled TCP, UDP and SCTP packets; the VXLAN tests register
// their UDP port first.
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

// Test ids 58 and 60: two passes of 100 tunnel frames (TCP with offloads 5,
// UDP with 9, SCTP with 0x200001) in loopback. Pass 0 sends them without
// inserted checksums and needs both receive checksum errors (0x60) on each
// (on SCTP frames, whose CRC the packet builder computes, the IPv4 one);
// pass 1 lets the adapter insert them and needs neither. 0, or 0xC86A0002
// without buffers, the link reset's status, 0xC86A2008 without link,
// 0xC86B7024 when the VXLAN port cannot be registered or removed, 0xC86B700C
// for a failed send, 0xC86B7014 for a frame not received, 0x486B701A for the
// wrong checksum errors. The adapter is left stopped with offloads off.
OXA_STATUS _VoskGenericTestNvgreOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
OXA_STATUS _VoskGenericTestVxlanOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                        VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
