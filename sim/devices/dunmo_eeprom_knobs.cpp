// The module-4 board's EEPROM knobs: a factory image with a section-2
// checksum one off, or one section's signature word one off. The sections
// are found from the image's own word 0 and headers.
#include <array>
#include <cstdint>

#include "sim/devices/dunmo_model.h"

namespace sim {

namespace {

// Section k's first word (k = 1..5) as the image lays them out: word 0 names
// the four-word records before section 1; each header holds the length in
// four-word units (low byte) and the extra copies (high byte); section 5
// follows section 4 by the lengths of sections 1 to 4 alone.
std::uint32_t DunmoKnobSectionStart(const std::array<std::uint16_t, kDunmoEepromWords>& w, std::uint32_t section) {
  std::uint32_t start = 4u * (w[0] & 0x7Fu) + 1u;
  std::uint32_t lengths = 0;
  std::uint32_t fourth = start;
  for (std::uint32_t k = 1; k < section && k <= 4; ++k) {
    if (start + 1 >= kDunmoEepromWords) return kDunmoEepromWords;
    const std::uint32_t header = w[start + 1];
    const std::uint32_t length = header & 0xFFu;
    lengths += length;
    fourth = start;
    start += 4u * length * ((header >> 8) + 1u);
  }
  if (section == 5) start = fourth + 4u * lengths;
  return start;
}

void DunmoKnobFixChecksum(std::array<std::uint16_t, kDunmoEepromWords>& w, std::uint32_t s2, std::uint16_t extra) {
  if (s2 + 63 >= kDunmoEepromWords) return;
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < 63; ++i) sum = static_cast<std::uint16_t>(sum + w[s2 + i]);
  w[s2 + 63] = static_cast<std::uint16_t>(sum + extra);
}

}  // namespace

void DunmoBreakFactoryEeprom(const DunmoModelConfig& config, std::array<std::uint16_t, kDunmoEepromWords>& words) {
  const std::uint32_t s2 = DunmoKnobSectionStart(words, 2);
  const std::uint32_t bad = config.eeprom_bad_signature;
  if (bad >= 1 && bad <= 5) {
    const std::uint32_t start = DunmoKnobSectionStart(words, bad);
    if (start + 2 < kDunmoEepromWords) words[start + 2] = static_cast<std::uint16_t>(words[start + 2] + 1);
    // Section 2's signature is under its checksum, which is made to match.
    if (bad == 2) DunmoKnobFixChecksum(words, s2, 0);
  }
  if (config.eeprom_checksum_off) DunmoKnobFixChecksum(words, s2, 1);
}

}  // namespace sim
