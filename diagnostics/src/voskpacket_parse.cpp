// Parsing of received test frames: classification, the network-header walks,
// the transport and RPC headers. Every read is checked against the frame
// length; fields are read big-endian straight from the frame, which is left
// as it came.
#include "diagnostics/src/voskpacket_parse.h"

#include "diagnostics/src/voskpacket_checksum.h"
#include "diagnostics/src/voskpacket_sctp.h"

namespace {

constexpr std::uint32_t kMaximumFrame = 0xFFFF;
constexpr std::uint32_t kEthernetLength = 14;
constexpr std::uint32_t kIpv4MinimumLength = 20;
constexpr std::uint32_t kIpv6Length = 40;
constexpr std::uint32_t kPtpHeaderLength = 34;
constexpr std::uint16_t kRpcPort = 2049;

// The walks never go past this many bytes, so offsets fit in 16 bits.
std::uint32_t Bounded(std::uint32_t frameLength) {
  return frameLength < kMaximumFrame ? frameLength : kMaximumFrame;
}

// TRUE when bytes [offset, offset + count) lie inside the frame.
bool Fits(std::uint32_t length, std::uint64_t offset, std::uint64_t count) {
  return offset + count <= length;
}

std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void AppendLayer(std::uint64_t* signature, std::uint8_t layer) {
  *signature = *signature << 8 | layer;
}

struct Framing {
  std::uint8_t kind;
  std::uint16_t offset;     // the classifier's offset
  std::uint16_t ptpOffset;  // the time-sync search's offset
};

// The framing from the length or EtherType at 12 and, for tagged frames, the
// inner one at 16. A framing header that does not fit gives kind 0 at the
// offset where that header starts.
Framing Classify(const std::uint8_t* frame, std::uint32_t length) {
  if (!Fits(length, 0, kEthernetLength)) return {VOSK_FRAME_KIND_TRUNCATED, 0, 0};
  const std::uint16_t type = Read16(frame + 12);
  if (type <= 1500) {
    const bool snap = Fits(length, 14, 3) && frame[14] == 0xAA && frame[15] == 0xAA &&
                      frame[16] == 0x03;
    if (!snap) return {VOSK_FRAME_KIND_8023, 14, 0};
    if (!Fits(length, 0, 22)) return {VOSK_FRAME_KIND_TRUNCATED, 14, 0};
    return {VOSK_HEADER_ETHERNET_SNAP, 22, 0};
  }
  if (type == 0x0800 || type == 0x86DD) return {VOSK_HEADER_ETHERNET, 14, 0};
  if (type == 0x8887 || type == 0x88F7) {
    // The diagnostic header, like the PTP header, ends at 48.
    if (!Fits(length, 0, kEthernetLength + kPtpHeaderLength)) {
      return {VOSK_FRAME_KIND_TRUNCATED, 14, 0};
    }
    if (type == 0x8887) return {VOSK_FRAME_KIND_DIAGNOSTIC, 48, 0};
    return {VOSK_HEADER_PTP, 48, 14};
  }
  // Any other EtherType is taken for an 802.1Q tag.
  if (!Fits(length, 0, 18)) return {VOSK_FRAME_KIND_TRUNCATED, 14, 0};
  const std::uint16_t inner = Read16(frame + 16);
  if (inner == 0x88F7) {
    if (!Fits(length, 0, 18 + kPtpHeaderLength)) return {VOSK_FRAME_KIND_TRUNCATED, 18, 0};
    return {VOSK_FRAME_KIND_PTP_VLAN, 52, 18};
  }
  if (inner == 0x8906) {
    if (!Fits(length, 0, 64)) return {VOSK_FRAME_KIND_TRUNCATED, 18, 0};
    return {VOSK_HEADER_FCOE_DEVICE, 64, 0};
  }
  if (inner > 1500) return {VOSK_HEADER_ETHERNET_VLAN, 18, 4};
  if (Fits(length, 18, 1) && frame[18] == 0xAA) {
    if (!Fits(length, 0, 26)) return {VOSK_FRAME_KIND_TRUNCATED, 18, 0};
    return {VOSK_HEADER_ETHERNET_VLAN_SNAP, 26, 4};
  }
  return {VOSK_HEADER_ETHERNET_VLAN, 18, 0};
}

struct Ipv6Walk {
  bool header;         // the 40-byte header fits
  bool complete;       // every extension header fits
  std::uint32_t size;  // 40 plus the extension headers that fit
  std::uint8_t next;   // the first value that is not an extension header, or
                       // the type of the one that did not fit
};

// The IPv6 header at offset and its extension headers, as far as they fit.
Ipv6Walk WalkIpv6(const std::uint8_t* frame, std::uint32_t length, std::uint32_t offset) {
  if (!Fits(length, offset, kIpv6Length)) return {false, false, 0, 0};
  std::uint8_t next = 0;
  const std::uint32_t size = _VoskSkipIpv6ExtensionHeaders(frame, length, offset, &next);
  // The walk stops early only at an extension header that does not fit.
  return {true, _VoskIsIpv6ExtensionHeader(next) == FALSE, size, next};
}

// The length of an IPv4 header at offset, 0 when it does not fit or gives a
// length below 20.
std::uint32_t Ipv4Length(const std::uint8_t* frame, std::uint32_t length, std::uint32_t offset) {
  if (!Fits(length, offset, kIpv4MinimumLength)) return 0;
  const std::uint32_t header = 4u * (frame[offset] & 0x0F);
  if (header < kIpv4MinimumLength || !Fits(length, offset, header)) return 0;
  return header;
}

// The walk behind the first network header at ipOffset: result is the offset
// behind it, protocol its next-protocol value.
std::uint16_t WalkNetworkHeaders(const std::uint8_t* frame, std::uint32_t length,
                                 std::uint32_t ipOffset, bool ipv6, std::uint32_t result,
                                 std::uint8_t protocol, std::uint8_t* transportType,
                                 std::uint64_t* signature) {
  for (;;) {
    switch (protocol) {
      case 0:
      case 43:
      case 44:
      case 60: {
        if (!ipv6) return static_cast<std::uint16_t>(result);
        // The outer header's extension headers, walked from its start.
        const Ipv6Walk walk = WalkIpv6(frame, length, ipOffset);
        const std::uint32_t behind = ipOffset + walk.size;
        if (behind <= result) return static_cast<std::uint16_t>(result);
        result = behind;
        if (!walk.complete) return static_cast<std::uint16_t>(result);
        protocol = walk.next;
        break;
      }
      case 4: {
        const std::uint32_t header = Ipv4Length(frame, length, result);
        if (header == 0) return static_cast<std::uint16_t>(result);
        protocol = frame[result + 9];
        result += header;
        break;
      }
      case 41: {
        const Ipv6Walk walk = WalkIpv6(frame, length, result);
        if (!walk.header) return static_cast<std::uint16_t>(result);
        result += walk.size;
        if (!walk.complete) return static_cast<std::uint16_t>(result);
        protocol = walk.next;
        break;
      }
      case 6:
      case 17:
      case 132: {
        const std::uint8_t type = protocol == 6 ? VOSK_HEADER_TCP
                                  : protocol == 17 ? VOSK_HEADER_UDP
                                                   : VOSK_HEADER_SCTP;
        *transportType = type;
        AppendLayer(signature, type);
        return static_cast<std::uint16_t>(result);
      }
      case 50:
      case 51: {
        // ESP is taken as 16 bytes, AH as 36; both count as a TCP transport.
        const std::uint32_t header = protocol == 50 ? 16 : 36;
        if (!Fits(length, result, header)) return static_cast<std::uint16_t>(result);
        *transportType = VOSK_HEADER_TCP;
        return static_cast<std::uint16_t>(result + header);
      }
      case 59:
      case 253:
      case 254:
        *transportType = 0;
        return static_cast<std::uint16_t>(result);
      default:
        return static_cast<std::uint16_t>(result);
    }
  }
}

}  // namespace

