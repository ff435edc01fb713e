// The test-packet header stack of a node: allocation, clearing, counting, the
// pushes with their per-type defaults and the length questions.
#include "diagnostics/src/voskpacket.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket_sctp.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/strings.h"

namespace {
constexpr const char* kSourceFile = "voskpacket";

// Default destination of the Ethernet and FCoE records.
constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Offload bit that fixes the segment size of a TCP record at 600 instead of asking the adapter for
// it.
constexpr std::uint32_t kTcpSegmentOffload600 = 0x20000;

// Folds a null node and a node without a stack into one null result, so callers need a single
// check.
VOSK_PACKET_HEADER_STACK* StackOf(VOSK_ADAPTER_NODE* node) {
  return node == nullptr ? nullptr : node->PacketHeaderStack;
}

// Type of record index - 1 (the header inside the one at index); 0 when there
// is none.
std::uint32_t InnerTypeOf(VOSK_ADAPTER_NODE* node, std::uint32_t index) {
  VOSK_PACKET_HEADER_STACK* stack = StackOf(node);
  // An index equal to the record count is still valid here, because the record read is the one
  // before it. Index 0 is the innermost header and has nothing inside.
  if (stack == nullptr || index == 0 || index > VOSK_PACKET_HEADER_COUNT) return 0;
  return stack->Headers[index - 1].HeaderType;
}

OXA_STATUS HeaderTypeInvalid() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x6013, "Header Type Invalid");
}

// Destination broadcast, source the node's address.
void SetAddresses(VOSK_ADAPTER_NODE* node, std::uint8_t* image) {
  std::memcpy(image, kBroadcast, 6);
  std::memcpy(image + 6, node->MacAddress, 6);
}

// Writes the eight LLC/SNAP bytes at offset. The three OUI bytes are not written, so the image
// must have been blanked before the call.
void SetSnap(std::uint8_t* image, std::uint32_t offset) {
  image[offset] = 0xAA;
  image[offset + 1] = 0xAA;
  image[offset + 2] = 0x03;   // then the zero OUI
  _VoskImageSet16(image, offset + 6, 0x0800);
}

// Two rand() values as two 32-bit words.
void SetRandomWords(std::uint8_t* image, std::uint32_t offset) {
  // rand() is never negative, so the top bit of each word is 0.
  _VoskImageSet32(image, offset, static_cast<std::uint32_t>(std::rand()));
  _VoskImageSet32(image, offset + 4, static_cast<std::uint32_t>(std::rand()));
}

// Source and destination ports of a transport header by what it carries.
void SetPorts(std::uint8_t* image, std::uint32_t index, std::uint32_t inner, std::uint16_t first,
              std::uint16_t second, std::uint16_t vxlan_destination) {
  std::uint16_t source = 0;
  std::uint16_t destination = 0;
  // An innermost header gets the two default ports. Otherwise the RPC side that serves uses 2049:
  // a reply comes from it, a call goes to it.
  if (index == 0) {
    source = first;
    destination = second;
  } else if (inner == VOSK_HEADER_RPC_REPLY) {
    source = 2049;
    destination = second;
  } else if (inner == VOSK_HEADER_RPC_CALL) {
    source = first;
    destination = 2049;
  } else if (inner == VOSK_HEADER_VXLAN && vxlan_destination != 0) {
    source = first;
    destination = vxlan_destination;
  }
  // With another kind of inner header both ports stay 0. UDP around VXLAN gets 1021 and 1023; TCP
  // around an RPC reply gets 2049 and 1022.
  _VoskImageSet16(image, 0, source);
  _VoskImageSet16(image, 2, destination);
}

