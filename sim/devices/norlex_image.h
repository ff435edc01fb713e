// The norlex controller's factory Shadow RAM: the 16-bit words the firmware
// keeps at the start of its flash, with the part-number block, the boot
// configuration block (OEM version), the DEV starter, ETrack and version
// words, the two areas the checksum leaves out, and a checksum word that
// satisfies the controller's rule.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

// Shadow RAM words the builder fills.
inline constexpr std::uint16_t kNorlexWordPbaFlags = 0x15;        // 0xFAFA: a PBA block is present
inline constexpr std::uint16_t kNorlexWordPbaPointer = 0x16;
inline constexpr std::uint16_t kNorlexWordBootConfig = 0x17;      // OEM version at +0x83 (high), +0x84 (low)
inline constexpr std::uint16_t kNorlexWordDevStarter = 0x18;
inline constexpr std::uint16_t kNorlexWordMapVersion = 0x29;
inline constexpr std::uint16_t kNorlexWordNvmVersion = 0x2A;
inline constexpr std::uint16_t kNorlexWordEtrackLow = 0x2D;
inline constexpr std::uint16_t kNorlexWordEtrackHigh = 0x2E;
inline constexpr std::uint16_t kNorlexWordFreeArea1 = 0x2F;       // first word of a 512-word area
inline constexpr std::uint16_t kNorlexWordFreeArea2 = 0x3E;
inline constexpr std::uint16_t kNorlexWordChecksum = 0x3F;
inline constexpr std::uint16_t kNorlexPbaPresent = 0xFAFA;
inline constexpr std::uint16_t kNorlexChecksumBase = 0xBABA;
inline constexpr std::uint32_t kNorlexFreeAreaWords = 512;
inline constexpr std::uint16_t kNorlexOemHighOffset = 0x83;
inline constexpr std::uint16_t kNorlexOemLowOffset = 0x84;

struct NorlexImageOptions {
  std::uint32_t words = 32768;                 // Shadow RAM size in words (at least 512)
  std::uint16_t pba_pointer = 0x60;
  std::string pba = "K12345-000";              // two characters per word, high byte first
  bool pba_present = true;                     // word 0x15 = 0xFAFA
  std::uint16_t boot_config_pointer = 0x100;
  std::uint32_t oem_version = 0x00010203;
  std::uint16_t dev_starter = 0x0127;
  std::uint16_t nvm_version = 0x2019;          // word 0x2A
  std::uint16_t map_version = 0x1003;          // word 0x29
  std::uint32_t etrack_id = 0x80004C2D;
  std::uint16_t free_area1 = 0x400;
  std::uint16_t free_area2 = 0x600;
  std::uint32_t pattern_salt = 0;              // the filler words' pattern
  bool valid_checksum = true;
};

// The words the controller's checksum rule counts: every word but word 0x3F
// and the two 512-word areas words 0x2F and 0x3E name. The checksum word is
// right when it equals 0xBABA minus their 16-bit sum.
std::uint16_t NorlexCountedSum(std::span<const std::uint16_t> words);
std::uint16_t NorlexChecksum(std::span<const std::uint16_t> words);
bool NorlexChecksumValid(std::span<const std::uint16_t> words);

// A whole factory Shadow RAM. Throws std::invalid_argument when the blocks do
// not fit the size.
std::vector<std::uint16_t> BuildNorlexShadowRam(const NorlexImageOptions& options);
// The same as flash bytes (word i at byte 2 i, low byte first).
std::vector<std::uint8_t> NorlexShadowRamBytes(std::span<const std::uint16_t> words);

}  // namespace sim
