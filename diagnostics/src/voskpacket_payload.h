// Test-frame content: the numbered payload patterns, the headers of frames
// that belong to one flow of the adapter's five-tuple or Skimmet filter
// table, and frames for one entry of a caller's table of RSS flows.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/src/voskpacket.h"
#include "sdk/oxa/src/oxatypes.h"

struct VOSK_ADAPTER_NODE;
struct VOSK_TXRX_PARAMETERS;

// Payload patterns (PacketFormat bits 0-15):
//   0 byte i = i mod 256;  1, 2 random (a walk over the node's random table,
//   or the low byte of one rand() per byte without a node);  3 the caller's
//   data repeated;  4 0x00;  5 0xFF;  6 0xAA;  7 0x5A;  8 0A 0C 0E 05 03
//   repeated;  9 the fill length, low byte then high byte, repeated;
//   10 00 08 80 repeated;  11 0x55;  14 six 0xFF bytes, then the node's MAC
//   address repeated (zero bytes without a node);  any other 0x00.
//
// Writes length bytes to destination and returns length; 0, with nothing
// written, when destination is null or pattern 3 has no data.
std::uint16_t _VoskFillPacketPayload(VOSK_ADAPTER_NODE* node, std::uint32_t pattern,
                                     std::uint8_t* destination, std::uint16_t length,
                                     const std::uint8_t* data, std::uint32_t dataLength);
