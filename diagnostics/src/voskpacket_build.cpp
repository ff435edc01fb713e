// Assembling test packets from the header stack, FCoE frames and the fixed
// flow-control frames.
#include "diagnostics/src/voskpacket_build.h"

#include <cstdlib>
#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket_checksum.h"
#include "diagnostics/src/voskpacket_order.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "diagnostics/src/voskpacket_sctp.h"
#include "diagnostics/src/voskpacket_util.h"
#include "diagnostics/src/voskpacket_write.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

// Turns a node's header stack and a set of transmit parameters into frame bytes in the caller's
// buffer and returns the frame length, with 0 meaning no frame. _VoskBuildPacket passes stacks
// whose innermost record is FCoE to _VoskBuildFcoePacket; otherwise it plans the size, fixes
// length fields in the records, writes headers, fills the payload, takes checksums and converts to
// network order, and each step relies on the ones before. Building also changes shared state:
// records, the parameters' size limits, the adapter's offload data and the packet counter.
// Flow-control frames use no header stack.
constexpr const char* kSourceFile = "voskpacket_build";
constexpr std::uint32_t kDebugBuild = 0x20;
constexpr std::uint32_t kDebugValidation = 0x800000;
constexpr std::uint16_t kContextTag = 10;
constexpr std::uint32_t kTrimmedTrailerBytes = 21;

// The severity is informational, but callers here test for anything other than OXA_SUCCESS, so
// this status ends a build just as an error does.
OXA_STATUS ValidationFailed() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A,
                     "Packet failed validation");
}

bool IsFcoe(std::uint32_t type) {
  return type == VOSK_HEADER_FCOE_DEVICE || type == VOSK_HEADER_FCOE ||
         type == VOSK_HEADER_FCOE_DEVICE_ALT || type == VOSK_HEADER_FCOE_ALT;
}

// The preset type sits in bits 16-23 of PacketFormat: 0xFF1F0005 gives 0x1F, which is 31.
std::uint32_t PresetType(const VOSK_TXRX_PARAMETERS* parameters) {
  return static_cast<std::uint32_t>(parameters->PacketFormat >> 16) & 0xFF;
}

// Payload pattern: PacketFormat bits 0-15.
std::uint32_t PayloadPattern(const VOSK_TXRX_PARAMETERS* parameters) {
  return static_cast<std::uint32_t>(parameters->PacketFormat & 0xFFFFu);
}

void PutBig16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

// Stores the value least significant byte first whatever the host order is; the CRCs in this file
// go into frames this way.
void PutLittle32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The frame length the stack and the parameters ask for (steps before any
// byte is written); raises MinRandomPacketSize when the drawn size is too small.
std::uint32_t PlannedFrameSize(VOSK_TXRX_PARAMETERS* parameters, std::uint32_t header_total,
                               bool chunk_mode) {
  // An SCTP frame returns before the draw, so it uses up no random number and leaves the limits
  // alone. For the others, a draw below the header total is kept as extra bytes on top of the
  // headers: with 54 header bytes and a draw of 40, MinRandomPacketSize becomes 54 and the size
  // 94.
  if (parameters->GenerateRandomPacketSize != 0) {
    if (chunk_mode) return header_total;
    std::uint32_t size = _VoskGetRandomPacketSize(parameters);
    if (size < header_total) {
      parameters->MinRandomPacketSize = header_total;
      size += header_total;
    }
    return size;
  }
  // The size is raised to the header total only in the result; PacketSize itself keeps the
  // caller's value, unlike in the FCoE path.
  return parameters->PacketSize > header_total ? parameters->PacketSize : header_total;
}

// Checksums of every record; in a tunnel frame the records inside the tunnel
// over the inner frame first, then the rest over the whole frame. The outer
// sums cover the inner frame as it is sent, so its headers are in network
// order while they are taken (the final conversion swaps them again).
// end is the frame's running end; it grows by any frame check sequence appended.
OXA_STATUS ComputeChecksums(VOSK_ADAPTER_NODE* node, std::uint32_t count, std::uint8_t* frame,
                            std::uint32_t* end) {
  std::uint32_t tunnel_type = 0;
  std::uint32_t& length = *end;
  if (_VoskFindTunnelHeader(node->PacketHeaderStack, count, &tunnel_type) != TRUE)
    return _VoskRecomputePacketChecksums(node, count, 0, frame, &length);
  // Number of records from the tunnel header outwards: NVGRE, IP and Ethernet make 3, while VXLAN
  // has a UDP header as well and makes 4. The stack is innermost first, so records 0 to inside - 1
  // belong to the inner frame. Seven records with VXLAN leave 3 inside.
  const std::uint32_t outside = tunnel_type == VOSK_HEADER_NVGRE ? 3 : 4;
  const std::uint32_t inside = count > outside ? count - outside : 0;
  const std::uint16_t inner = _VoskFindTunnelInnerFrame(frame);
  // A zero offset means that no inner frame was found. An offset at or past the end would make the
  // unsigned subtraction below wrap.
  if (inner == 0 || inner >= length) return ValidationFailed();
  std::uint32_t inner_length = length - inner;
  if (inside != 0) {
    const OXA_STATUS status =
        _VoskRecomputePacketChecksums(node, inside, 0, frame + inner, &inner_length);
    if (status != OXA_SUCCESS) return status;
    (void)_VoskConvertPacketHeaderByteOrder(node, inside, frame + inner);
  }
  // The inner pass may have appended a frame check sequence, so the whole length is rebuilt from
  // the inner one before the outer sums are taken over it.
  length = inner + inner_length;
  const OXA_STATUS status = _VoskRecomputePacketChecksums(node, count, inside, frame, &length);
  // Swapping a second time brings the inner headers back to host order. This is done even when the
  // outer pass failed, because the status is returned only afterwards.
  if (inside != 0) (void)_VoskConvertPacketHeaderByteOrder(node, inside, frame + inner);
  return status;
}

}  // namespace

