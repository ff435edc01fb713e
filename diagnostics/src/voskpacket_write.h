// Turning a header stack into frame bytes: the length pass, the length-field
// pass and the writer walk with each header's stack-order checks.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskpacket.h"

// Options (IPv4, TCP) are a run of non-zero bytes ended by a zero byte; at
// most VOSK_OPTIONS_MAXIMUM bytes (the room after a 20-byte base header in an
// image) are looked at. Stores the count (up to and including the zero byte)
// and the pad to a multiple of 4; returns count + pad.
inline constexpr std::uint16_t VOSK_OPTIONS_MAXIMUM = VOSK_PACKET_HEADER_IMAGE_SIZE - 20;
std::uint16_t _VoskGetOptionsLength(const std::uint8_t* options, std::uint16_t* count,
                                    std::uint16_t* pad);
// Sets every used record's HeaderLength and adds each into total; "Header
// Type Invalid" stops the pass at the first record of an unknown type.
OXA_STATUS _VoskComputeHeaderLengths(VOSK_ADAPTER_NODE* node, std::uint32_t* total);
// Fills the length, EtherType and header-length fields of records 0 to
// headerCount - 1 from the inside out; length enters as the payload length and
// leaves as the length from the payload out to the last record handled.
OXA_STATUS _VoskFixupLengthFields(VOSK_ADAPTER_NODE* node, std::uint32_t headerCount,
                                  std::uint32_t* length);
// Writes the headers into the frame from the outermost inwards and returns the
// header bytes written; stops at the first header that fails its checks.
// totalLength is the planned frame length (the SCTP writer may shorten it).
std::uint16_t _VoskWriteHeaders(VOSK_ADAPTER_NODE* node, std::uint8_t* frame,
                                std::uint32_t* totalLength);