// Fills the PTP fields and sets type and length, but clears nothing, so it expects a blanked
// image. It can run again on the same record, which is how _VoskAddPtpHeader replaces the default
// message type and sequence id.
void SetPtpDefaults(VOSK_PACKET_HEADER* record, std::uint8_t message_type, std::uint16_t sequence_id) {
  std::uint8_t* h = record->Header;
  h[0] = message_type;
  h[1] = 2;   // version
  static constexpr std::uint8_t kClockIdentity[8] = {0, 0, 1, 2, 3, 4, 5, 6};
  std::memcpy(h + 20, kClockIdentity, sizeof kClockIdentity);
  _VoskImageSet16(h, 28, 0x0140);
  // Kept low byte first; the byte-order pass leaves it so on the wire.
  _VoskImageSet16(h, 30, sequence_id);
  record->HeaderType = VOSK_HEADER_PTP;
  record->HeaderLength = 34;
}

// Lays out a VLAN-tagged FCoE frame in one image: 18 bytes of Ethernet and tag, 14 of FCoE header,
// 24 of Fibre Channel header, an optional 64-byte device header and 8 of trailer. That makes 64
// bytes without the device header and 128 with it. The caller must have checked the stack, since
// the packet counter is read from it unguarded.
void SetFcoeDefaults(VOSK_ADAPTER_NODE* node, VOSK_PACKET_HEADER* record, std::uint32_t type) {
  const bool device_header = type == VOSK_HEADER_FCOE_DEVICE || type == VOSK_HEADER_FCOE_DEVICE_ALT;
  const bool alternate = type == VOSK_HEADER_FCOE_DEVICE_ALT || type == VOSK_HEADER_FCOE_ALT;
  std::uint8_t* h = record->Header;
  SetAddresses(node, h);
  _VoskImageSet16(h, 12, 0x8100);
  _VoskImageSet16(h, 14, 1);
  _VoskImageSet16(h, 16, 0x8906);
  // The 18 bytes of Ethernet and tag plus 13 put this byte at offset 31, the last one before the
  // Fibre Channel header at 32.
  h[31] = alternate ? 13 : 14;   // start of frame, after 13 version and reserved bytes
  _VoskImageSet32(h, 32, 0x06000022);   // R_CTL, D_ID
  _VoskImageSet32(h, 36, 0x00000011);   // CS_CTL, S_ID
  _VoskImageSet32(h, 40, 0x00290000);   // TYPE, F_CTL
  h[44] = 0xFF;                         // SEQ_ID
  // The value 3 announces a 64-byte device header, which fills offsets 56 to 119.
  h[45] = device_header ? 3 : 0;        // DF_CTL
  // The counter starts at 1, so the first frame carries sequence count 0. Only the low 16 bits are
  // kept, so the count wraps.
  _VoskImageSet16(h, 46, static_cast<std::uint16_t>(node->PacketHeaderStack->PacketCounter - 1));
  _VoskImageSet16(h, 48, 0x0250);
  _VoskImageSet16(h, 50, 0x0350);
  if (device_header) {
    std::memset(h + 56, 1, 5);
    std::memset(h + 115, 1, 5);
  }
  // The image keeps the trailer at 120 in both variants, also when the record's length is 64.
  h[124] = 0x42;   // end of frame after the zero CRC of the trailer at 120
  record->AppendFcCrc = 1;
  record->DeviceHeader = device_header ? 1 : 0;
  record->HeaderType = type;
  // Must agree with the fixed 64 and 128 that _VoskSumHeaderLengths uses for these types.
  record->HeaderLength = device_header ? 128 : 64;
}

// Frame length of an RPC record at index by the RPC length rule.
std::uint32_t RpcLength(const VOSK_PACKET_HEADER_STACK* stack, std::uint32_t index) {
  const VOSK_PACKET_HEADER& record = stack->Headers[index];
  const bool call = record.HeaderType == VOSK_HEADER_RPC_CALL;
  // The last slot has no record outside it to look at, so it gets a flat length and the opaque or
  // data lengths are not counted.
  if (index >= VOSK_PACKET_HEADER_COUNT - 1) return call ? 24 : 12;
  std::uint32_t length;
  if (call) {
    const std::uint32_t a = record.Call.OpaqueLengthA;
    const std::uint32_t b = record.Call.OpaqueLengthB;
    // With opaque lengths 4 and 8 this is 4 + 0 + 8 + 0 + 52 = 64; with both 0 it is 52.
    length = a + (a & 3) + b + (b & 3) + 28 + 24;
  } else {
    const std::uint32_t a = record.Reply.DataLength;
    length = a + 2 * (a & 3) + 20 + 12;
  }
  // RPC over TCP carries a four-byte record mark in front. The TCP header is pushed after the RPC
  // record, so the length stored at push time on a cleared stack lacks these bytes; a later call
  // of this function includes them.
  if (stack->Headers[index + 1].HeaderType == VOSK_HEADER_TCP) length += 4;
  return length;
}