// Draws a size from MinRandomPacketSize to MaxRandomPacketSize, both included. With 64 and 1514
// the span is 1451: a draw of 16384 scales to 725.5, is cut to 725 and gives 789, and the top draw
// of 32767 gives 1514.
std::uint16_t _VoskGetRandomPacketSize(VOSK_TXRX_PARAMETERS* parameters) {
  if (parameters == nullptr) return 0;
  // A 15-bit draw: the scaling below spans the range only for values below
  // 32768, whatever the C library's generator reaches.
  const std::int32_t r = std::rand() & 0x7FFF;
  // The signed 64-bit subtraction keeps a minimum above the maximum from wrapping; the span is
  // then zero or negative. The + 1 makes the maximum itself reachable.
  const float span = static_cast<float>(static_cast<std::int64_t>(parameters->MaxRandomPacketSize) -
                                        static_cast<std::int64_t>(parameters->MinRandomPacketSize) + 1);
  const float scaled = span * static_cast<float>(r) / 32768.0f;
  const auto step = static_cast<std::int64_t>(scaled);
  const auto size = static_cast<std::uint16_t>(parameters->MinRandomPacketSize + step);
  // The cap matters when the minimum lies above the maximum, which PlannedFrameSize can cause by
  // raising the minimum to the header total. Such draws return the maximum.
  return size > parameters->MaxRandomPacketSize
             ? static_cast<std::uint16_t>(parameters->MaxRandomPacketSize)
             : size;
}

