// SCTP chunks, IPv6 extension headers and the CRCs of the test-packet code.
#include "diagnostics/src/voskpacket_sctp.h"

#include <array>
#include <cstring>

#include "diagnostics/src/voskapi.h"
#include "diagnostics/src/voskdiag.h"
#include "diagnostics/src/voskpacket.h"
#include "diagnostics/src/voskpacket_build.h"
#include "diagnostics/src/voskpacket_payload.h"
#include "sdk/oxa/src/oxa.h"

namespace {

// Builds SCTP chunks and IPv6 extension headers inside the records of a node's header stack, walks
// extension headers in received frames, and computes CRCs from tables made here at compile time.
// _VoskAddSctpChunk settles the payload's size and content and hands it to _VoskAppendSctpChunk,
// which needs an SCTP record on the stack. Chunk fields are stored low byte first and turned to
// network order by _VoskSwapSctpChunkByteOrder. Each addition updates the record's counters and
// lengths together, because the next one is placed by them. ExtensionSize is shared by the writer
// and the walker of extension headers.
constexpr std::array<std::uint32_t, 256> MakeReflectedTable(std::uint32_t polynomial) {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    // Works from the low bit up, as a reflected CRC requires. Entry 128 shifts right seven times
    // to 1, and the eighth step leaves the polynomial itself.
    for (int bit = 0; bit < 8; ++bit) value = (value & 1u) ? (value >> 1) ^ polynomial : value >> 1;
    table[i] = value;
  }
  return table;
}

// The bit-reversed forms of the CRC-32 polynomial 0x04C11DB7 and the CRC-32C polynomial
// 0x1EDC6F41. Being constexpr, the tables are ready before any dynamic initialiser runs.
constexpr auto kCrc32Table = MakeReflectedTable(0xEDB88320u);
constexpr auto kCrc32cTable = MakeReflectedTable(0x82F63B78u);

constexpr std::uint32_t kIpv6HeaderBytes = 40;
constexpr std::uint32_t kIpv6NextHeaderOffset = 6;
constexpr std::uint8_t kNoNextHeader = 59;
// Written for kinds and records that have no value of their own. _VoskIsUpperLayerProtocol accepts
// it, so a walk over extension headers ends there.
constexpr std::uint8_t kUnknownNextHeader = 254;
// The echo header of the ICMP tests; it has no defaults on the stack.
constexpr std::uint32_t kHeaderTypeIcmpEcho = 35;

constexpr std::uint32_t kSctpCommonHeaderBytes = 12;
constexpr std::uint32_t kSctpDataHeaderBytes = 16;
// Ethernet II, IPv4, SCTP common and DATA chunk headers of a one-chunk frame.
constexpr std::uint32_t kSctpFrameHeaderBytes = 62;

bool HasSctpRecord(const VOSK_ADAPTER_NODE* node) {
  for (const auto& header : node->PacketHeaderStack->Headers)
    if (header.HeaderType == VOSK_HEADER_SCTP) return true;
  return false;
}

void Swap16(std::uint8_t* p) {
  const std::uint8_t t = p[0];
  p[0] = p[1];
  p[1] = t;
}
void Swap32(std::uint8_t* p) {
  std::uint8_t t = p[0];
  p[0] = p[3];
  p[3] = t;
  t = p[1];
  p[1] = p[2];
  p[2] = t;
}
void Swap32Words(std::uint8_t* p, int count) {
  for (int i = 0; i < count; ++i) Swap32(p + 4 * i);
}
// Low byte first whatever the host, matching what the chunk areas hold before the swap to network
// order.
void Put16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Bytes an extension header occupies: next header, length byte and data,
// rounded up to a multiple of 8.
std::uint32_t ExtensionSize(std::uint8_t lengthByte) { return (2u + lengthByte + 7u) & ~7u; }

// The kinds are this code's own numbering and differ from the protocol values: kind 1 is 60, while
// protocol value 1 is ICMP.
std::uint8_t ExtensionKindValue(std::uint32_t kind) {
  switch (kind) {
    case 0: return 0;    // Hop-by-Hop options
    case 1: return 60;   // Destination options
    case 2: return 43;   // Routing
    case 3: return 51;   // AH
    case 4: return 50;   // ESP
    case 5: return 44;   // Fragment
    default: return kUnknownNextHeader;
  }
}

}  // namespace

