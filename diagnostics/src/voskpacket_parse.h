// Parsing of received test frames (network byte order) for the time-sync and
// IPsec tests: the link-layer framing, nested IPv4 and IPv6 headers with their
// extension headers, AH and ESP, the transport header and the RPC header on
// port 2049. Frame kinds reuse the header type codes.
//
// Every routine takes the frame's length and reads nothing at or past it: a
// header that would run past the end stops the walk at the offset reached
// (the start of that header). A frame too short for its own framing header
// (Ethernet, tag, PTP, diagnostic or FCoE header) has kind 0 and is not
// walked. Lengths above 0xFFFF are taken as 0xFFFF, so every offset returned
// fits its 16 bits. A null frame or output gives 0 (FALSE) and stores nothing.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskpacket.h"

// Frame kinds besides the header type codes: 0 a frame too short for its
// framing, 1 IEEE 802.3 without LLC/SNAP, 2 the diagnostic frame (EtherType
// 0x8887), 28 an 802.1Q-tagged PTP frame.
inline constexpr std::uint8_t VOSK_FRAME_KIND_TRUNCATED = 0;
inline constexpr std::uint8_t VOSK_FRAME_KIND_8023 = 1;
inline constexpr std::uint8_t VOSK_FRAME_KIND_DIAGNOSTIC = 2;
inline constexpr std::uint8_t VOSK_FRAME_KIND_PTP_VLAN = 28;

// Stores the frame kind and returns where the network header starts (kinds 1,
// 3, 4, 25, 26) or where the PTP, diagnostic or FCoE header ends (2, 10, 27,
// 28).
std::uint16_t _VoskClassifyFrame(const std::uint8_t* frame, std::uint32_t frameLength,
                                 std::uint8_t* kind);
// Stores the frame kind and returns the start of the PTP header for kinds 27
// (14) and 28 (18); the 34-byte PTP header then lies inside the frame. For the
// other kinds the offset carries no meaning.
std::uint16_t _VoskFindTimeSyncHeader(const std::uint8_t* frame, std::uint32_t frameLength,
                                      std::uint8_t* kind);
// Reads the network header at the classifier's offset and fills every output:
// its offset, protocol (the final next header for IPv6), the offset behind it
// for IPv4 (transportOffset), its length with the IPv6 extension headers, the
// frame kind and the IP type (31, 32, or 0 for neither). TRUE when the frame
// is to be walked as an IP frame; FALSE for kind 0, for a diagnostic or FCoE
// frame, for an LLC/SNAP frame without IP, and when the IP header does not
// fit (or an IPv4 header length is below 20), with transportOffset at the
// network header.
BOOLEAN _VoskInspectNetworkHeader(const std::uint8_t* frame, std::uint32_t frameLength,
                                  std::uint16_t* networkOffset, std::uint8_t* protocol,
                                  std::uint16_t* transportOffset, std::uint16_t* networkLength,
                                  std::uint8_t* kind, std::uint8_t* ipType);
// Walk the network headers from an IPv4 (respectively IPv6) header at the
// classifier's offset through nested IPv4 and IPv6 headers, IPv6 extension
// headers, ESP and AH; return the offset just behind the last network-layer
// header. On TCP, UDP or SCTP they store 36, 37 or 38 as the transport type and
// shift it into signature; ESP and AH store 36 and leave the signature; 59,
// 253 and 254 store 0; any other value, or a header that does not fit, stops
// the walk with the transport type unchanged.
std::uint16_t _VoskFindIpSecPayloadOffset(const std::uint8_t* frame, std::uint32_t frameLength,
                                          std::uint8_t* transportType, std::uint64_t* signature);
std::uint16_t _VoskFindIpv6PayloadOffset(const std::uint8_t* frame, std::uint32_t frameLength,
                                         std::uint8_t* transportType, std::uint64_t* signature);
// The RPC message behind a TCP (36: after the 4-byte record mark) or UDP (37)
// header's end at offset: stores 40 for a reply, 39 for a call and returns the
// offset behind the RPC header; stores 0 and returns offset for any other
// message kind, transport type or an RPC header that runs past the frame.
std::uint16_t _VoskParseRpcHeader(const std::uint8_t* frame, std::uint32_t frameLength,
                                  std::uint16_t offset, std::uint8_t transportType,
                                  std::uint8_t* rpcType);
// The SCTP common header (12) and its leading chunks, each by its padded
// length, up to the first chunk of a type in 16-253; chunks that do not fit
// the frame (or give a length below 4) are not counted and end the count.
std::uint16_t _VoskGetSctpPacketLength(const std::uint8_t* frame, std::uint32_t frameLength,
                                       std::uint16_t sctpOffset);
// Walks the whole frame: returns the offset where its headers end (where the
// time-sync tests read their 8-byte timestamp) and stores the layer signature,
// one byte per layer shifted in from the right: the frame kind, the IP type,
// the transport type, and for TCP or UDP on port 2049 the RPC type.
std::uint16_t _VoskParseTimeSyncPacket(const std::uint8_t* frame, std::uint32_t frameLength,
                                       std::uint64_t* signature);
// 4 or 6 from the version nibble of the network header, found by the frame
// classifier or, with useAlternateClassifier, at the Ethernet header length of
// the checksum code (asked only of frames of at least 19 bytes, all it reads;
// shorter ones hold no IP header); 0 otherwise and when the network header's
// first byte lies outside the frame.
std::uint8_t _VoskGetIpVersion(const std::uint8_t* frame, std::uint32_t frameLength,
                               BOOLEAN useAlternateClassifier);
