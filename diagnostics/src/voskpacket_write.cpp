// The three passes that turn a header stack into frame bytes: header lengths,
// length fields from the inside out, and the writers with their checks.
#include "diagnostics/src/voskpacket_write.h"

#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskpacket_tags.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/strings.h"

namespace {

// While either of these offloads is enabled, _VoskComputeHeaderLengths leaves IPv4 options and
// IPv6 extension headers out of the header lengths.
constexpr std::uint32_t kTagOffloads = VOSK_OFFLOAD_CTSL3_TAG | VOSK_OFFLOAD_SIA_TAG;
constexpr std::uint32_t kMinimumFrame = 64;

OXA_STATUS HeaderTypeInvalid() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x6013, "Header Type Invalid");
}
// Although its severity is informational, this code ends the walk in _VoskWriteHeaders just as an
// error does, because the walk compares only with OXA_SUCCESS.
OXA_STATUS ValidationFailed() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x701A,
                     "Packet failed validation");
}

bool IsIp(std::uint32_t type) { return type == VOSK_HEADER_IPV4 || type == VOSK_HEADER_IPV6; }

// Type of the record at index, 0 outside the stack.
std::uint32_t TypeAt(const VOSK_PACKET_HEADER_STACK* stack, std::uint32_t index) {
  // Callers pass index + 1 to look at the next outer record. Index 0 is the innermost header, so
  // for the last slot this runs past the array and must give 0 instead.
  return index < VOSK_PACKET_HEADER_COUNT ? stack->Headers[index].HeaderType : 0;
}

// Type of the record just outside the first record of the given type.
std::uint32_t OutsideFirst(const VOSK_PACKET_HEADER_STACK* stack, std::uint32_t count, std::uint32_t type) {
  for (std::uint32_t i = 0; i < count; ++i) {
    // The search begins at the innermost record, so with two records of the same type it is the
    // inner one whose neighbour is reported.
    if (stack->Headers[i].HeaderType == type) return i + 1 < count ? stack->Headers[i + 1].HeaderType : 0;
  }
  return 0;
}

// True when an IPv4 or IPv6 record lies anywhere outside record index.
bool InsideIp(const VOSK_PACKET_HEADER_STACK* stack, std::uint32_t index, std::uint32_t count) {
  for (std::uint32_t i = index + 1; i < count; ++i) {
    if (IsIp(stack->Headers[i].HeaderType)) return true;
  }
  return false;
}

// Tag lengths depend on random tag counts and adapter settings, so they aren't worked out again in
// the length pass; the value that the tag builder stored in the record is picked up instead.
std::uint32_t TagHeaderLength(const VOSK_PACKET_HEADER_STACK* stack, std::uint32_t count, std::uint32_t type) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (stack->Headers[i].HeaderType == type) return stack->Headers[i].HeaderLength;
  }
  return 0;
}

// The 802.3 framings carry a length field and pad short frames to 64 bytes.
void FixFramingLength(std::uint8_t* image, std::uint32_t field, std::uint32_t field_value,
                      std::uint32_t header_length, std::uint32_t* a) {
  std::uint32_t value = field_value;
  // For 802.3 with 20 bytes inside, running is 34, so 30 are added: the field becomes 50 and the
  // total 64. SNAP starts from 28 and 42, adds 22 and also ends at 50 and 64. The field thus
  // counts the padding but not the bytes in front of it.
  std::uint32_t running = *a + header_length;
  if (running < kMinimumFrame) {
    value += kMinimumFrame - running;
    running = kMinimumFrame;
  }
  _VoskImageSet16(image, field, static_cast<std::uint16_t>(value));
  *a = running;
}

// State of the writer walk.
struct Walk {
  VOSK_ADAPTER_NODE* node;
  VOSK_PACKET_HEADER_STACK* stack;
  std::uint8_t* frame;
  // The caller's frame length; WriteSctp overwrites it, and the TCP sequence step reads it.
  std::uint32_t* total_length;
  // Records in use; index count - 1 is the outermost header and is written first.
  std::uint32_t count;
  // Frame bytes already covered by the finished outer headers, and so the place where the next one
  // goes.
  std::uint32_t offset;
  // Version of the nearest IP header already written, 0 before the first. AH, ESP and CTSL3
  // records are refused while it is 0.
  std::uint32_t ip_version;
};

std::uint8_t* At(Walk& w) { return w.frame + w.offset; }

// Copies the record's image; refuses a length beyond the image.
OXA_STATUS CopyImage(Walk& w, const VOSK_PACKET_HEADER& record) {
  if (record.HeaderLength > VOSK_PACKET_HEADER_IMAGE_SIZE) return OXA_INVALID_PARAMETER;
  std::memcpy(At(w), record.Header, record.HeaderLength);
  return OXA_SUCCESS;
}