const std::uint32_t* const VoskCrc32Table = kCrc32Table.data();
const std::uint32_t* const VoskCrc32cTable = kCrc32cTable.data();

// Neither presets nor inverts the value, so data can be fed in pieces by passing each result to
// the next call. The callers below start from 0xFFFFFFFF and invert at the end. A null table or
// null data leaves crc as it was.
std::uint32_t _VoskCrc32Update(const std::uint32_t* table, std::uint32_t crc,
                               const std::uint8_t* data, std::uint32_t length) {
  if (table == nullptr || data == nullptr) return crc;
  for (std::uint32_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFFu];
  return crc;
}

// The nine ASCII digits 123456789 give 0xCBF43926. Empty or null input gives 0.
std::uint32_t _VoskComputeCrc32(const std::uint8_t* data, std::uint32_t length) {
  return ~_VoskCrc32Update(VoskCrc32Table, 0xFFFFFFFFu, data, length);
}

std::uint32_t _VoskComputeSctpCrc32c(const std::uint8_t* data, std::uint32_t length) {
  const std::uint32_t crc = ~_VoskCrc32Update(VoskCrc32cTable, 0xFFFFFFFFu, data, length);
  // Reverses the bytes, since SCTP sends the CRC's low byte first: 0xE3069283, the CRC-32C of the
  // digits 123456789, is returned as 0x839206E3, which a high-byte-first store puts on the wire as
  // 83 92 06 E3.
  return (crc >> 24) | ((crc >> 8) & 0xFF00u) | ((crc << 8) & 0xFF0000u) | (crc << 24);
}

// Turns the tests' compact chunk numbers into type bytes. The two differ from 15 up, so a number
// must be mapped before it is compared with a chunk's first byte.
std::uint8_t _VoskMapSctpChunkType(std::uint32_t chunkType) {
  if (chunkType <= 14) return static_cast<std::uint8_t>(chunkType);
  if (chunkType == 15) return 132;   // PAD
  if (chunkType == 16) return 254;
  return 255;
}

std::uint32_t _VoskAppendSctpChunk(VOSK_ADAPTER_NODE* node, std::uint8_t flags,
                                   std::uint32_t chunkType, const std::uint8_t* data,
                                   std::uint16_t dataLength) {
  if (node == nullptr || node->PacketHeaderStack == nullptr) return 0;
  VOSK_PACKET_HEADER* record = nullptr;
  for (auto& header : node->PacketHeaderStack->Headers) {
    if (header.HeaderType == VOSK_HEADER_SCTP) {
      record = &header;
      break;
    }
  }
  if (record == nullptr) return 0;

  const std::uint8_t type = _VoskMapSctpChunkType(chunkType);
  // SHUTDOWN ACK, COOKIE ACK and SHUTDOWN COMPLETE consist of the 4-byte header alone. Data passed
  // for them is dropped, not refused, so null data with a length is accepted too.
  const bool bare = type == 8 || type == 11 || type == 14;
  const std::uint32_t n = bare ? 0u : dataLength;
  if (n != 0 && data == nullptr) return 0;
  const std::uint32_t header = type == 0 ? kSctpDataHeaderBytes : 4u;
  // The outer modulo turns a padding of 4 into 0. Five bytes of DATA make 16 + 5 = 21, so 3 bytes
  // of padding and a size and length field of 24. Five bytes of HEARTBEAT make 9, stored as 12
  // bytes with a length field of 9.
  const std::uint32_t padding = (4u - (n + header) % 4u) % 4u;
  const std::uint32_t size = header + n + padding;
  // A DATA chunk's length counts its padding; the others' do not.
  const std::uint32_t lengthField = type == 0 ? size : header + n;

  // Before the first chunk the offset is 0 whatever ChunkBytes holds.
  const std::uint32_t offset = record->ChunkCount != 0 ? record->ChunkBytes : 0u;
  if (type == 0) {
    OxaDebugPrint(0x20, "ChunkOffset = %d, SctpFeatures->TotalChunkLength = %d\n",
                  static_cast<int>(offset), static_cast<int>(record->ChunkBytes));
    OxaDebugPrint(0x100020, "Padding bytes = %d\n", static_cast<int>(padding));
  }
  // Refused whole: the chunk count is a byte, and the SCTP header with its
  // chunks must fit a test frame (which also keeps ChunkBytes in 16 bits).
  if (record->ChunkCount == 0xFF ||
      kSctpCommonHeaderBytes + offset + size > VOSK_PACKET_BUFFER_SIZE)
    return 0;

  std::uint8_t* chunk = record->Chunks + offset;
  // Clears the padding and the DATA fields behind the length, so TSN, stream and protocol
  // identifiers start at 0.
  std::memset(chunk, 0, size);
  chunk[0] = type;
  chunk[1] = flags;
  Put16(chunk + 2, static_cast<std::uint16_t>(lengthField));
  if (n != 0) std::memcpy(chunk + header, data, n);

  // The three fields must move together: ChunkBytes places the next chunk, HeaderLength includes
  // the 12-byte common header, and the count tells whether ChunkBytes is to be used.
  record->ChunkBytes = static_cast<std::uint16_t>(offset + size);
  record->HeaderLength = kSctpCommonHeaderBytes + record->ChunkBytes;
  ++record->ChunkCount;
  return size;
}

