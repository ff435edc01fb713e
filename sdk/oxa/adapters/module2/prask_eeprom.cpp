// First 10G hardware code: the 64-word Microwire EEPROM on register 0x18,
// bit-banged with 50 us per edge, and its shadow copy in the family record.
#include <cstdint>

#include "sdk/oxa/adapters/module2/prask_hw.h"
#include "sdk/oxa/adapters/module2/prask_osdep.h"

namespace {

// Reads and writes 16-bit EEPROM words by toggling select, clock and data bits in one register,
// and serves the getters from a copy in hw->eeprom. A transfer selects the part, shifts out opcode
// and address, then moves the data, high bit first. The signature word doubles as the copy's valid
// mark: below the minimum, the next getter reloads the whole part. Writing a word or finding a bad
// sum zeroes that mark.
constexpr std::uint32_t kPraskEdgeUs = 50;
constexpr std::uint32_t kPraskReadyPolls = 200;
constexpr std::uint32_t kPraskAddressBits = 6;

// eecd is the caller's running image of the register, so an edge changes only the named bits and
// needs no read first.
void PraskEecdSet(PRASK_HW* hw, std::uint32_t* eecd, std::uint32_t bits, bool on) {
  *eecd = on ? (*eecd | bits) : (*eecd & ~bits);
  prask_write_reg(hw, PRASK_EECD, *eecd);
  prask_usec_delay(kPraskEdgeUs);
}

// Takes a fresh image of the register and drops clock and data before select rises, so the part
// sees no stray clock edge. It does not lower select itself.
void PraskSelect(PRASK_HW* hw, std::uint32_t* eecd) {
  *eecd = prask_read_reg(hw, PRASK_EECD) & ~(PRASK_EECD_CLOCK | PRASK_EECD_DATA_IN);
  prask_write_reg(hw, PRASK_EECD, *eecd);
  PraskEecdSet(hw, eecd, PRASK_EECD_SELECT, true);
}

// Sends the low count bits, highest first: data 0x6 with count 3 goes out as 1, 1, 0. count must
// be 1 to 32, as the first mask is a shift by count - 1.
void PraskShiftOut(PRASK_HW* hw, std::uint32_t* eecd, std::uint32_t data, std::uint32_t count) {
  for (std::uint32_t mask = 1u << (count - 1); mask != 0; mask >>= 1) {
    // Data settles while the clock is low because the part takes it on the rising edge.
    PraskEecdSet(hw, eecd, PRASK_EECD_DATA_IN, (data & mask) != 0);
    PraskEecdSet(hw, eecd, PRASK_EECD_CLOCK, true);
    PraskEecdSet(hw, eecd, PRASK_EECD_CLOCK, false);
  }
  *eecd &= ~PRASK_EECD_DATA_IN;
  prask_write_reg(hw, PRASK_EECD, *eecd);
}

std::uint16_t PraskShiftIn(PRASK_HW* hw, std::uint32_t* eecd) {
  std::uint16_t data = 0;
  for (std::uint32_t i = 0; i < 16; ++i) {
    PraskEecdSet(hw, eecd, PRASK_EECD_CLOCK, true);
    // The bit is sampled with the clock still high, one edge delay after it rose; the first bit
    // read ends up as bit 15.
    data = static_cast<std::uint16_t>(data << 1 |
                                      ((prask_read_reg(hw, PRASK_EECD) & PRASK_EECD_DATA_OUT) != 0 ? 1 : 0));
    PraskEecdSet(hw, eecd, PRASK_EECD_CLOCK, false);
  }
  return data;
}

// Chip select and clock low, then clock high, chip select and clock high,
// clock low with chip select high.
void PraskIdlePulse(PRASK_HW* hw, std::uint32_t* eecd) {
  PraskEecdSet(hw, eecd, PRASK_EECD_SELECT | PRASK_EECD_CLOCK, false);
  PraskEecdSet(hw, eecd, PRASK_EECD_CLOCK, true);
  PraskEecdSet(hw, eecd, PRASK_EECD_SELECT | PRASK_EECD_CLOCK, true);
  PraskEecdSet(hw, eecd, PRASK_EECD_CLOCK, false);
}

// The pulse drops and raises select, after which the part shows its ready state on data out. 200
// polls of 50 us bound the wait to about 10 ms.
bool PraskWaitReady(PRASK_HW* hw, std::uint32_t* eecd) {
  PraskIdlePulse(hw, eecd);
  for (std::uint32_t i = 0; i < kPraskReadyPolls; ++i) {
    if ((prask_read_reg(hw, PRASK_EECD) & PRASK_EECD_DATA_OUT) != 0) return true;
    prask_usec_delay(kPraskEdgeUs);
  }
  return false;
}

void PraskEnd(PRASK_HW* hw, std::uint32_t* eecd) {
  *eecd &= ~(PRASK_EECD_SELECT | PRASK_EECD_DATA_IN);
  prask_write_reg(hw, PRASK_EECD, *eecd);
  PraskEecdSet(hw, eecd, PRASK_EECD_CLOCK, true);
  PraskEecdSet(hw, eecd, PRASK_EECD_CLOCK, false);
}

}  // namespace

