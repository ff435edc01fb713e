// The RSS offload test of the diagnostics library: for every entry of the
// adapter's RSS lookup table a frame of a known flow is sent; it must arrive
// on the queue the software predicts from the flow's published hash, with
// the flow's RSS type in its receive status and that hash as the adapter's.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "sdk/oxa/src/oxatypes.h"

// The test's flows: the hash of each under the standard Toeplitz key the
// adapter layers program, and its RSS type (1 TCP/IPv4, 2 IPv4, 3 TCP/IPv6,
// 5 IPv6). Entries 0 and 1: 66.9.149.187:2794 to 161.142.100.80:1766 as TCP
// and as IPv4.
inline constexpr std::uint32_t VOSK_RSS_TEST_FLOW_COUNT = 88;
extern const VOSK_RSS_FLOW_ENTRY VoskRssTestFlows[VOSK_RSS_TEST_FLOW_COUNT];

// 0 when every frame passed; 1 when the adapter cannot report its RSS limits
// or has no RSS queue; 0xC86B7024 (lookup table disagrees with the
// prediction), 0x486B701A (wrong queue, type or hash), 0xC86A0002, or the
// start, link or send status. Leaves only queue 0 set up, offloads off and
// the adapter stopped.
OXA_STATUS _VoskGenericTestRssOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