std::uint32_t _VoskAddSctpChunk(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                std::uint8_t flags, std::uint32_t chunkType,
                                const std::uint8_t* data, std::uint32_t dataLength) {
  if (node == nullptr || node->PacketHeaderStack == nullptr || parameters == nullptr) return 0;
  // Tested before the payload is made, so a missing record costs no random draws.
  if (!HasSctpRecord(node)) return 0;

  std::uint32_t n = 0;
  if (data == nullptr && parameters->GenerateRandomPacketSize != 0) {
    n = _VoskGetRandomPacketSize(parameters);
  } else if (parameters->GenerateRandomPacketSize == 0) {
    // The 62 bytes are 14 + 20 + 12 + 16, so a PacketSize of 1514 leaves 1452 for data. The
    // comparison keeps a smaller PacketSize from wrapping. This case applies to caller data as
    // well, which is then cut to that room.
    n = parameters->PacketSize > kSctpFrameHeaderBytes
            ? parameters->PacketSize - kSctpFrameHeaderBytes
            : 0u;
  } else {
    n = dataLength;
  }
  // Comes before the cut to the caller's length, so one byte of caller data stays one byte, while
  // generated payload has at least two to start with.
  if (n < 2) n = 2;
  // Caller data is never read past its end.
  if (data != nullptr && n > dataLength) n = dataLength;
  // Larger than any frame: refused like every chunk that does not fit.
  if (n > VOSK_PACKET_BUFFER_SIZE) return 0;

  if (data != nullptr)
    return _VoskAppendSctpChunk(node, flags, chunkType, data, static_cast<std::uint16_t>(n));

  std::uint8_t pattern_bytes[VOSK_PACKET_BUFFER_SIZE];
  // The count is taken back from the fill because pattern 3 has no data here and returns 0, which
  // leaves a chunk without payload.
  n = _VoskFillPacketPayload(node, static_cast<std::uint32_t>(parameters->PacketFormat & 0xFFFFu),
                             pattern_bytes, static_cast<std::uint16_t>(n), nullptr, 0);
  return _VoskAppendSctpChunk(node, flags, chunkType, pattern_bytes,
                              static_cast<std::uint16_t>(n));
}