// Copies an image with options; the pad bytes after them go down as zeros.
OXA_STATUS CopyWithPad(Walk& w, const VOSK_PACKET_HEADER& record, std::uint16_t pad) {
  // HeaderLength already includes the pad, so a pad above it would make the subtraction below wrap
  // to a huge copy size.
  if (record.HeaderLength > VOSK_PACKET_HEADER_IMAGE_SIZE || pad > record.HeaderLength)
    return OXA_INVALID_PARAMETER;
  std::memcpy(At(w), record.Header, record.HeaderLength - pad);
  std::memset(At(w) + record.HeaderLength - pad, 0, pad);
  return OXA_SUCCESS;
}

bool VlanIdValid(const std::uint8_t* image) {
  // The low 12 bits of the tag word hold the id; 802.1Q reserves 0 and 4095, and both are refused.
  const std::uint16_t id = _VoskImageGet16(image, 14) & 0xFFF;
  return id >= 1 && id <= 4094;
}

OXA_STATUS WriteEthernet(Walk& w, const VOSK_PACKET_HEADER& r) {
  const std::uint16_t type = _VoskImageGet16(r.Header, 12);
  // The type was set by _VoskFixupLengthFields from the next inner record. 0x8888 is accepted only
  // for a stack that holds nothing but this framing.
  const bool alone = w.count == 1 && type == 0x8888;
  if (type != 0x0800 && type != 0x86DD && type != 0x88F7 && !alone) return ValidationFailed();
  return CopyImage(w, r);
}

OXA_STATUS WriteVlan(Walk& w, const VOSK_PACKET_HEADER& r) {
  const std::uint16_t type = _VoskImageGet16(r.Header, 16);
  const bool alone = w.count == 1 && type == 0x8888;
  if ((type != 0x0800 && type != 0x86DD && !alone) || !VlanIdValid(r.Header)) return ValidationFailed();
  return CopyImage(w, r);
}

OXA_STATUS WriteSnap(Walk& w, const VOSK_PACKET_HEADER& r, std::uint32_t index) {
  // A SNAP framing must directly enclose an IP header, which is the record at index - 1. At index
  // 0 of a longer stack there is nothing inside it, so that is refused before the subtraction
  // could wrap. A framing that is the whole stack passes.
  if (w.count >= 2 && (index == 0 || !IsIp(TypeAt(w.stack, index - 1)))) return ValidationFailed();
  return CopyImage(w, r);
}

OXA_STATUS WriteVlanSnap(Walk& w, const VOSK_PACKET_HEADER& r, std::uint32_t index) {
  if (w.count >= 2 && (index == 0 || !IsIp(TypeAt(w.stack, index - 1)))) return ValidationFailed();
  if (!VlanIdValid(r.Header)) return ValidationFailed();
  // This is an 802.3 length and not an EtherType, so it may not exceed the 1500-byte payload
  // limit.
  if (_VoskImageGet16(r.Header, 16) > 1500) return OXA_INVALID_PARAMETER;
  return CopyImage(w, r);
}

OXA_STATUS WriteIpv4(Walk& w, const VOSK_PACKET_HEADER& r, std::uint32_t index) {
  const std::uint8_t* h = r.Header;
  // Images keep 16-bit fields in host order, which puts the version and header length byte at h[1]
  // and the protocol at h[8], each swapped with its neighbour compared to the wire.
  const std::uint32_t ihl_bytes = 4u * (h[1] & 0x0F);
  std::uint16_t count = 0;
  std::uint16_t pad = 0;
  std::uint16_t padded = 0;
  if (ihl_bytes > 20) padded = _VoskGetOptionsLength(h + 20, &count, &pad);
  const std::uint16_t total = _VoskImageGet16(h, 2);
  const std::uint8_t protocol = h[8];
  // Without options the first word must be exactly version 4, five header words and type of
  // service 0. This also catches options of 44 bytes: the length pass stores 64 / 4 = 16, whose
  // low four bits are 0, so no options are scanned and the word no longer matches.
  bool pass = count != 0 || _VoskImageGet16(h, 0) == 0x4500;
  pass = pass && total >= 20;
  switch (protocol) {
    case 1: case 4: case 6: case 17: case 41: case 47: case 50: case 51: case 132: case 253: break;
    default: pass = false;
  }
  // A non-zero checksum in the image is refused; the field has to be still empty when the header
  // is written.
  pass = pass && _VoskImageGet16(h, 10) == 0;
  if (count != 0) pass = pass && ihl_bytes > 20 && total > 20;
  OXA_STATUS status = OXA_SUCCESS;
  if (!pass) status = ValidationFailed();
  // The protocol must agree with the record inside this one, so changing the stack without
  // updating the IPv4 image makes the header unwritable.
  if (protocol != _VoskGetIpProtocolForInnerHeader(w.node, index)) status = ValidationFailed();
  if (status != OXA_SUCCESS) return status;
  if (count != 0) {
    // Options that the 4-bit header length cannot describe (beyond 40 bytes)
    // make the header unwritable.
    if (ihl_bytes != padded + 20u) return ValidationFailed();
    // Options of 11 bytes are padded to 12: the header length field says 32 bytes, and the last
    // one is written as zero whatever the image holds there.
    if (pad != 0) return CopyWithPad(w, r, pad);
  }
  return CopyImage(w, r);
}

