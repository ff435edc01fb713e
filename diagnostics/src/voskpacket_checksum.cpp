// Checksums and frame CRCs of a built test frame.
#include "diagnostics/src/voskpacket_checksum.h"

#include <algorithm>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket_order.h"
#include "diagnostics/src/voskpacket_sctp.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "sdk/oxa/src/oxa.h"

namespace {

constexpr std::uint32_t kNoBound = 0xFFFFFFFFu;
// CTSL2 and SIA tags stand in place of the Ethernet header.
constexpr std::uint32_t kLayer2TagMask = 0x50000000;
constexpr std::uint32_t kIpv4BaseBytes = 20;
constexpr std::uint32_t kIpv6HeaderBytes = 40;
constexpr std::uint32_t kTcpBaseBytes = 20;
constexpr std::uint32_t kAhBytes = 36;

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint32_t>(sum);
}

// Words read most significant byte first; an odd last byte is the high byte.
std::uint64_t SumNetworkWords(const std::uint8_t* p, std::uint32_t bytes) {
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i + 1 < bytes; i += 2) sum += Be16(p + i);
  if (bytes & 1u) sum += static_cast<std::uint32_t>(p[bytes - 1]) << 8;
  return sum;
}

// The Ethernet header length; the type fields read in host order, or in
// network order for a frame that has been converted already.
std::uint16_t EthernetHeaderLength(const std::uint8_t* frame, bool network) {
  const auto read = [&](std::uint32_t at) { return network ? Be16(frame + at) : Le16(frame + at); };
  const std::uint16_t type = read(12);
  if (type <= 1500) return frame[14] == 0xAA ? 22 : 14;
  if (type == 0x0800 || type == 0x86DD) return 14;
  if (type == 0x88F7) return 48;
  const std::uint16_t inner = read(16);
  if (inner > 1500) {
    if (inner == 0x88F7) return 52;
    if (inner == 0x8906) return 64;
    return 18;
  }
  return frame[18] == 0xAA ? 26 : 18;
}

// A CTSL2 or SIA tag on the stack stands in place of the Ethernet header, so
// the IP header follows it; its bytes are not an Ethernet header to be read.
std::uint32_t Layer3Offset(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame, bool network) {
  const std::uint32_t tag = _VoskGetTagHeaderLength(node, kLayer2TagMask);
  return tag != 0 ? tag : EthernetHeaderLength(frame, network);
}

// Host-order IPv4 fields: version and IHL in the high byte of the word at 0,
// the protocol in the low byte of the word at 8.
std::uint32_t Ipv4HeaderBytes(const std::uint8_t* ip) { return 4u * ((Le16(ip) >> 8) & 0xFu); }
std::uint8_t Ipv4Protocol(const std::uint8_t* ip) { return static_cast<std::uint8_t>(Le16(ip + 8)); }

// The first record of the type on the stack; null when there is none.
const VOSK_PACKET_HEADER* FirstRecord(VOSK_ADAPTER_NODE* node, std::uint32_t type) {
  if (node == nullptr || node->PacketHeaderStack == nullptr) return nullptr;
  for (const VOSK_PACKET_HEADER& record : node->PacketHeaderStack->Headers)
    if (record.HeaderType == type) return &record;
  return nullptr;
}

// What protocol 50 names: a CTSL3 tag when the stack holds one (it is marked
// so too), else the ESP header; 0 when the stack holds neither.
std::uint32_t ProtocolFiftyLength(VOSK_ADAPTER_NODE* node) {
  if (const VOSK_PACKET_HEADER* tag = FirstRecord(node, VOSK_HEADER_CTSL3_TAG)) return tag->HeaderLength;
  if (const VOSK_PACKET_HEADER* esp = FirstRecord(node, VOSK_HEADER_ESP)) return esp->HeaderLength;
  return 0;
}

// One step of the transport search from the header named by value at
// position; false when the search ends.
bool Step(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame, std::uint32_t bound,
          std::uint32_t& position, std::uint8_t& value, std::uint32_t* l4Type) {
  switch (value) {
    case 4:
      if (position + kIpv4BaseBytes > bound || Ipv4HeaderBytes(frame + position) < kIpv4BaseBytes) {
        *l4Type = 0;
        return false;
      }
      value = Ipv4Protocol(frame + position);
      position += Ipv4HeaderBytes(frame + position);
      return true;
    case 41:
      if (position + kIpv6HeaderBytes > bound) {
        *l4Type = 0;
        return false;
      }
      value = frame[position + 6];
      position += kIpv6HeaderBytes;
      return true;
    case 6:
    case 17:
    case 132: *l4Type = value; return false;
    case 51:   // taken as an AH of 36 bytes over TCP
      position += kAhBytes;
      *l4Type = 6;
      return false;
    case 50:   // the transport header is behind the CTSL3 tag or ESP header
      position += ProtocolFiftyLength(node);
      return false;
    default: *l4Type = 0; return false;
  }
}

