// The test-packet header stack of an adapter node: the protocol headers of
// the next test packet, innermost first, with a little packet state. A node
// receives its stack when it is opened for transmit and receive.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sdk/oxa/src/oxatypes.h"

struct VOSK_ADAPTER_NODE;

inline constexpr std::uint32_t VOSK_PACKET_HEADER_COUNT = 8;
inline constexpr std::uint32_t VOSK_PACKET_HEADER_IMAGE_SIZE = 852;
inline constexpr std::uint32_t VOSK_IPV6_EXTENSION_SIZE = 2048;
inline constexpr std::uint32_t VOSK_SCTP_CHUNK_SIZE = 65536;

// Header type codes of a header record. The same numbering names whole preset
// packets in the packet generator's format word; these are the codes that can
// stand in a record.
enum VOSK_HEADER_TYPE : std::uint32_t {
  VOSK_HEADER_NONE = 0,   // a free record
  VOSK_HEADER_ETHERNET = 3,
  VOSK_HEADER_ETHERNET_SNAP = 4,
  VOSK_HEADER_FCOE_DEVICE = 10,
  VOSK_HEADER_FCOE = 11,
  VOSK_HEADER_FCOE_DEVICE_ALT = 22,
  VOSK_HEADER_FCOE_ALT = 23,
  VOSK_HEADER_ETHERNET_VLAN = 25,
  VOSK_HEADER_ETHERNET_VLAN_SNAP = 26,
  VOSK_HEADER_PTP = 27,
  VOSK_HEADER_ETHERNET_8023 = 29,
  VOSK_HEADER_IPV4 = 31,
  VOSK_HEADER_IPV6 = 32,
  VOSK_HEADER_AH = 33,
  VOSK_HEADER_ESP = 34,
  VOSK_HEADER_TCP = 36,
  VOSK_HEADER_UDP = 37,
  VOSK_HEADER_SCTP = 38,
  VOSK_HEADER_RPC_CALL = 39,
  VOSK_HEADER_RPC_REPLY = 40,
  VOSK_HEADER_SIA_TAG = 41,
  VOSK_HEADER_CTSL2_TAG = 42,
  VOSK_HEADER_CTSL3_TAG = 43,
  VOSK_HEADER_NVGRE = 53,
  VOSK_HEADER_VXLAN = 54,
};

// Image of an RPC call record (the one image not at wire offsets): five fixed
// words, two opaque fields (length, then bytes) and the trailer written after
// the call header.
struct VOSK_RPC_CALL_TRAILER {
  std::uint32_t Field0[2];      // 8 bytes
  std::uint32_t Field1[2];      // 8 bytes
  std::uint32_t Word;
  std::uint32_t PayloadLength;  // bytes inside the RPC header, set by the length fix-up
};
struct VOSK_RPC_CALL_IMAGE {
  std::uint32_t Words[5];
  std::uint32_t OpaqueLengthA;          // offset 20
  std::uint8_t OpaqueA[400];            // offset 24
  std::uint32_t OpaqueLengthB;          // offset 424
  std::uint8_t OpaqueB[400];            // offset 428
  VOSK_RPC_CALL_TRAILER CallTrailer;    // offset 828
};
// Image of an RPC reply record: four words (the fourth is the data length),
// the data, a status word and the trailer.
struct VOSK_RPC_REPLY_TRAILER {
  std::uint32_t Word0;
  std::uint32_t Word1;
  std::uint32_t PayloadLength;  // bytes inside the RPC header, set by the length fix-up
};
struct VOSK_RPC_REPLY_IMAGE {
  std::uint32_t Words[3];
  std::uint32_t DataLength;             // offset 12
  std::uint8_t Data[400];               // offset 16
  std::uint32_t Status;                 // offset 416
  VOSK_RPC_REPLY_TRAILER ReplyTrailer;  // offset 420
  std::uint8_t Reserved[420];
};

