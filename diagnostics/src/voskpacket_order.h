// Network byte order of test packets: the header images are written in host
// order (least significant byte first) and turned into network order in the
// built frame as the last step of a build. Each conversion swaps bytes, so
// applying it twice gives the frame back.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskpacket.h"
#include "sdk/oxa/src/oxatypes.h"

struct VOSK_ADAPTER_NODE;

// Converts the headers of records headerCount - 1 down to 0 in the frame, the
// outermost first, each at the sum of the lengths of the records outside it.
// 1 for a null node, stack or frame, or headerCount 0 or above 8; else 0.
OXA_STATUS _VoskConvertPacketHeaderByteOrder(VOSK_ADAPTER_NODE* node, std::uint32_t headerCount,
                                             std::uint8_t* frame);
// The same conversion; always 0.
OXA_STATUS _VoskConvertPacketByteOrder(VOSK_ADAPTER_NODE* node, std::uint32_t headerCount,
                                       std::uint8_t* frame);

// Single headers, each given the header's first byte in a frame.
void _VoskSwapVlanHeaderByteOrder(std::uint8_t* header);   // Ethernet with one 802.1Q tag
void _VoskSwapPtpHeaderByteOrder(std::uint8_t* header);    // the sequence id stays as it is
void _VoskSwapIpv4HeaderByteOrder(std::uint8_t* header);
void _VoskSwapIpv6HeaderByteOrder(std::uint8_t* header);
void _VoskSwapTcpHeaderByteOrder(std::uint8_t* header);
void _VoskSwapUdpHeaderByteOrder(std::uint8_t* header);
// The words of an RPC reply at 0, 4, 8, 12 and 416 (the fourth is the data
// length, the last the status word behind 400 bytes of data).
void _VoskSwapRpcReplyHeaderByteOrder(std::uint8_t* header);

// Flow-control frames and the generator's EtherType-0x8887 frame.
void _VoskSwapPauseFrame(std::uint8_t* frame);
void _VoskSwapPfcFrame(std::uint8_t* frame);
void _VoskSwapEtherType8887Frame(std::uint8_t* frame);