OXA_STATUS WriteIpv6(Walk& w, const VOSK_PACKET_HEADER& r) {
  // The first word is in host order, so the version sits in its top four bits.
  if (_VoskImageGet32(r.Header, 0) >> 28 != 6) return ValidationFailed();
  switch (r.Header[6]) {
    case 0: case 1: case 4: case 6: case 17: case 41: case 43: case 44: case 50: case 51: case 59:
    case 60: case 132: case 254: break;
    default: return ValidationFailed();
  }
  if (r.HasExtensionHeaders == 1 && r.ExtensionLength > VOSK_IPV6_EXTENSION_SIZE) return OXA_INVALID_PARAMETER;
  // The image supplies just the fixed 40 bytes. Extension headers live in their own array and go
  // directly behind, with the length checked above so that the copy stays inside that array.
  std::memcpy(At(w), r.Header, 40);
  if (r.HasExtensionHeaders == 1) std::memcpy(At(w) + 40, r.ExtensionHeaders, r.ExtensionLength);
  return OXA_SUCCESS;
}

OXA_STATUS WriteTcp(Walk& w, const VOSK_PACKET_HEADER& r) {
  const std::uint8_t* h = r.Header;
  // In host order the top four bits are the header length in 32-bit words and the low bits are the
  // flags; 0x7002 means 28 bytes with SYN set.
  const std::uint16_t word = _VoskImageGet16(h, 12);
  const std::uint32_t header_bytes = 4u * (word >> 12);
  std::uint16_t count = 0;
  std::uint16_t pad = 0;
  std::uint16_t padded = 0;
  if (header_bytes != 20) padded = _VoskGetOptionsLength(h + 20, &count, &pad);
  if (w.count >= 2) {
    // TCP may sit only inside IP, AH, ESP or a CTSL3 tag. A stack of one record has nothing
    // outside it and skips the test.
    switch (OutsideFirst(w.stack, w.count, VOSK_HEADER_TCP)) {
      case VOSK_HEADER_IPV4: case VOSK_HEADER_IPV6: case VOSK_HEADER_AH: case VOSK_HEADER_ESP:
      case VOSK_HEADER_CTSL3_TAG: break;
      default: return ValidationFailed();
    }
  }
  // These are the six bits between the header length and the six classic flags; a set one is
  // refused.
  if ((word & 0x0FC0) != 0) return ValidationFailed();
  if ((word & 0x0003) == 0x0003) return ValidationFailed();   // SYN with FIN
  if (_VoskImageGet16(h, 16) != 0) return ValidationFailed();
  if (count != 0) {
    // The length field and the scanned options must describe the same size, otherwise a receiver
    // would look for the payload in the wrong place. The branch below covers the opposite case, a
    // long header with no options in it.
    if (header_bytes <= 20 || header_bytes != padded + 20u) return ValidationFailed();
    if (pad != 0) return CopyWithPad(w, r, pad);
  } else if (header_bytes > 20) {
    return ValidationFailed();
  }
  return CopyImage(w, r);
}

OXA_STATUS WriteUdp(Walk& w, const VOSK_PACKET_HEADER& r) {
  if (w.count >= 2) {
    switch (OutsideFirst(w.stack, w.count, VOSK_HEADER_UDP)) {
      case VOSK_HEADER_IPV4: case VOSK_HEADER_IPV6: case VOSK_HEADER_AH: case VOSK_HEADER_ESP:
      case VOSK_HEADER_CTSL3_TAG: break;
      default: return ValidationFailed();
    }
  }
  // As with TCP, a checksum that is already filled in is refused.
  if (_VoskImageGet16(r.Header, 6) != 0) return ValidationFailed();
  return CopyImage(w, r);
}

OXA_STATUS WriteSctp(Walk& w, VOSK_PACKET_HEADER& r, std::uint32_t index) {
  // The outermost record has no neighbour to check, so an SCTP header may stand alone.
  if (index + 1 < w.count) {
    switch (OutsideFirst(w.stack, w.count, VOSK_HEADER_SCTP)) {
      case VOSK_HEADER_IPV4: case VOSK_HEADER_IPV6: case VOSK_HEADER_AH: case VOSK_HEADER_ESP: break;
      default: return ValidationFailed();
    }
  }
  // The common header comes from the image and the chunks from their own array. They stand in
  // place of a payload, so the frame length is then set to end right behind the last chunk.
  std::memcpy(At(w), r.Header, 12);
  if (r.ChunkCount != 0) std::memcpy(At(w) + 12, r.Chunks, r.ChunkBytes);
  *w.total_length = w.offset + 12u + r.ChunkBytes;
  // The chunks are used up by writing them, so the next packet starts collecting from none. A
  // second walk over the same stack would write the common header alone.
  std::memset(r.Chunks, 0, r.ChunkBytes);
  r.ChunkBytes = 0;
  return OXA_SUCCESS;
}

