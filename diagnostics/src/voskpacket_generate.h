// The packet generator: every test frame the diagnostics send comes from
// _VoskGeneratePacket. It reads the preset (bits 16-23 of PacketFormat),
// writes the three simple frames itself (raw pattern, 802.3 length frame,
// the diagnostic frame) or pushes the preset's headers and lets the packet
// builder assemble them, and may put an 8-byte fabric tag in front. Two
// variants serve the offload tests: one shapes the tunnel and tag presets
// after the adapter's enabled transmit offloads, one builds the IPsec
// presets from the adapter's current security association.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskpacket.h"

struct VOSK_ADAPTER_NODE;
struct VOSK_TXRX_PARAMETERS;

// Presets the generator writes itself: the frame is pattern bytes only
// (0, and 55 for headers a caller pushed), an 802.3 length frame (1) or the
// diagnostic frame (2).
inline constexpr std::uint32_t VOSK_PRESET_PATTERN_ONLY = 0;
inline constexpr std::uint32_t VOSK_PRESET_8023_LENGTH = 1;
inline constexpr std::uint32_t VOSK_PRESET_DIAGNOSTIC = 2;
inline constexpr std::uint32_t VOSK_PRESET_CALLER_HEADERS = 55;

// The diagnostic frame: EtherType, text and where its counted fields lie.
inline constexpr std::uint16_t VOSK_DIAGNOSTIC_ETHER_TYPE = 0x8887;
inline constexpr const char VOSK_DIAGNOSTIC_TEXT[] = "ADAPTER DIAGNOSTIC";
inline constexpr std::uint32_t VOSK_DIAGNOSTIC_TEXT_OFFSET = 18;
inline constexpr std::uint32_t VOSK_DIAGNOSTIC_LENGTH_OFFSET = 36;
inline constexpr std::uint32_t VOSK_DIAGNOSTIC_COUNTER_OFFSET = 40;
inline constexpr std::uint32_t VOSK_DIAGNOSTIC_CRC_OFFSET = 44;
inline constexpr std::uint32_t VOSK_DIAGNOSTIC_PAYLOAD_OFFSET = 48;

// Bytes of the fabric tag put in front of a frame.
inline constexpr std::uint32_t VOSK_FABRIC_TAG_LENGTH = 8;

// What a preset copies from the parameters' protocol information into one
// pushed header (only when UseDefaultProtocolInfo is 0).
enum VOSK_PROTOCOL_INFO : std::uint8_t {
  VOSK_INFO_NONE = 0,
  VOSK_INFO_TCP,            // ports and the flags word
  VOSK_INFO_UDP,            // ports
  VOSK_INFO_IPV4,           // addresses, fragment word, time to live
  VOSK_INFO_IPV6,           // addresses, hop limit
  VOSK_INFO_SNAP,           // DSAP, SSAP, OUI
  VOSK_INFO_SCTP_TAG,       // verification tag
  VOSK_INFO_NVGRE_FLAGS,    // first NVGRE word
  VOSK_INFO_VLAN_TAG,       // tag control word
  VOSK_INFO_CTSL3_WORD,     // first CTSL3 word
};

// One pushed header of a preset; AddDataChunk gives an SCTP header one DATA chunk.
struct VOSK_PRESET_LAYER {
  std::uint8_t HeaderType;
  VOSK_PROTOCOL_INFO Info;
  std::uint8_t AddDataChunk;
};

inline constexpr std::uint32_t VOSK_PRESET_LAYER_MAXIMUM = 7;

// A stack-built preset: its headers, innermost first.
struct VOSK_PRESET_ENTRY {
  std::uint8_t Preset;
  const char* Name;
  std::uint8_t LayerCount;
  VOSK_PRESET_LAYER Layers[VOSK_PRESET_LAYER_MAXIMUM];
};

// The table of stack-built presets, ended by a row with LayerCount 0.
extern const VOSK_PRESET_ENTRY VoskPresetTable[];
// The row of a preset, null when the preset pushes nothing.
const VOSK_PRESET_ENTRY* _VoskFindPreset(std::uint32_t preset);

// The frame length (fabric tag included), 0 when nothing could be built: a
// missing node, stack, parameters or frame, a preset without headers, a
// failed build, or a frame that would not fit the caller's buffer of
// VOSK_PACKET_BUFFER_SIZE + VOSK_PACKET_BUFFER_TRAILER_ROOM bytes.
// destination (6 bytes) may be null (broadcast); data and dataLength are the
// caller's bytes for the payload pattern that copies them. With AddFabricTag
// PacketSize counts the tag: the frame behind it is PacketSize - 8 bytes.
std::uint16_t _VoskGeneratePacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                  const std::uint8_t* destination, std::uint16_t dataLength,
                                  const std::uint8_t* data, std::uint8_t* frame);
// The offload-shaped variant for the TCP, UDP and SCTP tunnel and tag
// presets (every other preset goes to _VoskGeneratePacket); the frame is
// addressed to the node itself.
std::uint16_t _VoskBuildPacketOfFormat(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                       const std::uint8_t* destination, std::uint16_t dataLength,
                                       const std::uint8_t* data, std::uint8_t* frame);
// An AH or ESP frame from the adapter's current security association, whose
// sequence words it advances; l4Type is the transport header's type.
std::uint16_t _VoskBuildIpSecPacket(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                                    const std::uint8_t* destination, std::uint16_t dataLength,
                                    const std::uint8_t* data, std::uint32_t l4Type,
                                    std::uint8_t* frame);
// Pushes the headers of a stack-built preset (the stack cleared first unless
// EnableCustomProtocolInfo); builds nothing. destination goes into the
// outermost Ethernet header, or the second address of an outermost tag.
void _VoskAddPresetHeaders(VOSK_ADAPTER_NODE* node, VOSK_TXRX_PARAMETERS* parameters,
                           const std::uint8_t* destination);

// Protocol-information copies into one header record; nothing for a null
// argument. The callers skip them when UseDefaultProtocolInfo is set.
void _VoskApplyTcpProtocolInfo(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record);
void _VoskApplyUdpProtocolInfo(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record);
void _VoskApplyIpv4ProtocolInfo(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record);
void _VoskApplyIpv6ProtocolInfo(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record);
void _VoskApplySnapProtocolInfo(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record);
void _VoskApplySctpVerificationTag(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record);
void _VoskApplyNvgreFlags(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record);
void _VoskApplyVlanTag(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record);
void _VoskApplyCtsl3Word(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record);
void _VoskApplyCustomSourceAddress(const VOSK_TXRX_PARAMETERS* parameters, VOSK_PACKET_HEADER* record);

// Copies the 6-byte address to the start of the frame; 0 (nothing copied
// for a null address or frame, or a frame shorter than an address).
std::uint32_t _VoskSetPacketDestination(const std::uint8_t* address, std::uint8_t* frame,
                                        std::uint32_t length);
