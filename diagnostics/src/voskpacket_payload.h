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

// Enabled-offload bits and OxaGetFilterCount kinds of the two flow-filter
// tables, and the offload bit of receive-side scaling.
inline constexpr std::uint32_t VOSK_OFFLOAD_TUPLE_FILTERS = 0x4000000;
inline constexpr std::uint32_t VOSK_OFFLOAD_SKIMMET_FILTERS = 0x2000000;
inline constexpr std::uint32_t VOSK_OFFLOAD_RSS = 0x1000000;
inline constexpr std::uint32_t VOSK_FILTER_KIND_TUPLE = 1;
inline constexpr std::uint32_t VOSK_FILTER_KIND_SKIMMET = 2;

// The diagnostics' bytes in the 24 settings bytes of the five-tuple filter
// settings: the current flow (a byte of its own, so the family's clear-all
// byte at 0 is never touched), the packet mode (u32) and the flow-kind mask
// (u16), in host order.
inline constexpr std::uint32_t VOSK_TUPLE_SETTINGS_CURRENT_FILTER = 1;
inline constexpr std::uint32_t VOSK_TUPLE_SETTINGS_PACKET_MODE = 4;
inline constexpr std::uint32_t VOSK_TUPLE_SETTINGS_FLOW_TYPE_MASK = 8;

// Packet modes: flows of the installed filters, of the flows that match none
// of them, or random flows. Flow kinds: 0 TCP, 1 UDP, 2 SCTP.
inline constexpr std::uint32_t VOSK_FLOW_MODE_FILTERS = 0;
inline constexpr std::uint32_t VOSK_FLOW_MODE_NON_MATCHING = 1;
inline constexpr std::uint32_t VOSK_FLOW_MODE_RANDOM = 2;

// Pushes Ethernet II / IPv4 / TCP, UDP or SCTP (one DATA chunk) headers for
// one flow of the adapter's five-tuple (or Skimmet) filter settings, chosen
// by the settings' packet mode from flowIndex, and sets PacketFormat to
// preset 55 with its payload pattern kept; flowIndex mod the filter count
// becomes the settings' current filter. Nothing is done unless the table's
// offload is enabled and the adapter holds filter entries; in filter mode, an
// entry whose kind the mask does not allow is replaced by the next allowed
// one only when the stack was empty, else nothing is changed. The frame is
// built afterwards with _VoskBuildPacket. Always 0.
std::uint32_t _VoskGenerateFlowPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                      std::uint32_t flowIndex);
std::uint32_t _VoskGenerateSkimmetFlowPacket(VOSK_ADAPTER_NODE* node,
                                             VOSK_TXRX_PARAMETERS* parameters,
                                             std::uint32_t flowIndex);

// One flow of a caller's RSS test table (44 bytes an entry). Addresses are
// four 32-bit words in host order, an IPv4 address in the last word.
inline constexpr std::uint8_t VOSK_RSS_FLOW_TCP_IPV4 = 1;
inline constexpr std::uint8_t VOSK_RSS_FLOW_IPV4 = 2;
inline constexpr std::uint8_t VOSK_RSS_FLOW_TCP_IPV6 = 3;
inline constexpr std::uint8_t VOSK_RSS_FLOW_IPV6 = 4;
inline constexpr std::uint8_t VOSK_RSS_FLOW_IPV6_OTHER = 5;
struct VOSK_RSS_FLOW_ENTRY {
  std::uint32_t SourceAddress[4];
  std::uint32_t DestinationAddress[4];
  std::uint16_t SourcePort;
  std::uint16_t DestinationPort;
  std::uint32_t ExpectedHash;     // read by the tests
  std::uint8_t FlowType;          // VOSK_RSS_FLOW_*; 0 and unknown types as TCP over IPv4
  std::uint8_t Padding[3];
};
static_assert(sizeof(VOSK_RSS_FLOW_ENTRY) == 44);
static_assert(alignof(VOSK_RSS_FLOW_ENTRY) == 4);
static_assert(offsetof(VOSK_RSS_FLOW_ENTRY, DestinationAddress) == 16);
static_assert(offsetof(VOSK_RSS_FLOW_ENTRY, SourcePort) == 32);
static_assert(offsetof(VOSK_RSS_FLOW_ENTRY, DestinationPort) == 34);
static_assert(offsetof(VOSK_RSS_FLOW_ENTRY, ExpectedHash) == 36);
static_assert(offsetof(VOSK_RSS_FLOW_ENTRY, FlowType) == 40);

// Builds into frame the test frame of table entry index (with RSS enabled and
// a table; else a TCP/IPv4 frame with zero ports and addresses), with a CTSL3
// tag, and a CTSL2 or SIA tag outermost, when those offloads are enabled;
// destination (6 bytes, may be null: the frame's own source address) goes
// into the Ethernet header or the tag's second address. The payload is random
// (preset 55, pattern 1); PacketFormat is restored. The frame length, 0 on
// failure.
std::uint16_t _VoskGenerateRssTestPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                         const VOSK_RSS_FLOW_ENTRY* table, std::uint32_t index,
                                         const std::uint8_t* destination, std::uint8_t* frame);