std::uint16_t _VoskClassifyFrame(const std::uint8_t* frame, std::uint32_t frameLength,
                                 std::uint8_t* kind) {
  if (frame == nullptr || kind == nullptr) return 0;
  const Framing framing = Classify(frame, Bounded(frameLength));
  *kind = framing.kind;
  return framing.offset;
}

std::uint16_t _VoskFindTimeSyncHeader(const std::uint8_t* frame, std::uint32_t frameLength,
                                      std::uint8_t* kind) {
  if (frame == nullptr || kind == nullptr) return 0;
  const Framing framing = Classify(frame, Bounded(frameLength));
  *kind = framing.kind;
  return framing.ptpOffset;
}

BOOLEAN _VoskInspectNetworkHeader(const std::uint8_t* frame, std::uint32_t frameLength,
                                  std::uint16_t* networkOffset, std::uint8_t* protocol,
                                  std::uint16_t* transportOffset, std::uint16_t* networkLength,
                                  std::uint8_t* kind, std::uint8_t* ipType) {
  if (frame == nullptr || networkOffset == nullptr || protocol == nullptr ||
      transportOffset == nullptr || networkLength == nullptr || kind == nullptr ||
      ipType == nullptr) {
    return FALSE;
  }
  const std::uint32_t length = Bounded(frameLength);
  const Framing framing = Classify(frame, length);
  const std::uint32_t pos = framing.offset;
  *kind = framing.kind;
  *networkOffset = static_cast<std::uint16_t>(pos);
  *transportOffset = static_cast<std::uint16_t>(pos);
  *protocol = 0;
  *networkLength = 0;
  *ipType = 0;
  if (framing.kind == VOSK_FRAME_KIND_TRUNCATED) return FALSE;

  const std::uint8_t version = Fits(length, pos, 1) ? frame[pos] >> 4 : 0;
  // The EtherType in front of the network header.
  const std::uint16_t etherType = Read16(frame + pos - 2);
  std::uint32_t headerLength = 0;
  if (version == 6) {
    const Ipv6Walk walk = WalkIpv6(frame, length, pos);
    if (!walk.header) return FALSE;
    *ipType = VOSK_HEADER_IPV6;
    *networkLength = static_cast<std::uint16_t>(walk.size);
    *protocol = walk.next;
  } else if (version == 4) {
    headerLength = Ipv4Length(frame, length, pos);
    if (headerLength == 0) return FALSE;
    *ipType = VOSK_HEADER_IPV4;
    *protocol = frame[pos + 9];
    *networkLength = static_cast<std::uint16_t>(headerLength);
  }

  if (framing.kind == VOSK_HEADER_ETHERNET_SNAP && version != 4 && version != 6) return FALSE;
  if (!(etherType == 0x0800 && version == 4) &&
      (framing.kind == VOSK_FRAME_KIND_DIAGNOSTIC || framing.kind == VOSK_HEADER_FCOE_DEVICE)) {
    return FALSE;
  }
  *transportOffset = static_cast<std::uint16_t>(pos + headerLength);
  return TRUE;
}