bool IsRpc(std::uint32_t type) { return type == VOSK_HEADER_RPC_CALL || type == VOSK_HEADER_RPC_REPLY; }

}  // namespace

// Makes the checks that RpcLength leaves to its callers. A null stack, an index out of range or a
// record that is not RPC gives 0.
std::uint32_t _VoskGetRpcHeaderLength(const VOSK_PACKET_HEADER_STACK* stack, std::uint32_t index) {
  if (stack == nullptr || index >= VOSK_PACKET_HEADER_COUNT || !IsRpc(stack->Headers[index].HeaderType))
    return 0;
  return RpcLength(stack, index);
}

// Replaces the node's stack, so record pointers taken from the old one are dead afterwards. If the
// allocation fails, the node is left with a null stack, which the other functions here accept. A
// null node counts as success.
OXA_STATUS _VoskAllocatePacketHeaderStack(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_SUCCESS;
  OxaFreeMemory(node->PacketHeaderStack, kSourceFile, __LINE__);
  // The allocator hands out zeroed memory: every record is free.
  node->PacketHeaderStack = static_cast<VOSK_PACKET_HEADER_STACK*>(
      OxaAllocateMemory(sizeof(VOSK_PACKET_HEADER_STACK), kSourceFile, __LINE__));
  if (node->PacketHeaderStack == nullptr) return OXA_STATUS_BUFFER_TOO_SMALL;
  // Starts at 1 because the FCoE records use the counter minus one.
  node->PacketHeaderStack->PacketCounter = 1;
  return OXA_SUCCESS;
}

OXA_STATUS _VoskClearPacketHeaders(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_INVALID_PARAMETER;
  VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  if (stack == nullptr) return OXA_SUCCESS;
  // Only the records are wiped. The packet counter and the TCP sequence number live beside them
  // and carry on into the next frame.
  std::memset(stack->Headers, 0, sizeof stack->Headers);
  return OXA_SUCCESS;
}

// The stack keeps no count of its own: the first record of type 0 ends it. Records beyond such a
// gap are not counted, and the next push lands in the gap.
std::uint16_t _VoskGetHeaderCount(VOSK_PACKET_HEADER_STACK* stack) {
  if (stack == nullptr) return 0;
  std::uint16_t count = 0;
  while (count < VOSK_PACKET_HEADER_COUNT && stack->Headers[count].HeaderType != 0) ++count;
  return count;
}

// EtherType for an Ethernet record at index, chosen by the record just inside it. An innermost
// Ethernet header, or one around a type without an entry here, gets 0x8888.
std::uint16_t _VoskGetEtherTypeForInnerHeader(VOSK_ADAPTER_NODE* node, std::uint32_t index) {
  if (index >= VOSK_PACKET_HEADER_COUNT) return 0x8888;
  switch (InnerTypeOf(node, index)) {
    case VOSK_HEADER_PTP: return 0x88F7;
    case VOSK_HEADER_IPV4: return 0x0800;
    case VOSK_HEADER_IPV6: return 0x86DD;
    default: return 0x8888;
  }
}

// IP protocol number for the record inside the one at index. It needs no range check, because
// InnerTypeOf answers 0 for a bad index and that ends in the default, 253, a number reserved for
// experiments.
std::uint8_t _VoskGetIpProtocolForInnerHeader(VOSK_ADAPTER_NODE* node, std::uint32_t index) {
  switch (InnerTypeOf(node, index)) {
    case VOSK_HEADER_IPV4: return 4;
    case VOSK_HEADER_IPV6: return 41;
    case VOSK_HEADER_AH: return 51;
    case VOSK_HEADER_ESP: return 50;
    // Shares the number of ESP.
    case VOSK_HEADER_CTSL3_TAG: return 50;
    case VOSK_HEADER_TCP: return 6;
    case VOSK_HEADER_UDP: return 17;
    case VOSK_HEADER_SCTP: return 132;
    case VOSK_HEADER_NVGRE: return 47;
    default: return 253;
  }
}

