// Software TCP segmentation of a built test frame.
#include "diagnostics/src/voskpacket_segment.h"

#include <algorithm>
#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_checksum.h"
#include "diagnostics/src/voskpacket_order.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

constexpr const char* kSourceFile = "voskpacket_segment";
constexpr std::uint32_t kOffloadIpsec = 0x8000;
constexpr std::uint16_t kTcpSyn = 0x02;
constexpr std::uint16_t kTcpPsh = 0x08;
// Each segment is worked on in a scratch copy of a whole frame's size, so the
// byte-order conversion of records that lie inside the payload stays within
// it and never reaches a neighbouring segment.
constexpr std::uint32_t kScratchSize = VOSK_PACKET_BUILD_MAXIMUM + VOSK_PACKET_BUILD_TRAILER_ROOM;

struct Layout {
  std::uint32_t count = 0;       // records in use
  std::uint32_t tcp = 0;         // record indexes
  std::uint32_t ipsec = 0;       // the AH or ESP record, 0 when none
  std::uint32_t ipv4 = 0;
  std::uint32_t ipsecType = 0;   // VOSK_HEADER_AH, VOSK_HEADER_ESP or 0
  std::uint32_t headers = 0;     // H
  std::uint32_t tcpOffset = 0;   // T
  std::uint32_t ipsecOffset = 0; // A
  std::uint32_t ipv4Offset = 0;  // I
};

// The first TCP record followed by IPv4, directly or, with IPsec enabled,
// after one AH or ESP record.
bool FindHeaderPair(const VOSK_PACKET_HEADER_STACK* stack, bool ipsec, Layout* layout) {
  const VOSK_PACKET_HEADER* records = stack->Headers;
  layout->count = _VoskGetHeaderCount(const_cast<VOSK_PACKET_HEADER_STACK*>(stack));
  for (std::uint32_t t = 0; t < layout->count; ++t) {
    if (records[t].HeaderType != VOSK_HEADER_TCP) continue;
    std::uint32_t next = t + 1;
    std::uint32_t kind = 0;
    if (ipsec && next < layout->count &&
        (records[next].HeaderType == VOSK_HEADER_AH || records[next].HeaderType == VOSK_HEADER_ESP)) {
      kind = records[next].HeaderType;
      ++next;
    }
    if (next < layout->count && records[next].HeaderType == VOSK_HEADER_IPV4) {
      layout->tcp = t;
      layout->ipsec = kind != 0 ? t + 1 : 0;
      layout->ipsecType = kind;
      layout->ipv4 = next;
      return true;
    }
  }
  return false;
}

// Byte offset of record index in the frame: the lengths of the records outside it.
std::uint64_t RecordOffset(const VOSK_PACKET_HEADER_STACK* stack, std::uint32_t count,
                           std::uint32_t index) {
  std::uint64_t offset = 0;
  for (std::uint32_t i = index + 1; i < count; ++i) offset += stack->Headers[i].HeaderLength;
  return offset;
}

void Put16(std::uint8_t* at, std::uint16_t value) { _VoskImageSet16(at, 0, value); }

std::uint64_t Get64(const std::uint8_t* at) {
  return static_cast<std::uint64_t>(_VoskImageGet32(at, 0)) |
         static_cast<std::uint64_t>(_VoskImageGet32(at, 4)) << 32;
}
void Set64(std::uint8_t* at, std::uint64_t value) {
  _VoskImageSet32(at, 0, static_cast<std::uint32_t>(value));
  _VoskImageSet32(at, 4, static_cast<std::uint32_t>(value >> 32));
}

// Segment 0's values of the fields that change per segment.
struct FirstValues {
  std::uint32_t sequence = 0;
  std::uint16_t flags = 0;
  std::uint16_t identification = 0;
  std::uint32_t ipsecSequence = 0;
  std::uint64_t ipsecValue = 0;
};

