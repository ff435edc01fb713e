// The packet generator, its preset table, the offload-shaped and IPsec
// variants and the protocol-information copies.
#include "diagnostics/src/voskpacket_generate.h"

#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_checksum.h"
#include "diagnostics/src/voskpacket_order.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "diagnostics/src/voskpacket_sctp.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

// Turns a preset number and a set of packet parameters into a finished test frame in the caller's
// buffer. The plain generator writes the simple presets itself, sends the FCoE and IPsec presets
// down their own paths, and for the rest pushes a table row, innermost header first; a second
// entry point shapes its headers after the adapter's enabled offloads. The node's header stack is
// the shared state: it is cleared or extended, filled, and then read by the packet builder, which
// also sends the adapter an offload context. Trailers go on after that build, so the stored
// context, the IPv4 total length and sometimes the header checksum are corrected afterwards.
constexpr const char* kSourceFile = "voskpacket_generate";
constexpr std::uint32_t kDebugBuild = 0x20;

// Enabled-offload bits the generator looks at.
constexpr std::uint32_t kOffloadIpv4Checksum = 0x1;
constexpr std::uint32_t kOffloadTcpChecksum = 0x4;
constexpr std::uint32_t kOffloadUdpChecksum = 0x8;
constexpr std::uint32_t kOffloadTso = 0x2000;
// Either segmentation bit makes PushOffloadHeaders shape TCP for segmentation, while
// _VoskBuildIpSecPacket looks at 0x2000 alone.
constexpr std::uint32_t kOffloadTso600 = 0x20000;
constexpr std::uint32_t kOffloadSctpCrc = 0x200000;

// Addresses and flags word of the offload-shaped IPv4 headers.
constexpr std::uint16_t kDontFragment = 0x4000;
// Kept as a host-order number, because the header images on the stack stay in host order until the
// builder converts the frame.
constexpr std::uint32_t kOffloadSource = 0xC0440001;        // 192.68.0.1
constexpr std::uint32_t kOffloadDestination = 0xC0440002;   // 192.68.0.2

// Ports and numbers of the offload-shaped transport headers.
constexpr std::uint16_t kOffloadSourcePort = 1025;
constexpr std::uint16_t kOffloadDestinationPort = 23;
constexpr std::uint16_t kTcpAckFlag = 0x0010;

// Image offsets of the security-association entry.
constexpr std::uint32_t kSaIpv4Address = 32;
constexpr std::uint32_t kSaSpi = 36;
constexpr std::uint32_t kSaMode = 40;
constexpr std::uint32_t kSaTcpSequence = 44;
constexpr std::uint32_t kSaSequenceCounter = 48;
// Size of the local copy that OxaGetCurrentIpSecSa fills. The same offsets index the adapter's
// table entry, so the two layouts must agree; the highest four-byte read, at 48, ends at 52.
constexpr std::uint32_t kSaEntrySize = 56;

// Bytes of the ESP and CTSL3 trailers behind their padding.
constexpr std::uint32_t kTrailerBytes = 18;
constexpr std::uint8_t kCtsl3PadByte = 0x0F;

// A frame's bytes may fill the caller's buffer but for the trailer room.
constexpr std::uint32_t kFrameMaximum = VOSK_PACKET_BUFFER_SIZE;

const std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The preset sits in bits 16 to 23 of PacketFormat: 0xFF060001 gives preset 6, and the mask drops
// the 0xFF above it.
std::uint32_t PresetOf(const VOSK_TXRX_PARAMETERS* parameters) {
  return static_cast<std::uint32_t>(parameters->PacketFormat >> 16) & 0xFF;
}
// The low 16 bits choose the payload pattern: 0xFF060001 gives pattern 1.
std::uint32_t PatternOf(const VOSK_TXRX_PARAMETERS* parameters) {
  return static_cast<std::uint32_t>(parameters->PacketFormat) & 0xFFFF;
}
// The sense is inverted: a zero UseDefaultProtocolInfo means the caller's protocol fields are
// copied over the header defaults.
bool UseInfo(const VOSK_TXRX_PARAMETERS* parameters) { return parameters->UseDefaultProtocolInfo == 0; }

// Stores the low 16 bits and drops the rest, which PutBig32 relies on when it passes the whole
// value for the lower half.
void PutBig16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}
void PutBig32(std::uint8_t* at, std::uint32_t value) {
  PutBig16(at, value >> 16);
  PutBig16(at + 2, value);
}
std::uint16_t GetBig16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

bool IsFcoe(std::uint32_t preset) {
  return preset == VOSK_HEADER_FCOE_DEVICE || preset == VOSK_HEADER_FCOE ||
         preset == VOSK_HEADER_FCOE_DEVICE_ALT || preset == VOSK_HEADER_FCOE_ALT;
}
// These two tags stand in place of the Ethernet header and take the destination at byte 6 rather
// than byte 0, so code that addresses the outermost header has to ask for them first.
bool IsAddressTag(std::uint32_t type) {
  return type == VOSK_HEADER_CTSL2_TAG || type == VOSK_HEADER_SIA_TAG;
}

// Writes into a record already on the stack, so it must run after the push; VOSK_INFO_NONE leaves
// the defaults of the push in place.
void ApplyInfo(VOSK_PROTOCOL_INFO info, const VOSK_TXRX_PARAMETERS* parameters,
               VOSK_PACKET_HEADER* record) {
  switch (info) {
    case VOSK_INFO_TCP: _VoskApplyTcpProtocolInfo(parameters, record); break;
    case VOSK_INFO_UDP: _VoskApplyUdpProtocolInfo(parameters, record); break;
    case VOSK_INFO_IPV4: _VoskApplyIpv4ProtocolInfo(parameters, record); break;
    case VOSK_INFO_IPV6: _VoskApplyIpv6ProtocolInfo(parameters, record); break;
    case VOSK_INFO_SNAP: _VoskApplySnapProtocolInfo(parameters, record); break;
    case VOSK_INFO_SCTP_TAG: _VoskApplySctpVerificationTag(parameters, record); break;
    case VOSK_INFO_NVGRE_FLAGS: _VoskApplyNvgreFlags(parameters, record); break;
    case VOSK_INFO_VLAN_TAG: _VoskApplyVlanTag(parameters, record); break;
    case VOSK_INFO_CTSL3_WORD: _VoskApplyCtsl3Word(parameters, record); break;
    case VOSK_INFO_NONE: break;
  }
}

// Pushes a header and, unless the defaults are asked for, copies its
// protocol information; null when the stack is full.
VOSK_PACKET_HEADER* PushWith(VOSK_ADAPTER_NODE* node, const VOSK_TXRX_PARAMETERS* parameters,
                             std::uint32_t type, VOSK_PROTOCOL_INFO info) {
  VOSK_PACKET_HEADER* record = _VoskAddPacketHeader(node, type);
  if (record != nullptr && UseInfo(parameters)) ApplyInfo(info, parameters, record);
  return record;
}