// RPC call: record mark over TCP, five words, the two opaque fields (each its
// length and its bytes with the rule's extra bytes) and the trailer.
OXA_STATUS WriteRpcCall(Walk& w, const VOSK_PACKET_HEADER& r, std::uint32_t index) {
  const VOSK_RPC_CALL_IMAGE& c = r.Call;
  const std::uint32_t a = c.OpaqueLengthA + (c.OpaqueLengthA & 3);
  const std::uint32_t b = c.OpaqueLengthB + (c.OpaqueLengthB & 3);
  // Both the raw and the extended length are tested, because a raw value near the 32-bit limit
  // could wrap to a small sum: 0xFFFFFFFE plus 2 is 0. Testing first also means that nothing is
  // written on failure.
  if (c.OpaqueLengthA > sizeof c.OpaqueA || a > sizeof c.OpaqueA || c.OpaqueLengthB > sizeof c.OpaqueB ||
      b > sizeof c.OpaqueB)
    return OXA_INVALID_PARAMETER;
  std::uint8_t* out = At(w);
  // The record mark exists only on a stream transport, so it is added when the next outer record
  // is TCP; its four bytes are written as zero.
  if (TypeAt(w.stack, index + 1) == VOSK_HEADER_TCP) {
    std::memset(out, 0, 4);
    out += 4;
  }
  std::memcpy(out, r.Header, 24);   // five words and length A
  out += 24;
  std::memcpy(out, c.OpaqueA, a);
  out += a;
  // The second length word has a fixed place in the image, but in the frame it follows directly
  // behind the bytes of the first opaque field, however many there are.
  std::memcpy(out, r.Header + 424, 4);
  out += 4;
  std::memcpy(out, c.OpaqueB, b);
  out += b;
  std::memcpy(out, &c.CallTrailer, sizeof c.CallTrailer);
  return OXA_SUCCESS;
}

// RPC reply: record mark over TCP, the four words and the data, the status
// word and the trailer.
OXA_STATUS WriteRpcReply(Walk& w, const VOSK_PACKET_HEADER& r, std::uint32_t index) {
  const VOSK_RPC_REPLY_IMAGE& p = r.Reply;
  const std::uint32_t data = p.DataLength + 2 * (p.DataLength & 3);
  // As in WriteRpcCall, the raw length is checked too, since the sum could wrap.
  if (p.DataLength > sizeof p.Data || data > sizeof p.Data) return OXA_INVALID_PARAMETER;
  std::uint8_t* out = At(w);
  if (TypeAt(w.stack, index + 1) == VOSK_HEADER_TCP) {
    std::memset(out, 0, 4);
    out += 4;
  }
  // Four words and the data lie side by side in the image, so one copy takes both. The status word
  // at 416 has a fixed place and needs its own.
  std::memcpy(out, r.Header, 16 + data);
  out += 16 + data;
  std::memcpy(out, r.Header + 416, 4);
  out += 4;
  std::memcpy(out, &p.ReplyTrailer, sizeof p.ReplyTrailer);
  return OXA_SUCCESS;
}

// The pointer is taken by reference and moves past the value, so the calls can follow one another
// without offsets.
void PutBig16(std::uint8_t*& out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 8);
  out[1] = static_cast<std::uint8_t>(value);
  out += 2;
}

// Addresses and n 802.1Q tags (with two, the first carries VLAN 30).
void PutTagFront(std::uint8_t*& out, const std::uint8_t* image, std::uint32_t tags) {
  std::memcpy(out, image, 12);
  out += 12;
  for (std::uint32_t t = 0; t < tags; ++t) {
    PutBig16(out, 0x8100);
    // A single tag carries VLAN 100 (0x0064), and so does the second of two. It is the id that
    // _VoskBuildSiaTagHeader programs into the adapter, so the two must stay equal.
    PutBig16(out, tags == 2 && t == 0 ? 0x001E : 0x0064);
  }
}

// n command or skip words 0, 1, 2, ..., each least significant byte first.
void PutCountingWords(std::uint8_t*& out, std::uint32_t words) {
  for (std::uint32_t k = 0; k < words; ++k) {
    out[0] = static_cast<std::uint8_t>(k);
    out[1] = static_cast<std::uint8_t>(k >> 8);
    out += 2;
  }
}

OXA_STATUS WriteCtsl2(Walk& w, const VOSK_PACKET_HEADER& r) {
  const std::uint8_t* h = r.Header;
  const std::uint16_t inner = _VoskImageGet16(h, VOSK_CTSL2_INNER_TYPE_OFFSET);
  if (inner != 0x0800 && inner != 0x86DD) return HeaderTypeInvalid();
  const std::uint32_t tags = _VoskImageGet32(h, VOSK_CTSL2_VLAN_TAG_COUNT_OFFSET);
  const std::uint32_t words = _VoskImageGet32(h, VOSK_CTSL2_CMD_TAG_LENGTH_OFFSET);
  // The layout must be the length the record claims (the walk steps by it).
  if (tags > 2 || words > 31 || 16 + 4 * tags + 2 * words != r.HeaderLength) return OXA_INVALID_PARAMETER;
  std::uint8_t* out = At(w);
  PutTagFront(out, h, tags);
  PutBig16(out, _VoskImageGet16(h, VOSK_CTSL2_TAG_ETHER_TYPE_OFFSET));
  PutCountingWords(out, words);
  PutBig16(out, inner);
  return OXA_SUCCESS;
}

