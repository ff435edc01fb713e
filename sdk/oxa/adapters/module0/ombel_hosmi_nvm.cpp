// Hosmi family NVM rules: the per-port checksummed sections of Lottu, Fennet
// and Gaspo, the protected-block tables of an image update, the Shadow RAM
// word writer of the Zorpa code, EEE on Fennet (MAC registers) and Gaspo
// (the external PHY), the VLAN filter writes of Fennet and Gaspo and the
// NVM size-code table.
#include <array>

#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

namespace {

// Maintains NVM checksums, supplies the tables of blocks to keep during an image update, and
// writes Shadow RAM words, EEE settings and VLAN filter words. One pair of routines checks or
// rewrites a single section, and the Lottu and Fennet routines apply that pair across kSections,
// stopping at the first failure. The protected-block calls pick a table and pass it to a shared
// lookup. EEE is set through MAC registers on Fennet but through the external PHY on Gaspo, with
// different bit positions in each.
constexpr std::uint16_t kSectionWords = 64;
// Section starts are not evenly spaced: the first is at 0 and the others at 0x80, 0xC0 and 0x100,
// so words 0x40 to 0x7F belong to no section here.
constexpr std::array<std::uint16_t, 4> kSections = {0x000, 0x080, 0x0C0, 0x100};
constexpr std::uint16_t kCompatibilityWord = 0x0003;
constexpr std::uint16_t kAllSectionsChecksummed = 0x8000;

constexpr std::uint32_t kSrwr = 0x12018;
constexpr std::uint32_t kSrwrStart = 0x1;
constexpr std::uint32_t kSrwrDone = 0x2;
constexpr std::uint32_t kSrwrPolls = 100'000;
// The word-address field of SRWR has 14 bits.
constexpr std::uint32_t kSrwrWordLimit = 0x4000;

constexpr std::uint32_t kEeeLpiCtrl = 0x0E30;
constexpr std::uint32_t kEeeLpiConfig = 0x0E34;
constexpr std::uint32_t kEeeAdvert = 0x0E38;
constexpr std::uint32_t kEeeLpiBits = 0x70000;
constexpr std::uint32_t kLpiClockStop = 0x800000;
constexpr std::uint32_t kEeeAdvert100 = 0x4;
constexpr std::uint32_t kEeeAdvert1000 = 0x8;
constexpr std::uint32_t kVftaWords = 128;
constexpr int kVftaRepeats = 10;

constexpr std::uint16_t kMmdEeeAdvert = 60;
constexpr std::uint8_t kMmdAn = 7;
constexpr std::uint16_t kMmdPcsStatus = 1;
constexpr std::uint8_t kMmdPcs = 3;

// Table entries leave the fourth field 0 and the last one null, since neither is known when the
// constant tables are built.
constexpr OMBEL_PROTECTED_BLOCK Block(std::uint32_t address, std::uint32_t kind, bool pointer, std::uint32_t size,
                                      std::uint16_t mask) {
  return OMBEL_PROTECTED_BLOCK{address, kind, pointer, 0, size, mask, nullptr};
}

// The mask lets one word belong to several kinds. Word 0x14 appears under kind 0x8 with mask
// 0x0480 and again under kind 0x100 with mask 0x2000, so each kind covers only its own bits.
constexpr OMBEL_PROTECTED_BLOCK kJarnelBlocks[] = {
    Block(0x00, 0x1, false, 3, 0xFFFF),    Block(0x14, 0x8, false, 1, 0x0480),
    Block(0x24, 0x8, false, 1, 0x0480),    Block(0x30, 0x40, false, 7, 0xFFFF),
    Block(0x38, 0x40, false, 4, 0xFFFF),   Block(0x37, 0x2, true, 3, 0xFFFF),
    Block(0x3D, 0x80, true, 0, 0xFFFF),    Block(0x14, 0x100, false, 1, 0x2000),
    Block(0x24, 0x100, false, 1, 0x2000),  Block(0x0F, 0x100, false, 1, 0x0700),
    Block(0x3C, 0x1000, true, 0, 0xFFFF)};

// The first eight entries repeat two blocks for each section: three words at its start and one
// masked word at start plus 0x24, for example 0x080 and 0x0A4. A change to kSections has to be
// matched here.
constexpr OMBEL_PROTECTED_BLOCK kLottuBlocks[] = {
    Block(0x000, 0x1, false, 3, 0xFFFF),   Block(0x080, 0x1, false, 3, 0xFFFF),
    Block(0x0C0, 0x1, false, 3, 0xFFFF),   Block(0x100, 0x1, false, 3, 0xFFFF),
    Block(0x024, 0x8, false, 1, 0x0480),   Block(0x0A4, 0x8, false, 1, 0x0480),
    Block(0x0E4, 0x8, false, 1, 0x0480),   Block(0x124, 0x8, false, 1, 0x0480),
    Block(0x030, 0x40, false, 7, 0xFFFF),  Block(0x038, 0x40, false, 4, 0xFFFF),
    Block(0x037, 0x2, true, 12, 0xFFFF),   Block(0x03D, 0x80, true, 0, 0xFFFF),
    Block(0x00F, 0x100, false, 1, 0x0720), Block(0x03C, 0x1000, true, 0, 0xFFFF)};

constexpr std::uint16_t kSizeCodes[] = {36, 72, 144, 1, 2, 4, 8, 16, 35, 70, 140};

// A missing read operation is reported as a configuration error, so callers handle it like a
// failed read.
OMBEL_STATUS ReadWord(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t* word) {
  return hw->nvm.ops.read != nullptr ? hw->nvm.ops.read(hw, offset, 1, word) : OMBEL_ERR_CONFIG;
}

OMBEL_STATUS WriteWord(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t word) {
  return hw->nvm.ops.write != nullptr ? hw->nvm.ops.write(hw, offset, 1, &word) : OMBEL_ERR_CONFIG;
}

// Gates both Gaspo EEE routines; on other ports they report success without touching the PHY.
bool GaspoMarvellCopper(const OMBEL_HW* hw) {
  return hw->phy.media_type == OMBEL_MEDIA_TYPE_COPPER && (hw->phy.id == 0x01410EA0 || hw->phy.id == 0x01410DD0);
}

OMBEL_STATUS ReadPhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  return hw->phy.ops.read_reg != nullptr ? hw->phy.ops.read_reg(hw, offset, data) : OMBEL_ERR_PHY;
}