// Mixes two number spaces: an EtherType when the tag encloses an IP header, an IP protocol number
// when it encloses TCP or UDP, and 0 for the rest.
std::uint16_t _VoskGetTagInnerType(VOSK_ADAPTER_NODE* node, std::uint32_t index) {
  if (index >= VOSK_PACKET_HEADER_COUNT) return 0;
  switch (InnerTypeOf(node, index)) {
    case VOSK_HEADER_IPV4: return 0x0800;
    case VOSK_HEADER_IPV6: return 0x86DD;
    case VOSK_HEADER_TCP: return 6;
    case VOSK_HEADER_UDP: return 17;
    default: return 0;
  }
}

// Pushes a header around those already on the stack. Headers go on from the innermost outwards,
// because next-protocol fields and ports are filled from the record below at this moment and are
// not revisited by later pushes. Returns null without a stack or when the stack is full. The
// pointer refers to the stack's own storage, so the caller may change the defaults but must not
// free it.
VOSK_PACKET_HEADER* _VoskAddPacketHeader(VOSK_ADAPTER_NODE* node, std::uint32_t headerType) {
  VOSK_PACKET_HEADER_STACK* stack = StackOf(node);
  if (stack == nullptr) return nullptr;
  const std::uint32_t index = _VoskGetHeaderCount(stack);
  if (index >= VOSK_PACKET_HEADER_COUNT) return nullptr;
  VOSK_PACKET_HEADER* record = &stack->Headers[index];
  const std::uint32_t inner = InnerTypeOf(node, index);
  std::uint8_t* h = record->Header;

  // A type with defaults starts from a blank image and blank small control
  // fields (the large areas are reset where their type says so).
  auto blank = [&](std::uint32_t length) {
    std::memset(h, 0, VOSK_PACKET_HEADER_IMAGE_SIZE);
    record->AppendFcs = 0;
    record->AppendFcCrc = 0;
    record->DeviceHeader = 0;
    record->ComputeChecksum = 0;
    record->ExtensionLength = 0;
    record->ExtensionCount = 0;
    record->HasExtensionHeaders = 0;
    record->SegmentSize = 0;
    record->OffloadKind = 0;
    record->TrackSequence = 0;
    record->ChunkCount = 0;
    record->ChunkBytes = 0;
    // From here on the record counts as used, and helpers that look at its type can work.
    record->HeaderType = headerType;
    record->HeaderLength = length;
  };

  switch (headerType) {
    case VOSK_HEADER_ETHERNET:
      blank(14);
      SetAddresses(node, h);
      _VoskImageSet16(h, 12, _VoskGetEtherTypeForInnerHeader(node, index));
      break;
    case VOSK_HEADER_ETHERNET_SNAP:
      blank(22);
      // The 14 Ethernet bytes plus 8 of LLC/SNAP; the field at offset 12 stays 0 here.
      SetAddresses(node, h);
      SetSnap(h, 14);
      break;
    case VOSK_HEADER_ETHERNET_8023:
      blank(14);
      // Unlike the plain Ethernet type, this one leaves the field at offset 12 at 0.
      SetAddresses(node, h);
      break;
    case VOSK_HEADER_ETHERNET_VLAN:
      blank(18);
      SetAddresses(node, h);
      _VoskImageSet16(h, 12, 0x8100);
      _VoskImageSet16(h, 14, 1);
      _VoskImageSet16(h, 16, _VoskGetEtherTypeForInnerHeader(node, index));
      break;
    case VOSK_HEADER_ETHERNET_VLAN_SNAP:
      blank(26);
      SetAddresses(node, h);
      _VoskImageSet16(h, 12, 0x8100);
      _VoskImageSet16(h, 14, 1);
      // A length and not a type: the eight LLC/SNAP bytes that follow.
      _VoskImageSet16(h, 16, 8);
      SetSnap(h, 18);
      break;
    case VOSK_HEADER_PTP:
      blank(34);
      SetPtpDefaults(record, 1, 0xABCD);
      break;
    case VOSK_HEADER_IPV4:
      blank(20);
      // Version 4 and a header of 5 words, which is the 20 bytes of the record.
      _VoskImageSet16(h, 0, 0x4500);
      // Counts the bare header only.
      _VoskImageSet16(h, 2, 20);
      h[8] = _VoskGetIpProtocolForInnerHeader(node, index);
      h[9] = 255;   // time to live
      _VoskImageSet32(h, 12, 0xC0A80001);
      _VoskImageSet32(h, 16, 0xFFFFFFFF);
      record->ComputeChecksum = 1;
      break;
    case VOSK_HEADER_IPV6:
      blank(40);
      _VoskImageSet32(h, 0, 0x60000000);
      _VoskImageSet16(h, 4, 6);
      h[6] = _VoskGetIpv6NextHeader(node, index);
      h[7] = 64;   // hop limit
      _VoskImageSet16(h, 8, 0x2001);
      std::memset(h + 24, 0xFF, 16);
      // Clears just the first four bytes of the extension area; blank() has already set the
      // extension length and count to 0.
      std::memset(record->ExtensionHeaders, 0, 4);
      break;
    case VOSK_HEADER_AH:
      blank(40);
      // Only TCP and UDP are recognised inside; with another inner header the byte stays 0.
      if (index == 0) {
        h[0] = 253;
      } else if (inner == VOSK_HEADER_TCP) {
        h[0] = 6;
      } else if (inner == VOSK_HEADER_UDP) {
        h[0] = 17;
      }
      h[1] = 7;
      _VoskImageSet32(h, 4, 1);
      // The packet counter serves as sequence number, here and in ESP, so it continues across
      // cleared stacks.
      _VoskImageSet32(h, 8, stack->PacketCounter);
      SetRandomWords(h, 12);
      break;
    case VOSK_HEADER_ESP:
      blank(16);
      _VoskImageSet32(h, 0, 1);
      _VoskImageSet32(h, 4, stack->PacketCounter);
      SetRandomWords(h, 8);
      break;
    case VOSK_HEADER_TCP: {
      blank(20);
      SetPorts(h, index, inner, 1021, 1022, 0);
      _VoskImageSet32(h, 4, stack->TcpSequenceNumber);
      // Data offset of 5 words, matching the 20-byte record, with no flags set.
      _VoskImageSet16(h, 12, 0x5000);
      _VoskImageSet16(h, 14, 0xFFFF);
      // Stays 0 if the adapter query below does not fill it.
      std::uint32_t segment = 0;
      if ((OxaGetEnabledOffloads(node->AdapterHandle) & kTcpSegmentOffload600) != 0) {
        segment = 600;
      } else {
        (void)OxaGetOffloadValue(node->AdapterHandle, &segment);
      }
      record->SegmentSize = segment;
      break;
    }
    case VOSK_HEADER_UDP:
      blank(8);
      SetPorts(h, index, inner, 1021, 1022, 1023);
      // The length of the UDP header alone.
      _VoskImageSet16(h, 4, 8);
      record->ComputeChecksum = 1;
      break;
    case VOSK_HEADER_SCTP:
      blank(12);
      // The two defaults are swapped against TCP and UDP: an innermost SCTP header goes from 1022
      // to 1021.
      SetPorts(h, index, inner, 1022, 1021, 0);
      _VoskImageSet32(h, 4, static_cast<std::uint32_t>(std::rand()));
      // blank() resets only the chunk count and byte total, so the chunk area is cleared here.
      std::memset(record->Chunks, 0, sizeof record->Chunks);
      break;
    case VOSK_HEADER_RPC_CALL: {
      blank(0);
      static constexpr std::uint32_t kCallWords[5] = {0, 2, 100963, 4, 38};
      std::memcpy(record->Call.Words, kCallWords, sizeof kCallWords);
      // Has to follow blank(), because RpcLength reads the record's type to tell a call from a
      // reply.
      record->HeaderLength = RpcLength(stack, index);
      break;
    }
    case VOSK_HEADER_RPC_REPLY:
      blank(0);
      record->Reply.Words[1] = 1;
      record->HeaderLength = RpcLength(stack, index);
      break;
    case VOSK_HEADER_SIA_TAG:
      // The tag types start with length 0 and leave the rest to their builders.
      blank(0);
      _VoskBuildSiaTagHeader(node, record, index);
      break;
    case VOSK_HEADER_CTSL2_TAG:
      blank(0);
      _VoskBuildCtsl2TagHeader(node, record, index);
      break;
    case VOSK_HEADER_CTSL3_TAG:
      blank(0);
      _VoskBuildCtsl3TagHeader(node, record, index);
      break;
    case VOSK_HEADER_NVGRE:
      blank(8);
      _VoskImageSet16(h, 0, 0x2000);
      _VoskImageSet16(h, 2, 0x6558);
      h[6] = 1;   // virtual subnet id 00 00 01, flow id 0
      break;
    case VOSK_HEADER_VXLAN:
      blank(8);
      h[0] = 0x08;
      h[6] = 1;   // VNI 00 00 01
      break;
    case VOSK_HEADER_FCOE_DEVICE:
    case VOSK_HEADER_FCOE:
    case VOSK_HEADER_FCOE_DEVICE_ALT:
    case VOSK_HEADER_FCOE_ALT:
      blank(0);
      SetFcoeDefaults(node, record, headerType);
      break;
    default:
      // No defaults: the caller sets the type itself.
      break;
  }
  // After the default case the record still has type 0 and counts as free, so another push before
  // the caller sets a type would return this same record.
  return record;
}