// Describes the frame's headers to the adapter. The caller must pass a zeroed context: only the
// tag, Flags and IsSnap are reset here, while TunnelBytes and IpHeaderLength are added to or
// tested before they are set. The result of the adapter call is dropped, so success means only
// that the arguments were usable.
OXA_STATUS _VoskSetTxOffloadContextFromStack(VOSK_ADAPTER_NODE* node,
                                             OXA_TX_OFFLOAD_PARAMETERS* context,
                                             std::uint32_t frameLength, std::uint32_t headerCount) {
  if (headerCount == 0 || headerCount > VOSK_PACKET_HEADER_COUNT || node == nullptr ||
      node->PacketHeaderStack == nullptr || context == nullptr)
    return OXA_INVALID_PARAMETER;
  const VOSK_PACKET_HEADER* records = node->PacketHeaderStack->Headers;
  std::uint32_t offset = 0;
  std::uint32_t total = 0;
  context->ContextTag = kContextTag;
  context->Flags = 0;
  context->IsSnap = 0;
  // Walks from the outermost record to the innermost, so offset holds the bytes counted in front
  // of the current record. In a tunnel frame the inner headers come later and overwrite lengths
  // that the outer ones stored.
  for (std::uint32_t i = headerCount; i-- > 0;) {
    const VOSK_PACKET_HEADER& r = records[i];
    const auto length = static_cast<std::uint16_t>(r.HeaderLength);
    switch (r.HeaderType) {
      case VOSK_HEADER_ETHERNET:
        context->Flags |= 0x40;
        context->MacHeaderLength = length;
        offset += length;
        total += length;
        break;
      case VOSK_HEADER_ETHERNET_SNAP:
      case VOSK_HEADER_ETHERNET_VLAN_SNAP:
        context->IsSnap = 1;
        context->MacHeaderLength = length;
        offset += length;
        total += length;
        break;
      case VOSK_HEADER_ETHERNET_VLAN:
      case VOSK_HEADER_ETHERNET_8023:
        context->MacHeaderLength = length;
        // The tunnel flags are set only once a tunnel record has been passed, so this is true just
        // for an Ethernet header inside the tunnel, whose bytes then count as tunnel bytes.
        if ((context->Flags & (0x800 | 0x1000)) != 0)
          context->TunnelBytes = static_cast<std::uint8_t>(context->TunnelBytes + length);
        offset += length;
        total += length;
        break;
      case VOSK_HEADER_PTP:
        context->IpHeaderLength = static_cast<std::uint16_t>(context->IpHeaderLength + length);
        total += length;
        offset += 2u * length;
        break;
      case VOSK_HEADER_IPV4:
        // IpHeaderLength is still zero only at the first IP header, so the outer length comes from
        // an outermost IPv4 header and an inner one cannot replace it.
        if (context->IpHeaderLength == 0) context->OuterIpHeaderLength = static_cast<std::uint8_t>(length);
        context->IpHeaderLength = length;
        context->IsIpv4 = 1;
        context->Flags |= 0x2;
        offset += length;
        total += length;
        break;
      case VOSK_HEADER_IPV6:
        context->IpHeaderLength = length;
        context->IsIpv4 = 0;
        context->Flags |= 0x4;
        offset += length;
        total += length;
        break;
      case VOSK_HEADER_AH:
      case VOSK_HEADER_ESP:
        // Security headers extend the IP header length stored by the record outside them: a
        // 20-byte IPv4 header followed by a 24-byte AH gives 44.
        context->IpHeaderLength = static_cast<std::uint16_t>(context->IpHeaderLength + length);
        offset += length;
        total += length;
        break;
      case VOSK_HEADER_TCP:
        context->L4HeaderLength = length;
        context->Flags |= 0x10;
        context->L4Type = 1;
        // With a 14-byte Ethernet and a 20-byte IPv4 header outside, the TCP header starts at 34.
        // Its checksum field is 16 bytes into the header, so at 50.
        context->L4HeaderOffset = static_cast<std::uint16_t>(offset);
        context->L4ChecksumOffset = static_cast<std::uint16_t>(offset + 16);
        context->SegmentSize = r.SegmentSize;
        total += length;
        break;
      case VOSK_HEADER_UDP:
        context->L4HeaderLength = length;
        context->Flags |= 0x20;
        context->L4Type = 0;
        break;
      case VOSK_HEADER_SCTP:
        context->L4HeaderLength = length;
        context->Flags |= 0x30;
        context->L4Type = 2;
        break;
      case VOSK_HEADER_SIA_TAG:
        context->Flags |= 0x400;
        context->MacHeaderLength = length;
        offset += length;
        total += length;
        break;
      case VOSK_HEADER_CTSL2_TAG:
        context->Flags |= 0x100;
        context->MacHeaderLength = length;
        offset += length;
        total += length;
        break;
      case VOSK_HEADER_CTSL3_TAG:
        context->Flags |= 0x200;
        offset += length;
        total += length;
        break;
      case VOSK_HEADER_NVGRE:
        context->Flags |= 0x800;
        context->TunnelBytes = static_cast<std::uint8_t>(context->TunnelBytes + length);
        break;
      case VOSK_HEADER_VXLAN: {
        // The outer UDP header that carries it counts as tunnel bytes too.
        const std::uint32_t outer = i + 1 < headerCount ? records[i + 1].HeaderLength : 0;
        context->Flags |= 0x1000;
        // The record at i + 1 is the next one outwards, and the bound keeps the read within the
        // records in use. An 8-byte UDP and an 8-byte VXLAN header add 16.
        context->TunnelBytes = static_cast<std::uint8_t>(context->TunnelBytes + length + outer);
        break;
      }
      default: break;
    }
  }
  context->PayloadLength = static_cast<std::uint16_t>(frameLength - total);
  (void)OxaSetupTxOffloadContext(node->AdapterHandle, context);
  return OXA_SUCCESS;
}

