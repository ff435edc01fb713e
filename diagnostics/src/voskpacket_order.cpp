// Host-to-network byte order of the headers of a built test frame.
#include "diagnostics/src/voskpacket_order.h"

#include <algorithm>
#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket_sctp.h"
#include "diagnostics/src/voskpacket_tags.h"

namespace {

constexpr std::uint32_t kSctpCommonHeaderBytes = 12;
constexpr std::uint32_t kCtsl3TagWordsOffset = 16;

// The swaps work byte by byte, so a header may start at an unaligned address, as one behind a
// 14-byte Ethernet header does.
void Swap16(std::uint8_t* p) { std::swap(p[0], p[1]); }
void Swap32(std::uint8_t* p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}
void Swap64(std::uint8_t* p) { std::reverse(p, p + 8); }

// Offsets count from the header's first byte. List each field once, since a second swap of the
// same field undoes the first.
void Swap16At(std::uint8_t* h, std::initializer_list<int> offsets) {
  for (int at : offsets) Swap16(h + at);
}
void Swap32At(std::uint8_t* h, std::initializer_list<int> offsets) {
  for (int at : offsets) Swap32(h + at);
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// A tag moves the inner length or EtherType from 12 to 16 and the SNAP EtherType from 20 to 24.
// The LLC and OUI bytes between them are single bytes and stay as they are.
void SwapEthernet(std::uint8_t* h, std::uint32_t type) {
  switch (type) {
    case VOSK_HEADER_ETHERNET:
    case VOSK_HEADER_ETHERNET_8023: Swap16At(h, {12}); break;
    case VOSK_HEADER_ETHERNET_SNAP: Swap16At(h, {12, 20}); break;
    case VOSK_HEADER_ETHERNET_VLAN: _VoskSwapVlanHeaderByteOrder(h); break;
    case VOSK_HEADER_ETHERNET_VLAN_SNAP: Swap16At(h, {12, 14, 16, 24}); break;
    default: break;
  }
}

void SwapFcoe(std::uint8_t* h) {
  Swap16At(h, {12, 14, 16, 18, 20, 46, 48, 50});
  Swap32At(h, {24, 32, 36, 40, 52, 120});
  // These four bytes are cleared, not swapped, so the value they held in the image never reaches
  // the built frame.
  h[22] = h[23] = 0;
  h[28] = h[29] = 0;
}

// The common header, then each chunk by its type, stepped over by its padded
// size. The writer empties the record's chunk area, so the chunk lengths come
// from the frame: in host order while the frame's common header still equals
// the record's image (ports and tag), in network order once it has been
// converted; so both directions step alike.
void SwapSctp(const VOSK_PACKET_HEADER_STACK* stack, std::uint8_t* h) {
  const VOSK_PACKET_HEADER* sctp = nullptr;
  for (const VOSK_PACKET_HEADER& record : stack->Headers) {
    if (record.HeaderType == VOSK_HEADER_SCTP) {
      sctp = &record;
      break;
    }
  }
  // This has to be decided before the swaps below, which change the very bytes compared. The
  // comparison stops short of the checksum at 8.
  const bool host = sctp != nullptr && std::memcmp(h, sctp->Header, 8) == 0;
  Swap16At(h, {0, 2});
  Swap32At(h, {4, 8});
  if (sctp == nullptr) return;
  // The bytes the record reserves for chunks; the test keeps the unsigned subtraction from
  // wrapping when the record is shorter than the common header.
  const std::uint32_t region =
      sctp->HeaderLength > kSctpCommonHeaderBytes ? sctp->HeaderLength - kSctpCommonHeaderBytes : 0;
  std::uint32_t position = 0;
  for (std::uint32_t i = 0; i < sctp->ChunkCount; ++i) {
    if (position + 4 > region) break;
    std::uint8_t* chunk = h + kSctpCommonHeaderBytes + position;
    // Read the length before the chunk is converted, as the conversion may change the bytes it is
    // read from.
    const std::uint32_t length = host ? Le16(chunk + 2) : Be16(chunk + 2);
    _VoskSwapSctpChunkByteOrder(chunk, chunk[0]);
    // Chunks are padded to four bytes, so a length of 18 steps 20. A length of 0 still steps 4,
    // past the chunk header.
    position += std::max<std::uint32_t>(4, (length + 3u) & ~3u);
  }
}

void SwapCtsl3(VOSK_ADAPTER_NODE* node, const VOSK_PACKET_HEADER& record, std::uint8_t* h) {
  Swap32At(h, {0, 4});
  Swap64(h + 8);
  std::uint32_t words = 0;
  (void)_VoskGetCtsl3TagSettings(node->AdapterHandle, &words, nullptr, nullptr);
  // The tag words stay inside the tag header.
  const std::uint32_t room =
      record.HeaderLength > kCtsl3TagWordsOffset ? (record.HeaderLength - kCtsl3TagWordsOffset) / 4 : 0;
  // The adapter's setting may name more words than this header holds: a HeaderLength of 24 leaves
  // room for (24 - 16) / 4 = 2. If the query sets nothing, words stays 0 and only the fixed fields
  // are swapped.
  words = std::min(words, room);
  for (std::uint32_t i = 0; i < words; ++i) Swap32(h + kCtsl3TagWordsOffset + 4 * i);
}

// The RPC part of the frame begins with the record mark when TCP lies
// outside. u is where the trailer starts; the word behind the opaque or data
// areas (424, 416) is swapped only when it lies inside the frame: within the
// RPC header and the payload it carries.
void SwapRpc(const VOSK_PACKET_HEADER& record, std::uint8_t* h, bool overTcp) {
  const std::uint32_t mark = overTcp ? 4u : 0u;
  // The sum is 64 bits wide so that large lengths cannot wrap and pass the bounds checks below.
  const std::uint64_t end = static_cast<std::uint64_t>(record.HeaderLength) +
                            (record.HeaderType == VOSK_HEADER_RPC_CALL
                                 ? record.Call.CallTrailer.PayloadLength
                                 : record.Reply.ReplyTrailer.PayloadLength);
  if (record.HeaderType == VOSK_HEADER_RPC_CALL) {
    const std::uint32_t a = record.Call.OpaqueLengthA;
    const std::uint32_t b = record.Call.OpaqueLengthB;
    // With opaque lengths of 8 and 8 over TCP, u is 8 + 8 + 28 + 4 = 48, and the 24 trailer bytes
    // need an end of at least 72. The check comes before the first swap, so a call that fails it
    // is left wholly unconverted.
    const std::uint64_t u = static_cast<std::uint64_t>(a) + (a & 3u) + b + (b & 3u) + 28u + mark;
    if (u + 24 > end) return;   // opaque lengths that the record cannot hold
    Swap64(h + u);
    Swap64(h + u + 8);
    Swap32(h + u + 16);
    Swap32(h + u + 20);
    Swap32At(h, {0, 4, 8, 12, 16, 20});
    if (424 + 4 <= end) Swap32(h + 424);
    return;
  }
  const std::uint32_t a = record.Reply.DataLength;
  // With 400 data bytes and no record mark u is 420, so the three trailer words start right behind
  // the word at 416 and need an end of at least 432.
  const std::uint64_t u = static_cast<std::uint64_t>(a) + 2u * (a & 3u) + 20u + mark;
  if (u + 12 > end) return;
  if (overTcp) Swap32(h);
  // Only the lowest byte of each host-order word is kept: 05 00 00 00 becomes 00 00 00 05, and the
  // upper three bytes are dropped.
  for (int i = 0; i < 3; ++i) {
    std::uint8_t* word = h + u + 4 * i;
    const std::uint8_t first = word[0];
    word[0] = word[1] = word[2] = 0;
    word[3] = first;
  }
  Swap32At(h, {0, 4, 8, 12});
  if (416 + 4 <= end) Swap32(h + 416);
}

}  // namespace

void _VoskSwapVlanHeaderByteOrder(std::uint8_t* header) {
  if (header != nullptr) Swap16At(header, {12, 14, 16});
}

void _VoskSwapPtpHeaderByteOrder(std::uint8_t* header) {
  if (header != nullptr) Swap16At(header, {2, 6, 28});
}

// Byte pairs are swapped as 16-bit words, so the host-order image holds the version and header
// length in byte 1 and the time to live in byte 9. Options behind byte 20 are not touched.
void _VoskSwapIpv4HeaderByteOrder(std::uint8_t* header) {
  if (header == nullptr) return;
  Swap16At(header, {0, 2, 4, 6, 8, 10});
  Swap32At(header, {12, 16});
}

// The next header and hop limit at 6 and 7 are single bytes and stay. The addresses are swapped as
// sixteen 16-bit groups, so the image must hold them in that form.
void _VoskSwapIpv6HeaderByteOrder(std::uint8_t* header) {
  if (header == nullptr) return;
  Swap32(header);
  Swap16(header + 4);
  for (int at = 8; at < 40; at += 2) Swap16(header + at);
}

// The word at 12 joins the data offset and the flags, and is swapped as one unit. Options behind
// byte 20 stay as they are.
void _VoskSwapTcpHeaderByteOrder(std::uint8_t* header) {
  if (header == nullptr) return;
  Swap16At(header, {0, 2});
  Swap32At(header, {4, 8});
  Swap16At(header, {12, 14, 16, 18});
}

void _VoskSwapUdpHeaderByteOrder(std::uint8_t* header) {
  if (header != nullptr) Swap16At(header, {0, 2, 4, 6});
}

// There is no length check here: the caller must provide at least 420 bytes from the header's
// start.
void _VoskSwapRpcReplyHeaderByteOrder(std::uint8_t* header) {
  if (header != nullptr) Swap32At(header, {0, 4, 8, 12, 416});
}

void _VoskSwapPauseFrame(std::uint8_t* frame) {
  if (frame != nullptr) Swap16At(frame, {12, 14, 16});
}

// Behind the opcode come nine 16-bit words, the class-enable vector and eight pause times, so the
// frame must hold at least 34 bytes.
void _VoskSwapPfcFrame(std::uint8_t* frame) {
  if (frame == nullptr) return;
  Swap16At(frame, {12, 14});
  for (int i = 0; i < 9; ++i) Swap16(frame + 16 + 2 * i);
}

// Converts the EtherType, the length at 36 and the counter at 40; the text and the CRC at 44 are
// left alone.
void _VoskSwapEtherType8887Frame(std::uint8_t* frame) {
  if (frame == nullptr) return;
  Swap16(frame + 12);
  Swap32At(frame, {36, 40});
}

OXA_STATUS _VoskConvertPacketHeaderByteOrder(VOSK_ADAPTER_NODE* node, std::uint32_t headerCount,
                                             std::uint8_t* frame) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || frame == nullptr ||
      headerCount == 0 || headerCount > VOSK_PACKET_HEADER_COUNT)
    return OXA_INVALID_PARAMETER;
  const VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  std::uint32_t offset = 0;
  bool overTcp = false;
  // Records are stored innermost first, so counting down walks the frame from its start. With TCP,
  // IPv4 and Ethernet in records 0 to 2, the offsets are 0, 14 and 34. The records must still have
  // the lengths the frame was built with.
  for (std::uint32_t i = headerCount; i-- > 0;) {
    const VOSK_PACKET_HEADER& record = stack->Headers[i];
    std::uint8_t* h = frame + offset;
    switch (record.HeaderType) {
      case VOSK_HEADER_ETHERNET:
      case VOSK_HEADER_ETHERNET_SNAP:
      case VOSK_HEADER_ETHERNET_8023:
      case VOSK_HEADER_ETHERNET_VLAN:
      case VOSK_HEADER_ETHERNET_VLAN_SNAP: SwapEthernet(h, record.HeaderType); break;
      case VOSK_HEADER_PTP: _VoskSwapPtpHeaderByteOrder(h); break;
      case VOSK_HEADER_IPV4: _VoskSwapIpv4HeaderByteOrder(h); break;
      case VOSK_HEADER_IPV6: _VoskSwapIpv6HeaderByteOrder(h); break;
      case VOSK_HEADER_AH:
        Swap16(h + 2);
        Swap32At(h, {4, 8});
        Swap64(h + 12);
        Swap32At(h, {20, 24, 28, 32});
        break;
      case VOSK_HEADER_ESP:
        Swap32At(h, {0, 4});
        Swap64(h + 8);
        break;
      case VOSK_HEADER_TCP: _VoskSwapTcpHeaderByteOrder(h); break;
      case VOSK_HEADER_UDP: _VoskSwapUdpHeaderByteOrder(h); break;
      case VOSK_HEADER_SCTP: SwapSctp(stack, h); break;
      case VOSK_HEADER_CTSL3_TAG: SwapCtsl3(node, record, h); break;
      case VOSK_HEADER_NVGRE: Swap16At(h, {0, 2}); break;
      case VOSK_HEADER_FCOE_DEVICE:
      case VOSK_HEADER_FCOE:
      case VOSK_HEADER_FCOE_DEVICE_ALT:
      case VOSK_HEADER_FCOE_ALT: SwapFcoe(h); break;
      case VOSK_HEADER_RPC_CALL:
      case VOSK_HEADER_RPC_REPLY:
        // RPC is converted only as the innermost record, because its bounds count the payload that
        // follows directly behind it.
        if (i == 0) SwapRpc(record, h, overTcp);
        break;
      default: break;   // SIA, CTSL2 and VXLAN are in network order already
    }
    // Set after the switch, so that it applies to headers further in; an RPC record then allows
    // for the 4-byte record mark.
    if (record.HeaderType == VOSK_HEADER_TCP) overTcp = true;
    // Headers that need no conversion must advance the offset too, or each one inside them would
    // be swapped at the wrong place.
    offset += record.HeaderLength;
  }
  return OXA_SUCCESS;
}

// The status is dropped: with a null node or a headerCount of 9 the frame stays unconverted and
// the caller still gets success.
OXA_STATUS _VoskConvertPacketByteOrder(VOSK_ADAPTER_NODE* node, std::uint32_t headerCount,
                                       std::uint8_t* frame) {
  (void)_VoskConvertPacketHeaderByteOrder(node, headerCount, frame);
  return OXA_SUCCESS;
}
