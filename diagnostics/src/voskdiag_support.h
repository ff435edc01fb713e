// Support routines of the feature and offload tests: the link reset into the
// test's loopback state, stepping through the adapter's IPsec security
// associations, a compare from a chosen byte on, the choice of the offload
// lock-step, and the endless multi-queue receive loop. The per-queue packet
// counters are cleared by _VoskClearQueueCounters (voskpacket.h).
#pragma once
#include <cstdint>

#include "diagnostics/src/voskapi.h"
#include "sdk/oxa/src/oxatypes.h"

// Resets the link with the settings, or, without settings, forced with the
// node's LoopbackMode (0xC86A0003 when that is 0, the adapter untouched).
// "Adapter has no link" (0xC86A2008) counts as success.
OXA_STATUS _VoskResetLinkForTest(VOSK_ADAPTER_NODE* node, VOSK_LINK_SETTINGS* link_settings);

// With IPsec enabled on the adapter: makes association (packet number mod the
// count in use, low 8 bits) current and, when the parameters enable IPsec,
// switches PacketFormat to the IPsec preset (low 16 bits kept). Always 0.
OXA_STATUS _VosKsetIpSec(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                         std::uint32_t packet_number);

// Byte compare from start_offset up to the shorter length (an offset at or
// past it passes); counts VerificationSuccesses / VerificationErrors and
// stores a mismatching pair in the corrupted-packet record like the other
// compares: the buffer given first (here the sent packet) in its first copy
// (ReceivedPacket), the second in its second.
bool _VoskComparePacketsFromOffset(VOSK_ADAPTER_NODE* node, const std::uint8_t* sent,
                                   std::uint32_t sent_length, const std::uint8_t* received,
                                   std::uint32_t received_length, std::uint32_t start_offset);

// True when VerifyReceiveData is 1 and the adapter has any of the transmit
// checksum and segmentation offloads (0x2005) enabled.
bool _VoskIsVerifyOffloadEnabled(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters);

// Receives on the node's enabled receive queues in a circle until the stop
// flag reads 1, counting each packet into its queue; 0xC86A2008 without link.
// Frees the receive resources and selects queues 0 before returning.
OXA_STATUS _VoskGenericMultiQueueReceive(VOSK_ADAPTER_NODE* node, std::int32_t* stop);

// A zeroed frame buffer of the size every frame handed to the packet
// generator needs (16384 bytes and the trailer room); null when memory is
// short. Freed with _VoskFreeFrameBuffer (null is ignored); file and line
// name the caller in the memory log.
std::uint8_t* _VoskAllocateFrameBuffer(const char* file, std::int32_t line);
void _VoskFreeFrameBuffer(std::uint8_t* buffer, const char* file, std::int32_t line);