// Swaps in place and undoes itself when run twice. The layout follows typeByte and not the chunk's
// length, so the buffer must reach the last field of that layout: byte 15 for DATA, 19 for INIT,
// 31 for SACK, 39 for HEARTBEAT and 75 for ERROR.
void _VoskSwapSctpChunkByteOrder(std::uint8_t* chunk, std::uint8_t typeByte) {
  if (chunk == nullptr) return;
  switch (typeByte) {
    case 0:   // DATA: TSN, stream identifier, payload protocol identifier
      Swap32(chunk + 4);
      Swap16(chunk + 8);
      Swap32(chunk + 12);
      break;
    case 1:   // INIT
    case 2:   // INIT ACK
      Swap32(chunk + 4);
      Swap32(chunk + 8);
      Swap16(chunk + 12);
      Swap16(chunk + 14);
      Swap32(chunk + 16);
      break;
    case 3:   // SACK
      Swap32(chunk + 4);
      Swap32(chunk + 8);
      Swap16(chunk + 12);
      Swap16(chunk + 14);
      for (int i = 0; i < 4; ++i) Swap16(chunk + 16 + 2 * i);   // two gap blocks
      Swap32(chunk + 24);
      Swap32(chunk + 28);
      break;
    case 4:   // HEARTBEAT
    case 5:   // HEARTBEAT ACK
      Swap16(chunk + 4);
      Swap16(chunk + 6);
      Swap32Words(chunk + 8, 8);
      break;
    case 6:   // ABORT
    case 9:   // ERROR: two 36-byte cause blocks
      for (int block = 0; block < 2; ++block) {
        // The blocks start at bytes 4 and 40, each with a 2-byte code, a 2-byte length and eight
        // words.
        std::uint8_t* cause = chunk + 4 + 36 * block;
        Swap16(cause);
        Swap16(cause + 2);
        Swap32Words(cause + 4, 8);
      }
      break;
    case 7:   // SHUTDOWN
      Swap32(chunk + 4);
      break;
    case 10:  // COOKIE ECHO
      Swap32Words(chunk + 4, 8);
      break;
    case 8:
    case 11:
    case 14:
    case 16:
    case 17:
      break;
    default:
      return;   // unknown: not even the length
  }
  Swap16(chunk + 2);
}

// The buffer must hold 20 bytes. Fields are low byte first and still need the swap before they go
// on the wire.
std::uint32_t _VoskInitSctpInitChunk(std::uint8_t* buffer) {
  if (buffer == nullptr) return 0;
  std::memset(buffer, 0, 20);
  buffer[0] = 1;
  Put16(buffer + 2, 20);
  Put32(buffer + 4, 0x09080705u);   // initiate tag
  Put32(buffer + 8, 512);           // a_rwnd
  Put16(buffer + 12, 1);            // outbound streams
  Put16(buffer + 14, 1);            // inbound streams
  return 20;                        // initial TSN 0
}

std::uint32_t _VoskInitSctpShutdownCompleteChunk(std::uint8_t* buffer) {
  if (buffer == nullptr) return 0;
  buffer[0] = 14;
  buffer[1] = 1;
  Put16(buffer + 2, 4);
  return 4;
}

// The limit keeps the size in the 16-bit length field, so dataLength may be at most 65519. No
// padding is added here: 5 data bytes give a size and length of 21, where _VoskAppendSctpChunk
// would make 24. The buffer needs room for that whole size.
std::uint32_t _VoskInitSctpDataChunk(std::uint8_t* buffer, std::uint32_t dataLength) {
  if (buffer == nullptr || dataLength > 0xFFFFu - kSctpDataHeaderBytes) return 0;
  const std::uint32_t size = kSctpDataHeaderBytes + dataLength;
  std::memset(buffer, 0, kSctpDataHeaderBytes);
  // Sets the unordered, beginning and ending bits, marking one complete message. The type byte
  // stays 0, which is DATA.
  buffer[1] = 7;
  Put16(buffer + 2, static_cast<std::uint16_t>(size));
  (void)_VoskFillPacketPayload(nullptr, 1, buffer + kSctpDataHeaderBytes,
                               static_cast<std::uint16_t>(dataLength), nullptr, 0);
  return size;
}