// The frame length the parameters ask for, raised to minimum; the raised
// value is stored where the length came from.
std::uint32_t SizeWithMinimum(VOSK_TXRX_PARAMETERS* parameters, std::uint32_t minimum) {
  // A random draw is not written back when it is large enough; the parameters change only if the
  // minimum wins. Asking for 40 with a minimum of 54 returns 54 and leaves PacketSize at 54 for
  // later calls.
  const bool random = parameters->GenerateRandomPacketSize != 0;
  std::uint32_t length = random ? _VoskGetRandomPacketSize(parameters) : parameters->PacketSize;
  if (length < minimum) {
    length = minimum;
    // Raising the lower bound instead of PacketSize keeps later random draws from starting below
    // the header bytes.
    if (random)
      parameters->MinRandomPacketSize = minimum;
    else
      parameters->PacketSize = minimum;
  }
  return length;
}

// Presets 0, 1, 2 and 55: frames written without the packet builder.
std::uint16_t GenerateSimpleFrame(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  const std::uint8_t* destination, std::uint16_t dataLength,
                                  const std::uint8_t* data, std::uint8_t* frame) {
  VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  const std::uint32_t preset = PresetOf(parameters);
  // With EnableCustomProtocolInfo set, headers the caller pushed earlier stay on the stack and can
  // raise the minimum length taken next.
  if (parameters->EnableCustomProtocolInfo == 0) (void)_VoskClearPacketHeaders(node);
  std::uint32_t minimum = _VoskGetHeaderLength(node, preset);
  // The fixed fields of the two framed presets always fit the frame, even
  // when headers a caller pushed add up to less.
  if (preset == VOSK_PRESET_8023_LENGTH && minimum < 14) minimum = 14;
  // Below this length the fixed fields would be written past the bytes cleared and counted as the
  // frame.
  if (preset == VOSK_PRESET_DIAGNOSTIC && minimum < VOSK_DIAGNOSTIC_PAYLOAD_OFFSET)
    minimum = VOSK_DIAGNOSTIC_PAYLOAD_OFFSET;
  const std::uint32_t length = SizeWithMinimum(parameters, minimum);
  // The bound is tested before the buffer is touched, so a request that is too long returns 0 with
  // nothing written.
  if (length == 0 || length > kFrameMaximum) return 0;
  std::memset(frame, 0, length);

  std::uint32_t start = 0;
  if (preset == VOSK_PRESET_8023_LENGTH || preset == VOSK_PRESET_DIAGNOSTIC) {
    // The two framed presets start with destination and source address; without a destination they
    // go to broadcast. The other presets handled here keep start at 0, so their payload fill
    // begins at the first byte.
    std::memcpy(frame, destination != nullptr ? destination : kBroadcast, 6);
    std::memcpy(frame + 6, node->MacAddress, 6);
  }
  if (preset == VOSK_PRESET_8023_LENGTH) {
    // The length field counts what follows the 14-byte header: a 60-byte frame stores 46, or 00 2E
    // on the wire.
    PutBig16(frame + 12, length - 14);
    start = 14;
  } else if (preset == VOSK_PRESET_DIAGNOSTIC) {
    PutBig16(frame + 12, VOSK_DIAGNOSTIC_ETHER_TYPE);
    // The size less one leaves the string's terminating zero out of the frame.
    std::memcpy(frame + VOSK_DIAGNOSTIC_TEXT_OFFSET, VOSK_DIAGNOSTIC_TEXT,
                sizeof VOSK_DIAGNOSTIC_TEXT - 1);
    PutBig32(frame + VOSK_DIAGNOSTIC_LENGTH_OFFSET, length - 14);
    // The frame carries the counter's value from before the increment, so the first frame after a
    // counter of 7 shows 7 and leaves 8. The other presets of this function do not advance it.
    PutBig32(frame + VOSK_DIAGNOSTIC_COUNTER_OFFSET, stack->PacketCounter);
    ++stack->PacketCounter;
    start = VOSK_DIAGNOSTIC_PAYLOAD_OFFSET;
  }
  // A frame that ends at its fixed fields has no payload; the test also keeps the subtraction from
  // wrapping.
  if (length > start)
    (void)_VoskFillPacketPayload(node, PatternOf(parameters), frame + start,
                                 static_cast<std::uint16_t>(length - start), data,
                                 dataLength);
  // This has to come after the payload fill, because the CRC covers the whole frame. It is
  // computed before its own four bytes are stored, so a checker must put those bytes back to their
  // earlier state first.
  if (preset == VOSK_PRESET_DIAGNOSTIC && parameters->CalculatePacketDataCrc != 0)
    PutBig32(frame + VOSK_DIAGNOSTIC_CRC_OFFSET, _VoskComputeCrc32(frame, length));
  return static_cast<std::uint16_t>(length);
}

std::uint16_t GenerateFcoeFrame(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                const std::uint8_t* destination, std::uint8_t* frame) {
  // FCoE frames come from a single stack record that holds the whole header, so there is no table
  // row for them; destination and source are patched into that record before the build.
  if (parameters->EnableCustomProtocolInfo == 0) (void)_VoskClearPacketHeaders(node);
  VOSK_PACKET_HEADER* record = _VoskAddPacketHeader(node, PresetOf(parameters));
  if (record == nullptr) return 0;
  // Without a destination the record keeps the address it was pushed with.
  if (destination != nullptr) std::memcpy(record->Header, destination, 6);
  // The source address has no VOSK_PROTOCOL_INFO value, so ApplyInfo cannot copy it and it is
  // applied here directly.
  if (UseInfo(parameters)) _VoskApplyCustomSourceAddress(parameters, record);
  std::uint32_t fc_crc = 0;
  const std::uint16_t length = _VoskBuildFcoePacket(node, parameters, &fc_crc, frame);
  // The counter advances even when the frame did not fit and length is 0, matching what
  // _VoskBuildPacket does on failure; a push that fails returns earlier and leaves it alone.
  ++node->PacketHeaderStack->PacketCounter;
  return length;
}

// Every preset but the fabric tag.
std::uint16_t GenerateFrame(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                            const std::uint8_t* destination, std::uint16_t dataLength,
                            const std::uint8_t* data, std::uint8_t* frame) {
  // Chooses the path by preset. The simple presets and IPsec must be caught before the table
  // lookup, and the FCoE presets after them but before _VoskAddPresetHeaders.
  const std::uint32_t preset = PresetOf(parameters);
  switch (preset) {
    case VOSK_PRESET_PATTERN_ONLY:
    case VOSK_PRESET_8023_LENGTH:
    case VOSK_PRESET_DIAGNOSTIC:
    case VOSK_PRESET_CALLER_HEADERS:
      return GenerateSimpleFrame(node, parameters, destination, dataLength, data, frame);
    case VOSK_HEADER_AH:
    case VOSK_HEADER_ESP:
      // Both security presets arrive here alike: the mode of the current security association, not
      // the preset, decides whether an AH or an ESP header is pushed. The transport is fixed to
      // TCP on this path.
      return _VoskBuildIpSecPacket(node, parameters, destination, dataLength, data, VOSK_HEADER_TCP,
                                   frame);
    default: break;
  }
  if (IsFcoe(preset)) return GenerateFcoeFrame(node, parameters, destination, frame);
  // A preset without a table row pushes nothing, so the builder sees just the headers the caller
  // left on the stack, or an empty stack, for which it returns 0.
  _VoskAddPresetHeaders(node, parameters, destination);
  return _VoskBuildPacket(node, parameters, data, dataLength, frame);
}