// The per-segment fields of segment index (of segmentCount, payload bytes),
// the segment in host order in work; view is scratch room of the same size.
void EditSegment(VOSK_ADAPTER_NODE* node, const Layout& l, const FirstValues& first,
                 std::uint32_t index, std::uint32_t segmentCount, std::uint32_t segmentSize,
                 std::uint32_t payload, std::uint8_t* work, std::uint8_t* view) {
  const VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  std::uint8_t* tcp = work + l.tcpOffset;
  std::uint8_t* ip = work + l.ipv4Offset;
  const std::uint32_t length = l.headers + payload;

  _VoskImageSet32(tcp, 4, first.sequence + index * segmentSize);
  // SYN and PSH go with the last segment only; segments between keep the
  // large frame's flags.
  std::uint16_t flags = first.flags;
  if (index == 0) flags = static_cast<std::uint16_t>(flags & ~(kTcpSyn | kTcpPsh));
  if (index + 1 == segmentCount) flags = static_cast<std::uint16_t>(flags | (first.flags & (kTcpSyn | kTcpPsh)));
  _VoskImageSet16(tcp, 12, flags);

  // An 802.3 length field outside the IP header counts this segment's bytes
  // behind its header (LLC and SNAP included).
  for (std::uint32_t i = l.ipv4 + 1; i < l.count; ++i) {
    const VOSK_PACKET_HEADER& r = stack->Headers[i];
    std::uint32_t field = 0;
    std::uint32_t extra = 0;
    switch (r.HeaderType) {
      case VOSK_HEADER_ETHERNET_8023: field = 12; break;
      case VOSK_HEADER_ETHERNET_SNAP: field = 12; extra = 8; break;
      case VOSK_HEADER_ETHERNET_VLAN_SNAP: field = 16; extra = 8; break;
      default: continue;
    }
    const auto at = static_cast<std::uint32_t>(RecordOffset(stack, l.count, i));
    const std::uint32_t behind = length - (at + r.HeaderLength) + extra;
    _VoskImageSet16(work + at, field, static_cast<std::uint16_t>(behind));
  }

  const std::uint32_t ipsecBytes = l.ipsecType != 0 ? stack->Headers[l.ipsec].HeaderLength : 0;
  // The checksum routines read the first IP header behind the outermost
  // record. In a tunnel, the outer IP header and its carriers lie between:
  // the sums are then taken over a view of the segment without them, so that
  // they cover this segment's own IPv4 and TCP headers.
  const std::uint32_t outermost = stack->Headers[l.count - 1].HeaderLength;
  const bool tunnel = outermost < l.ipv4Offset;   // more than one record outside IPv4
  const std::uint32_t cut = tunnel ? l.ipv4Offset - outermost : 0;
  std::uint16_t where = 0;
  std::uint16_t tcpSum = 0;
  if (!tunnel) tcpSum = _VoskComputeTcpChecksum(node, work, &where, VOSK_TCP_CHECKSUM_FULL, length);
  if (tunnel || (where != l.tcpOffset + 16 && l.ipsecType == VOSK_HEADER_ESP)) {
    // The checksum search also stops at an ESP header: the view leaves it
    // out, IP carrying TCP directly.
    const std::uint32_t espBytes = l.ipsecType == VOSK_HEADER_ESP ? ipsecBytes : 0;
    const std::uint32_t ipAt = l.ipv4Offset - cut;
    const std::uint32_t keepTo = espBytes != 0 ? l.ipsecOffset : l.tcpOffset;
    std::memcpy(view, work, ipAt);
    std::memcpy(view + ipAt, work + l.ipv4Offset, keepTo - l.ipv4Offset);
    std::memcpy(view + keepTo - cut, tcp, length - l.tcpOffset);
    if (espBytes != 0) view[ipAt + 8] = 6;
    tcpSum = _VoskComputeTcpChecksum(node, view, &where, VOSK_TCP_CHECKSUM_FULL, length - cut - espBytes);
    if (where == keepTo - cut + 16) where = static_cast<std::uint16_t>(l.tcpOffset + 16);
  }
  // Written only into the TCP header's own checksum field.
  if (where == l.tcpOffset + 16) Put16(work + where, tcpSum);

  _VoskImageSet16(ip, 2,
                  static_cast<std::uint16_t>(stack->Headers[l.ipv4].HeaderLength +
                                             stack->Headers[l.tcp].HeaderLength + ipsecBytes + payload));
  _VoskImageSet16(ip, 4, static_cast<std::uint16_t>(first.identification + index));
  if (tunnel) {
    // This segment's IPv4 header right behind the outermost record.
    std::memcpy(view, work, outermost);
    std::memcpy(view + outermost, ip, stack->Headers[l.ipv4].HeaderLength);
    const std::uint16_t ipSum = _VoskComputeIpv4HeaderChecksum(node, view, &where);
    if (where == outermost + 10) Put16(ip + 10, ipSum);
  } else {
    const std::uint16_t ipSum = _VoskComputeIpv4HeaderChecksum(node, work, &where);
    if (where != 0) Put16(work + where, ipSum);
  }

  if (l.ipsecType != 0) {
    // AH: sequence at 8, 64-bit value at 12; ESP: sequence at 4, value at 8.
    std::uint8_t* h = work + l.ipsecOffset;
    const std::uint32_t sequenceAt = l.ipsecType == VOSK_HEADER_AH ? 8 : 4;
    _VoskImageSet32(h, sequenceAt, first.ipsecSequence + index);
    Set64(h + sequenceAt + 4, first.ipsecValue + index);
  }
}

}  // namespace