OMBEL_STATUS WritePhy(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  return hw->phy.ops.write_reg != nullptr ? hw->phy.ops.write_reg(hw, offset, data) : OMBEL_ERR_PHY;
}

}  // namespace

// ---- per-port sections ----

OMBEL_STATUS ombel_validate_nvm_checksum_with_offset(OMBEL_HW* hw, std::uint16_t offset) {
  OMBEL_ENTER();
  // The sum wraps at 16 bits by design. All 64 words, the stored checksum among them, must add up
  // to OMBEL_NVM_SUM.
  std::uint16_t sum = 0;
  for (std::uint16_t i = 0; i < kSectionWords; ++i) {
    std::uint16_t word = 0;
    const OMBEL_STATUS status = ReadWord(hw, static_cast<std::uint16_t>(offset + i), &word);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: NVM Read Error\n");
      return status;
    }
    sum = static_cast<std::uint16_t>(sum + word);
  }
  if (sum != OMBEL_NVM_SUM) {
    OMBEL_MSG("%s: NVM Checksum Invalid\n");
    return OMBEL_ERR_NVM;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_update_nvm_checksum_with_offset(OMBEL_HW* hw, std::uint16_t offset) {
  OMBEL_ENTER();
  std::uint16_t sum = 0;
  // The last of the 64 words is left out because it is the one being computed. This relies on
  // OMBEL_NVM_CHECKSUM_WORD naming that word, or validation would not add up.
  for (std::uint16_t i = 0; i < kSectionWords - 1; ++i) {
    std::uint16_t word = 0;
    const OMBEL_STATUS status = ReadWord(hw, static_cast<std::uint16_t>(offset + i), &word);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: NVM Read Error while updating checksum.\n");
      return status;
    }
    sum = static_cast<std::uint16_t>(sum + word);
  }
  // The subtraction may wrap and still be right: if the words sum to one more than the target,
  // 0xFFFF is stored, and adding it brings the 16-bit total back to the target.
  const OMBEL_STATUS status = WriteWord(hw, static_cast<std::uint16_t>(offset + OMBEL_NVM_CHECKSUM_WORD),
                                        static_cast<std::uint16_t>(OMBEL_NVM_SUM - sum));
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: NVM Write Error while updating checksum.\n");
  return status;
}