// Network-order copy of an IP header for the SIA GRE form, carrying GRE.
void PutOuterIp(std::uint8_t*& out, const VOSK_PACKET_HEADER& ip) {
  const std::uint8_t* h = ip.Header;
  if (ip.HeaderType == VOSK_HEADER_IPV4) {
    for (std::uint32_t o = 0; o < 12; o += 2) PutBig16(out, _VoskImageGet16(h, o));
    // After six 16-bit values the pointer is 12 bytes in, so -4 and -3 reach back to bytes 8 and
    // 9. The copy now carries GRE, whatever protocol the source record names.
    out[-4] = 255;   // time to live
    out[-3] = 47;    // protocol
    // IPv4 addresses are 32-bit host-order values, so the upper half must go first. The IPv6
    // branch can copy its addresses as 16-bit values.
    for (std::uint32_t o = 12; o < 20; o += 4) {
      PutBig16(out, static_cast<std::uint16_t>(_VoskImageGet32(h, o) >> 16));
      PutBig16(out, static_cast<std::uint16_t>(_VoskImageGet32(h, o)));
    }
  } else {
    const std::uint32_t first = _VoskImageGet32(h, 0);
    PutBig16(out, static_cast<std::uint16_t>(first >> 16));
    PutBig16(out, static_cast<std::uint16_t>(first));
    PutBig16(out, _VoskImageGet16(h, 4));
    *out++ = 47;   // next header
    *out++ = h[7];
    for (std::uint32_t o = 8; o < 40; o += 2) PutBig16(out, _VoskImageGet16(h, o));
  }
}

OXA_STATUS WriteSia(Walk& w, const VOSK_PACKET_HEADER& r) {
  const std::uint8_t* h = r.Header;
  const std::uint16_t ether_type = _VoskImageGet16(h, VOSK_SIA_TAG_ETHER_TYPE_OFFSET);
  if (ether_type != 0x8847 && ether_type != 0x0800 && ether_type != 0x86DD) return HeaderTypeInvalid();
  const std::uint32_t tags = _VoskImageGet32(h, VOSK_SIA_VLAN_TAG_COUNT_OFFSET);
  const std::uint32_t skip = _VoskImageGet32(h, VOSK_SIA_SKIP_LENGTH_OFFSET);
  const std::uint32_t gre = _VoskImageGet32(h, VOSK_SIA_GRE_WORD_OFFSET);
  const std::uint16_t inner = _VoskImageGet16(h, VOSK_SIA_INNER_TYPE_OFFSET);
  const VOSK_PACKET_HEADER* ip = nullptr;
  if (gre != 0) {
    // The EtherType decides which IP version is copied. The first match from index 0 is the
    // innermost header of that version; type 0x8847 asks for none, and ip then stays null.
    const std::uint32_t wanted = ether_type == 0x0800 ? VOSK_HEADER_IPV4
                                 : ether_type == 0x86DD ? VOSK_HEADER_IPV6 : 0;
    for (std::uint32_t i = 0; i < w.count && wanted != 0; ++i) {
      if (w.stack->Headers[i].HeaderType == wanted) {
        ip = &w.stack->Headers[i];
        break;
      }
    }
  }
  // One tag, skip length 2 and an inner type without GRE give 14 + 4 + 4 + 2 = 24. GRE adds 4,
  // plus 20 or 40 when an IP header is copied.
  std::uint32_t length = 14 + 4 * tags + 2 * skip + (inner != 0 ? 2 : 0);
  if (gre != 0) length += 4 + (ip == nullptr ? 0 : ip->HeaderType == VOSK_HEADER_IPV4 ? 20 : 40);
  // The layout must fit the length the record claims (the walk steps by it).
  if (tags > 2 || skip > 31 || length > r.HeaderLength) return OXA_INVALID_PARAMETER;
  std::uint8_t* out = At(w);
  PutTagFront(out, h, tags);
  PutBig16(out, ether_type);
  if (gre != 0) {
    if (ip != nullptr) PutOuterIp(out, *ip);
    PutBig16(out, static_cast<std::uint16_t>(gre >> 16));
    PutBig16(out, static_cast<std::uint16_t>(gre));
  }
  PutCountingWords(out, skip);
  if (inner != 0) PutBig16(out, inner);
  return OXA_SUCCESS;
}

