// The FCoE transmit and receive test of the diagnostics library: FCoE frames
// sent without their trailer come back with the FC CRC the adapter appended,
// each on the receive queue its exchange id selects.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// Test 39: on receive queues 0-7 with FCoE filtering on, for each mode pass
// of the adapter (MAC type 0x30003: legacy, then default unless revision 0;
// 0x30002: one legacy pass; others: one default pass), both directions of
// 1000 frames each: frame k carries queue k mod 7 in its exchange id and
// must arrive on that queue with the FC CRC the builder computed. 0, the
// filtering's status, 0xC86A0002 (no buffers), 0xC86B7014 (not on its queue),
// 0x486B701A (CRC differs). The adapter stays running with filtering off.
OXA_STATUS _VoskGenericTestFcoeTxRxFeatures(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
