// The test-packet header stack of an adapter node: the protocol headers of
// the next test packet, innermost first, with a little packet state. A node
// receives its stack when it is opened for transmit and receive.
#pragma once
#include <cstdint>

#include "sdk/oxa/src/oxatypes.h"

struct VOSK_ADAPTER_NODE;

inline constexpr std::uint32_t VOSK_PACKET_HEADER_COUNT = 8;
inline constexpr std::uint32_t VOSK_PACKET_HEADER_IMAGE_SIZE = 852;
inline constexpr std::uint32_t VOSK_IPV6_EXTENSION_SIZE = 2048;
inline constexpr std::uint32_t VOSK_SCTP_CHUNK_SIZE = 65536;

// One header record; a record whose HeaderType is 0 is free. The control
// fields steer building and are used only by the header types named.
struct VOSK_PACKET_HEADER {
  std::uint32_t HeaderLength;   // bytes the header occupies in the frame
  std::uint32_t HeaderType;     // VOSK_HEADER_TYPE code
  std::uint8_t Header[VOSK_PACKET_HEADER_IMAGE_SIZE];   // fields at their wire offsets
  // Ethernet framings and FCoE: append the Ethernet frame check sequence.
  std::uint8_t AppendFcs;
  // FCoE: store the Fibre Channel CRC; carry the 64-byte device header.
  std::uint8_t AppendFcCrc;
  std::uint8_t DeviceHeader;
  // IPv4 and UDP: compute the header or datagram checksum.
  std::uint32_t ComputeChecksum;
  // IPv6: extension headers written after the fixed header.
  std::uint8_t ExtensionHeaders[VOSK_IPV6_EXTENSION_SIZE];
  std::uint16_t ExtensionLength;
  std::uint8_t ExtensionCount;
  std::uint8_t HasExtensionHeaders;
  // TCP: segment size and offload kind for segmentation; sequence tracking.
  std::uint32_t SegmentSize;
  std::uint32_t OffloadKind;
  std::uint8_t TrackSequence;
  // SCTP: the chunks that follow the common header.
  std::uint8_t Chunks[VOSK_SCTP_CHUNK_SIZE];
  std::uint8_t ChunkCount;
  std::uint16_t ChunkBytes;
};

struct VOSK_PACKET_HEADER_STACK {
  VOSK_PACKET_HEADER Headers[VOSK_PACKET_HEADER_COUNT];   // in use: a prefix
  std::uint32_t FtagWord0;
  std::uint32_t FtagWord1;
  std::uint32_t TcpSequenceNumber;   // copied into every TCP header pushed
  std::uint32_t PacketCounter;       // 1 after allocation; one more per packet built
};

// Gives the node a fresh, cleared header stack (any stack it held is freed);
// 0xC86A0002 when memory is short, the node then has none. 1 for a null node.
OXA_STATUS _VoskAllocatePacketHeaderStack(VOSK_ADAPTER_NODE* node);

// Zeroes the received-packet count of each of the adapter's receive queues in
// the node's per-queue records (which must then hold at least one record per
// receive queue); nothing when the node has no such records. Always 0.
OXA_STATUS _VoskClearQueueCounters(VOSK_ADAPTER_NODE* node);
