// Small services around the test-packet builder: the packet ring loader, the
// responder command packet, the frame dump, hex payload files, two questions about the header stack and
// the byte-order conversions of the BCN frame and the ICMP echo header.
#pragma once
#include <cstdint>
#include <cstdio>

#include "diagnostics/src/voskpacket.h"

struct VOSK_ADAPTER_NODE;
struct VOSK_TXRX_PARAMETERS;

inline constexpr std::uint32_t VOSK_BCN_FRAME_LENGTH = 60;
// The 32-bit words of a BCN frame that follow its fixed fields at offset 32.
inline constexpr std::uint32_t VOSK_BCN_WORD_OFFSET = 32;
inline constexpr std::uint32_t VOSK_BCN_WORD_MAXIMUM =
    (VOSK_BCN_FRAME_LENGTH - VOSK_BCN_WORD_OFFSET) / 4;

// Fills the current transmit queue's ring so that every descriptor holds a
// different packet: with n descriptors, n + 1 packets are generated to
// destination and loaded, the first for the whole ring (count -1), then for
// n, n - 1, ... 1 descriptors. A failing load is logged (mask 0x18) and the
// passes go on. 1 when an argument is null or the work buffer (a packet
// buffer with its trailer room) cannot be allocated, else 0.
OXA_STATUS _VoskLoadPacketRing(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                               const std::uint8_t* destination);

// The command of a responder command packet ("VOSK COMMAND" at offset 14, the
// 32-bit command at 26, least significant byte first); 0 for any other frame
// and for a null one. The frame holds at least 30 bytes.
std::uint32_t _VoskGetResponderCommand(const std::uint8_t* frame);

// Writes the frame to the debug log (mask 0x20): "\nPacketLength = %d\n", then
// the bytes as "%02X ", sixteen to a message, each message beginning with a
// line break. Nothing is formatted when the mask is not selected.
void _VoskDumpPacket(const std::uint8_t* frame, std::uint32_t length);

// Reads hexadecimal digit pairs (high nibble first) from the text stream into
// buffer until length bytes are complete; any other character is skipped, a
// ';' ends the packet at once, and at the end of the file reading goes on from
// its beginning. At most 10 x length characters are read (a read at the end
// of the file counts as one, so an empty file ends too). A digit without its
// partner stays in the buffer as a high nibble and is not counted. Returns the
// number of whole bytes stored; 0 for a null stream or buffer.
std::uint16_t _VoskReadHexBytesFromFile(std::FILE* file, std::uint8_t* buffer,
                                        std::uint16_t length);

// TRUE when one of the stack's records in use is an SCTP header.
BOOLEAN _VoskHasSctpHeader(const VOSK_PACKET_HEADER_STACK* stack);

// TRUE, with the type stored, when one of the first count records (at most
// eight) is an NVGRE or VXLAN header; the first such record counts.
BOOLEAN _VoskFindTunnelHeader(const VOSK_PACKET_HEADER_STACK* stack, std::uint32_t count,
                              std::uint32_t* type);

// Converts the 60-byte BCN frame between host and network order: the 16-bit
// fields at 12, 14, 16, 18, 28 and 30, the 64-bit field at 20 and wordCount
// 32-bit words from offset 32 (at most the seven that lie inside the frame).
void _VoskSwapBcnFrameByteOrder(std::uint8_t* frame, std::uint32_t wordCount);

// Converts the checksum, identifier and sequence number (16-bit at 2, 4, 6) of
// an 8-byte ICMP echo header; returns the header.
std::uint8_t* _VoskSwapIcmpHeaderByteOrder(std::uint8_t* header);
