// The NVM of the simulated 10G controller: the generations, the 0xBABA
// checksum rules each generation's NVM obeys, the factory image, and the
// Shadow RAM that the later generations load from one of two flash banks and
// commit back to the other.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sim {

class NvmImage;

enum class VarnGeneration { kSulvek, kFrandle, kYarvel, kMendo, kMendoEmX, kMendoEmA };

inline bool VarnIsMendoFamily(VarnGeneration g) {
  return g == VarnGeneration::kMendo || g == VarnGeneration::kMendoEmX || g == VarnGeneration::kMendoEmA;
}
inline bool VarnHasShadowRam(VarnGeneration g) { return g != VarnGeneration::kSulvek && g != VarnGeneration::kFrandle; }

// The checksum word and the value every valid image sums to.
inline constexpr std::uint32_t kVarnChecksumWord = 0x3F;
inline constexpr std::uint16_t kVarnChecksumTarget = 0xBABA;

// The checksum word's value for the words, by each generation's rule. Words
// beyond the span read as 0xFFFF.
//  - EEPROM parts: words 0x00-0x3E, and for each pointer word 0x03-0x0E that
//    is neither 0 nor 0xFFFF, the words after the pointed length word (when
//    the length is neither 0 nor 0xFFFF).
//  - Yarvel: the same without pointer words 0x04 and 0x05, and only pointers
//    and sections that end below the Shadow RAM size.
//  - Mendo family: words 0x00-0x41 but 0x3F; pointer words 0x02, 0x03 and
//    0x06-0x0E below the size; the sections of 0x06 (36 words) and 0x07,
//    0x08 (8 words) have a fixed size from the pointed word itself, the
//    others a length word (sections reaching the size count nothing).
std::uint16_t VarnChecksum(VarnGeneration generation, std::span<const std::uint16_t> words);

struct VarnImageOptions {
  VarnGeneration generation = VarnGeneration::kFrandle;
  std::uint32_t words = 1024;  // NVM or Shadow RAM words
  std::array<std::array<std::uint8_t, 6>, 2> lan_mac{{{0x02, 0x1F, 0x5A, 0x10, 0x00, 0x00},
                                                      {0x02, 0x1F, 0x5A, 0x10, 0x00, 0x01}}};
  std::uint16_t pba[2] = {0x2041, 0x3B07};
  std::uint32_t etrack_id = 0x80000345;
  std::uint16_t nvm_version = 0x2040;
  std::uint16_t device_caps = 0;
  // The full factory layout (varn_factory.cpp): section pointers, the block
  // at word 6, CRC-8 sections, and on the flash parts the flash modules,
  // signed on the Mendo family.
  bool full = false;
  std::uint16_t device_id = 0;         // the device id the signed headers name
  std::uint32_t free_area_units = 2;   // Mendo family: word 65, in 4 KB units
  std::uint32_t tampered_module = 0;   // a byte of this signed module changed after signing
};

// The factory contents of a whole NVM of `bytes` bytes (the EEPROM, or the
// flash with both Shadow RAM banks) in the full layout. Empty with a message
// when a signing key cannot be used.
std::vector<std::uint8_t> BuildVarnFactoryNvm(const VarnImageOptions& options, std::uint32_t bytes,
                                              std::string* error);

// Where the full layout puts things (tests and the image builder agree on
// nothing else).
struct VarnFactoryLayout {
  std::uint32_t block6 = 0;            // word 6's block (the I/O word at +7)
  std::uint32_t firmware_base = 0;     // word address of the firmware area of word 15
  struct Module {
    std::uint32_t id;
    std::uint32_t pointer_word;
    std::uint32_t offset;   // bytes into the flash
    std::uint32_t size;
  };
  std::vector<Module> modules;
};
VarnFactoryLayout VarnFullLayout(VarnGeneration generation, std::uint32_t words, std::uint32_t flash_bytes,
                                 std::uint32_t free_area_units);

// CRC-8 (polynomial 0x07, start 0) over 16-bit words, low byte first.
std::uint8_t VarnCrc8(std::span<const std::uint16_t> words);

// Where the factory image keeps the LAN sections (pointer words 0x09 and
// 0x0A; the port's MAC address in the three words after the length word).
inline constexpr std::uint32_t kVarnLanPointerWord[2] = {0x09, 0x0A};
inline constexpr std::uint32_t kVarnLanSection[2] = {0x50, 0x58};
inline constexpr std::uint16_t kVarnLanSectionWords = 7;

// The default contents: LAN sections with the two MAC addresses, the PBA,
// versions and ETrack id, every other pointer absent, and a checksum by the
// generation's rule. Shadow RAM images mark themselves valid (word 0 bits
// 7:6 = 01).
std::vector<std::uint16_t> BuildVarnDefaultImage(const VarnImageOptions& options);

// The Shadow RAM of Yarvel and the Mendo family. The flash holds two banks of
// bank_bytes each from offset 0; a bank is valid when its word 0 has bits 7:6
// = 01. Power-up loads the valid bank (the first one when both claim it). A
// commit writes the Shadow RAM into the other bank, marks it valid,
// invalidates the old one and makes the new one current. Only committed
// words survive the next power-up.
class VarnShadowRam {
 public:
  void Attach(std::shared_ptr<NvmImage> flash, std::uint32_t bank_bytes, bool no_valid_bank);
  std::uint32_t words() const { return static_cast<std::uint32_t>(words_.size()); }
  std::uint16_t Read(std::uint32_t word) const { return word < words_.size() ? words_[word] : 0xFFFF; }
  void Write(std::uint32_t word, std::uint16_t value) {
    if (word < words_.size() && static_cast<std::int64_t>(word) != lost_word_) words_[word] = value;
  }
  // Knob: writes of this word report done and store nothing (-1: none).
  void set_lost_word(std::int32_t word) { lost_word_ = word; }
  const std::vector<std::uint16_t>& contents() const { return words_; }
  // -1 when no bank was valid at power-up and nothing was committed since.
  int valid_bank() const { return valid_bank_; }
  // Writes the Shadow RAM to the other bank now: words 1 onwards, then word
  // 0 marked valid, then the old bank's mark cleared. `program` is asked
  // before each word; when it says no, the commit stops there: that bank
  // was never marked valid and the old one stays current. False then.
  // With same_bank (knob: the bank never flips) it rewrites the current bank.
  bool Commit(const std::function<bool()>& program = {}, bool same_bank = false);
  std::uint32_t commits() const { return commits_; }
  // A bank's words as the flash holds them.
  std::vector<std::uint16_t> BankWords(int bank) const;

 private:
  std::shared_ptr<NvmImage> flash_;
  std::uint32_t bank_bytes_ = 0;
  std::vector<std::uint16_t> words_;
  int valid_bank_ = -1;
  std::uint32_t commits_ = 0;
  std::int64_t lost_word_ = -1;
};

}  // namespace sim
