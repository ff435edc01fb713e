// The RSC offload test of the diagnostics library: three TCP flows are cut
// into segments by software and sent interleaved; the adapter must coalesce
// each flow's segments again, and a received packet its descriptor marks as
// coalesced must equal one of the three whole packets.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// The descriptor's coalesced-segment count (bits 17-20 of its first word).
inline constexpr std::uint32_t VOSK_RSC_COUNT_MASK = 0x1E0000;
// Each receive of the test may take this many bytes.
inline constexpr std::uint32_t VOSK_RSC_RECEIVE_CAPACITY = 12272;

// True when the receive descriptor (16 bytes, its first word little-endian)
// marks a coalesced packet.
bool _VoskIsRscDescriptor(const std::uint8_t* descriptor);

// 0 when the last coalesced packet received matched a flow; 0x486B701A (a
// coalesced packet that matches no flow), 0xC86B7023 (only packets that were
// not coalesced), 0xC86B7014 (nothing received), 0xC86A0002, or the start,
// segmentation, send or receive status. Leaves offloads off, the throttle of
// vector 0 at 0 and the adapter stopped.
OXA_STATUS _VoskGenericTestRscOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