std::uint16_t prask_eeprom_read_word(PRASK_HW* hw, std::uint32_t word) {
  std::uint32_t eecd = 0;
  PraskSelect(hw, &eecd);
  // Binary 110 is the start bit and the read opcode; the six address bits follow.
  PraskShiftOut(hw, &eecd, 0x6, 3);
  PraskShiftOut(hw, &eecd, word & 0x3F, kPraskAddressBits);
  const std::uint16_t value = PraskShiftIn(hw, &eecd);
  // The drop of select inside the pulse ends this read. Select is left high, so the next command
  // relies on this to start clean.
  PraskIdlePulse(hw, &eecd);
  return value;
}

BOOLEAN prask_eeprom_write_word(PRASK_HW* hw, std::uint32_t word, std::uint16_t value) {
  std::uint32_t eecd = 0;
  PraskSelect(hw, &eecd);
  // Five bits 10011 plus four filler zeros make nine, the same length as start bit, opcode and
  // address in the other commands.
  PraskShiftOut(hw, &eecd, 0x13, 5);  // write enable
  PraskShiftOut(hw, &eecd, 0x0, 4);
  PraskIdlePulse(hw, &eecd);
  // Binary 101 is the start bit and the write opcode.
  PraskShiftOut(hw, &eecd, 0x5, 3);
  PraskShiftOut(hw, &eecd, word & 0x3F, kPraskAddressBits);
  PraskShiftOut(hw, &eecd, value, 16);
  const bool ready = PraskWaitReady(hw, &eecd);
  // Writes are disabled again whether or not the part became ready.
  PraskIdlePulse(hw, &eecd);
  PraskShiftOut(hw, &eecd, 0x10, 5);  // write disable
  PraskShiftOut(hw, &eecd, 0x0, 4);
  PraskEnd(hw, &eecd);
  // Marks the shadow stale even when the part never became ready, since the word may have changed
  // anyway.
  hw->eeprom[PRASK_EEPROM_SIGNATURE_WORD] = 0;
  return ready ? TRUE : FALSE;
}

// Loads every word before judging any, so on failure the shadow holds what was read but its
// signature stays below the minimum and the next getter tries again.
BOOLEAN prask_get_eeprom_data(PRASK_HW* hw) {
  prask_debug(hw, "%s: prask_ee: Reading eeprom data\n", __func__);
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < PRASK_EEPROM_WORDS; ++i) {
    hw->eeprom[i] = prask_eeprom_read_word(hw, i);
    // The sum wraps at 16 bits, and the checksum word is part of it.
    sum = static_cast<std::uint16_t>(sum + hw->eeprom[i]);
  }
  if (sum != PRASK_EEPROM_SUM) {
    prask_debug(hw, "%s: prask_ee: Checksum invalid.\n", __func__);
    hw->eeprom[PRASK_EEPROM_SIGNATURE_WORD] = 0;
    return FALSE;
  }
  if (hw->eeprom[PRASK_EEPROM_SIGNATURE_WORD] < PRASK_EEPROM_SIGNATURE_MIN) {
    prask_debug(hw, "%s: prask_ee: Signature invalid.\n", __func__);
    return FALSE;
  }
  return TRUE;
}

