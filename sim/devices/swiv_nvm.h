// The switch board's NVM as the factory writes it: the Base Configuration
// module at offset 0 (its pointers, sizes, active-bank selection, version,
// ETrackId and combined checksum), the MAC-address module with one entry per
// PEP number, module 24 and the two banks, each checksummed.
//
// Stored layout (byte offsets in the Base Configuration module): 1-3 the
// active bank's offset (24-bit, most significant byte first); 4-7 version;
// 11 bit 0 the active bank (0 = bank A); then size byte and 24-bit pointer of
// the MAC module (12, 13-15), module 24 (16, 17-19), bank A (20, 21-23) and
// bank B (24, 25-27), sizes in 4 KB units; 84-87 ETrackId (little-endian);
// 126-127 the combined checksum. A checksum is 0xBABA plus the byte sum of
// what it covers, modulo 0x10000, stored little-endian: the MAC module's at
// its bytes 4094-4095 over the rest of it, module 24's at its bytes 4-5 over
// the rest of it, the combined one over bytes 0-125 and the whole active bank.
// MAC entry of PEP n: 8 bytes at MAC module + 8 + 8n: 0, MAC bytes 3, 4, 5,
// then MAC bytes 0, 1, 2, 0.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/description.h"

namespace sim {

inline constexpr std::uint32_t kSwivNvmUnit = 4096;
inline constexpr std::uint32_t kSwivNvmMacEntries = 9;

struct SwivNvmLayout {
  std::uint32_t mac_offset = 0x1000;
  std::uint8_t mac_units = 1;
  std::uint32_t module24_offset = 0x2000;
  std::uint8_t module24_units = 1;
  std::uint32_t bank_a_offset = 0x4000;
  std::uint8_t bank_a_units = 2;
  std::uint32_t bank_b_offset = 0x6000;
  std::uint8_t bank_b_units = 2;
  bool bank_b_active = false;
  std::array<std::uint8_t, 4> version = {0x00, 0x12, 0x03, 0x40};
  std::uint32_t etrack_id = 0x80000A5C;
  // Contents of module 24 and the banks are a pattern of this seed.
  std::uint8_t seed = 1;
  // MAC of each PEP number; PEP numbers past the list get none (all ones).
  std::vector<std::array<std::uint8_t, 6>> macs;
  // Bytes 1-3 (the active bank's pointer) when not -1, instead of the
  // active bank's offset.
  std::int64_t active_pointer = -1;
  // The Base Configuration module's checksum left one off.
  bool base_checksum_broken = false;
};

// "nvm": {"bank_b_active": false, "etrack_id": "0x80000A5C", "version": "0x00120340",
//   "seed": 1, "macs": ["00:1f:5a:00:00:01", ...], "active_pointer": "0x4000",
//   "base_checksum_broken": false}
SwivNvmLayout ParseSwivNvmLayout(const Fields& nvm);

// The image, up to the end of its last module.
std::vector<std::uint8_t> BuildSwivNvm(const SwivNvmLayout& layout);

// 0xBABA plus the byte sum, modulo 0x10000.
std::uint16_t SwivNvmSum(std::span<const std::uint8_t> bytes);
// Puts the three checksums of an image in place (by its own pointers and
// sizes); false when a module lies outside it.
bool SealSwivNvm(std::vector<std::uint8_t>& image);

}  // namespace sim