OXA_STATUS WriteRecord(Walk& w, std::uint32_t index) {
  VOSK_PACKET_HEADER& r = w.stack->Headers[index];
  switch (r.HeaderType) {
    case VOSK_HEADER_ETHERNET: return WriteEthernet(w, r);
    case VOSK_HEADER_ETHERNET_SNAP: return WriteSnap(w, r, index);
    case VOSK_HEADER_ETHERNET_VLAN: return WriteVlan(w, r);
    case VOSK_HEADER_ETHERNET_VLAN_SNAP: return WriteVlanSnap(w, r, index);
    case VOSK_HEADER_PTP:
      if (w.count < 2) return ValidationFailed();
      return CopyImage(w, r);
    case VOSK_HEADER_ETHERNET_8023:
      if (_VoskImageGet16(r.Header, 12) > 1500) return OXA_INVALID_PARAMETER;
      return CopyImage(w, r);
    case VOSK_HEADER_IPV4: return WriteIpv4(w, r, index);
    case VOSK_HEADER_IPV6: return WriteIpv6(w, r);
    case VOSK_HEADER_AH:
      // Records are written from the outside in, so 0 means that no IP header encloses this one.
      if (w.ip_version == 0) return OXA_INVALID_PARAMETER;
      if (w.ip_version == 6) {
        // IPv6 needs the AH length to be a multiple of 8 bytes, so the 36 bytes used over IPv4
        // grow to 40. This fills the four extra bytes in the record itself before the copy.
        static constexpr std::uint8_t kTail[4] = {0, 1, 2, 3};
        std::memcpy(r.Header + 36, kTail, sizeof kTail);
      }
      return CopyImage(w, r);
    case VOSK_HEADER_ESP:
      if (w.ip_version == 0) return OXA_INVALID_PARAMETER;
      return CopyImage(w, r);
    case VOSK_HEADER_TCP: return WriteTcp(w, r);
    case VOSK_HEADER_UDP: return WriteUdp(w, r);
    case VOSK_HEADER_SCTP: return WriteSctp(w, r, index);
    case VOSK_HEADER_RPC_CALL: return WriteRpcCall(w, r, index);
    case VOSK_HEADER_RPC_REPLY: return WriteRpcReply(w, r, index);
    case VOSK_HEADER_SIA_TAG: return WriteSia(w, r);
    case VOSK_HEADER_CTSL2_TAG: return WriteCtsl2(w, r);
    case VOSK_HEADER_CTSL3_TAG:
      if (w.ip_version == 0) return HeaderTypeInvalid();
      return CopyImage(w, r);
    case VOSK_HEADER_NVGRE:
      if (_VoskImageGet16(r.Header, 0) != 0x2000 && _VoskImageGet16(r.Header, 2) != 0x6558)
        return ValidationFailed();
      return CopyImage(w, r);
    case VOSK_HEADER_VXLAN:
      // VXLAN requires the flag bit that marks its network identifier as valid, with the other
      // flag bits 0.
      if (r.Header[0] != 0x08) return ValidationFailed();
      return CopyImage(w, r);
    case 5: case 6: case 7: case 8: case 9: case 12: case 24:
      return HeaderTypeInvalid();
    default:
      return OXA_STATUS_NOT_IMPLEMENTED;
  }
}

}  // namespace

std::uint16_t _VoskGetOptionsLength(const std::uint8_t* options, std::uint16_t* count, std::uint16_t* pad) {
  std::uint16_t n = 0;
  // The first zero byte ends the scan, so a zero inside an option's value counts as the end too.
  // Bytes 02 04 05 B4 00 give n = 5 with the end byte, a padded length of 8 and a pad of 3. A
  // leading zero or a null pointer means no options and gives 0 for all three.
  if (options != nullptr && options[0] != 0) {
    while (n < VOSK_OPTIONS_MAXIMUM && options[n] != 0) ++n;
    if (n < VOSK_OPTIONS_MAXIMUM) ++n;   // the end-of-options byte
  }
  const std::uint16_t padded = static_cast<std::uint16_t>((n + 3u) & ~3u);
  if (count != nullptr) *count = n;
  if (pad != nullptr) *pad = static_cast<std::uint16_t>(padded - n);
  return padded;
}