// Pushes a PTP record with the defaults first, then writes the fields again with the caller's
// values. Null when the push fails.
VOSK_PACKET_HEADER* _VoskAddPtpHeader(VOSK_ADAPTER_NODE* node, std::uint8_t messageType,
                                      std::uint16_t sequenceId) {
  VOSK_PACKET_HEADER* record = _VoskAddPacketHeader(node, VOSK_HEADER_PTP);
  if (record != nullptr) SetPtpDefaults(record, messageType, sequenceId);
  return record;
}

// Adds up the records from the innermost outwards. The total is written even when an unknown type
// turns the status into an error; such a record adds nothing and the loop goes on.
OXA_STATUS _VoskSumHeaderLengths(VOSK_ADAPTER_NODE* node, std::uint32_t* total) {
  if (node == nullptr || total == nullptr) return OXA_INVALID_PARAMETER;
  VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  *total = 0;
  if (stack == nullptr) return OXA_SUCCESS;
  OXA_STATUS status = OXA_SUCCESS;
  std::uint32_t sum = 0;
  const std::uint16_t count = _VoskGetHeaderCount(stack);
  for (std::uint32_t i = 0; i < count; ++i) {
    const VOSK_PACKET_HEADER& record = stack->Headers[i];
    switch (record.HeaderType) {
      case VOSK_HEADER_ETHERNET:
      case VOSK_HEADER_ETHERNET_SNAP:
      case VOSK_HEADER_ETHERNET_VLAN:
      case VOSK_HEADER_ETHERNET_VLAN_SNAP:
      case VOSK_HEADER_PTP:
      case VOSK_HEADER_ETHERNET_8023:
      case VOSK_HEADER_IPV4:
      case VOSK_HEADER_IPV6:
      case VOSK_HEADER_AH:
      case VOSK_HEADER_TCP:
      case VOSK_HEADER_UDP:
      case VOSK_HEADER_SIA_TAG:
      case VOSK_HEADER_CTSL2_TAG:
      case VOSK_HEADER_CTSL3_TAG:
      case VOSK_HEADER_NVGRE:
      case VOSK_HEADER_VXLAN:
        sum += record.HeaderLength;
        break;
      case VOSK_HEADER_FCOE:
      case VOSK_HEADER_FCOE_ALT:
        // Fixed at the size of an FCoE record without device header, whatever HeaderLength says.
        sum += 64;
        break;
      case VOSK_HEADER_ESP:
        // ESP takes 6 bytes beyond its header, so the default record counts as 16 + 6 = 22.
        sum += record.HeaderLength + 6;
        break;
      case VOSK_HEADER_RPC_CALL:
      case VOSK_HEADER_RPC_REPLY:
        // Computed again instead of using HeaderLength, because the opaque lengths may have been
        // set, and a TCP header pushed, since the record was made.
        sum += RpcLength(stack, i);
        break;
      case VOSK_HEADER_FCOE_DEVICE:
      case VOSK_HEADER_FCOE_DEVICE_ALT:
        sum = 128;
        break;
      case VOSK_HEADER_SCTP:
        // Assigned, not added, so it stands for everything up to this record. With 20 chunk bytes,
        // then IPv4 and Ethernet outside, the total is 32 + 20 + 14 = 66.
        sum = 12u + record.ChunkBytes;
        break;
      default:
        status = HeaderTypeInvalid();
        break;
    }
  }
  *total = sum;
  return status;
}