// Fills a short frame up with a PAD chunk, written twice: into the frame in network order, and
// into the record low byte first so that its lengths agree with the frame. headerBytes counts what
// precedes the SCTP header.
std::uint32_t _VoskAddSctpPadChunk(VOSK_PACKET_HEADER* sctpRecord, std::uint32_t headerBytes,
                                   std::uint8_t* frame, std::uint32_t frameLength) {
  if (sctpRecord == nullptr || frame == nullptr || sctpRecord->HeaderType != VOSK_HEADER_SCTP ||
      sctpRecord->AppendFcs != 1)
    return 0;
  constexpr std::uint32_t kMinimumFrame = 64;
  constexpr std::uint32_t kChunkHeader = 4;
  const std::uint32_t target = frameLength < kMinimumFrame ? kMinimumFrame : frameLength;
  // Summed in 64 bits so that a large headerBytes cannot wrap past the tests below.
  const std::uint64_t end = static_cast<std::uint64_t>(headerBytes) + sctpRecord->HeaderLength;
  // Nothing is added when four bytes or fewer are left. Passing this test also means the
  // subtraction below cannot wrap.
  if (end + kChunkHeader >= target) return 0;
  // With 34 header bytes and an SCTP length of 16 the end is 50. A 64-byte target leaves 14,
  // rounded up to 16, so the frame then ends at 66. The frame buffer must have room for that
  // rounding.
  const std::uint32_t size = (static_cast<std::uint32_t>(target - end) + 3u) & ~3u;
  // Refused whole when the chunk would not fit the record's counters, its
  // chunk area or a test frame.
  const std::uint32_t offset = sctpRecord->ChunkCount != 0 ? sctpRecord->ChunkBytes : 0u;
  if (sctpRecord->ChunkCount == 0xFF ||
      kSctpCommonHeaderBytes + offset + size > VOSK_PACKET_BUFFER_SIZE ||
      end + size > VOSK_PACKET_BUFFER_SIZE)
    return 0;

  std::uint8_t* wire = frame + end;
  std::memset(wire, 0, size);
  wire[0] = 132;
  wire[2] = static_cast<std::uint8_t>(size >> 8);
  wire[3] = static_cast<std::uint8_t>(size);
  std::uint8_t* chunk = sctpRecord->Chunks + offset;
  std::memset(chunk, 0, size);
  chunk[0] = 132;
  Put16(chunk + 2, static_cast<std::uint16_t>(size));
  sctpRecord->ChunkBytes = static_cast<std::uint16_t>(offset + size);
  sctpRecord->HeaderLength = kSctpCommonHeaderBytes + sctpRecord->ChunkBytes;
  ++sctpRecord->ChunkCount;
  return size;
}

// Returns the record's header length both after adding and after a refusal, so a caller tells the
// two apart by whether it grew. A 0 means the record was null or not IPv6.
std::uint32_t _VoskAddIpv6ExtensionHeader(VOSK_PACKET_HEADER* ipv6Record,
                                          std::uint16_t dataLength,
                                          const std::uint8_t* data, std::uint32_t kind) {
  if (ipv6Record == nullptr || ipv6Record->HeaderType != VOSK_HEADER_IPV6) return 0;
  // The length byte counts the data, so more than 255 bytes cannot be told;
  // a header that does not fit the area is refused whole.
  if (dataLength > 0xFF || (dataLength != 0 && data == nullptr))
    return ipv6Record->HeaderLength;
  // Six data bytes fit 8 with the two leading bytes, while seven need 16.
  const std::uint32_t size = ExtensionSize(static_cast<std::uint8_t>(dataLength));
  const std::uint32_t at = ipv6Record->ExtensionLength;
  if (at + size > VOSK_IPV6_EXTENSION_SIZE) return ipv6Record->HeaderLength;

  const std::uint8_t value = ExtensionKindValue(kind);
  std::uint8_t* area = ipv6Record->ExtensionHeaders;
  std::uint8_t* header = area + at;
  if (at != 0) {
    // The last header passes its next-header value on and names the new one.
    std::uint32_t last = 0;
    while (last + ExtensionSize(area[last + 1]) < at) last += ExtensionSize(area[last + 1]);
    // Handing the old value on keeps the upper protocol at the end of the chain. Hop-by-Hop and
    // then Destination options before TCP leave 0 in the IPv6 header, 60 in the first extension
    // and 6 in the second.
    header[0] = area[last];
    area[last] = value;
  } else {
    header[0] = ipv6Record->Header[kIpv6NextHeaderOffset];
    ipv6Record->Header[kIpv6NextHeaderOffset] = value;
  }
  // Holds the number of data bytes, not a count of 8-byte units. ExtensionSize reads it that way
  // in the search above and in _VoskSkipIpv6ExtensionHeaders, so these must change together.
  header[1] = static_cast<std::uint8_t>(dataLength);
  if (dataLength != 0) std::memcpy(header + 2, data, dataLength);
  const std::uint32_t gap = size - 2u - dataLength;
  std::memset(header + 2 + dataLength, 0, gap);   // one Pad1 (0) or PadN (1, n - 2, zeros)
  // One data byte leaves a gap of 5, filled with 1, 3, 0, 0, 0. A gap of 1 keeps the single zero
  // from the memset, and a gap of 0 must write nothing, as the header ends there.
  if (gap >= 2) {
    header[2 + dataLength] = 1;
    header[3 + dataLength] = static_cast<std::uint8_t>(gap - 2);
  }
  ipv6Record->HasExtensionHeaders = 1;
  ipv6Record->ExtensionLength = static_cast<std::uint16_t>(at + size);
  ipv6Record->HeaderLength += size;
  ++ipv6Record->ExtensionCount;
  return ipv6Record->HeaderLength;
}