std::uint16_t _VoskFindIpSecPayloadOffset(const std::uint8_t* frame, std::uint32_t frameLength,
                                          std::uint8_t* transportType, std::uint64_t* signature) {
  if (frame == nullptr || transportType == nullptr || signature == nullptr) return 0;
  const std::uint32_t length = Bounded(frameLength);
  const std::uint32_t start = Classify(frame, length).offset;
  const std::uint32_t header = Ipv4Length(frame, length, start);
  if (header == 0) return static_cast<std::uint16_t>(start);
  return WalkNetworkHeaders(frame, length, start, false, start + header, frame[start + 9],
                            transportType, signature);
}

std::uint16_t _VoskFindIpv6PayloadOffset(const std::uint8_t* frame, std::uint32_t frameLength,
                                         std::uint8_t* transportType, std::uint64_t* signature) {
  if (frame == nullptr || transportType == nullptr || signature == nullptr) return 0;
  const std::uint32_t length = Bounded(frameLength);
  const std::uint32_t start = Classify(frame, length).offset;
  if (!Fits(length, start, kIpv6Length)) return static_cast<std::uint16_t>(start);
  return WalkNetworkHeaders(frame, length, start, true, start + kIpv6Length, frame[start + 6],
                            transportType, signature);
}

std::uint16_t _VoskParseRpcHeader(const std::uint8_t* frame, std::uint32_t frameLength,
                                  std::uint16_t offset, std::uint8_t transportType,
                                  std::uint8_t* rpcType) {
  if (frame == nullptr || rpcType == nullptr) return 0;
  *rpcType = 0;
  const std::uint32_t length = Bounded(frameLength);
  std::uint32_t message = offset;
  if (transportType == VOSK_HEADER_TCP) {
    message += 4;   // the record mark
  } else if (transportType != VOSK_HEADER_UDP) {
    return offset;
  }
  if (!Fits(length, message, 8)) return offset;
  const std::uint32_t messageKind = Read32(frame + message + 4);
  std::uint64_t end = 0;
  std::uint8_t type = 0;
  if (messageKind == 1) {
    if (!Fits(length, message, 16)) return offset;
    end = std::uint64_t{message} + 32 + Read32(frame + message + 12);
    type = VOSK_HEADER_RPC_REPLY;
  } else if (messageKind == 2) {
    if (!Fits(length, message, 428)) return offset;
    end = std::uint64_t{message} + 52 + Read32(frame + message + 20) +
          Read32(frame + message + 424);
    type = VOSK_HEADER_RPC_CALL;
  } else {
    return offset;
  }
  if (end > length) return offset;
  *rpcType = type;
  return static_cast<std::uint16_t>(end);
}

