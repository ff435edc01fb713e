// Checksums and frame CRCs of test packets: the IPv4 header checksum, the TCP
// and UDP checksums or the pseudo-header seeds that checksum offload needs,
// the SCTP CRC-32C, the Fibre Channel CRC and the Ethernet frame check
// sequence. Except where noted the frame is still in host byte order: header
// fields are read least significant byte first, payload and option bytes
// most significant byte first, and each value is returned as a host-order
// number that the final byte-order conversion turns into the wire value.
#pragma once
#include <cstdint>

#include "diagnostics/src/voskpacket.h"
#include "sdk/oxa/src/oxatypes.h"

struct VOSK_ADAPTER_NODE;

// TCP checksum modes: the full checksum, or the pseudo-header seed with or
// without the TCP length.
inline constexpr std::uint32_t VOSK_TCP_CHECKSUM_FULL = 0;
inline constexpr std::uint32_t VOSK_TCP_CHECKSUM_SEED = 1;
inline constexpr std::uint32_t VOSK_TCP_CHECKSUM_SEED_NO_LENGTH = 2;

// Walks records firstRecord to headerCount - 1 (innermost first) and stores
// each record's checksum or CRC in the frame; length grows by 4 for each
// frame check sequence appended. 1 for headerCount 0 or above 8 (or a null
// node, stack, frame or length), nothing changed. A value whose field cannot
// be placed sets length to 0 and gives 0xC86A0002 after the walk.
OXA_STATUS _VoskRecomputePacketChecksums(VOSK_ADAPTER_NODE* node, std::uint32_t headerCount,
                                         std::uint32_t firstRecord, std::uint8_t* frame,
                                         std::uint32_t* length);

// Ethernet header length from the type or length field at 12 (and 16 behind
// a VLAN tag): 14, 18, 22 or 26 with LLC/SNAP, 48 or 52 with a PTP header,
// 64 for FCoE.
std::uint16_t _VoskGetEthernetHeaderLength(const std::uint8_t* frame);

// The IPv4 header checksum of the header at the layer-3 offset; fieldOffset
// receives where it goes.
std::uint16_t _VoskComputeIpv4HeaderChecksum(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                             std::uint16_t* fieldOffset);
// The TCP checksum (mode 0) or pseudo-header seed (modes 1, 2) over the frame
// of frameLength bytes; fieldOffset 0 when the frame carries neither IPv4 nor
// IPv6 at the layer-3 offset.
std::uint16_t _VoskComputeTcpChecksum(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                      std::uint16_t* fieldOffset, std::uint32_t mode,
                                      std::uint32_t frameLength);
// The UDP checksum, or with seedOnly the pseudo-header seed; 0 comes out as
// 0xFFFF.
std::uint16_t _VoskComputeUdpChecksum(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                      std::uint16_t* fieldOffset, std::uint32_t frameLength,
                                      std::uint32_t seedOnly);
// The SCTP CRC of a frame in network byte order: zeroes the checksum field
// and returns the complemented CRC-32C byte-swapped (to be stored in host
// order in the SCTP header's checksum word). The SCTP header is taken 20
// bytes behind the layer-3 offset. Without enabled == 1 nothing is computed
// and fieldOffset is 0.
std::uint32_t _VoskComputeSctpCrc(VOSK_ADAPTER_NODE* node, std::uint8_t* frame,
                                  std::uint16_t* fieldOffset, std::uint32_t frameLength,
                                  std::uint32_t enabled);

// Offset of the transport header behind the IP header at the layer-3 offset;
// l4Type is preset by the caller (kept where the search ends behind the CTSL3
// tag record, or without one the ESP record, that protocol 50 names), and
// receives 6, 17 or 132 when found, 0 when the search ends.
std::uint16_t _VoskFindL4HeaderIpv4(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                    std::uint32_t* l4Type);
std::uint16_t _VoskFindL4HeaderIpv6(VOSK_ADAPTER_NODE* node, const std::uint8_t* frame,
                                    std::uint32_t* l4Type);

// Offset of the inner Ethernet frame of an NVGRE or VXLAN packet over IPv4;
// 0 when there is none.
std::uint16_t _VoskFindTunnelInnerFrame(const std::uint8_t* frame);