std::uint16_t _VoskBuildFcoePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                   std::uint32_t* fcCrc, std::uint8_t* frame) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || parameters == nullptr ||
      frame == nullptr)
    return 0;
  VOSK_PACKET_HEADER& record = node->PacketHeaderStack->Headers[0];
  if (!IsFcoe(record.HeaderType)) return 0;
  const std::uint32_t h0 = _VoskGetHeaderLength(node, PresetType(parameters));
  std::uint32_t size;
  if (parameters->GenerateRandomPacketSize != 0) {
    size = _VoskGetRandomPacketSize(parameters);
    if (h0 >= size) {
      parameters->MinRandomPacketSize = h0;
      size = h0;
    }
  } else {
    size = parameters->PacketSize;
    // Here a size that is too small is corrected in the parameters themselves, so the caller sees
    // the raised PacketSize after the call.
    if (parameters->PacketSize < h0) {
      parameters->PacketSize = h0;
      size = h0;
    }
  }
  const std::uint32_t payload = size - h0;
  // The last 8 bytes of the header length are the trailer that follows the payload, so only h0 - 8
  // bytes stand in front of it.
  const std::uint32_t headers = h0 - 8;
  // Rounds the frame up to a multiple of four: a size of 1001 gets 3 pad bytes and becomes 1004.
  const std::uint32_t pad = size % 4 == 0 ? 0 : 4 - size % 4;
  // The padded frame must fit the build area; its FCS goes into the room behind.
  if (size + pad > VOSK_PACKET_BUILD_MAXIMUM) return 0;
  std::memset(frame, 0, size + pad);

  std::uint32_t copied;
  if (record.DeviceHeader == 1) {
    record.Header[45] = 3;   // DF_CTL: a device header follows
    // The header length counts the 8 trailer bytes, but the copy does not: 128 against 120 with a
    // device header, 64 against 56 without.
    record.HeaderLength = 128;
    copied = 120;
  } else {
    record.HeaderLength = 64;
    copied = 56;
  }
  std::memcpy(frame, record.Header, copied);
  // The header fields go to network order while the bytes behind the
  // headers are still zero, so the conversion touches nothing but headers.
  (void)_VoskConvertPacketHeaderByteOrder(node, 1, frame);
  // The payload starts at headers, so copied header bytes beyond that point are cleared and cannot
  // show through in the pad.
  if (copied > headers) std::memset(frame + headers, 0, copied - headers);
  // The payload pattern behind the headers; the pad bytes stay zero.
  (void)_VoskFillPacketPayload(node, PayloadPattern(parameters), frame + headers,
                               static_cast<std::uint16_t>(payload), nullptr, 0);
  size += pad;
  std::memcpy(frame + headers + payload + pad, record.Header + 120, 8);
  // From here HeaderLength covers the whole padded frame, not just the headers: 64 + 937 + 3 =
  // 1004 for a size of 1001.
  record.HeaderLength = h0 + payload + pad;

  // The Fibre Channel CRC skips the 32 bytes of encapsulation in front and the 8-byte trailer
  // behind, together 40. A 1004-byte frame is summed over bytes 32 to 995, pad included.
  const std::uint32_t crc = _VoskComputeCrc32(frame + 32, size >= 40 ? size - 40 : 0);
  if (record.AppendFcCrc == 1) PutLittle32(frame + headers + payload + pad, crc);
  if (fcCrc != nullptr) *fcCrc = __builtin_bswap32(crc);
  // Taken last because it covers the stored Fibre Channel CRC. It is written behind the frame and
  // is not part of the returned length, so the buffer needs four more bytes.
  if (record.AppendFcs == 1) PutLittle32(frame + size, _VoskComputeCrc32(frame, size));

  OXA_ADAPTER_STRUCTURE* adapter =
      _OxaGetValidAdapterStructure(node->AdapterHandle, kSourceFile, __LINE__);
  if (adapter != nullptr) {
    const auto stored = static_cast<std::uint16_t>(size);
    std::memcpy(adapter->TxOffloadParameters + offsetof(OXA_TX_OFFLOAD_PARAMETERS, FcoeFrameLength),
                &stored, sizeof stored);
  }
  return static_cast<std::uint16_t>(size);
}