OXA_STATUS _VoskComputeHeaderLengths(VOSK_ADAPTER_NODE* node, std::uint32_t* total) {
  if (node == nullptr || total == nullptr) return OXA_INVALID_PARAMETER;
  VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  // Without a stack there is nothing to add, and the total stays as passed. The lengths are added
  // to the caller's value, which must therefore be set before the call.
  if (stack == nullptr) return OXA_SUCCESS;
  const std::uint32_t offloads = OxaGetEnabledOffloads(node->AdapterHandle);
  const std::uint32_t count = _VoskGetHeaderCount(stack);
  for (std::uint32_t i = 0; i < count; ++i) {
    VOSK_PACKET_HEADER& r = stack->Headers[i];
    OXA_STATUS status = OXA_SUCCESS;
    switch (r.HeaderType) {
      case VOSK_HEADER_ETHERNET: case VOSK_HEADER_ETHERNET_8023: r.HeaderLength = 14; break;
      case VOSK_HEADER_ETHERNET_SNAP: r.HeaderLength = 22; break;
      case VOSK_HEADER_ETHERNET_VLAN: r.HeaderLength = 18; break;
      case VOSK_HEADER_ETHERNET_VLAN_SNAP: r.HeaderLength = 26; break;
      case VOSK_HEADER_PTP: r.HeaderLength = 34; break;
      case VOSK_HEADER_FCOE_DEVICE: case VOSK_HEADER_FCOE_DEVICE_ALT: r.HeaderLength = 128; break;
      case VOSK_HEADER_FCOE: case VOSK_HEADER_FCOE_ALT: r.HeaderLength = 64; break;
      case VOSK_HEADER_IPV4:
        r.HeaderLength = 20;
        if ((offloads & kTagOffloads) == 0) r.HeaderLength += _VoskGetOptionsLength(r.Header + 20, nullptr, nullptr);
        break;
      case VOSK_HEADER_IPV6:
        r.HeaderLength = 40;
        if (r.HasExtensionHeaders == 1 && (offloads & kTagOffloads) == 0) r.HeaderLength += r.ExtensionLength;
        break;
      // Depends on the next outer record: 36 bytes directly inside IPv4, otherwise 40. The same
      // neighbour decides the AH length byte in _VoskFixupLengthFields.
      case VOSK_HEADER_AH: r.HeaderLength = TypeAt(stack, i + 1) == VOSK_HEADER_IPV4 ? 36 : 40; break;
      case VOSK_HEADER_ESP: r.HeaderLength = 16; break;
      case VOSK_HEADER_TCP: r.HeaderLength = 20u + _VoskGetOptionsLength(r.Header + 20, nullptr, nullptr); break;
      case VOSK_HEADER_UDP: case VOSK_HEADER_NVGRE: case VOSK_HEADER_VXLAN: r.HeaderLength = 8; break;
      case VOSK_HEADER_SCTP: r.HeaderLength = 12u + r.ChunkBytes; break;
      case VOSK_HEADER_RPC_CALL: case VOSK_HEADER_RPC_REPLY: r.HeaderLength = _VoskGetRpcHeaderLength(stack, i); break;
      case VOSK_HEADER_SIA_TAG: case VOSK_HEADER_CTSL2_TAG: case VOSK_HEADER_CTSL3_TAG:
        r.HeaderLength = TagHeaderLength(stack, count, r.HeaderType);
        break;
      default: status = HeaderTypeInvalid(); break;
    }
    *total += r.HeaderLength;
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _VoskFixupLengthFields(VOSK_ADAPTER_NODE* node, std::uint32_t headerCount, std::uint32_t* length) {
  if (node == nullptr || length == nullptr || headerCount > VOSK_PACKET_HEADER_COUNT) return OXA_INVALID_PARAMETER;
  VOSK_PACKET_HEADER_STACK* stack = node->PacketHeaderStack;
  if (stack == nullptr) return OXA_SUCCESS;
  const std::uint32_t payload = *length;
  const std::uint32_t used = _VoskGetHeaderCount(stack);
  // Running size of what the current record encloses. For 100 payload bytes in TCP, IPv4 and
  // Ethernet it goes 100, 120, 140; the IPv4 total length becomes 140, and the outer Ethernet
  // framing isn't added. Header lengths must be computed before this pass.
  std::uint32_t a = payload;
  OXA_STATUS status = OXA_SUCCESS;
  for (std::uint32_t i = 0; i < headerCount && status == OXA_SUCCESS; ++i) {
    VOSK_PACKET_HEADER& r = stack->Headers[i];
    std::uint8_t* h = r.Header;
    switch (r.HeaderType) {
      case VOSK_HEADER_ETHERNET_8023: FixFramingLength(h, 12, a, 14, &a); break;
      case VOSK_HEADER_ETHERNET_SNAP: FixFramingLength(h, 12, a + 8, 22, &a); break;
      case VOSK_HEADER_ETHERNET_VLAN_SNAP: FixFramingLength(h, 16, a + 8, 26, &a); break;
      case VOSK_HEADER_ETHERNET:
      case VOSK_HEADER_ETHERNET_VLAN:
        _VoskImageSet16(h, r.HeaderType == VOSK_HEADER_ETHERNET ? 12 : 16, _VoskGetEtherTypeForInnerHeader(node, i));
        // An Ethernet framing inside an IP header (a tunnelled frame) is part
        // of what the outer IP and UDP lengths count.
        if (InsideIp(stack, i, used)) a += r.HeaderLength;
        break;
      case VOSK_HEADER_NVGRE:
      case VOSK_HEADER_VXLAN:
        if (InsideIp(stack, i, used)) a += r.HeaderLength;
        break;
      case VOSK_HEADER_PTP:
        _VoskImageSet16(h, 2, static_cast<std::uint16_t>(a + 30));
        a += r.HeaderLength;
        break;
      case VOSK_HEADER_IPV4:
        h[1] = static_cast<std::uint8_t>((h[1] & 0xF0) | ((r.HeaderLength / 4) & 0x0F));
        // Added before storing, because the IPv4 total length includes its own header. IPv6 below
        // stores first, since its field leaves the fixed 40 bytes out: 100 bytes and 8 of
        // extensions give 108.
        a += r.HeaderLength;
        _VoskImageSet16(h, 2, static_cast<std::uint16_t>(a));
        break;
      case VOSK_HEADER_IPV6:
        // The payload length counts the extension headers written behind
        // the fixed 40 bytes.
        _VoskImageSet16(h, 4, static_cast<std::uint16_t>(a + (r.HeaderLength > 40 ? r.HeaderLength - 40 : 0)));
        a += r.HeaderLength;
        break;
      case VOSK_HEADER_AH: {
        const std::uint32_t outside = TypeAt(stack, i + 1);
        // AH states its size in 32-bit words minus 2: 36 / 4 - 2 = 7 and 40 / 4 - 2 = 8.
        if (outside == VOSK_HEADER_IPV4) h[1] = 7;
        if (outside == VOSK_HEADER_IPV6) h[1] = 8;
        a += r.HeaderLength;
        break;
      }
      case VOSK_HEADER_ESP:
      case VOSK_HEADER_CTSL3_TAG:
        a += r.HeaderLength;
        break;
      case VOSK_HEADER_TCP:
        // The header length in words goes into the high four bits, and the low four are kept; 28
        // bytes store 7.
        h[13] = static_cast<std::uint8_t>((h[13] & 0x0F) | ((r.HeaderLength / 4) & 0x0F) << 4);
        a += r.HeaderLength;
        break;
      case VOSK_HEADER_UDP:
        // A UDP length includes its own 8 bytes, so they are added first.
        a += 8;
        _VoskImageSet16(h, 4, static_cast<std::uint16_t>(a));
        break;
      case VOSK_HEADER_SCTP:
        // With 100 payload bytes and a header of 12 + 16 chunk bytes, the result is 28 and not
        // 128.
        a = a + r.HeaderLength - payload;   // the chunks take the payload's place
        break;
      case VOSK_HEADER_RPC_CALL:
        // The trailer gets the number of bytes inside the RPC header, so it is stored before the
        // header's own length is added.
        r.Call.CallTrailer.PayloadLength = a;
        a += r.HeaderLength;
        break;
      case VOSK_HEADER_RPC_REPLY:
        r.Reply.ReplyTrailer.PayloadLength = a;
        a += r.HeaderLength;
        break;
      case VOSK_HEADER_FCOE_DEVICE: case VOSK_HEADER_FCOE: case VOSK_HEADER_FCOE_DEVICE_ALT:
      case VOSK_HEADER_FCOE_ALT: case VOSK_HEADER_SIA_TAG: case VOSK_HEADER_CTSL2_TAG:
        // These records add nothing to the running size and have no length field to set here.
        break;
      default:
        status = OXA_STATUS_NOT_IMPLEMENTED;
        break;
    }
  }
  *length = a;
  // The caller's length is updated even when an unsupported type ended the loop early; it then
  // holds the size reached so far.
  return status;
}

std::uint16_t _VoskWriteHeaders(VOSK_ADAPTER_NODE* node, std::uint8_t* frame, std::uint32_t* totalLength) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || frame == nullptr || totalLength == nullptr) return 0;
  Walk w{node, node->PacketHeaderStack, frame, totalLength, _VoskGetHeaderCount(node->PacketHeaderStack), 0, 0};
  // Outermost first, because frame bytes start with the outer header while index 0 is the
  // innermost. The test runs before the decrement, so the unsigned index ends cleanly at 0.
  for (std::uint32_t i = w.count; i-- > 0;) {
    VOSK_PACKET_HEADER& r = w.stack->Headers[i];
    if (r.HeaderType == VOSK_HEADER_TCP && r.TrackSequence == 1) {
      // The bytes behind this TCP header are its payload: 1514 total, 34 in front and 20 of header
      // give 1460. The number after this segment is kept in the stack, and the image being written
      // keeps its own.
      const std::uint16_t advance = static_cast<std::uint16_t>(*totalLength - w.offset - r.HeaderLength);
      w.stack->TcpSequenceNumber = _VoskImageGet32(r.Header, 4) + advance;
    }
    const OXA_STATUS status = WriteRecord(w, i);
    if (status != OXA_SUCCESS) {
      if (r.HeaderType == VOSK_HEADER_SCTP) OxaDebugPrint(0x20, "Sctp packet header build error\n");
      // The status isn't passed on. The result counts just the headers finished before the
      // failure, so a refused IPv4 record inside Ethernet returns 14, and a caller must compare it
      // with the expected header length.
      break;
    }
    // Moves by the length from the earlier pass and not by what the writer put down, which is why
    // several writers check the two against each other.
    w.offset += r.HeaderLength;
    // Set only after the IP header is written, so the records inside it see this version, and an
    // inner IP header replaces it in a tunnel.
    if (r.HeaderType == VOSK_HEADER_IPV4) w.ip_version = 4;
    if (r.HeaderType == VOSK_HEADER_IPV6) w.ip_version = 6;
  }
  return static_cast<std::uint16_t>(w.offset);
}
