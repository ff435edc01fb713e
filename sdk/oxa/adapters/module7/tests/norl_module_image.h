// Flash images for the 100G module tests: two Shadow RAM banks with the
// module pointer and size words, and the Option ROM, netlist and NVM modules
// in two copies each, every byte telling which module, copy and offset it
// belongs to.
#pragma once
#include <cstdint>
#include <vector>

namespace norl_test {

struct ImageModule {
  std::uint16_t pointer;   // the pointer word
  std::uint16_t sectors;   // the size word (4 KB units)
};

struct ImageLayout {
  std::uint32_t flash_size = 8u << 20;
  std::uint16_t bank_a_control = 0x0040;  // valid, first copies active
  std::uint16_t bank_b_control = 0xFFFF;  // not valid
  ImageModule nvm{0x8020, 0x2F0};         // module 14 at 0x20000
  ImageModule orom{0x8600, 0x40};         // module 7 at 0x600000
  ImageModule netlist{0x8680, 0x20};      // module 13 at 0x680000
};

// Small modules on a 1 MB flash: whole-module writes stay cheap.
inline ImageLayout SmallLayout() {
  ImageLayout layout;
  layout.flash_size = 1u << 20;
  layout.nvm = {0x8020, 3};      // 0x20000, 12 KB a copy
  layout.orom = {0x8030, 2};     // 0x30000, 8 KB
  layout.netlist = {0x8040, 1};  // 0x40000, 4 KB
  return layout;
}

// Byte i of copy (0 or 1) of the module whose pointer word is pointer_word.
inline std::uint8_t ModuleByte(std::uint16_t pointer_word, std::uint32_t copy, std::uint32_t i) {
  return static_cast<std::uint8_t>((pointer_word * 5 + copy * 0x81 + i * 7 + (i >> 12) * 3) & 0xFF);
}

inline std::uint32_t PointerToByte(std::uint16_t pointer) {
  return (pointer & 0x8000) ? (pointer & 0x7FFFu) * 4096u : pointer * 2u;
}

inline void PutWord(std::vector<std::uint8_t>& image, std::uint32_t at, std::uint16_t value) {
  image[at] = static_cast<std::uint8_t>(value);
  image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline std::vector<std::uint8_t> BuildImage(const ImageLayout& layout = ImageLayout{}) {
  std::vector<std::uint8_t> image(layout.flash_size, 0xFF);
  const struct {
    std::uint16_t word;
    ImageModule module;
  } modules[] = {{0x42, layout.nvm}, {0x44, layout.orom}, {0x46, layout.netlist}};
  for (std::uint32_t bank : {0u, 0x10000u}) {
    if (bank + 0x10000 > image.size()) break;
    for (std::uint32_t w = 1; w < 0x8000; ++w) PutWord(image, bank + 2 * w, static_cast<std::uint16_t>(w * 3));
    PutWord(image, bank, bank == 0 ? layout.bank_a_control : layout.bank_b_control);
    for (const auto& m : modules) {
      PutWord(image, bank + 2u * m.word, m.module.pointer);
      PutWord(image, bank + 2u * (m.word + 1), m.module.sectors);
    }
  }
  for (const auto& m : modules) {
    if (m.module.pointer == 0 || m.module.pointer == 0x7FFF || m.module.pointer == 0xFFFF) continue;
    const std::uint32_t size = m.module.sectors * 4096u;
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
      const std::uint64_t start = PointerToByte(m.module.pointer) + static_cast<std::uint64_t>(copy) * size;
      for (std::uint32_t i = 0; i < size && start + i < image.size(); ++i) {
        image[start + i] = ModuleByte(m.word, copy, i);
      }
    }
  }
  return image;
}

}  // namespace norl_test