std::uint16_t _VoskBuildPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               const std::uint8_t* data, std::uint32_t dataLength,
                               std::uint8_t* frame) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || parameters == nullptr ||
      frame == nullptr)
    return 0;
  VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  // FCoE frames return here, so they neither advance PacketCounter nor go through
  // _VoskSetTxOffloadContextFromStack.
  if (IsFcoe(stack->Headers[0].HeaderType)) {
    std::uint32_t fc_crc = 0;
    return _VoskBuildFcoePacket(node, parameters, &fc_crc, frame);
  }
  const std::uint32_t h0 = _VoskGetHeaderLength(node, PresetType(parameters));
  const bool chunk_mode = _VoskHasSctpHeader(stack) == TRUE;
  std::uint32_t f = PlannedFrameSize(parameters, h0, chunk_mode);
  const std::uint32_t count = _VoskGetHeaderCount(stack);
  if (count == 0) {
    OxaDebugPrint(kDebugBuild, "No headers added, packet cannot be built\n");
    return 0;
  }

  std::uint32_t h = 0;
  OXA_STATUS status = _VoskComputeHeaderLengths(node, &h);
  if (status == OXA_SUCCESS) {
    const std::uint32_t preset = PresetType(parameters);
    // For these presets a size within 21 bytes of the maximum is cut by 21: with a maximum of
    // 1514, a size of 1500 becomes 1479. The lower bound on f keeps the unsigned subtraction from
    // wrapping.
    if (parameters->MaxRandomPacketSize < f + kTrimmedTrailerBytes && f >= kTrimmedTrailerBytes &&
        (preset == 20 || preset == 33 || preset == 34 || preset == 50))
      f -= kTrimmedTrailerBytes;
    // Never fewer frame bytes than header bytes.
    if (!chunk_mode && f < h) f = h;
    // An SCTP frame ends with its chunks, whatever the size asked: its
    // headers alone must fit the build area as well.
    if (f > VOSK_PACKET_BUILD_MAXIMUM || h > VOSK_PACKET_BUILD_MAXIMUM) status = OXA_INVALID_PARAMETER;
  }
  if (status == OXA_SUCCESS) {
    std::memset(frame, 0, f);
    const std::uint32_t payload = chunk_mode ? 0 : f - h;
    std::uint32_t running = payload;
    // This works on the records, not the frame, so it must run before _VoskWriteHeaders for the
    // frame to carry the corrected lengths.
    status = _VoskFixupLengthFields(node, count, &running);
    if (status == OXA_SUCCESS) {
      std::uint32_t total = f;
      const std::uint32_t written = _VoskWriteHeaders(node, frame, &total);
      // The bytes written must match the computed header total, because the payload is placed at
      // frame + h; a mismatch would leave a gap or overwrite headers.
      if (written != h) {
        if (!chunk_mode)
          OxaDebugPrint(kDebugValidation,
                        "Validation Error: CurrentLengthOfPacket = %d, CurrentTotalHeaderLength = %d\n",
                        written, h);
        status = ValidationFailed();
      } else {
        f = total;
      }
    }
    // The payload pattern right behind the written headers.
    if (status == OXA_SUCCESS)
      (void)_VoskFillPacketPayload(node, PayloadPattern(parameters), frame + h,
                                   static_cast<std::uint16_t>(payload), data, dataLength);
    std::uint32_t end = h + payload;
    // Checksums need the payload in place and the headers still in host order, so this stands
    // between the fill and the conversion. end moves past f only if a frame check sequence was
    // appended: 1514 becomes 1518.
    if (status == OXA_SUCCESS) status = ComputeChecksums(node, count, frame, &end);
    if (status == OXA_SUCCESS) status = _VoskConvertPacketByteOrder(node, count, frame);
    // A frame check sequence covers the bytes as sent: taken again once the
    // headers are in network order.
    if (status == OXA_SUCCESS && end > f)
      PutLittle32(frame + f, _VoskComputeCrc32(frame, f));
  }
  // The result leaves out an appended frame check sequence. A failed build gives 0 but still sets
  // the offload context and advances the counter below; only the early returns above skip both.
  const std::uint16_t result = status == OXA_SUCCESS ? static_cast<std::uint16_t>(f) : 0;
  OXA_TX_OFFLOAD_PARAMETERS context;
  std::memset(&context, 0, sizeof context);
  (void)_VoskSetTxOffloadContextFromStack(node, &context, result, count);
  ++stack->PacketCounter;
  return result;
}