OMBEL_STATUS ombel_validate_nvm_checksum_lottu(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t compat = 0;
  OMBEL_STATUS status = ReadWord(hw, kCompatibilityWord, &compat);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: NVM Read Error\n");
    return status;
  }
  // Bit 15 of word 3 says that all four sections carry checksums. With 0x8000 set four sections
  // are checked; without it only the one at word 0 is, as the others may hold no valid sum.
  const std::size_t sections = (compat & kAllSectionsChecksummed) != 0 ? kSections.size() : 1;
  for (std::size_t s = 0; s < sections; ++s) {
    status = ombel_validate_nvm_checksum_with_offset(hw, kSections[s]);
    if (status != OMBEL_SUCCESS) return status;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_update_nvm_checksum_lottu(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t compat = 0;
  OMBEL_STATUS status = ReadWord(hw, kCompatibilityWord, &compat);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: NVM Read Error while updating checksum compatibility bit.\n");
    return status;
  }
  // The flag must be written before the checksums are computed, because word 3 lies inside the
  // first section and changing it later would spoil that section's sum. The write is skipped when
  // the bit is already set.
  if ((compat & kAllSectionsChecksummed) == 0) {
    status = WriteWord(hw, kCompatibilityWord, static_cast<std::uint16_t>(compat | kAllSectionsChecksummed));
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: NVM Write Error while updating checksum compatibility bit.\n");
      return status;
    }
  }
  // From here on every section gets a sum, to match the flag. A failure part way returns with the
  // earlier sections already rewritten.
  for (std::uint16_t section : kSections) {
    status = ombel_update_nvm_checksum_with_offset(hw, section);
    if (status != OMBEL_SUCCESS) return status;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_validate_nvm_checksum_fennet(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // No compatibility word is consulted here, unlike on Lottu: all four sections must be valid.
  for (std::uint16_t section : kSections) {
    const OMBEL_STATUS status = ombel_validate_nvm_checksum_with_offset(hw, section);
    if (status != OMBEL_SUCCESS) return status;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_update_nvm_checksum_fennet(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // A failing section ends the run and leaves the later ones with their old checksums.
  for (std::uint16_t section : kSections) {
    const OMBEL_STATUS status = ombel_update_nvm_checksum_with_offset(hw, section);
    if (status != OMBEL_SUCCESS) return status;
  }
  return OMBEL_SUCCESS;
}

// ---- protected blocks ----

OMBEL_STATUS ombel_get_protected_blocks_jarnel(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                               std::uint16_t* count, std::uint32_t kind_mask,
                                               std::uint16_t* image, std::uint32_t image_words) {
  OMBEL_ENTER();
  // Only count is checked at this point; blocks and image go to the lookup as they were given.
  if (count == nullptr) return OMBEL_ERR_INVALID_ARGUMENT;
  return ombel_get_protected_blocks_from_table(hw, kJarnelBlocks, std::size(kJarnelBlocks), blocks, count,
                                               kind_mask, image, image_words);
}

OMBEL_STATUS ombel_get_protected_blocks_lottu(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                              std::uint16_t* count, std::uint32_t kind_mask,
                                              std::uint16_t* image, std::uint32_t image_words) {
  OMBEL_ENTER();
  if (count == nullptr) return OMBEL_ERR_INVALID_ARGUMENT;
  return ombel_get_protected_blocks_from_table(hw, kLottuBlocks, std::size(kLottuBlocks), blocks, count,
                                               kind_mask, image, image_words);
}

// ---- Shadow RAM word write ----

// Words at 0x4000 or above cannot be addressed by the 14-bit field (the
// address would spill into the data), so such a range is refused.
OMBEL_STATUS __ombel_write_nvm_srwr(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                    std::uint16_t* data) {
  OMBEL_ENTER();
  // The device's own size applies when it is smaller than what the address field can reach.
  const std::uint32_t limit = hw->nvm.word_count < kSrwrWordLimit ? hw->nvm.word_count : kSrwrWordLimit;
  // The offset is tested first, so limit - offset cannot wrap below zero. With a limit of 0x4000
  // and offset 0x3FFF, one word is accepted and two are refused.
  if (words == 0 || offset >= limit || words > limit - offset) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  for (std::uint16_t i = 0; i < words; ++i) {
    // The address goes in from bit 2, the data from bit 16 and the start flag in bit 0. Offset
    // 0x10 with data 0xABCD gives 0xABCD0041.
    ombel_wr32(hw, kSrwr,
               (static_cast<std::uint32_t>(offset + i) << 2) | (static_cast<std::uint32_t>(data[i]) << 16) |
                   kSrwrStart);
    bool done = false;
    // The next word must not be started until this one reports done. 100,000 polls with 5
    // microseconds between them allow about half a second for each word.
    for (std::uint32_t poll = 0; poll < kSrwrPolls; ++poll) {
      if ((ombel_rd32(hw, kSrwr) & kSrwrDone) != 0) {
        done = true;
        break;
      }
      ombel_usec_delay(5);
    }
    // A timeout abandons the remaining words, but those before it have already been written.
    if (!done) {
      OMBEL_MSG("%s: Shadow RAM write EEWR timed out\n");
      return OMBEL_ERR_NVM;
    }
  }
  return OMBEL_SUCCESS;
}

// ---- EEE ----

OMBEL_STATUS ombel_set_eee_fennet(OMBEL_HW* hw, bool eee_1000, bool eee_100) {
  OMBEL_ENTER();
  // The comparison relies on the order of the MAC type values. Older types and ports that are not
  // copper report success with nothing changed.
  if (hw->mac.type < OMBEL_MAC_FENNET || hw->phy.media_type != OMBEL_MEDIA_TYPE_COPPER) return OMBEL_SUCCESS;
  std::uint32_t advert = ombel_rd32(hw, kEeeAdvert);
  std::uint32_t lpi = ombel_rd32(hw, kEeeLpiCtrl);
  // eee_off overrides both arguments: neither speed is advertised and the LPI bits are cleared.
  if (hw->dev_spec.hosmi.eee_off) {
    advert &= ~(kEeeAdvert100 | kEeeAdvert1000);
    lpi &= ~kEeeLpiBits;
  } else {
    const std::uint32_t config = ombel_rd32(hw, kEeeLpiConfig);
    advert &= ~(kEeeAdvert100 | kEeeAdvert1000);
    if (eee_100) advert |= kEeeAdvert100;
    if (eee_1000) advert |= kEeeAdvert1000;
    // This is a warning only; the configuration register is not altered and EEE is still turned
    // on.
    if ((config & kLpiClockStop) != 0) OMBEL_MSG("%s: LPI Clock Stop Bit should not be set!\n");
    lpi |= kEeeLpiBits;
  }
  // Both registers are read back afterwards, which forces the posted writes out to the device
  // before the function returns.
  ombel_wr32(hw, kEeeAdvert, advert);
  ombel_wr32(hw, kEeeLpiCtrl, lpi);
  (void)ombel_rd32(hw, kEeeAdvert);
  (void)ombel_rd32(hw, kEeeLpiCtrl);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_set_eee_gaspo(OMBEL_HW* hw, bool eee_1000, bool eee_100) {
  OMBEL_ENTER();
  if (!GaspoMarvellCopper(hw)) return OMBEL_SUCCESS;
  std::uint16_t advert = 0;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  if (hw->dev_spec.hosmi.eee_off) {
    status = ombel_read_xmdio_reg(hw, kMmdEeeAdvert, kMmdAn, &advert);
    if (status != OMBEL_SUCCESS) return status;
    // Bits 1 and 2 of the standard EEE advertisement register stand for 100 and 1000 Mb/s. They
    // differ from the MAC register bits 0x4 and 0x8 used on Fennet, so the constants cannot be
    // shared.
    advert = static_cast<std::uint16_t>(advert & ~0x6);
  } else {
    // Register 0 on page 18 is not the ordinary control register, so the page must be selected
    // first. Page 0 is put back before the advertisement is accessed.
    status = WritePhy(hw, 22, 18);
    if (status != OMBEL_SUCCESS) return status;
    std::uint16_t reg0 = 0;
    status = ReadPhy(hw, 0, &reg0);
    if (status != OMBEL_SUCCESS) return status;
    status = WritePhy(hw, 0, static_cast<std::uint16_t>(reg0 | 0x1));
    if (status != OMBEL_SUCCESS) return status;
    status = WritePhy(hw, 22, 0);
    if (status != OMBEL_SUCCESS) return status;
    status = ombel_read_xmdio_reg(hw, kMmdEeeAdvert, kMmdAn, &advert);
    if (status != OMBEL_SUCCESS) return status;
    // Both speed bits are cleared before the wanted ones are added, so an old value of 0x6 with
    // only eee_100 requested becomes 0x2.
    advert = static_cast<std::uint16_t>(advert & ~0x6);
    if (eee_100) advert |= 0x2;
    if (eee_1000) advert |= 0x4;
  }
  return ombel_write_xmdio_reg(hw, kMmdEeeAdvert, kMmdAn, advert);
}

OMBEL_STATUS ombel_get_eee_status_gaspo(OMBEL_HW* hw, bool* lpi_seen) {
  OMBEL_ENTER();
  if (!GaspoMarvellCopper(hw)) return OMBEL_SUCCESS;
  std::uint16_t value = 0;
  const OMBEL_STATUS status = ombel_read_xmdio_reg(hw, kMmdPcsStatus, kMmdPcs, &value);
  // The result is stored only after a successful read on a supported PHY. Other ports return
  // success and leave lpi_seen untouched, so the caller should initialise it. The mask covers the
  // standard transmit and receive LPI-received bits, and either one is enough.
  if (status == OMBEL_SUCCESS) *lpi_seen = (value & 0xC00) != 0;
  return status;
}

// ---- VLAN filter ----

// A single write to the filter table may be lost on these parts: every word
// goes out ten times.
void ombel_write_vfta_fennet(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t value) {
  OMBEL_ENTER();
  // The offset counts 32-bit filter words, not VLAN IDs, and is not range-checked here; valid
  // values are 0 to 127. One flush after the last repeat pushes out all ten writes.
  for (int i = 0; i < kVftaRepeats; ++i) ombel_wr32_array(hw, OMBEL_VFTA, offset, value);
  ombel_flush(hw);
}

void ombel_clear_vfta_fennet(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // 128 words of 32 bits cover the 4096 VLAN IDs. Each word is flushed after its ten writes,
  // before the next one is started.
  for (std::uint32_t offset = 0; offset < kVftaWords; ++offset) {
    for (int i = 0; i < kVftaRepeats; ++i) ombel_wr32_array(hw, OMBEL_VFTA, offset, 0);
    ombel_flush(hw);
  }
}

// The table is not in size order, so the code is purely an index: 2 gives 144, 3 gives 1 and 10
// gives 140. Codes from 11 up return 0, which callers must treat as unknown.
std::uint16_t ombel_decode_size_code_hosmi(std::uint32_t code) {
  return code < std::size(kSizeCodes) ? kSizeCodes[code] : 0;
}