// The adapter's stored transmit offload context, changed by the caller and
// handed back.
struct StoredContext {
  // The raw bytes are kept beside the typed view so that any bytes beyond the 36 of the struct go
  // back to the adapter as they were read.
  std::uint8_t bytes[OXA_TX_OFFLOAD_PARAMETERS_SIZE] = {};
  OXA_TX_OFFLOAD_PARAMETERS context = {};
};
// Must follow a build, since the builder is what stores the context for the frame being changed.
// If the read fails, the typed view stays zero.
void ReadContext(VOSK_ADAPTER_NODE* node, StoredContext* stored) {
  if (OxaGetTxOffloadParameters(node->AdapterHandle, stored->bytes) == OXA_SUCCESS)
    std::memcpy(&stored->context, stored->bytes, sizeof stored->context);
}
// Lays the changed fields over the raw bytes before handing them back; edits made to the context
// take effect only through this call.
void WriteContext(VOSK_ADAPTER_NODE* node, StoredContext* stored) {
  std::memcpy(stored->bytes, &stored->context, sizeof stored->context);
  (void)OxaSetupTxOffloadContext(node->AdapterHandle, stored->bytes);
}

// The first IPv4 record, counted from the outermost; null when none.
const VOSK_PACKET_HEADER* OuterIpv4Record(const VOSK_PACKET_HEADER_STACK* stack, std::uint32_t count) {
  // Records are stored innermost first, so the outermost has the highest index. The test comes
  // before the decrement, which lets the unsigned index reach 0 and makes a count of 0 run no
  // iteration.
  for (std::uint32_t i = count; i-- > 0;)
    if (stack->Headers[i].HeaderType == VOSK_HEADER_IPV4) return &stack->Headers[i];
  return nullptr;
}

// The IPv4 header behind the 14-byte Ethernet header grows by extra bytes;
// with recompute its header checksum is taken again over the longer header
// (in host order, as the builder takes it).
void GrowIpv4TotalLength(VOSK_ADAPTER_NODE* node, std::uint8_t* frame, std::uint32_t extra,
                         bool recompute) {
  // Offset 16 is 14 bytes of Ethernet plus 2 into the IPv4 header, so this holds only for an
  // untagged outer Ethernet header. The frame is in network order here: a total length of 60 with
  // 20 extra bytes becomes 80.
  PutBig16(frame + 16, GetBig16(frame + 16) + extra);
  if (!recompute) return;
  // The checksum routine reads header fields in host order, so the frame is converted, summed and
  // converted back; leaving out the second conversion would hand the caller a host-order frame.
  const std::uint32_t count = _VoskGetHeaderCount(node->PacketHeaderStack);
  (void)_VoskConvertPacketByteOrder(node, count, frame);
  std::uint16_t field = 0;
  // The old checksum need not be zeroed first, because the sum skips the word at offset 10. With
  // an Ethernet header in front, the field returned is 14 + 10 = 24.
  const std::uint16_t sum = _VoskComputeIpv4HeaderChecksum(node, frame, &field);
  if (field != 0) _VoskImageSet16(frame, field, sum);
  (void)_VoskConvertPacketByteOrder(node, count, frame);
}

// Appends the CTSL3 trailer (pad bytes 0x0F, pad length, next header, 16
// zero bytes) to the frame of length bytes; the new length, 0 when the
// longer frame would not fit.
std::uint32_t AppendCtsl3Trailer(VOSK_ADAPTER_NODE* node, std::uint8_t* frame, std::uint32_t length) {
  const std::uint32_t tag = _VoskGetTagHeaderLength(node, VOSK_OFFLOAD_CTSL3_TAG);
  // With 14 Ethernet and 20 IPv4 bytes ahead of the tag, P bytes behind it make this P + 2, so the
  // pad ends the pad-length and next-header bytes on a 4-byte boundary. For P = 60 it is 62, pad
  // is 2, and 60 + 2 + 2 = 64.
  const std::int64_t covered = static_cast<std::int64_t>(length) - tag - 32;
  // The remainder of a negative number is negative in C++, yet pad still lands in 0 to 3: a
  // covered value of -3 gives 3.
  const auto pad = static_cast<std::uint32_t>(((4 - covered % 4) % 4 + 4) % 4);
  const std::uint32_t extra = pad + kTrailerBytes;
  // Checked before a trailer byte is written. The frame built so far stays in the buffer, but the
  // 0 returned tells the caller to discard it.
  if (length + extra > kFrameMaximum) return 0;
  // Starts at zero so the trailer byte is defined even if the settings call leaves it untouched.
  std::uint8_t next_header = 0;
  (void)_VoskGetCtsl3TagSettings(node->AdapterHandle, nullptr, &next_header, nullptr);
  std::memset(frame + length, kCtsl3PadByte, pad);
  std::uint8_t* trailer = frame + length + pad;
  std::memset(trailer, 0, kTrailerBytes);
  trailer[0] = static_cast<std::uint8_t>(pad);
  trailer[1] = next_header;

  StoredContext stored;
  ReadContext(node, &stored);
  // The context sent by the builder describes the frame without its trailer, so the adapter has to
  // be told the added 18 to 21 bytes. The tag length is counted with the IP header here, and the
  // stored value is increased rather than replaced.
  stored.context.TrailerLength = static_cast<std::uint8_t>(extra);
  stored.context.IpHeaderLength = static_cast<std::uint16_t>(stored.context.IpHeaderLength + tag);
  WriteContext(node, &stored);

  // The longer datagram needs a new header checksum where software wrote one.
  const VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  // When the IPv4 checksum is left to the adapter, ComputeChecksum is 0 and only the total length
  // changes; recomputing would put a software value into a field meant for the hardware.
  const VOSK_PACKET_HEADER* ip = OuterIpv4Record(stack, _VoskGetHeaderCount(node->PacketHeaderStack));
  GrowIpv4TotalLength(node, frame, extra, ip != nullptr && ip->ComputeChecksum == 1);
  return length + extra;
}

// The three offload-shaped families.
enum class OffloadFamily { None, Tcp, Udp, Sctp };
// Presets outside these lists, such as 5 and 24 over IPv6 or 12, 49 and 52 with SCTP, are not
// offload-shaped and fall through to _VoskGeneratePacket.
OffloadFamily FamilyOf(std::uint32_t preset) {
  switch (preset) {
    case 6: case 7: case 13: case 16: case 19: case 20: case 21: return OffloadFamily::Tcp;
    case 8: case 9: case 14: case 17: case 48: case 50: case 51: return OffloadFamily::Udp;
    case 15: case 18: return OffloadFamily::Sctp;
    default: return OffloadFamily::None;
  }
}

