/*
 * Builds and checksums the controller's NVM words and keeps the Shadow RAM in step with its two
 * flash banks. The default image is filled in first and checksummed last, by the rule of its
 * generation. Attach copies a valid bank into memory, reads and writes then work on that copy, and
 * Commit carries it back to flash. The signature bits in word 0 tie these together: Attach trusts
 * them to choose a bank, so Commit writes them only after the other words.
 */
#include "sim/devices/varn_nvm.h"

#include <algorithm>

#include "sim/nvm_image.h"

namespace sim {
namespace {

constexpr std::uint16_t kShadowValidMask = 0x00C0;
// An erased bank reads 0xFFFF, whose bits 7:6 are 11, so it does not count as valid.
constexpr std::uint16_t kShadowValid = 0x0040;

}  // namespace

// Returns what the checksum word must hold, not the plain sum: if the other words add up to
// 0x1234, the result is 0xA886. The checksum word is not among the fixed words summed, so an image
// can be checked by comparing that word with this result.
std::uint16_t VarnChecksum(VarnGeneration generation, std::span<const std::uint16_t> words) {
  const std::uint32_t size = static_cast<std::uint32_t>(words.size());
  const bool eeprom = !VarnHasShadowRam(generation);
  // An EEPROM answers every address (it decodes only its own bits); a Shadow
  // RAM has nothing beyond its end.
  auto word = [&](std::uint32_t i) -> std::uint16_t {
    if (size == 0) return 0xFFFF;
    // Addresses wrap on an EEPROM: with 1024 words, word 1029 is word 5. That is why the EEPROM
    // path below needs no bounds tests.
    if (eeprom) return words[i % size];
    return i < size ? words[i] : 0xFFFF;
  };
  std::uint16_t sum = 0;
  if (VarnIsMendoFamily(generation)) {
    for (std::uint32_t i = 0; i <= 0x41; ++i)
      if (i != kVarnChecksumWord) sum = static_cast<std::uint16_t>(sum + word(i));
    for (std::uint32_t i = 2; i <= 0x0E; ++i) {
      if (i == 4 || i == 5) continue;
      const std::uint32_t p = word(i);
      if (p == 0 || p == 0xFFFF || p >= size) continue;
      if (i >= 6 && i <= 8) {
        // These sections have no length word, so the sum starts at the pointed word itself. Only
        // the pointer is checked against the size; words past the end count as 0xFFFF.
        const std::uint32_t fixed = i == 6 ? 36 : 8;
        for (std::uint32_t k = 0; k < fixed; ++k) sum = static_cast<std::uint16_t>(sum + word(p + k));
        continue;
      }
      const std::uint32_t length = word(p);
      // p + length is the last word of the section, so it must lie below the size. A pointer of
      // 0x50 with length 7 adds words 0x51 to 0x57.
      if (length == 0 || length == 0xFFFF || p + length >= size) continue;
      for (std::uint32_t k = 1; k <= length; ++k) sum = static_cast<std::uint16_t>(sum + word(p + k));
    }
  } else {
    for (std::uint32_t i = 0; i < kVarnChecksumWord; ++i) sum = static_cast<std::uint16_t>(sum + word(i));
    for (std::uint32_t i = 3; i <= 0x0E; ++i) {
      if (!eeprom && (i == 4 || i == 5)) continue;
      const std::uint32_t p = word(i);
      if (p == 0 || p == 0xFFFF || (!eeprom && p >= size)) continue;
      const std::uint32_t length = word(p);
      if (length == 0 || length == 0xFFFF || (!eeprom && p + length >= size)) continue;
      for (std::uint32_t k = 1; k <= length; ++k) sum = static_cast<std::uint16_t>(sum + word(p + k));
    }
  }
  return static_cast<std::uint16_t>(kVarnChecksumTarget - sum);
}

std::vector<std::uint16_t> BuildVarnDefaultImage(const VarnImageOptions& o) {
  // At least 0x60 words while filling, because the second LAN section ends at 0x5F; the resize
  // below then sets the requested size. That size must be above 0x3F, since the checksum word is
  // written after it.
  std::vector<std::uint16_t> w(std::max<std::uint32_t>(o.words, 0x60), 0xFFFF);
  w[0] = VarnHasShadowRam(o.generation) ? kShadowValid : 0x0000;
  for (std::uint32_t i = 1; i < 0x3F; ++i) w[i] = 0xFFFF;
  w[0x01] = 0x0000;
  w[0x02] = 0xFFFF;
  for (int port = 0; port < 2; ++port) {
    const std::uint32_t at = kVarnLanSection[port];
    // The pointer leads to a length word of 7, then three MAC words, low byte first (02 1F becomes
    // 0x1F02), then four filler words that differ by port, such as 0x1004 for port 1.
    w[kVarnLanPointerWord[port]] = static_cast<std::uint16_t>(at);
    w[at] = kVarnLanSectionWords;
    for (int k = 0; k < 3; ++k)
      w[at + 1 + k] = static_cast<std::uint16_t>(o.lan_mac[port][2 * k] | o.lan_mac[port][2 * k + 1] << 8);
    for (std::uint32_t k = 4; k <= kVarnLanSectionWords; ++k) w[at + k] = static_cast<std::uint16_t>(0x1000 * port + k);
  }
  w[0x15] = o.pba[0];
  w[0x16] = o.pba[1];
  w[0x18] = o.nvm_version;
  w[0x19] = o.nvm_version;
  w[0x29] = 0x1001;
  w[0x2A] = o.nvm_version;
  w[0x2C] = o.device_caps;
  w[0x2D] = static_cast<std::uint16_t>(o.etrack_id >> 16);
  w[0x2E] = static_cast<std::uint16_t>(o.etrack_id);
  w[0x33] = 0x0000;
  w[0x40] = 0x0000;
  w[0x41] = 0x0000;
  w.resize(o.words);
  // Has to come last: any word changed afterwards could make the checksum stale.
  w[kVarnChecksumWord] = VarnChecksum(o.generation, w);
  return w;
}

// Starts from all 0xFFFF, which remains when no bank is valid or no_valid_bank is set. Bank 0 is
// tried first and wins a tie. The commit count and the lost word carry over.
void VarnShadowRam::Attach(std::shared_ptr<NvmImage> flash, std::uint32_t bank_bytes, bool no_valid_bank) {
  flash_ = std::move(flash);
  bank_bytes_ = bank_bytes;
  words_.assign(bank_bytes / 2, 0xFFFF);
  valid_bank_ = -1;
  if (no_valid_bank) return;
  for (int bank = 0; bank < 2; ++bank) {
    const std::vector<std::uint16_t> words = BankWords(bank);
    if ((words[0] & kShadowValidMask) == kShadowValid) {
      words_ = words;
      valid_bank_ = bank;
      return;
    }
  }
}

std::vector<std::uint16_t> VarnShadowRam::BankWords(int bank) const {
  std::vector<std::uint8_t> bytes(bank_bytes_);
  flash_->Read(static_cast<std::size_t>(bank) * bank_bytes_, bytes.data(), bytes.size());
  std::vector<std::uint16_t> words(bank_bytes_ / 2);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return words;
}

bool VarnShadowRam::Commit(const std::function<bool()>& program, bool same_bank) {
  // Bank 0 current selects 1; bank 1 or none selects 0. same_bank only matters once a bank is
  // valid.
  const int target = same_bank && valid_bank_ >= 0 ? valid_bank_ : valid_bank_ == 0 ? 1 : 0;
  const std::size_t base = static_cast<std::size_t>(target) * bank_bytes_;
  std::vector<std::uint8_t> bytes(bank_bytes_);
  for (std::size_t i = 0; i < words_.size(); ++i) {
    std::uint16_t v = words_[i];
    // The mark goes into the outgoing bytes only; words_[0] keeps the bits the host wrote.
    if (i == 0) v = static_cast<std::uint16_t>((v & ~kShadowValidMask) | kShadowValid);
    bytes[2 * i] = static_cast<std::uint8_t>(v);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  // Words 1 onwards as far as they program (written in one go), then word 0.
  std::size_t programmed = 1;
  while (programmed < words_.size() && (!program || program())) ++programmed;
  if (programmed > 1) flash_->Write(base + 2, bytes.data() + 2, 2 * (programmed - 1));
  // Word 0 needs its own go-ahead, so a full commit asks `program` once per word. Stopping here
  // leaves the words already written in flash, but valid_bank_ and the commit count do not change.
  if (programmed < words_.size() || (program && !program())) return false;
  flash_->Write(base, bytes.data(), 2);
  // The old mark is cleared only after the new one is written, so at least one bank is marked
  // valid at each step. Bits 7:6 lie in the low byte, hence the single-byte write.
  if (valid_bank_ >= 0 && valid_bank_ != target) {
    // The old bank's signature bits go to 00: it no longer loads.
    std::uint8_t low = flash_->Read8(static_cast<std::size_t>(valid_bank_) * bank_bytes_);
    low = static_cast<std::uint8_t>(low & ~kShadowValidMask);
    flash_->Write(static_cast<std::size_t>(valid_bank_) * bank_bytes_, &low, 1);
  }
  valid_bank_ = target;
  ++commits_;
  return true;
}

}  // namespace sim