// Sums the part itself, not the shadow, so earlier word writes count. Call it after the last of
// them; its own write also makes the shadow stale.
BOOLEAN prask_eeprom_update_checksum(PRASK_HW* hw) {
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < PRASK_EEPROM_CHECKSUM_WORD; ++i)
    sum = static_cast<std::uint16_t>(sum + prask_eeprom_read_word(hw, i));
  return prask_eeprom_write_word(hw, PRASK_EEPROM_CHECKSUM_WORD, static_cast<std::uint16_t>(PRASK_EEPROM_SUM - sum));
}

// Reads the part directly and leaves the shadow as it was.
BOOLEAN prask_eeprom_checksum_is_valid(PRASK_HW* hw) {
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; i < PRASK_EEPROM_WORDS; ++i)
    sum = static_cast<std::uint16_t>(sum + prask_eeprom_read_word(hw, i));
  return sum == PRASK_EEPROM_SUM ? TRUE : FALSE;
}

BOOLEAN prask_ensure_eeprom_shadow(PRASK_HW* hw) {
  if (hw->eeprom[PRASK_EEPROM_SIGNATURE_WORD] >= PRASK_EEPROM_SIGNATURE_MIN) return TRUE;
  return prask_get_eeprom_data(hw);
}

// Each word holds two bytes, low one first: word 0 of 0x1B02 gives mac[0] = 0x02 and mac[1] =
// 0x1B. A failed load yields six zeros, which prask_mac_addr_valid rejects.
void prask_get_ee_mac_addr(PRASK_HW* hw, std::uint8_t* mac) {
  const bool loaded = prask_ensure_eeprom_shadow(hw);
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::uint16_t w = loaded ? hw->eeprom[i / 2] : 0;
    mac[i] = static_cast<std::uint8_t>((i & 1) != 0 ? w >> 8 : w);
    prask_debug(hw, "%s: mac(%d) = %.2X\n", __func__, static_cast<int>(i), mac[i]);
  }
}

// A return of 0 can mean an index out of range, a failed load or a word that is really zero.
std::uint16_t prask_get_ee_word(PRASK_HW* hw, std::uint32_t index) {
  if (index >= PRASK_EEPROM_WORDS || !prask_ensure_eeprom_shadow(hw)) return 0;
  return hw->eeprom[index];
}

// Word 8 is the low half: 0x1111 and 0x2222 give 0x22221111.
std::uint32_t prask_get_ee_words_8_9(PRASK_HW* hw) {
  if (!prask_ensure_eeprom_shadow(hw)) return 0;
  return static_cast<std::uint32_t>(hw->eeprom[8]) | static_cast<std::uint32_t>(hw->eeprom[9]) << 16;
}

std::uint16_t prask_get_ee_device_id(PRASK_HW* hw) { return prask_get_ee_word(hw, PRASK_EEPROM_DEVICE_ID_WORD); }

std::uint16_t prask_get_ee_word_15(PRASK_HW* hw) { return prask_get_ee_word(hw, PRASK_EEPROM_FLASH_SIZE_WORD); }

std::uint8_t prask_get_ee_word_34_low(PRASK_HW* hw) { return static_cast<std::uint8_t>(prask_get_ee_word(hw, 34)); }

std::uint8_t prask_get_ee_word_34_high(PRASK_HW* hw) {
  return static_cast<std::uint8_t>(prask_get_ee_word(hw, 34) >> 8);
}