// One header record; a record whose HeaderType is 0 is free. The control
// fields steer building and are used only by the header types named.
struct VOSK_PACKET_HEADER {
  std::uint32_t HeaderLength;   // bytes the header occupies in the frame
  std::uint32_t HeaderType;     // VOSK_HEADER_TYPE code
  union {
    std::uint8_t Header[VOSK_PACKET_HEADER_IMAGE_SIZE];   // fields at their wire offsets
    VOSK_RPC_CALL_IMAGE Call;     // RPC call (39)
    VOSK_RPC_REPLY_IMAGE Reply;   // RPC reply (40)
  };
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

static_assert(sizeof(VOSK_RPC_CALL_IMAGE) == VOSK_PACKET_HEADER_IMAGE_SIZE);
static_assert(sizeof(VOSK_RPC_REPLY_IMAGE) == VOSK_PACKET_HEADER_IMAGE_SIZE);
static_assert(offsetof(VOSK_RPC_CALL_IMAGE, OpaqueLengthB) == 424);
static_assert(offsetof(VOSK_RPC_CALL_IMAGE, CallTrailer) == 828);
static_assert(offsetof(VOSK_RPC_REPLY_IMAGE, Status) == 416);
static_assert(offsetof(VOSK_RPC_REPLY_IMAGE, ReplyTrailer) == 420);

struct VOSK_PACKET_HEADER_STACK {
  VOSK_PACKET_HEADER Headers[VOSK_PACKET_HEADER_COUNT];   // in use: a prefix
  std::uint32_t FtagWord0;
  std::uint32_t FtagWord1;
  std::uint32_t TcpSequenceNumber;   // copied into every TCP header pushed
  std::uint32_t PacketCounter;       // 1 after allocation; one more per packet built
};

// Host-order (least significant byte first) fields of a header image.
inline std::uint16_t _VoskImageGet16(const std::uint8_t* image, std::uint32_t offset) {
  return static_cast<std::uint16_t>(image[offset] | image[offset + 1] << 8);
}
inline std::uint32_t _VoskImageGet32(const std::uint8_t* image, std::uint32_t offset) {
  return static_cast<std::uint32_t>(_VoskImageGet16(image, offset)) |
         static_cast<std::uint32_t>(_VoskImageGet16(image, offset + 2)) << 16;
}
inline void _VoskImageSet16(std::uint8_t* image, std::uint32_t offset, std::uint16_t value) {
  image[offset] = static_cast<std::uint8_t>(value);
  image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void _VoskImageSet32(std::uint8_t* image, std::uint32_t offset, std::uint32_t value) {
  _VoskImageSet16(image, offset, static_cast<std::uint16_t>(value));
  _VoskImageSet16(image, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Gives the node a fresh, cleared header stack (any stack it held is freed);
// 0xC86A0002 when memory is short, the node then has none. 0 for a null node.
OXA_STATUS _VoskAllocatePacketHeaderStack(VOSK_ADAPTER_NODE* node);

// Frees every record (type, length, image and control fields); the sequence
// number, packet counter and FTAG words stay. 1 for a null node, 0 otherwise
// (also for a node without a stack).
OXA_STATUS _VoskClearPacketHeaders(VOSK_ADAPTER_NODE* node);
// Number of leading records in use (0 to 8); 0 for a null stack.
std::uint16_t _VoskGetHeaderCount(VOSK_PACKET_HEADER_STACK* stack);
// Pushes a header of the type with its defaults as the next record outwards
// and returns it; null for a null node, a node without a stack or a full
// stack. A type without defaults returns the free record untouched (type 0).
VOSK_PACKET_HEADER* _VoskAddPacketHeader(VOSK_ADAPTER_NODE* node, std::uint32_t headerType);
// Pushes a PTP header with the given first byte and sequence id.
VOSK_PACKET_HEADER* _VoskAddPtpHeader(VOSK_ADAPTER_NODE* node, std::uint8_t messageType,
                                      std::uint16_t sequenceId);
// The stack's total header length when headers are pushed; with an empty
// stack the header length of the preset packet type. 0 without a stack.
std::uint16_t _VoskGetHeaderLength(VOSK_ADAPTER_NODE* node, std::uint32_t packetType);
// Adds the records' frame lengths in stack order into total; "Header Type
// Invalid" (the total still stored) for a record of an unknown type; 1 for a
// null node or total, 0 with total 0 for a node without a stack.
OXA_STATUS _VoskSumHeaderLengths(VOSK_ADAPTER_NODE* node, std::uint32_t* total);
// Frame length of the RPC record at index by the RPC length rule (trailer and,
// over TCP, the record mark included); 0 when that record is not RPC.
std::uint32_t _VoskGetRpcHeaderLength(const VOSK_PACKET_HEADER_STACK* stack, std::uint32_t index);
// The EtherType an Ethernet header at index carries for the record inside it.
std::uint16_t _VoskGetEtherTypeForInnerHeader(VOSK_ADAPTER_NODE* node, std::uint32_t index);
// The protocol number an IP header at index carries for the record inside it.
std::uint8_t _VoskGetIpProtocolForInnerHeader(VOSK_ADAPTER_NODE* node, std::uint32_t index);
// The inner type a tag header at index names for the record inside it.
std::uint16_t _VoskGetTagInnerType(VOSK_ADAPTER_NODE* node, std::uint32_t index);

// Zeroes the received-packet count of each of the adapter's receive queues in
// the node's per-queue records (the receive-queue entries and the engine's
// thread states), only below the number of records the node holds; nothing
// when the node has no such records. Always 0.
OXA_STATUS _VoskClearQueueCounters(VOSK_ADAPTER_NODE* node);