std::uint16_t FindL4Ipv4(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame, std::uint32_t l3,
                         std::uint32_t bound, std::uint32_t* l4Type) {
  std::uint32_t position = l3 + Ipv4HeaderBytes(frame + l3);
  std::uint8_t value = Ipv4Protocol(frame + l3);
  // Each header is passed at most once per stack record.
  for (std::uint32_t i = 0; i < VOSK_PACKET_HEADER_COUNT; ++i)
    if (!Step(node, frame, bound, position, value, l4Type)) break;
  return static_cast<std::uint16_t>(position);
}

std::uint16_t FindL4Ipv6(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame, std::uint32_t l3,
                         std::uint32_t bound, std::uint32_t* l4Type) {
  std::uint32_t position = l3 + kIpv6HeaderBytes;
  std::uint8_t value = frame[l3 + 6];
  for (std::uint32_t i = 0; i < VOSK_PACKET_HEADER_COUNT; ++i) {
    if (_VoskIsIpv6ExtensionHeader(value) && value != 50 && value != 51) {
      position = l3 + _VoskSkipIpv6ExtensionHeaders(frame, bound, l3, &value);
      if (_VoskIsIpv6ExtensionHeader(value) && value != 50 && value != 51) {
        *l4Type = 0;   // the chain ran past the frame
        break;
      }
      continue;
    }
    if (!Step(node, frame, bound, position, value, l4Type)) break;
  }
  return static_cast<std::uint16_t>(position);
}

// 4 or 6 from the IP header at l3; 0 for anything else.
std::uint32_t IpVersion(const std::uint8_t* ip) {
  if ((Le16(ip) >> 12) == 4) return 4;
  if ((Le32(ip) >> 28) == 6) return 6;
  return 0;
}

std::uint64_t PseudoHeaderAddresses(const std::uint8_t* ip, std::uint32_t version) {
  std::uint64_t sum = 0;
  if (version == 4) {
    for (std::uint32_t at : {12u, 16u}) {
      const std::uint32_t address = Le32(ip + at);
      sum += (address >> 16) + (address & 0xFFFFu);
    }
  } else {
    for (std::uint32_t at = 8; at < 40; at += 2) sum += Le16(ip + at);
  }
  return sum;
}

// Header words: the fixed part in host order, options as they will go out.
std::uint64_t SumHeaderWords(const std::uint8_t* header, std::uint32_t fixedBytes,
                             std::uint32_t bytes, std::uint32_t skip) {
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i + 1 < std::min(fixedBytes, bytes); i += 2)
    if (i != skip) sum += Le16(header + i);
  if (bytes > fixedBytes) sum += SumNetworkWords(header + fixedBytes, bytes - fixedBytes);
  return sum;
}

// The IP header behind the frame's layer-3 offset and the transport header
// behind it (found by the header walk, type seeded with the caller's). False
// when either would not fit the frame or the IP version is neither 4 nor 6.
bool LocateTransport(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame, std::uint32_t frameLength,
                     std::uint32_t type, std::uint32_t headerBytes, const std::uint8_t** ip,
                     std::uint32_t* version, std::uint32_t* transport) {
  const std::uint32_t l3 = Layer3Offset(node, frame, false);
  if (l3 + kIpv4BaseBytes > frameLength) return false;
  *ip = frame + l3;
  *version = IpVersion(*ip);
  if (*version == 0) return false;
  *transport = *version == 4 ? FindL4Ipv4(node, frame, l3, frameLength, &type)
                             : FindL4Ipv6(node, frame, l3, frameLength, &type);
  return *transport + headerBytes <= frameLength;
}

}  // namespace

std::uint16_t _VoskGetEthernetHeaderLength(const std::uint8_t* frame) {
  if (frame == nullptr) return 0;
  return EthernetHeaderLength(frame, false);
}