BOOLEAN _VoskIsIpv6ExtensionHeader(std::uint8_t value) {
  return value == 0 || value == 43 || value == 44 || value == 50 || value == 51 || value == 60;
}

BOOLEAN _VoskIsUpperLayerProtocol(std::uint8_t value) {
  return value == 6 || value == 17 || value == 59 || value == 132 || value == 254;
}

// Returns the IPv6 header's length with its extensions and stores the value that follows them. An
// IPv6 header with one 8-byte extension before TCP gives 48 and 6. If an extension does not fit
// the frame, its own type is stored and its size is left out.
std::uint16_t _VoskSkipIpv6ExtensionHeaders(const std::uint8_t* frame, std::uint32_t frameLength,
                                            std::uint32_t ipv6Offset, std::uint8_t* next) {
  if (frame == nullptr || static_cast<std::uint64_t>(ipv6Offset) + kIpv6HeaderBytes > frameLength) {
    if (next != nullptr) *next = kNoNextHeader;
    return 0;
  }
  std::uint8_t value = frame[ipv6Offset + kIpv6NextHeaderOffset];
  std::uint64_t position = ipv6Offset;
  std::uint64_t passed = kIpv6HeaderBytes;
  std::uint32_t total = kIpv6HeaderBytes;
  while (_VoskIsIpv6ExtensionHeader(value)) {
    // Steps over the header handled last, first the 40 fixed bytes and then each extension, so
    // position stands on the header that value names.
    position += passed;
    // The next-header and length bytes must both lie inside the frame before the size can be read.
    if (position + 2 > frameLength) break;
    const std::uint32_t size = ExtensionSize(frame[position + 1]);
    if (position + size > frameLength) break;   // would run past the frame
    value = frame[position];
    passed = size;
    total += size;
    if (_VoskIsUpperLayerProtocol(value) || total > 0xFFFFu) break;
  }
  if (next != nullptr) *next = value;
  return static_cast<std::uint16_t>(total);
}

// Takes the largest 32-bit length as the frame's end, so the caller must know that the whole chain
// lies in readable memory.
std::uint16_t _VoskSkipIpv6ExtensionHeaders(const std::uint8_t* frame, std::uint32_t ipv6Offset,
                                            std::uint8_t* next) {
  return _VoskSkipIpv6ExtensionHeaders(frame, 0xFFFFFFFFu, ipv6Offset, next);
}

// The record one index lower is the header that follows on the wire, because the stack is filled
// from the inside out. Index 0 has nothing behind it and gives 59.
std::uint8_t _VoskGetIpv6NextHeader(VOSK_ADAPTER_NODE* node, std::uint32_t recordIndex) {
  if (recordIndex == 0 || recordIndex > 7 || node == nullptr || node->PacketHeaderStack == nullptr)
    return kNoNextHeader;
  const VOSK_PACKET_HEADER* headers = node->PacketHeaderStack->Headers;
  switch (headers[recordIndex - 1].HeaderType) {
    case VOSK_HEADER_IPV4: return 4;
    case VOSK_HEADER_IPV6: return 41;
    case VOSK_HEADER_AH: return 51;
    case VOSK_HEADER_ESP: return 50;
    case VOSK_HEADER_CTSL3_TAG: return 50;
    case kHeaderTypeIcmpEcho: return 1;
    case VOSK_HEADER_TCP: return 6;
    case VOSK_HEADER_UDP: return 17;
    case VOSK_HEADER_SCTP: return 132;
    default: break;
  }
  // The inner record has no number of its own here, so an extension type already in the header is
  // kept, which leaves a chain started by _VoskAddIpv6ExtensionHeader linked. Other values become
  // 254.
  const std::uint8_t current = headers[recordIndex].Header[kIpv6NextHeaderOffset];
  return _VoskIsIpv6ExtensionHeader(current) ? current : kUnknownNextHeader;
}
