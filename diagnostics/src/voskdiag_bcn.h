// BCN tests of the diagnostics library: the receive side's BCN EtherType
// filter must steer a BCN frame to each receive queue in turn, and the
// transmit side must insert the congestion-management tag naming the
// transmit queue into every frame it sends.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// One BCN frame per receive queue through the BCN filter of index filterIndex;
// each must arrive on its queue, matched by that filter, unchanged. 0, or
// 0xC86A2008 without link, 0xC86A0002 without buffers, the family's status
// for a filter it cannot set up, 0x486B701A for a frame that failed.
OXA_STATUS _VoskGenericTestBcnRx(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 std::uint32_t filterIndex, std::int32_t* stop);

// Ten frames on each of the first two transmit queues, looped back to receive
// queue 0: each must carry the tag 88 86 00 and the complement of its
// transmit queue at bytes 16-19 and be 4 bytes longer than sent. 0, or the
// first failure (0x486B701A), the link reset's status or 0xC86A0002.
OXA_STATUS _VoskGenericTestBcnTx(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                 VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