std::uint16_t _VoskBuildFlowControlFrame(VOSK_ADAPTER_NODE* node, const std::uint8_t* destination,
                                         std::uint32_t kind, const std::uint16_t* times,
                                         std::uint8_t* frame) {
  if (frame == nullptr) return 0;
  // The buffer must hold VOSK_FLOW_CONTROL_FRAME_LENGTH bytes. Clearing it first means fields
  // without an input stay zero, such as the source address for a null node or the times for a null
  // array.
  std::memset(frame, 0, VOSK_FLOW_CONTROL_FRAME_LENGTH);
  if (destination != nullptr)
    std::memcpy(frame, destination, 6);
  else
    std::memset(frame, 0xFF, 6);
  if (node != nullptr) std::memcpy(frame + 6, node->MacAddress, 6);
  switch (kind) {
    case VOSK_FLOW_CONTROL_PFC:
      PutBig16(frame + 12, 0x8808);
      PutBig16(frame + 14, 0x0101);
      // Reads nine values, so a non-null times must have that many: the class-enable vector at
      // offset 16, then eight pause times up to offset 33.
      for (std::uint32_t i = 0; i < 9 && times != nullptr; ++i) PutBig16(frame + 16 + 2 * i, times[i]);
      break;
    case VOSK_FLOW_CONTROL_BCN:
      // Written in host order and converted as the BCN frame is everywhere.
      _VoskImageSet16(frame, 12, 0x8100);
      _VoskImageSet16(frame, 16, 0x8886);
      _VoskImageSet32(frame, 32, 0x88860000);
      _VoskSwapBcnFrameByteOrder(frame, 1);
      break;
    default:
      PutBig16(frame + 12, 0x8808);
      PutBig16(frame + 14, 0x0001);
      // Other kinds that reach the default case get the same PAUSE frame with a time of zero,
      // which tells the peer to resume sending.
      if (kind == VOSK_FLOW_CONTROL_PAUSE && times != nullptr) PutBig16(frame + 16, times[0]);
      break;
  }
  return static_cast<std::uint16_t>(VOSK_FLOW_CONTROL_FRAME_LENGTH);
}

// Builds one packet from plain arguments by way of a temporary parameter block, which is freed
// whether or not the build succeeds. A result of 0 covers a null node or frame, a failed
// allocation and a failed build alike.
std::uint16_t _VoskGeneratePacketOfType(VOSK_ADAPTER_NODE* node, const std::uint8_t* destination,
                                        std::uint32_t packetType, std::uint32_t pattern,
                                        std::uint32_t packetSize, const std::uint8_t* data,
                                        std::uint32_t dataLength, std::uint8_t* frame) {
  if (node == nullptr || frame == nullptr) return 0;
  VOSK_TXRX_PARAMETERS* parameters = VoskAllocateTxrxParameters(1);
  if (parameters == nullptr) return 0;
  // Packs type and pattern where PresetType and PayloadPattern read them: type 31 with pattern 5
  // gives 0xFF1F0005. The masks keep an oversized argument from spilling into the neighbouring
  // bits.
  parameters->PacketFormat = 0xFF000000u | (packetType & 0xFF) << 16 | (pattern & 0xFFFF);
  parameters->PacketSize = packetSize;
  const std::uint16_t length =
      VoskGeneratePacket(node, parameters, destination, dataLength, data, frame);
  OxaFreeMemory(parameters, kSourceFile, __LINE__);
  return length;
}
