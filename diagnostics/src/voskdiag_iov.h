// Virtual-function tests: two SR-IOV virtual functions are enabled and opened
// as nodes of their own, each runs the transmit/receive test, the family's
// PF-to-VF mailbox exchange runs, and a frame goes from one VF to the other
// through the adapter's switch; then the VFs are released and disabled.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// Test id 38. 0, or 0xC86B8014 when the adapter supports fewer than two VFs
// (the adapter untouched) or a VF was not found, the link reset's status,
// 0xC86A2008 without link, the VF enable's status, the first failing VF
// test's status, the mailbox's or the VF-to-VF step's status.
OXA_STATUS _VoskGenericTestIov(VOSK_ADAPTER_NODE* node, std::int32_t* stop);

// The family's mailbox routine with the two VF nodes: 1 when the node, the
// array, the stop flag or the first VF is null, 0xC86A0003 when the family
// has none.
OXA_STATUS _VoskTestIovMailbox(VOSK_ADAPTER_NODE* node, VOSK_ADAPTER_NODE** vfs, std::int32_t* stop);

// One 1008-byte frame from the first VF to the second's address; it passes
// when a frame of exactly the sent length and bytes arrives within 500
// receive attempts 1 ms apart (0xC86B7014 otherwise). 0xC86A2013 without
// buffers, the transmit's status when the send fails. The stop flag is not
// read.
OXA_STATUS _VoskTestIovTwoVfTxRx(VOSK_ADAPTER_NODE* vf1, VOSK_ADAPTER_NODE* vf2, std::int32_t* stop);
