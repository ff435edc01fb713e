// SCTP chunks and IPv6 extension headers of the test-packet header stack, and
// the two CRCs of the packet code (the Ethernet/FC CRC-32 and the SCTP
// CRC-32C), which share one table-driven update.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskpacket.h"
#include "sdk/oxa/src/oxatypes.h"

struct VOSK_ADAPTER_NODE;
struct VOSK_TXRX_PARAMETERS;

// Reflected 256-entry tables of CRC-32 (0xEDB88320) and CRC-32C (0x82F63B78).
extern const std::uint32_t* const VoskCrc32Table;
extern const std::uint32_t* const VoskCrc32cTable;

// crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF] for each byte; no pre- or
// post-conditioning.
std::uint32_t _VoskCrc32Update(const std::uint32_t* table, std::uint32_t crc,
                               const std::uint8_t* data, std::uint32_t length);
// The IEEE 802.3 CRC-32: start 0xFFFFFFFF, result complemented.
std::uint32_t _VoskComputeCrc32(const std::uint8_t* data, std::uint32_t length);
// CRC-32C: start 0xFFFFFFFF, complemented, then its four bytes reversed.
std::uint32_t _VoskComputeSctpCrc32c(const std::uint8_t* data, std::uint32_t length);

// The chunk type byte of a builder chunk type: 0-14 themselves, 15 the PAD
// chunk 132, 16 254, anything else 255.
std::uint8_t _VoskMapSctpChunkType(std::uint32_t chunkType);

// Appends one chunk of the given builder type to the first SCTP record on the
// node's stack: dataLength bytes of data (a DATA chunk: behind its 16-byte
// header; types 8, 11, 14: none; others: the value), padded with zero bytes to
// a multiple of 4; the record's HeaderLength, ChunkBytes and ChunkCount grow.
// A chunk is refused, nothing appended, when the node has no SCTP record, data
// is null while bytes are asked for, or the chunk would not fit: the chunk
// count (a byte), the 16-bit chunk byte count, or a test frame of
// VOSK_PACKET_BUFFER_SIZE bytes. Returns the chunk's padded size, 0 when
// nothing was appended.
std::uint32_t _VoskAppendSctpChunk(VOSK_ADAPTER_NODE* node, std::uint8_t flags,
                                   std::uint32_t chunkType, const std::uint8_t* data,
                                   std::uint16_t dataLength);

// Appends one chunk to the first SCTP record on the node's stack (nothing
// when there is none). The data length n: without data, a random size when
// GenerateRandomPacketSize is on, else PacketSize - 62 (the Ethernet, IPv4,
// SCTP and DATA header bytes); with data, dataLength when random sizes are on,
// else PacketSize - 62 but never more than dataLength; n is at least 2 unless
// the data is shorter. Without data the chunk carries n bytes of the payload
// pattern of PacketFormat (pattern 3 then gives an empty chunk). Returns the
// chunk's padded size, 0 when nothing was appended (a chunk that would not fit
// is refused whole, see _VoskAppendSctpChunk).
std::uint32_t _VoskAddSctpChunk(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                std::uint8_t flags, std::uint32_t chunkType,
                                const std::uint8_t* data, std::uint32_t dataLength);

// Converts one chunk in place between host and network byte order by its type
// byte; a type the table does not know is left alone, length included.
void _VoskSwapSctpChunkByteOrder(std::uint8_t* chunk, std::uint8_t typeByte);

// Writes one fixed chunk (host order, as the chunk area holds it) and returns
// its size: INIT (20 bytes), SHUTDOWN COMPLETE (4 bytes).
std::uint32_t _VoskInitSctpInitChunk(std::uint8_t* buffer);
std::uint32_t _VoskInitSctpShutdownCompleteChunk(std::uint8_t* buffer);
// DATA (flags 7, length dataLength + 16, TSN, stream, sequence and payload
// protocol 0) followed by dataLength random bytes; dataLength + 16, or 0 with
// nothing written for a null buffer or a length the 16-bit field cannot hold.
std::uint32_t _VoskInitSctpDataChunk(std::uint8_t* buffer, std::uint32_t dataLength);

// Pads a built SCTP frame to at least 64 bytes (frameLength when larger) with
// a PAD chunk, when the record's AppendFcs byte is 1. The frame so far ends
// at headerBytes (the headers before SCTP) plus the record's HeaderLength;
// when that is more than the 4-byte chunk header short of the target, a PAD
// chunk of zero bytes, sized up to a multiple of 4, is written there in
// network byte order and appended to the record's chunks in host order, its
// counters grown. Returns the chunk's size; 0 when nothing was written (not
// asked for, no room needed, or it would not fit the record or a test frame).
std::uint32_t _VoskAddSctpPadChunk(VOSK_PACKET_HEADER* sctpRecord, std::uint32_t headerBytes,
                                   std::uint8_t* frame, std::uint32_t frameLength);

// Extension-header kinds: 0 Hop-by-Hop, 1 Destination Options, 2 Routing,
// 3 AH, 4 ESP, 5 Fragment; any other kind gets the next-header value 254.
//
// Appends one extension header (next header, length byte = dataLength, the
// data, Pad1/PadN up to a multiple of 8) to an IPv6 record and chains the
// next-header values; returns the record's new HeaderLength. A header that
// does not fit the record's extension area is refused: the record is left as
// it was and its HeaderLength returned (0 for a null or non-IPv6 record).
std::uint32_t _VoskAddIpv6ExtensionHeader(VOSK_PACKET_HEADER* ipv6Record,
                                          std::uint16_t dataLength,
                                          const std::uint8_t* data, std::uint32_t kind);

// Walks the extension headers behind the IPv6 header at ipv6Offset; returns 40
// plus their sizes and stores in next the first value that is not an
// extension header. The bounded form stops at frameLength: a header that
// would run past it ends the walk at the size reached, with next as read last.
std::uint16_t _VoskSkipIpv6ExtensionHeaders(const std::uint8_t* frame, std::uint32_t ipv6Offset,
                                            std::uint8_t* next);
std::uint16_t _VoskSkipIpv6ExtensionHeaders(const std::uint8_t* frame, std::uint32_t frameLength,
                                            std::uint32_t ipv6Offset, std::uint8_t* next);

// 0, 43, 44, 50, 51, 60.
BOOLEAN _VoskIsIpv6ExtensionHeader(std::uint8_t value);
// 6, 17, 59, 132, 254.
BOOLEAN _VoskIsUpperLayerProtocol(std::uint8_t value);

// The next-header byte of an IPv6 header pushed as record recordIndex, from
// the header it carries (record recordIndex - 1); 59 for record 0 or an index
// above 7.
std::uint8_t _VoskGetIpv6NextHeader(VOSK_ADAPTER_NODE* node, std::uint32_t recordIndex);