OXA_STATUS _VoskPrepareTxOffloadContext(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                        std::uint32_t frameLength, std::uint8_t* segments,
                                        std::uint32_t* segmentLengths, std::uint32_t* segmentCount) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || frame == nullptr ||
      segments == nullptr || segmentLengths == nullptr || segmentCount == nullptr)
    return OXA_INVALID_PARAMETER;
  const VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  const bool ipsec = (OxaGetEnabledOffloads(node->AdapterHandle) & kOffloadIpsec) != 0;
  Layout l;
  if (!FindHeaderPair(stack, ipsec, &l)) return OXA_INVALID_PARAMETER;

  std::uint64_t headers = 0;
  std::uint64_t all = 0;
  for (std::uint32_t i = 0; i < l.count; ++i) {
    all += stack->Headers[i].HeaderLength;
    if (i >= l.tcp) headers += stack->Headers[i].HeaderLength;
  }
  const std::uint32_t segmentSize = stack->Headers[l.tcp].SegmentSize;
  if (segmentSize == 0 || headers > frameLength || all > kScratchSize) return OXA_INVALID_PARAMETER;
  l.headers = static_cast<std::uint32_t>(headers);
  l.tcpOffset = l.headers - stack->Headers[l.tcp].HeaderLength;
  l.ipsecOffset = l.tcpOffset - (l.ipsecType != 0 ? stack->Headers[l.ipsec].HeaderLength : 0);
  l.ipv4Offset = l.ipsecOffset - stack->Headers[l.ipv4].HeaderLength;

  const std::uint32_t payload = frameLength - l.headers;
  const std::uint64_t count = (static_cast<std::uint64_t>(payload) + segmentSize - 1) / segmentSize;
  if (count == 0) {
    *segmentCount = 0;
    return OXA_SUCCESS;
  }
  const std::uint32_t last = payload % segmentSize == 0 ? segmentSize : payload % segmentSize;
  const std::uint64_t stride = static_cast<std::uint64_t>(segmentSize) + l.headers;
  // Every segment, the last one with only its own bytes, must fit the room
  // the callers give.
  if (count > VOSK_SEGMENT_COUNT_MAXIMUM ||
      (count - 1) * stride + l.headers + last > VOSK_SEGMENT_BUFFER_SIZE)
    return OXA_INVALID_PARAMETER;

  auto* work = static_cast<std::uint8_t*>(OxaAllocateMemory(2 * kScratchSize, kSourceFile, __LINE__));
  if (work == nullptr) return OXA_INVALID_PARAMETER;

  // Segment 0's values, read from the large frame in host order.
  std::memcpy(work, frame, std::min(frameLength, kScratchSize));
  (void)_VoskConvertPacketByteOrder(node, l.count, work);
  FirstValues first;
  first.sequence = _VoskImageGet32(work + l.tcpOffset, 4);
  first.flags = _VoskImageGet16(work + l.tcpOffset, 12);
  first.identification = _VoskImageGet16(work + l.ipv4Offset, 4);
  if (l.ipsecType != 0) {
    const std::uint32_t sequenceAt = l.ipsecType == VOSK_HEADER_AH ? 8 : 4;
    first.ipsecSequence = _VoskImageGet32(work + l.ipsecOffset, sequenceAt);
    first.ipsecValue = Get64(work + l.ipsecOffset + sequenceAt + 4);
  }

  const auto n = static_cast<std::uint32_t>(count);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t bytes = i + 1 == n ? last : segmentSize;
    const std::uint8_t* source = frame + l.headers + static_cast<std::uint64_t>(i) * segmentSize;
    std::memset(work, 0, kScratchSize);
    std::memcpy(work, frame, l.headers);
    std::memcpy(work + l.headers, source, bytes);
    (void)_VoskConvertPacketByteOrder(node, l.count, work);
    // Records inside the payload were converted too: the payload goes back
    // as it was in the frame before the checksum and after the conversion.
    std::memcpy(work + l.headers, source, bytes);
    EditSegment(node, l, first, i, n, segmentSize, bytes, work, work + kScratchSize);
    (void)_VoskConvertPacketByteOrder(node, l.count, work);
    std::uint8_t* out = segments + static_cast<std::uint64_t>(i) * stride;
    std::memcpy(out, work, l.headers);
    std::memcpy(out + l.headers, source, bytes);
    segmentLengths[i] = l.headers + bytes;
  }
  *segmentCount = n;
  OxaFreeMemory(work, kSourceFile, __LINE__);
  return OXA_SUCCESS;
}