// Must run after PushWith, since it overwrites the fragment word and addresses that the
// protocol-information copy may just have set.
void SetDfAddresses(VOSK_PACKET_HEADER* ip) {
  _VoskImageSet16(ip->Header, 6, kDontFragment);
  _VoskImageSet32(ip->Header, 12, kOffloadSource);
  _VoskImageSet32(ip->Header, 16, kOffloadDestination);
}

// The tunnel part of presets 13-18 outside the inner IPv4 header: inner
// Ethernet+802.1Q, NVGRE or VXLAN over UDP, the outer IPv4 and the outer
// Ethernet+802.1Q. dfOuter gives the outer IPv4 the offload addresses.
void PushTunnel(VOSK_ADAPTER_NODE* node, const VOSK_TXRX_PARAMETERS* parameters, bool nvgre,
                std::uint32_t offloads, bool outerChecksum, bool dfOuter) {
  (void)_VoskAddPacketHeader(node, VOSK_HEADER_ETHERNET_VLAN);
  // NVGRE rides directly on the outer IPv4 header, while VXLAN needs a UDP header between the two.
  // Pushing inside out, the inner Ethernet header comes first and the outer one last.
  if (nvgre) {
    (void)PushWith(node, parameters, VOSK_HEADER_NVGRE, VOSK_INFO_NVGRE_FLAGS);
  } else {
    (void)_VoskAddPacketHeader(node, VOSK_HEADER_VXLAN);
    VOSK_PACKET_HEADER* udp = PushWith(node, parameters, VOSK_HEADER_UDP, VOSK_INFO_UDP);
    // The outer UDP header gets a full software checksum: _VoskRecomputePacketChecksums writes
    // just a pseudo-header seed for a UDP record whose ComputeChecksum is not 1. The inner UDP
    // header of the same frame is set to 0 by PushOffloadHeaders.
    if (udp != nullptr && (offloads & kOffloadUdpChecksum) != 0) udp->ComputeChecksum = 1;
  }
  VOSK_PACKET_HEADER* ip = PushWith(node, parameters, VOSK_HEADER_IPV4, VOSK_INFO_IPV4);
  // The outer header checksum is done in software even though the inner one is left to the
  // adapter. Without outerChecksum the record keeps what the push and the copied protocol
  // information gave it.
  if (ip != nullptr && outerChecksum) {
    if (dfOuter) SetDfAddresses(ip);
    ip->ComputeChecksum = 1;
  }
  (void)_VoskAddPacketHeader(node, VOSK_HEADER_ETHERNET_VLAN);
}

void PushOffloadHeaders(VOSK_ADAPTER_NODE* node, const VOSK_TXRX_PARAMETERS* parameters,
                        std::uint32_t preset, OffloadFamily family, std::uint32_t offloads) {
  // Segmentation of either kind implies that the adapter also writes the IPv4 checksum of the
  // frames, which is why tso is tested beside ip_offload for the TCP headers below.
  const bool tso = (offloads & (kOffloadTso | kOffloadTso600)) != 0;
  const bool ip_offload = (offloads & kOffloadIpv4Checksum) != 0;
  if (family == OffloadFamily::Tcp) {
    VOSK_PACKET_HEADER* tcp = PushWith(node, parameters, VOSK_HEADER_TCP, VOSK_INFO_TCP);
    // With neither segmentation nor TCP checksum offload enabled, the header keeps its defaults or
    // the caller's ports and the checksum mode it was pushed with.
    if (tcp != nullptr && (tso || (offloads & kOffloadTcpChecksum) != 0)) {
      std::uint8_t* h = tcp->Header;
      _VoskImageSet16(h, 0, kOffloadSourcePort);
      _VoskImageSet16(h, 2, kOffloadDestinationPort);
      _VoskImageSet32(h, 4, 1);
      _VoskImageSet32(h, 8, 1);
      // The flag is ORed in because the top four bits of this word hold the header length in
      // 32-bit words: 0x5000 becomes 0x5010, still a 20-byte header.
      _VoskImageSet16(h, 12, static_cast<std::uint16_t>(_VoskImageGet16(h, 12) | kTcpAckFlag));
      _VoskImageSet16(h, 14, 0x8000);
      // The value is used directly as the TCP checksum mode: 1 seeds the field with the
      // pseudo-header sum, 2 leaves the TCP length out of that seed, since under segmentation the
      // length differs from segment to segment.
      tcp->OffloadKind = tso ? 2 : 1;
      tcp->TrackSequence = 1;
    }
    // The tag has to be pushed between TCP and IPv4 so that it ends up inside the IP datagram and
    // ahead of the transport header.
    if (preset == 20) (void)PushWith(node, parameters, VOSK_HEADER_CTSL3_TAG, VOSK_INFO_CTSL3_WORD);
    VOSK_PACKET_HEADER* ip = PushWith(node, parameters, VOSK_HEADER_IPV4, VOSK_INFO_IPV4);
    if (ip != nullptr && (tso || ip_offload)) {
      SetDfAddresses(ip);
      // Zero makes _VoskRecomputePacketChecksums skip this IPv4 record, leaving the header
      // checksum to the adapter.
      ip->ComputeChecksum = 0;
    }
  } else if (family == OffloadFamily::Udp) {
    VOSK_PACKET_HEADER* udp = PushWith(node, parameters, VOSK_HEADER_UDP, VOSK_INFO_UDP);
    // The field then holds the pseudo-header seed, from which the adapter completes the checksum.
    if (udp != nullptr && (offloads & kOffloadUdpChecksum) != 0) udp->ComputeChecksum = 0;
    // Unlike preset 20, this tag keeps its default words even when the caller supplies protocol
    // information.
    if (preset == 50) (void)_VoskAddPacketHeader(node, VOSK_HEADER_CTSL3_TAG);
    VOSK_PACKET_HEADER* ip = PushWith(node, parameters, VOSK_HEADER_IPV4, VOSK_INFO_IPV4);
    // The UDP family leaves addresses and fragment word as pushed, where the TCP and SCTP families
    // call SetDfAddresses.
    if (ip != nullptr && ip_offload) ip->ComputeChecksum = 0;
  } else {
    VOSK_PACKET_HEADER* sctp = PushWith(node, parameters, VOSK_HEADER_SCTP, VOSK_INFO_SCTP_TAG);
    // Only the ports are fixed for the offload; the verification tag at offset 4 stays as PushWith
    // left it.
    if (sctp != nullptr && (offloads & kOffloadSctpCrc) != 0) {
      _VoskImageSet16(sctp->Header, 0, kOffloadSourcePort);
      _VoskImageSet16(sctp->Header, 2, kOffloadDestinationPort);
    }
    VOSK_PACKET_HEADER* ip = PushWith(node, parameters, VOSK_HEADER_IPV4, VOSK_INFO_IPV4);
    if (ip != nullptr && ip_offload) {
      SetDfAddresses(ip);
      ip->ComputeChecksum = 0;
    }
    PushTunnel(node, parameters, preset == 15, offloads, tso || ip_offload, true);
    // Presets 15 and 18 already have their outer Ethernet header from PushTunnel; going on to the
    // switch would reach its default case and push a second one.
    return;
  }

  // Adds the outermost header for TCP and UDP. Presets 6, 8, 20 and 50 take the default case, a
  // plain Ethernet header, which the CTSL3 trailer code needs for its fixed IPv4 offset.
  switch (preset) {
    case 7: case 9:
      (void)PushWith(node, parameters, VOSK_HEADER_ETHERNET_SNAP, VOSK_INFO_SNAP);
      break;
    case 19: case 48: (void)_VoskAddPacketHeader(node, VOSK_HEADER_CTSL2_TAG); break;
    case 21: case 51: (void)_VoskAddPacketHeader(node, VOSK_HEADER_SIA_TAG); break;
    case 13: case 14:
    case 16: case 17: {
      const bool nvgre = preset == 13 || preset == 14;
      // TCP tunnels also get a software outer checksum under segmentation and the fixed outer
      // addresses; UDP tunnels get the checksum for IPv4 offload alone and keep their outer
      // addresses.
      if (family == OffloadFamily::Tcp)
        PushTunnel(node, parameters, nvgre, offloads, tso || ip_offload, true);
      else
        PushTunnel(node, parameters, nvgre, offloads, ip_offload, false);
      break;
    }
    default: (void)_VoskAddPacketHeader(node, VOSK_HEADER_ETHERNET); break;
  }
}

