// Independent reference routines the packet tests check built frames with:
// byte readers, the one's-complement sum and the bitwise CRCs, written from
// their definitions and never calling the library's own routines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace packet_wire {

// The big-endian 16-bit word at `at`.
inline std::uint16_t Big16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

// The big-endian 32-bit word at `at`.
inline std::uint32_t Big32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(Big16(at)) << 16 | Big16(at + 2);
}

// The big-endian 64-bit word at `at`.
inline std::uint64_t Big64(const std::uint8_t* at) {
  return static_cast<std::uint64_t>(Big32(at)) << 32 | Big32(at + 4);
}

// The little-endian 32-bit word at `at`.
inline std::uint32_t Little32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<std::uint32_t>(at[3]) << 24;
}

// One's-complement sum of big-endian words from `sum` on, an odd last byte
// taken as the high byte of a word padded with zero, carries folded in.
inline std::uint32_t OnesSum(const std::uint8_t* data, std::size_t length, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += Big16(data + i);
  if (length % 2 != 0) sum += static_cast<std::uint32_t>(data[length - 1]) << 8;
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

// Sum of the TCP/UDP pseudo-header of the IPv4 header at `ip` (addresses,
// protocol, transport length).
inline std::uint32_t PseudoIpv4Sum(const std::uint8_t* ip, std::uint8_t protocol, std::uint32_t length) {
  return OnesSum(ip + 12, 8, protocol + length);
}

// Sum of the TCP/UDP pseudo-header of the IPv6 header at `ip` (addresses,
// next header, transport length).
inline std::uint32_t PseudoIpv6Sum(const std::uint8_t* ip, std::uint8_t protocol, std::uint32_t length) {
  return OnesSum(ip + 8, 32, protocol + length);
}

// Bitwise reflected CRC with start and final complement, for the polynomial
// given in reflected form.
inline std::uint32_t ReflectedCrc(std::uint32_t polynomial, const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ polynomial : crc >> 1;
  }
  return ~crc;
}

// IEEE CRC-32 (Ethernet FCS, Fibre Channel CRC), bit by bit.
inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t length) {
  return ReflectedCrc(0xEDB88320, data, length);
}

// CRC-32C (Castagnoli, the SCTP checksum), bit by bit.
inline std::uint32_t Crc32c(const std::uint8_t* data, std::size_t length) {
  return ReflectedCrc(0x82F63B78, data, length);
}

}  // namespace packet_wire
