// The switch family's receive-checksum check (swiv_d_rxcsum.cpp), the
// ReceivePacket slot the library's receive checksum test asks after each
// frame it sent.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"

// Receives one packet on the current receive queue and reads its write-back
// status: *good = 1 when neither checksum error bit (14, 15) is set, 0 when
// one is. 0; 0xC86B7014 when no packet came (or not one of ours);
// 0x486B701A when the switch checked neither checksum (bits 3 and 4 clear);
// a failed receive's status; 1 for a missing record.
OXA_STATUS _VoskSwivCheckRxChecksumOffload(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                           std::int32_t* stop, std::uint8_t* good);