std::uint16_t _VoskComputeIpv4HeaderChecksum(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                             std::uint16_t* fieldOffset) {
  if (fieldOffset != nullptr) *fieldOffset = 0;
  if (frame == nullptr || fieldOffset == nullptr) return 0;
  const std::uint32_t l3 = Layer3Offset(node, frame, false);
  const std::uint8_t* ip = frame + l3;
  const std::uint32_t sum = Fold(SumHeaderWords(ip, kIpv4BaseBytes, Ipv4HeaderBytes(ip), 10));
  *fieldOffset = static_cast<std::uint16_t>(l3 + 10);
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t _VoskComputeTcpChecksum(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                      std::uint16_t* fieldOffset, std::uint32_t mode,
                                      std::uint32_t frameLength) {
  if (fieldOffset != nullptr) *fieldOffset = 0;
  if (frame == nullptr || fieldOffset == nullptr) return 0;
  const std::uint8_t* ip = nullptr;
  std::uint32_t version = 0;
  std::uint32_t transport = 0;
  if (!LocateTransport(node, frame, frameLength, 6, kTcpBaseBytes, &ip, &version, &transport)) return 0;
  const std::uint8_t* tcp = frame + transport;
  const std::uint32_t tcpLength = frameLength - transport;
  const std::uint32_t headerBytes = std::min<std::uint32_t>(4u * (Le16(tcp + 12) >> 12), tcpLength);

  std::uint64_t sum = 0;
  if (mode == VOSK_TCP_CHECKSUM_FULL) {
    sum += SumHeaderWords(tcp, kTcpBaseBytes, headerBytes, 16);
    sum += SumNetworkWords(tcp + headerBytes, tcpLength - headerBytes);
  }
  sum += PseudoHeaderAddresses(ip, version) + 6;
  if (mode != VOSK_TCP_CHECKSUM_SEED_NO_LENGTH) sum += tcpLength;
  *fieldOffset = static_cast<std::uint16_t>(transport + 16);
  const std::uint32_t folded = Fold(sum);
  return static_cast<std::uint16_t>(mode == VOSK_TCP_CHECKSUM_FULL ? ~folded : folded);
}

std::uint16_t _VoskComputeUdpChecksum(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                      std::uint16_t* fieldOffset, std::uint32_t frameLength,
                                      std::uint32_t seedOnly) {
  if (fieldOffset != nullptr) *fieldOffset = 0;
  if (frame == nullptr || fieldOffset == nullptr) return 0;
  const std::uint8_t* ip = nullptr;
  std::uint32_t version = 0;
  std::uint32_t transport = 0;
  if (!LocateTransport(node, frame, frameLength, 17, 8, &ip, &version, &transport)) return 0;
  const std::uint8_t* udp = frame + transport;
  const std::uint16_t udpLength = Le16(udp + 4);

  std::uint64_t sum = 0;
  if (seedOnly == 0) {
    sum += Le16(udp) + Le16(udp + 2) + Le16(udp + 4);
    // The payload the length field names, as far as the frame holds it.
    const std::uint32_t payload = udpLength > 8 ? udpLength - 8u : 0u;
    sum += SumNetworkWords(udp + 8, std::min(payload, frameLength - transport - 8));
  }
  sum += PseudoHeaderAddresses(ip, version) + udpLength + 17;
  *fieldOffset = static_cast<std::uint16_t>(transport + 6);
  std::uint32_t result = Fold(sum);
  if (seedOnly == 0) result = ~result & 0xFFFFu;
  return result == 0 ? 0xFFFF : static_cast<std::uint16_t>(result);
}

std::uint32_t _VoskComputeSctpCrc(VOSK_ADAPTER_NODE* node, std::uint8_t* frame,
                                  std::uint16_t* fieldOffset, std::uint32_t frameLength,
                                  std::uint32_t enabled) {
  if (fieldOffset != nullptr) *fieldOffset = 0;
  if (frame == nullptr || fieldOffset == nullptr || enabled != 1) return 0;
  // The frame is in network order here: the Ethernet header length is read
  // so, and a VLAN tag moves the SCTP header by its 4 bytes. The SCTP header
  // follows the IP header whole: IPv4 options, or IPv6 with its extension
  // headers.
  const std::uint32_t l3 = Layer3Offset(node, frame, true);
  if (l3 + kIpv4BaseBytes > frameLength) return 0;
  std::uint32_t sctp = l3 + kIpv4BaseBytes;
  if (frame[l3] >> 4 == 4 && (frame[l3] & 0xFu) * 4u > kIpv4BaseBytes) {
    sctp = l3 + (frame[l3] & 0xFu) * 4u;
  } else if (frame[l3] >> 4 == 6) {
    std::uint8_t next = frame[l3 + 6];
    sctp = l3 + kIpv6HeaderBytes;
    if (_VoskIsIpv6ExtensionHeader(next) && next != 50 && next != 51)
      sctp = l3 + _VoskSkipIpv6ExtensionHeaders(frame, frameLength, l3, &next);
  }
  if (sctp + 12 > frameLength) return 0;
  std::fill(frame + sctp + 8, frame + sctp + 12, 0);
  *fieldOffset = static_cast<std::uint16_t>(sctp + 8);
  return _VoskComputeSctpCrc32c(frame + sctp, frameLength - sctp);
}

std::uint16_t _VoskFindL4HeaderIpv4(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                    std::uint32_t* l4Type) {
  if (frame == nullptr || l4Type == nullptr) return 0;
  return FindL4Ipv4(node, frame, Layer3Offset(node, frame, false), kNoBound, l4Type);
}

std::uint16_t _VoskFindL4HeaderIpv6(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                    std::uint32_t* l4Type) {
  if (frame == nullptr || l4Type == nullptr) return 0;
  return FindL4Ipv6(node, frame, Layer3Offset(node, frame, false), kNoBound, l4Type);
}

std::uint16_t _VoskFindTunnelInnerFrame(const std::uint8_t* frame) {
  if (frame == nullptr) return 0;
  const std::uint32_t e = EthernetHeaderLength(frame, false);
  const std::uint8_t* ip = frame + e;
  const std::uint32_t behind = e + Ipv4HeaderBytes(ip);
  const std::uint8_t protocol = Ipv4Protocol(ip);
  if (protocol == 47) return static_cast<std::uint16_t>(behind + 8);
  if (protocol == 17 && frame[behind + 8] == 0x08) return static_cast<std::uint16_t>(behind + 16);
  return 0;
}

OXA_STATUS _VoskRecomputePacketChecksums(VOSK_ADAPTER_NODE* node, std::uint32_t headerCount,
                                         std::uint32_t firstRecord, std::uint8_t* frame,
                                         std::uint32_t* length) {
  if (headerCount == 0 || headerCount > VOSK_PACKET_HEADER_COUNT || node == nullptr ||
      node->PacketHeaderStack == nullptr || frame == nullptr || length == nullptr)
    return OXA_INVALID_PARAMETER;
  const std::uint32_t entryLength = *length;
  std::uint32_t udpFlag = 1;
  bool unplaced = false;
  for (std::uint32_t i = firstRecord; i < headerCount; ++i) {
    VOSK_PACKET_HEADER& record = node->PacketHeaderStack->Headers[i];
    std::uint16_t field = 1;
    switch (record.HeaderType) {
      case VOSK_HEADER_ETHERNET:
      case VOSK_HEADER_ETHERNET_SNAP:
      case VOSK_HEADER_ETHERNET_VLAN:
      case VOSK_HEADER_ETHERNET_VLAN_SNAP:
      case VOSK_HEADER_ETHERNET_8023:
        if (record.AppendFcs == 1) {
          Put32(frame + *length, _VoskComputeCrc32(frame, *length));
          *length += 4;
        }
        break;
      case VOSK_HEADER_FCOE_DEVICE:
      case VOSK_HEADER_FCOE:
      case VOSK_HEADER_FCOE_DEVICE_ALT:
      case VOSK_HEADER_FCOE_ALT:
        if (record.AppendFcCrc == 1) {
          const bool device = record.DeviceHeader == 1;
          Put32(frame + (device ? 120 : 56), _VoskComputeCrc32(frame + 32, device ? 88 : 24));
        }
        if (record.AppendFcs == 1) Put32(frame + *length, _VoskComputeCrc32(frame, *length));
        break;
      case VOSK_HEADER_IPV4:
        if (record.ComputeChecksum == 1) {
          const std::uint16_t sum = _VoskComputeIpv4HeaderChecksum(node, frame, &field);
          if (field != 0) Put16(frame + field, sum);
        }
        break;
      case VOSK_HEADER_TCP: {
        const std::uint16_t sum =
            _VoskComputeTcpChecksum(node, frame, &field, record.OffloadKind, entryLength);
        if (field != 0) Put16(frame + field, sum);
        break;
      }
      case VOSK_HEADER_UDP: {
        udpFlag = record.ComputeChecksum;
        const std::uint16_t sum =
            _VoskComputeUdpChecksum(node, frame, &field, entryLength, udpFlag != 1);
        if (field != 0) Put16(frame + field, sum);
        break;
      }
      case VOSK_HEADER_SCTP: {
        (void)_VoskConvertPacketHeaderByteOrder(node, headerCount, frame);
        const std::uint32_t crc = _VoskComputeSctpCrc(node, frame, &field, entryLength, udpFlag);
        (void)_VoskConvertPacketHeaderByteOrder(node, headerCount, frame);
        if (field != 0) {
          Put32(record.Header + 8, crc);
          Put32(frame + field, crc);
        }
        break;
      }
      default: break;
    }
    if (field == 0) unplaced = true;
  }
  if (!unplaced) return OXA_SUCCESS;
  *length = 0;
  return OXA_STATUS_BUFFER_TOO_SMALL;
}