std::uint16_t _VoskGetSctpPacketLength(const std::uint8_t* frame, std::uint32_t frameLength,
                                       std::uint16_t sctpOffset) {
  constexpr std::uint32_t kCommonHeader = 12;
  if (frame == nullptr) return 0;
  const std::uint32_t length = Bounded(frameLength);
  // A chunk's padded length, 0 when its header or the chunk does not fit or
  // its length field is below the 4-byte chunk header.
  const auto padded = [&](std::uint32_t position) -> std::uint32_t {
    if (!Fits(length, position, 4)) return 0;
    const std::uint32_t chunk = Read16(frame + position + 2);
    const std::uint32_t size = (chunk + 3) & ~3u;
    if (chunk < 4 || !Fits(length, position, size)) return 0;
    return size;
  };
  std::uint32_t position = std::uint32_t{sctpOffset} + kCommonHeader;
  std::uint32_t size = padded(position);
  if (size == 0) return kCommonHeader;
  std::uint32_t total = kCommonHeader + size;
  // Four bytes or fewer behind the first chunk are not a chunk (a frame check
  // sequence, for one).
  if (length - (position + size) <= 4) return static_cast<std::uint16_t>(total);
  for (;;) {
    position += size;
    if (!Fits(length, position, 1)) break;
    const std::uint8_t type = frame[position];
    if (type >= 16 && type <= 253) break;
    size = padded(position);
    if (size == 0) break;
    total += size;
  }
  return static_cast<std::uint16_t>(total);
}

std::uint16_t _VoskParseTimeSyncPacket(const std::uint8_t* frame, std::uint32_t frameLength,
                                       std::uint64_t* signature) {
  if (frame == nullptr || signature == nullptr) return 0;
  const std::uint32_t length = Bounded(frameLength);
  std::uint16_t networkOffset = 0;
  std::uint16_t transportOffset = 0;
  std::uint16_t networkLength = 0;
  std::uint8_t protocol = 0;
  std::uint8_t kind = 0;
  std::uint8_t ipType = 0;
  const BOOLEAN walk = _VoskInspectNetworkHeader(frame, length, &networkOffset, &protocol,
                                                 &transportOffset, &networkLength, &kind, &ipType);
  *signature = kind;
  if (walk == FALSE) return transportOffset;
  AppendLayer(signature, ipType);
  if (protocol == 253 || protocol == 254) {
    return static_cast<std::uint16_t>(networkOffset + networkLength);
  }

  std::uint8_t transport = 0;
  const std::uint32_t m = ipType == VOSK_HEADER_IPV6
                              ? _VoskFindIpv6PayloadOffset(frame, length, &transport, signature)
                              : _VoskFindIpSecPayloadOffset(frame, length, &transport, signature);
  std::uint32_t result = m;
  bool portsInFrame = false;
  if (protocol == 6) {
    if (Fits(length, m, 20)) {
      const std::uint32_t header = 4u * (frame[m + 12] >> 4);
      if (Fits(length, m, header)) {
        result = m + header;
        portsInFrame = true;
      }
    }
  } else if (protocol == 17) {
    if (Fits(length, m, 8)) {
      result = m + 8;
      portsInFrame = true;
    }
  } else if (protocol == 132) {
    if (Fits(length, m, 12)) result = m + _VoskGetSctpPacketLength(frame, length, m);
  }

  if (portsInFrame &&
      (Read16(frame + m) == kRpcPort || Read16(frame + m + 2) == kRpcPort)) {
    std::uint8_t rpcType = 0;
    result = _VoskParseRpcHeader(frame, length, static_cast<std::uint16_t>(result), transport,
                                 &rpcType);
    AppendLayer(signature, rpcType);
  }
  return static_cast<std::uint16_t>(result);
}

std::uint8_t _VoskGetIpVersion(const std::uint8_t* frame, std::uint32_t frameLength,
                               BOOLEAN useAlternateClassifier) {
  // The Ethernet header length of the checksum code reads bytes 12 to 18.
  constexpr std::uint32_t kAlternateReads = 19;
  if (frame == nullptr) return 0;
  const std::uint32_t length = Bounded(frameLength);
  std::uint32_t offset = 0;
  if (useAlternateClassifier != FALSE) {
    if (length < kAlternateReads) return 0;
    offset = _VoskGetEthernetHeaderLength(frame);
  } else {
    offset = Classify(frame, length).offset;
  }
  if (!Fits(length, offset, 1)) return 0;
  const std::uint8_t version = frame[offset] >> 4;
  return version == 4 || version == 6 ? version : 0;
}