// The offload-shaped frames go to the node itself: the outermost Ethernet
// header's destination is its source, a tag's second address its first; an
// LLC/SNAP header keeps its destination.
void AddressToSelf(VOSK_PACKET_HEADER_STACK* stack) {
  const std::uint32_t count = _VoskGetHeaderCount(stack);
  // Without this test an empty stack would index count - 1, which wraps to a huge unsigned value.
  if (count == 0) return;
  VOSK_PACKET_HEADER& outer = stack->Headers[count - 1];
  std::uint8_t* h = outer.Header;
  switch (outer.HeaderType) {
    case VOSK_HEADER_ETHERNET:
    case VOSK_HEADER_ETHERNET_VLAN:
    case VOSK_HEADER_ETHERNET_8023: std::memcpy(h, h + 6, 6); break;
    case VOSK_HEADER_CTSL2_TAG:
    case VOSK_HEADER_SIA_TAG: std::memcpy(h + 6, h, 6); break;
    default: break;
  }
}

}  // namespace

// Rows name their protocol information per header; generic rows last.
const VOSK_PRESET_ENTRY VoskPresetTable[] = {
    {3, "Ethernet II", 1, {{VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {4, "802.3 LLC/SNAP", 1, {{VOSK_HEADER_ETHERNET_SNAP, VOSK_INFO_SNAP, 0}}},
    {5, "TCP over IPv6", 3,
     {{VOSK_HEADER_TCP, VOSK_INFO_TCP, 0}, {VOSK_HEADER_IPV6, VOSK_INFO_IPV6, 0},
      {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {6, "TCP over IPv4", 3,
     {{VOSK_HEADER_TCP, VOSK_INFO_TCP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {7, "TCP over IPv4 over LLC/SNAP", 3,
     {{VOSK_HEADER_TCP, VOSK_INFO_TCP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET_SNAP, VOSK_INFO_SNAP, 0}}},
    {8, "UDP over IPv4", 3,
     {{VOSK_HEADER_UDP, VOSK_INFO_UDP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {9, "UDP over IPv4 over LLC/SNAP", 3,
     {{VOSK_HEADER_UDP, VOSK_INFO_UDP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET_SNAP, VOSK_INFO_SNAP, 0}}},
    {12, "SCTP DATA over IPv4", 3,
     {{VOSK_HEADER_SCTP, VOSK_INFO_SCTP_TAG, 1}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {13, "TCP in NVGRE", 6,
     {{VOSK_HEADER_TCP, VOSK_INFO_TCP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_NONE, 0}, {VOSK_HEADER_NVGRE, VOSK_INFO_NVGRE_FLAGS, 0},
      {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0}, {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_VLAN_TAG, 0}}},
    {14, "UDP in NVGRE", 6,
     {{VOSK_HEADER_UDP, VOSK_INFO_UDP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_NONE, 0}, {VOSK_HEADER_NVGRE, VOSK_INFO_NVGRE_FLAGS, 0},
      {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0}, {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_VLAN_TAG, 0}}},
    {15, "SCTP in NVGRE", 6,
     {{VOSK_HEADER_SCTP, VOSK_INFO_SCTP_TAG, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_NONE, 0}, {VOSK_HEADER_NVGRE, VOSK_INFO_NVGRE_FLAGS, 0},
      {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0}, {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_VLAN_TAG, 0}}},
    {16, "TCP in VXLAN", 7,
     {{VOSK_HEADER_TCP, VOSK_INFO_TCP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_NONE, 0}, {VOSK_HEADER_VXLAN, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_UDP, VOSK_INFO_UDP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_VLAN_TAG, 0}}},
    {17, "UDP in VXLAN", 7,
     {{VOSK_HEADER_UDP, VOSK_INFO_UDP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_NONE, 0}, {VOSK_HEADER_VXLAN, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_UDP, VOSK_INFO_UDP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_VLAN_TAG, 0}}},
    {18, "SCTP in VXLAN", 7,
     {{VOSK_HEADER_SCTP, VOSK_INFO_SCTP_TAG, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_NONE, 0}, {VOSK_HEADER_VXLAN, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_UDP, VOSK_INFO_UDP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_VLAN_TAG, 0}}},
    {19, "TCP over IPv4 in a CTSL2 tag", 3,
     {{VOSK_HEADER_TCP, VOSK_INFO_NONE, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_CTSL2_TAG, VOSK_INFO_NONE, 0}}},
    {20, "TCP in a CTSL3 tag over IPv4", 4,
     {{VOSK_HEADER_TCP, VOSK_INFO_TCP, 0}, {VOSK_HEADER_CTSL3_TAG, VOSK_INFO_CTSL3_WORD, 0},
      {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0}, {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {21, "TCP over IPv4 in a SIA tag", 3,
     {{VOSK_HEADER_TCP, VOSK_INFO_TCP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_SIA_TAG, VOSK_INFO_NONE, 0}}},
    {24, "UDP over IPv6", 3,
     {{VOSK_HEADER_UDP, VOSK_INFO_UDP, 0}, {VOSK_HEADER_IPV6, VOSK_INFO_IPV6, 0},
      {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {25, "Ethernet with 802.1Q", 1, {{VOSK_HEADER_ETHERNET_VLAN, VOSK_INFO_NONE, 0}}},
    {26, "802.1Q with 802.3 LLC/SNAP", 1, {{VOSK_HEADER_ETHERNET_VLAN_SNAP, VOSK_INFO_NONE, 0}}},
    {27, "PTP", 2, {{VOSK_HEADER_PTP, VOSK_INFO_NONE, 0}, {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {29, "802.3 with length", 1, {{VOSK_HEADER_ETHERNET_8023, VOSK_INFO_NONE, 0}}},
    {31, "IPv4", 2, {{VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0}, {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {32, "IPv6", 2, {{VOSK_HEADER_IPV6, VOSK_INFO_NONE, 0}, {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {36, "TCP over IPv4, defaults", 3,
     {{VOSK_HEADER_TCP, VOSK_INFO_NONE, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {37, "UDP over IPv4, defaults", 3,
     {{VOSK_HEADER_UDP, VOSK_INFO_NONE, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {38, "SCTP DATA over IPv4, second number", 3,
     {{VOSK_HEADER_SCTP, VOSK_INFO_SCTP_TAG, 1}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {39, "RPC call over UDP", 4,
     {{VOSK_HEADER_RPC_CALL, VOSK_INFO_NONE, 0}, {VOSK_HEADER_UDP, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0}, {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {40, "RPC reply over UDP", 4,
     {{VOSK_HEADER_RPC_REPLY, VOSK_INFO_NONE, 0}, {VOSK_HEADER_UDP, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0}, {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {45, "IPv4 in a CTSL2 tag", 2,
     {{VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0}, {VOSK_HEADER_CTSL2_TAG, VOSK_INFO_NONE, 0}}},
    {46, "CTSL3 tag over IPv4", 3,
     {{VOSK_HEADER_CTSL3_TAG, VOSK_INFO_NONE, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {47, "IPv4 in a SIA tag", 2,
     {{VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0}, {VOSK_HEADER_SIA_TAG, VOSK_INFO_NONE, 0}}},
    {48, "UDP over IPv4 in a CTSL2 tag", 3,
     {{VOSK_HEADER_UDP, VOSK_INFO_UDP, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_IPV4, 0},
      {VOSK_HEADER_CTSL2_TAG, VOSK_INFO_NONE, 0}}},
    {49, "SCTP DATA over IPv4 in a CTSL2 tag", 3,
     {{VOSK_HEADER_SCTP, VOSK_INFO_NONE, 1}, {VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_CTSL2_TAG, VOSK_INFO_NONE, 0}}},
    {50, "UDP in a CTSL3 tag over IPv4", 4,
     {{VOSK_HEADER_UDP, VOSK_INFO_NONE, 0}, {VOSK_HEADER_CTSL3_TAG, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0}, {VOSK_HEADER_ETHERNET, VOSK_INFO_NONE, 0}}},
    {51, "UDP over IPv4 in a SIA tag", 3,
     {{VOSK_HEADER_UDP, VOSK_INFO_NONE, 0}, {VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_SIA_TAG, VOSK_INFO_NONE, 0}}},
    {52, "SCTP DATA over IPv4 in a SIA tag", 3,
     {{VOSK_HEADER_SCTP, VOSK_INFO_NONE, 1}, {VOSK_HEADER_IPV4, VOSK_INFO_NONE, 0},
      {VOSK_HEADER_SIA_TAG, VOSK_INFO_NONE, 0}}},
    {0, nullptr, 0, {}},   // terminator
};

// The scan stops at the row with no layers. That terminator carries preset 0, so looking up 0
// gives null just as an unlisted number does.
const VOSK_PRESET_ENTRY* _VoskFindPreset(std::uint32_t preset) {
  for (const VOSK_PRESET_ENTRY* row = VoskPresetTable; row->LayerCount != 0; ++row)
    if (row->Preset == preset) return row;
  return nullptr;
}

// Expects a record whose image is a TCP header in host order.
void _VoskApplyTcpProtocolInfo(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record) {
  if (parameters == nullptr || record == nullptr) return;
  _VoskImageSet16(record->Header, 0, parameters->SourcePort);
  _VoskImageSet16(record->Header, 2, parameters->DestinationPort);
  // Replaces the whole word, header length included, not just the flag bits: 0x5010 stands for a
  // 20-byte header with ACK set.
  _VoskImageSet16(record->Header, 12, parameters->TcpFlags);
}

// Copies the ports and leaves the length and checksum words that follow them untouched.
void _VoskApplyUdpProtocolInfo(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record) {
  if (parameters == nullptr || record == nullptr) return;
  _VoskImageSet16(record->Header, 0, parameters->SourcePort);
  _VoskImageSet16(record->Header, 2, parameters->DestinationPort);
}

void _VoskApplyIpv4ProtocolInfo(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record) {
  if (parameters == nullptr || record == nullptr) return;
  std::uint8_t* h = record->Header;
  // This word holds the three flag bits and the fragment offset together, so 0x4000 sets
  // don't-fragment with an offset of 0.
  _VoskImageSet16(h, 6, parameters->Ipv4FragmentField);
  // The image holds the time to live in the high byte of the word at 8 and
  // the protocol, left alone, in its low byte.
  h[9] = parameters->Ipv4TimeToLive;
  // Addresses are host-order numbers, 0xC0440001 for 192.68.0.1.
  _VoskImageSet32(h, 12, parameters->Ipv4SourceAddress);
  _VoskImageSet32(h, 16, parameters->Ipv4DestinationAddress);
}

void _VoskApplyIpv6ProtocolInfo(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record) {
  if (parameters == nullptr || record == nullptr) return;
  std::uint8_t* h = record->Header;
  // Byte 7 is the hop limit; the next-header value in byte 6, which the transport search depends
  // on, is left alone.
  h[7] = parameters->Ipv6HopLimit;
  // The 16 bytes are copied as they stand, and the pseudo-header sum later reads them as eight
  // host-order words.
  std::memcpy(h + 8, parameters->Ipv6SourceAddress, 16);
  std::memcpy(h + 24, parameters->Ipv6DestinationAddress, 16);
}

void _VoskApplySnapProtocolInfo(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record) {
  if (parameters == nullptr || record == nullptr) return;
  // The LLC header follows the length field, behind the 802.1Q tag if any.
  const std::uint32_t llc = record->HeaderType == VOSK_HEADER_ETHERNET_VLAN_SNAP ? 18 : 14;
  std::uint8_t* h = record->Header;
  // The header-length reader recognises LLC/SNAP by the value 0xAA in this byte. With another
  // SnapDsap an untagged header is read as 14 bytes instead of 22, which moves where the IP header
  // is looked for.
  h[llc] = parameters->SnapDsap;
  h[llc + 1] = parameters->SnapSsap;
  // The control byte at llc + 2 is skipped and the two type bytes behind the three-byte OUI are
  // not touched.
  std::memcpy(h + llc + 3, parameters->SnapOui, 3);
}

void _VoskApplySctpVerificationTag(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record) {
  if (parameters == nullptr || record == nullptr) return;
  // The tag follows the two port words and precedes the checksum at offset 8.
  _VoskImageSet32(record->Header, 4, parameters->SctpVerificationTag);
}

void _VoskApplyNvgreFlags(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record) {
  if (parameters == nullptr || record == nullptr) return;
  // Sets the first 16-bit word; the protocol type in the next word keeps its value.
  _VoskImageSet16(record->Header, 0, parameters->NvgreFlags);
}

void _VoskApplyVlanTag(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record) {
  if (parameters == nullptr || record == nullptr) return;
  // The word at 14 lies behind the 802.1Q type at 12, so the record must be a tagged Ethernet
  // header. In the table this copy is asked for on the outer header of the tunnel presets, not on
  // the inner one.
  _VoskImageSet16(record->Header, 14, parameters->VlanTag);
}

void _VoskApplyCtsl3Word(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record) {
  if (parameters == nullptr || record == nullptr) return;
  _VoskImageSet32(record->Header, VOSK_CTSL3_FIRST_WORD_OFFSET, parameters->Ctsl3Word);
}

// The source address follows the six destination bytes, so the destination stored earlier
// survives.
void _VoskApplyCustomSourceAddress(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record) {
  if (parameters == nullptr || record == nullptr) return;
  std::memcpy(record->Header + 6, parameters->CustomSourceAddress, 6);
}

std::uint32_t _VoskSetPacketDestination(const std::uint8_t* address, std::uint8_t* frame,
                                        std::uint32_t length) {
  // A null pointer or a buffer shorter than one address changes nothing, and the result is 0
  // either way, so callers cannot tell from it whether the address was stored.
  if (address != nullptr && frame != nullptr && length >= 6) std::memcpy(frame, address, 6);
  return 0;
}

void _VoskAddPresetHeaders(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                           const std::uint8_t* destination) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || parameters == nullptr) return;
  // When the caller's own headers are kept, they were pushed first and therefore end up inside the
  // headers of this preset.
  if (parameters->EnableCustomProtocolInfo == 0) (void)_VoskClearPacketHeaders(node);
  const VOSK_PRESET_ENTRY* row = _VoskFindPreset(PresetOf(parameters));
  if (row == nullptr) return;
  VOSK_PACKET_HEADER* outer = nullptr;
  // Rows list layers innermost first, the order the stack needs. Preset 6 pushes TCP, IPv4 and
  // then Ethernet, and outer is left pointing at the Ethernet record.
  for (std::uint32_t i = 0; i < row->LayerCount; ++i) {
    const VOSK_PRESET_LAYER& layer = row->Layers[i];
    VOSK_PACKET_HEADER* record = PushWith(node, parameters, layer.HeaderType, layer.Info);
    if (record == nullptr) return;   // the stack is full: nothing is addressed
    // Added right after its SCTP header and before the next push, while that header is still the
    // newest record.
    if (layer.AddDataChunk != 0) (void)_VoskAddSctpChunk(node, parameters, 7, 0, nullptr, 0);
    outer = record;
  }
  // With no destination the outermost header keeps its default address.
  if (destination != nullptr && outer != nullptr)
    std::memcpy(outer->Header + (IsAddressTag(outer->HeaderType) ? 6 : 0), destination, 6);
}

std::uint16_t _VoskGeneratePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  const std::uint8_t* destination, std::uint16_t dataLength,
                                  const std::uint8_t* data, std::uint8_t* frame) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || parameters == nullptr ||
      frame == nullptr)
    return 0;
  VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  // The result may be null; then the adapter's flag is left alone but the frame is still
  // generated.
  OXA_ADAPTER_STRUCTURE* adapter =
      _OxaGetValidAdapterStructure(node->AdapterHandle, kSourceFile, __LINE__);
  const bool tag = parameters->AddFabricTag != 0;
  if (tag) {
    OxaDebugPrint(kDebugBuild, "Enabling FTAG generation\n");
    // The tag occupies bytes 0 to 7 in network order, and everything built afterwards starts
    // behind it.
    PutBig32(frame, stack->FtagWord0);
    PutBig32(frame + 4, stack->FtagWord1);
  } else {
    OxaDebugPrint(kDebugBuild, "DISABLING FTAG generation\n");
  }
  // Written in both cases and before the build, so a setting left from an earlier frame does not
  // carry over to this one.
  if (adapter != nullptr) adapter->FabricTagEnabled = tag ? 1 : 0;
  if (!tag) return GenerateFrame(node, parameters, destination, dataLength, data, frame);

  // PacketSize counts the tag: the frame behind it is 8 bytes shorter, and
  // PacketSize changes only when a preset's minimum raised the frame.
  const std::uint32_t asked = parameters->PacketSize;
  // A request of 8 bytes or less becomes 0 instead of wrapping around.
  const std::uint32_t inner = asked > VOSK_FABRIC_TAG_LENGTH ? asked - VOSK_FABRIC_TAG_LENGTH : 0;
  parameters->PacketSize = inner;
  const std::uint16_t length =
      GenerateFrame(node, parameters, destination, dataLength, data, frame + VOSK_FABRIC_TAG_LENGTH);
  // Asking for 100 builds 92 bytes and restores 100. Asking for 40 with a 54-byte minimum builds
  // from 32, is raised to 54, and leaves PacketSize at 62, the length returned with the tag.
  parameters->PacketSize =
      parameters->PacketSize == inner ? asked : parameters->PacketSize + VOSK_FABRIC_TAG_LENGTH;
  // A failed build must stay 0; adding the tag length would report an 8-byte frame.
  return length == 0 ? 0 : static_cast<std::uint16_t>(length + VOSK_FABRIC_TAG_LENGTH);
}

std::uint16_t _VoskBuildPacketOfFormat(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       const std::uint8_t* destination, std::uint16_t dataLength,
                                       const std::uint8_t* data, std::uint8_t* frame) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || parameters == nullptr ||
      frame == nullptr)
    return 0;
  const std::uint32_t preset = PresetOf(parameters);
  const OffloadFamily family = FamilyOf(preset);
  // Presets outside the three families get the fabric tag handling and the caller's destination.
  // The offload path below uses neither: its frames are addressed by AddressToSelf.
  if (family == OffloadFamily::None)
    return _VoskGeneratePacket(node, parameters, destination, dataLength, data, frame);
  const std::uint64_t format = parameters->PacketFormat;
  const std::uint32_t offloads = OxaGetEnabledOffloads(node->AdapterHandle);
  (void)_VoskClearPacketHeaders(node);
  PushOffloadHeaders(node, parameters, preset, family, offloads);
  // Has to wait until the outermost header is on the stack and come before the build copies the
  // headers into the frame.
  AddressToSelf(node->PacketHeaderStack);
  std::uint32_t length = _VoskBuildPacket(node, parameters, data, dataLength, frame);
  // Presets 20 and 50 are the ones that carry a CTSL3 tag here. The trailer needs a finished frame
  // and stored context, and it turns length into 0 when the longer frame does not fit.
  if (length != 0 && (preset == 20 || preset == 50)) length = AppendCtsl3Trailer(node, frame, length);
  // The build receives the parameters by non-const pointer, so the caller's format is put back
  // whatever happened to it.
  parameters->PacketFormat = format;
  return static_cast<std::uint16_t>(length);
}

std::uint16_t _VoskBuildIpSecPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    const std::uint8_t* destination, std::uint16_t dataLength,
                                    const std::uint8_t* data, std::uint32_t l4Type,
                                    std::uint8_t* frame) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || parameters == nullptr ||
      frame == nullptr)
    return 0;
  const std::uint32_t offloads = OxaGetEnabledOffloads(node->AdapterHandle);
  const bool tso = (offloads & kOffloadTso) != 0;
  (void)_VoskClearPacketHeaders(node);

  // The association's copy, and its entry in the adapter's table (absent
  // when the adapter keeps none).
  std::uint8_t sa[kSaEntrySize] = {};
  // Fills the local copy and returns the table index. Reads below use the copy, while updates go
  // to the table entry, since changes to the copy would be lost on return.
  const std::uint8_t index = OxaGetCurrentIpSecSa(node->AdapterHandle, sa);
  OXA_ADAPTER_STRUCTURE* adapter =
      _OxaGetValidAdapterStructure(node->AdapterHandle, kSourceFile, __LINE__);
  std::uint8_t* entry = nullptr;
  // The index is checked against the table size so that an entry pointer is formed only for an
  // existing row.
  if (adapter != nullptr && adapter->IpSecSaTable.Entries != nullptr &&
      index < OxaGetIpSecSaTableSize(node->AdapterHandle))
    entry = reinterpret_cast<std::uint8_t*>(&adapter->IpSecSaTable.Entries[index]);
  const std::uint32_t sequence = _VoskImageGet32(sa, kSaSequenceCounter) + 1;
  // The counter is stored before the build, so a failed build still uses up a number and none is
  // repeated. A stored 41 sends 42. Without an entry nothing is saved.
  if (entry != nullptr) _VoskImageSet32(entry, kSaSequenceCounter, sequence);
  const std::uint32_t spi = _VoskImageGet32(sa, kSaSpi);
  const std::uint32_t mode = _VoskImageGet32(sa, kSaMode);

  VOSK_PACKET_HEADER* l4 = _VoskAddPacketHeader(node, l4Type);
  if (l4 != nullptr) {
    _VoskImageSet16(l4->Header, 0, kOffloadSourcePort);
    _VoskImageSet16(l4->Header, 2, kOffloadDestinationPort);
    if (l4Type == VOSK_HEADER_TCP) {
      // Continues the sequence number the association remembers, which is refreshed from the
      // finished frame further down.
      _VoskImageSet32(l4->Header, 4, _VoskImageGet32(sa, kSaTcpSequence));
      _VoskImageSet32(l4->Header, 8, 45);
      if (tso) l4->OffloadKind = 2;
    }
  }
  VOSK_PACKET_HEADER* security = _VoskAddPacketHeader(node, mode == 0 ? VOSK_HEADER_AH : VOSK_HEADER_ESP);
  if (security != nullptr) {
    // An AH header has four bytes ahead of its SPI, so SPI and sequence number go to 4 and 8; an
    // ESP header starts with them at 0 and 4.
    const std::uint32_t at = mode == 0 ? 4 : 0;   // SPI, then the sequence number
    _VoskImageSet32(security->Header, at, spi);
    _VoskImageSet32(security->Header, at + 4, sequence);
  }
  VOSK_PACKET_HEADER* ip = _VoskAddPacketHeader(node, VOSK_HEADER_IPV4);
  if (ip != nullptr) {
    // The association names the peer, so the IPv4 destination comes from it rather than from the
    // parameters.
    _VoskImageSet32(ip->Header, 16, _VoskImageGet32(sa, kSaIpv4Address));
    if (tso) {
      _VoskImageSet32(ip->Header, 12, kOffloadSource);
      // Under segmentation the header checksum is left out of the software pass.
      ip->ComputeChecksum = 0;
    }
  }
  VOSK_PACKET_HEADER* ethernet = _VoskAddPacketHeader(node, VOSK_HEADER_ETHERNET);
  if (ethernet != nullptr && destination != nullptr) std::memcpy(ethernet->Header, destination, 6);

  (void)SizeWithMinimum(parameters, _VoskGetHeaderLength(node, PresetOf(parameters)));
  std::uint32_t length = _VoskBuildPacket(node, parameters, data, dataLength, frame);
  if (length == 0) return 0;

  // The association remembers the transport sequence number the frame carries.
  const std::uint32_t count = _VoskGetHeaderCount(node->PacketHeaderStack);
  (void)_VoskConvertPacketByteOrder(node, count, frame);
  // Seeded by the caller because the search stops behind an ESP header without setting a type.
  std::uint32_t found_type = l4Type == VOSK_HEADER_TCP ? 6 : 17;
  // The search needs host order, hence the conversions on either side. Behind an AH it returns 14
  // + 20 + 36 = 70.
  const std::uint16_t l4_offset = _VoskFindL4HeaderIpv4(node, frame, &found_type);
  // The sequence number takes bytes 4 to 7 of the transport header, so eight bytes must lie inside
  // the frame before it is read.
  if (l4_offset != 0 && entry != nullptr && l4_offset + 8u <= length)
    _VoskImageSet32(entry, kSaTcpSequence, _VoskImageGet32(frame, l4_offset + 4u));
  (void)_VoskConvertPacketByteOrder(node, count, frame);

  // AH frames have no trailer, and under segmentation none is appended here.
  if ((mode == 1 || mode == 2) && !tso) {
    // Counting from the frame's start works because 34 bytes of Ethernet and IPv4 precede the ESP
    // header. A length of 103 gives pad 1: 69 bytes behind IPv4, plus 1 pad and 2 trailer bytes,
    // make 72, a multiple of 4.
    const std::uint32_t pad = (4 - length % 4) % 4;
    const std::uint32_t extra = pad + kTrailerBytes;
    if (length + extra > kFrameMaximum) return 0;
    std::uint8_t* trailer = frame + length;
    for (std::uint32_t i = 0; i < pad; ++i) trailer[i] = static_cast<std::uint8_t>(i);
    std::memset(trailer + pad, 0, kTrailerBytes);
    trailer[pad] = static_cast<std::uint8_t>(pad);
    // Next header: names the protocol the ESP header encloses.
    trailer[pad + 1] = l4Type == VOSK_HEADER_TCP ? 6 : l4Type == VOSK_HEADER_UDP ? 17 : 253;
    length += extra;
    StoredContext stored;
    ReadContext(node, &stored);
    // The whole trailer is added to the IP header length here, whereas the CTSL3 path adds its tag
    // length.
    stored.context.IpHeaderLength = static_cast<std::uint16_t>(stored.context.IpHeaderLength + extra);
    stored.context.TrailerLength = static_cast<std::uint8_t>(extra);
    WriteContext(node, &stored);
    // The checksum is retaken without looking at ComputeChecksum, because this branch excludes
    // segmentation, the case in which this function turned it off.
    GrowIpv4TotalLength(node, frame, extra, true);
  }
  return static_cast<std::uint16_t>(length);
}
