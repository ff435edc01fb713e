/*
 * Builds a synthetic Shadow RAM and applies the checksum rule to it. BuildNorlexShadowRam rejects
 * blocks that do not fit, lays down filler, clears and fills the header words, and computes the
 * checksum last because it depends on the words before it. Checking uses the same sum as building,
 * so the two follow one rule. NorlexShadowRamBytes then puts the words in flash order.
 */
#include "sim/devices/norlex_image.h"

#include <stdexcept>

namespace sim {

namespace {

bool InArea(std::uint32_t index, std::uint16_t first) {
  // The end is computed in 32 bits so that an area near the top does not wrap: first 0xFF00 ends
  // at 0x10100.
  return index >= first && index < std::uint32_t{first} + kNorlexFreeAreaWords;
}

}  // namespace

std::uint16_t NorlexCountedSum(std::span<const std::uint16_t> words) {
  if (words.size() <= kNorlexWordChecksum) return 0;
  const std::uint16_t area1 = words[kNorlexWordFreeArea1];
  const std::uint16_t area2 = words[kNorlexWordFreeArea2];
  std::uint16_t sum = 0;
  // The index is 32 bits wide because a full image has 0x10000 words, a bound a 16-bit counter
  // never reaches.
  for (std::uint32_t i = 0; i < words.size(); ++i) {
    if (i == kNorlexWordChecksum || InArea(i, area1) || InArea(i, area2)) continue;
    sum = static_cast<std::uint16_t>(sum + words[i]);
  }
  return sum;
}

std::uint16_t NorlexChecksum(std::span<const std::uint16_t> words) {
  return static_cast<std::uint16_t>(kNorlexChecksumBase - NorlexCountedSum(words));
}

bool NorlexChecksumValid(std::span<const std::uint16_t> words) {
  return words.size() > kNorlexWordChecksum && words[kNorlexWordChecksum] == NorlexChecksum(words);
}

std::vector<std::uint16_t> BuildNorlexShadowRam(const NorlexImageOptions& o) {
  if (o.words < 512 || o.words > 0x10000) throw std::invalid_argument("norlex Shadow RAM size out of range");
  // An odd last character still takes a whole word. Ten characters give 5 words, and the block is
  // 6 long with its length word.
  const std::uint32_t pba_words = static_cast<std::uint32_t>(o.pba.size() + 1) / 2;
  if (std::uint32_t{o.pba_pointer} + 1 + pba_words > o.words || o.pba_pointer <= kNorlexWordChecksum)
    throw std::invalid_argument("norlex PBA block does not fit");
  if (std::uint32_t{o.boot_config_pointer} + kNorlexOemLowOffset >= o.words || o.boot_config_pointer <= kNorlexWordChecksum)
    throw std::invalid_argument("norlex boot configuration block does not fit");
  std::vector<std::uint16_t> w(o.words);
  // Filler: a pattern that makes every word count in the sum.
  std::uint32_t x = 0x2545F491u ^ o.pattern_salt;
  for (std::uint32_t i = 0; i < o.words; ++i) {
    x = x * 1664525u + 1013904223u;
    w[i] = static_cast<std::uint16_t>(x >> 16);
  }
  for (std::uint16_t i = 0; i <= kNorlexWordChecksum; ++i) w[i] = 0;
  w[kNorlexWordPbaFlags] = o.pba_present ? kNorlexPbaPresent : 0x0000;
  w[kNorlexWordPbaPointer] = o.pba_pointer;
  w[o.pba_pointer] = static_cast<std::uint16_t>(pba_words + 1);
  for (std::uint32_t i = 0; i < pba_words; ++i) {
    const auto hi = static_cast<std::uint8_t>(o.pba[2 * i]);
    const auto lo = static_cast<std::uint8_t>(2 * i + 1 < o.pba.size() ? o.pba[2 * i + 1] : 0);
    // The characters K1 become 0x4B31.
    w[o.pba_pointer + 1 + i] = static_cast<std::uint16_t>(hi << 8 | lo);
  }
  w[kNorlexWordBootConfig] = o.boot_config_pointer;
  w[o.boot_config_pointer + kNorlexOemHighOffset] = static_cast<std::uint16_t>(o.oem_version >> 16);
  w[o.boot_config_pointer + kNorlexOemLowOffset] = static_cast<std::uint16_t>(o.oem_version);
  w[kNorlexWordDevStarter] = o.dev_starter;
  w[kNorlexWordMapVersion] = o.map_version;
  w[kNorlexWordNvmVersion] = o.nvm_version;
  w[kNorlexWordEtrackLow] = static_cast<std::uint16_t>(o.etrack_id);
  w[kNorlexWordEtrackHigh] = static_cast<std::uint16_t>(o.etrack_id >> 16);
  w[kNorlexWordFreeArea1] = o.free_area1;
  w[kNorlexWordFreeArea2] = o.free_area2;
  // The free-area pointers must be in place by now, because the sum reads them to know what to
  // skip.
  const std::uint16_t checksum = NorlexChecksum(w);
  // XOR with a nonzero constant changes the word, so NorlexChecksumValid then fails.
  w[kNorlexWordChecksum] = o.valid_checksum ? checksum : static_cast<std::uint16_t>(checksum ^ 0x5A5A);
  return w;
}

std::vector<std::uint8_t> NorlexShadowRamBytes(std::span<const std::uint16_t> words) {
  std::vector<std::uint8_t> bytes(words.size() * 2);
  for (std::size_t i = 0; i < words.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(words[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  return bytes;
}

}  // namespace sim
