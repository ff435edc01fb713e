// SCTP CRC offload tests of the diagnostics library: the adapter inserts the
// CRC-32C of every SCTP packet it sends, and flags a wrong one (and only a
// wrong one) on receive. The verdict on each received frame is the family's
// SCTP CRC check (slot CheckReceivedOffloadStatus).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// 100 SCTP frames to the node's own address, each looped back and judged by
// the family's check with the CRC the software expects. 0, or 0xC86A0002 (no
// buffers), 0x486B701A (no frame built, none received), the check's status,
// 0xC86A0003 (no check).
OXA_STATUS _VoskGenericTestSctpTxCrcOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);

// Pass 0: 100 frames with the CRC as built, none may be flagged; pass 1: 100
// with the first CRC byte raised by one, every one must be flagged. Results
// as the transmit test.
OXA_STATUS _VoskGenericTestSctpRxCrcOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                            VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
