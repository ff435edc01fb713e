// Assembling test packets: a frame from the node's header stack (lengths,
// writers, payload, checksums, network byte order) with the transmit offload
// context that describes it, FCoE frames, and the fixed 60-byte flow-control
// frames that need no stack.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/src/voskpacket.h"
#include "sdk/oxa/src/oxatypes.h"

struct VOSK_ADAPTER_NODE;
struct VOSK_TXRX_PARAMETERS;

// The transmit offload context handed to the adapter (36 bytes used; every
// byte not named is zero).
struct OXA_TX_OFFLOAD_PARAMETERS {
  std::uint16_t Flags;                // 0x2 IPv4, 0x4 IPv6, 0x10 TCP, 0x20 UDP, 0x30 SCTP,
                                      // 0x40 Ethernet II, 0x100 CTSL2, 0x200 CTSL3,
                                      // 0x400 SIA, 0x800 NVGRE, 0x1000 VXLAN
  std::uint16_t MacHeaderLength;      // innermost MAC-level header
  std::uint16_t IpHeaderLength;       // innermost IP header with AH, ESP and PTP after it
  std::uint16_t IsIpv4;
  std::uint16_t L4HeaderLength;
  std::uint16_t L4Type;               // 1 TCP, 0 UDP, 2 SCTP
  std::uint8_t IsSnap;
  std::uint8_t Reserved13;
  std::uint16_t L4ChecksumOffset;
  std::uint16_t L4HeaderOffset;
  std::uint16_t Reserved18;
  std::uint32_t SegmentSize;
  std::uint16_t PayloadLength;
  std::uint16_t ContextTag;           // always 10
  std::uint8_t TrailerLength;
  std::uint8_t Reserved29;
  std::uint16_t FcoeFrameLength;
  std::uint8_t OuterIpHeaderLength;
  std::uint8_t TunnelBytes;
  std::uint8_t Reserved34[2];
};
static_assert(sizeof(OXA_TX_OFFLOAD_PARAMETERS) == 36);
static_assert(offsetof(OXA_TX_OFFLOAD_PARAMETERS, L4ChecksumOffset) == 14);
static_assert(offsetof(OXA_TX_OFFLOAD_PARAMETERS, SegmentSize) == 20);
static_assert(offsetof(OXA_TX_OFFLOAD_PARAMETERS, FcoeFrameLength) == 30);
static_assert(offsetof(OXA_TX_OFFLOAD_PARAMETERS, TunnelBytes) == 33);

// Frame bytes a build may lay down: the frame itself; the caller's buffer
// holds VOSK_PACKET_BUILD_TRAILER_ROOM more for the fabric tag and the frame
// check sequence. A frame that would not fit is not built.
inline constexpr std::uint32_t VOSK_PACKET_BUILD_MAXIMUM = 16384;
inline constexpr std::uint32_t VOSK_PACKET_BUILD_TRAILER_ROOM = 12;

// Flow-control frame kinds.
inline constexpr std::uint32_t VOSK_FLOW_CONTROL_PAUSE = 0;
inline constexpr std::uint32_t VOSK_FLOW_CONTROL_PFC = 1;
inline constexpr std::uint32_t VOSK_FLOW_CONTROL_BCN = 2;
inline constexpr std::uint32_t VOSK_FLOW_CONTROL_FRAME_LENGTH = 60;

// Builds the frame the node's stack describes; the frame length (a frame
// check sequence appended after it not counted), 0 on any failure. After the
// stack was found non-empty the offload context of the result is sent and
// the stack's PacketCounter advances, failure or not. A stack whose record 0
// is an FCoE record is built by _VoskBuildFcoePacket. data and dataLength are
// the source of the payload pattern that copies caller data.
std::uint16_t _VoskBuildPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               const std::uint8_t* data, std::uint32_t dataLength,
                               std::uint8_t* frame);
// Builds the FCoE frame of record 0 (64- or 128-byte headers, payload, pad to
// a multiple of 4, trailer); fcCrc (may be null) receives the Fibre Channel
// CRC in network byte order. The frame length, 0 when it does not fit. The
// length is also stored as FcoeFrameLength in the adapter's offload context.
std::uint16_t _VoskBuildFcoePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                   std::uint32_t* fcCrc, std::uint8_t* frame);
// Fills the context from records headerCount - 1 down to 0 for a frame of
// frameLength bytes and hands it to the adapter; 1 when headerCount is 0 or
// above 8 or the node, its stack or the context is missing, else 0.
OXA_STATUS _VoskSetTxOffloadContextFromStack(VOSK_ADAPTER_NODE* node,
                                             OXA_TX_OFFLOAD_PARAMETERS* context,
                                             std::uint32_t frameLength, std::uint32_t headerCount);
// A random size between MinRandomPacketSize and MaxRandomPacketSize.
std::uint16_t _VoskGetRandomPacketSize(VOSK_TXRX_PARAMETERS* parameters);
// A 60-byte PAUSE, priority flow control or BCN frame to destination
// (broadcast when null) from the node's address (zero without a node); times
// holds the pause time, or the class-enable vector and eight pause times (all
// zero when null). 60, or 0 without a frame buffer.
std::uint16_t _VoskBuildFlowControlFrame(VOSK_ADAPTER_NODE* node, const std::uint8_t* destination,
                                         std::uint32_t kind, const std::uint16_t* times,
                                         std::uint8_t* frame);
// A frame of one preset: default parameters with PacketFormat 0xFF000000 |
// packetType << 16 | pattern and PacketSize packetSize, built by
// VoskGeneratePacket to destination (6 bytes, null: broadcast). The frame
// length; 0 without a node or frame, or when memory is short.
std::uint16_t _VoskGeneratePacketOfType(VOSK_ADAPTER_NODE* node, const std::uint8_t* destination,
                                        std::uint32_t packetType, std::uint32_t pattern,
                                        std::uint32_t packetSize, const std::uint8_t* data,
                                        std::uint32_t dataLength, std::uint8_t* frame);
