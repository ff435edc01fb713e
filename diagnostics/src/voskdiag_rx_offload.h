// Receive-offload tests of the diagnostics library: the receive checksum
// test (the hardware marks good IPv4 header checksums good and corrupted
// ones bad) and the DCE arbiter test (VLAN-tagged frames of each priority
// arrive on the receive queue of their traffic class).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// PacketsToSend good frames, then as many with a corrupted IPv4 header
// checksum, to the node's own address; the family's ReceiveChecksumStatus
// slot reports what the hardware saw of each. 0, or 0xC86B7014 (nothing
// came), 0x486B701A (not verified, or the wrong verdict), 0xC86A0003 (no
// slot), 0xC86A0002 (no buffer). Leaves the adapter stopped, out of
// loopback, offloads off.
OXA_STATUS _VoskGenericTestRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                             VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);

// 500 cycles of one tagged frame per traffic class j (priority j) with the
// packet buffers in DCE mode; each must arrive on receive queue j x T (T the
// classes the family reports). 0, or the family's refusal of DCE mode,
// 0x486B701A (a frame not on its queue, or another receive failure),
// 0xC86A0002. The packet buffers are put back whatever happened.
OXA_STATUS _VoskGenericTestDceArbiter(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      VOSK_LINK_SETTINGS* linkSettings, std::int32_t* stop);