// Uses the stack when it holds records and falls back to a table by packet type when it is empty.
// Without a stack the answer is 0 even for types with a fixed length. The sum is cut to 16 bits,
// and its status is ignored.
std::uint16_t _VoskGetHeaderLength(VOSK_ADAPTER_NODE* node, std::uint32_t packetType) {
  VOSK_PACKET_HEADER_STACK* stack = StackOf(node);
  if (stack == nullptr) return 0;
  if (_VoskGetHeaderCount(stack) != 0) {
    std::uint32_t total = 0;
    (void)_VoskSumHeaderLengths(node, &total);
    return static_cast<std::uint16_t>(total);
  }
  // The stack is empty here, so record 0 has type 0, but its length may still have been set by
  // hand. After a clear it is 0. With 32 in it, type 19 gives 72 and type 20 gives 86.
  const std::uint32_t record0 = stack->Headers[0].HeaderLength;
  switch (packetType) {
    case 1: case 3: case 29: return 14;
    case 2: return 48;
    case 4: return 22;
    case 5: return 74;
    case 6: case 32: case 36: return 54;
    case 7: case 12: case 24: case 38: return 62;
    case 8: case 37: return 42;
    case 9: return 50;
    case 10: case 22: return 128;
    case 11: case 23: return 64;
    case 13: case 18: return 104;
    case 14: return 92;
    case 15: return 96;
    case 16: return 112;
    case 17: return 100;
    case 25: return 18;
    case 26: return 26;
    case 19: case 21: return static_cast<std::uint16_t>(40 + record0);
    case 20: return static_cast<std::uint16_t>(54 + record0);
    case 48: case 51: return static_cast<std::uint16_t>(28 + record0);
    case 50: return static_cast<std::uint16_t>(42 + record0);
    default: return 0;
  }
}

// Zeroes the received counts in both places that keep them, each skipped when its array is absent.
// With 16 adapter queues and 4 receive-queue entries, only those 4 are written.
OXA_STATUS _VoskClearQueueCounters(VOSK_ADAPTER_NODE* node) {
  if (node == nullptr) return OXA_SUCCESS;
  const std::uint32_t queues = OxaGetRxQueueCount(node->AdapterHandle);
  // Only the records the node holds: the receive-queue entries and the
  // engine's thread states may be fewer than the adapter's queues.
  if (node->RxQueues != nullptr)
    for (std::uint32_t i = 0; i < queues && i < node->RxQueueCount; ++i)
      node->RxQueues[i].ReceivedCount = 0;
  if (node->ThreadStates != nullptr)
    for (std::uint32_t i = 0; i < queues && i < node->ThreadStateCount; ++i)
      node->ThreadStates[i].ReceivedCount = 0;
  return OXA_SUCCESS;
}
