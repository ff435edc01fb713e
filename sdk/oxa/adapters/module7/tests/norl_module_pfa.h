// A preserved-field area for the 100G module tests' flash images: the MAC
// TLVs the image copy reads, the minimum security revision record and the
// PFA checksum, placed in both Shadow RAM banks.
#pragma once
#include <cstdint>
#include <vector>

#include "sdk/oxa/adapters/module7/tests/norl_module_image.h"

namespace norl_test {

inline constexpr std::uint16_t kPfa = 0x100;  // PFA pointer (words)

inline std::uint16_t FlashWord(const std::vector<std::uint8_t>& flash, std::uint32_t at) {
  return static_cast<std::uint16_t>(flash[at] | (flash[at + 1] << 8));
}

// A PFA with the MAC TLVs the image copy reads, the minimum security
// revision record and the PFA checksum, in both banks.
struct Pfa {
  std::vector<std::uint16_t> words;
  std::uint32_t mac_data = 0;     // PFA offset of TLV 0x10F's data
  std::uint32_t serial_data = 0;  // TLV 0x133
  std::uint32_t rev_data = 0;     // TLV 0x130
};

inline Pfa MakePfa(std::uint16_t min_rev_words = 5) {
  Pfa pfa;
  pfa.words.push_back(0);  // length, set below
  auto tlv = [&](std::uint16_t type, std::uint16_t length, std::uint16_t seed) {
    pfa.words.push_back(type);
    pfa.words.push_back(length);
    const std::uint32_t data = static_cast<std::uint32_t>(pfa.words.size());
    for (std::uint16_t i = 0; i < length; ++i) pfa.words.push_back(static_cast<std::uint16_t>(seed + i * 0x101));
    return data;
  };
  pfa.mac_data = tlv(0x10F, 32, 0x1100);
  pfa.serial_data = tlv(0x133, 4, 0x2200);
  tlv(0x110, 6, 0x3300);
  tlv(0x11E, 60, 0x4400);
  pfa.rev_data = tlv(0x130, min_rev_words, 0);
  tlv(0x3F, 1, 0);
  pfa.words[0] = static_cast<std::uint16_t>(pfa.words.size());
  return pfa;
}

inline void PutPfa(std::vector<std::uint8_t>& image, const Pfa& pfa) {
  for (std::uint32_t bank : {0u, 0x10000u}) {
    PutWord(image, bank + 2 * 0x40, kPfa);
    for (std::uint32_t i = 0; i < pfa.words.size(); ++i) PutWord(image, bank + 2 * (kPfa + i), pfa.words[i]);
  }
}

}  // namespace norl_test
