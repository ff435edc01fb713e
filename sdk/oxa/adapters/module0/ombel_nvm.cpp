/*
 * Moves 16-bit words in and out of the adapter's NVM, and decodes the checksum, part number,
 * protected blocks and versions stored there. The lowest layer drives a serial EEPROM pin by pin
 * through EECD, or reads through the EERD register. The decoders above it mostly fetch single
 * words through the slots in hw->nvm.ops, so the same code runs on whichever access method was
 * installed. Bit-banged transfers run in a fixed order: acquire, ready, standby, opcode, address,
 * data, release. They depend on the type, bit widths, delay and word count in hw->nvm being set
 * beforehand.
 */
#include "sdk/oxa/adapters/module0/ombel_nvm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_pembrix.h"

namespace {

// EECD bits.
constexpr std::uint32_t kEecdClock = 0x1;
// The level that selects the part depends on its type: Microwire is selected with this bit set,
// SPI with it cleared, as the standby and ready code shows.
constexpr std::uint32_t kEecdSelect = 0x2;
constexpr std::uint32_t kEecdDataIn = 0x4;   // to the EEPROM
constexpr std::uint32_t kEecdDataOut = 0x8;  // from the EEPROM
// Request and grant form a handshake: software sets the request and may drive the pins only once
// the grant reads back as set.
constexpr std::uint32_t kEecdRequest = 0x40;
constexpr std::uint32_t kEecdGrant = 0x80;
// EERD bits.
constexpr std::uint32_t kEerdStart = 0x1;
// The poll helper tests this same bit in EEWR as well as in EERD.
constexpr std::uint32_t kEerdDone = 0x2;
constexpr std::uint32_t kCtrlExtReload = 0x2000;

// EEPROM opcodes.
constexpr std::uint16_t kSpiRead = 0x03;
constexpr std::uint16_t kSpiWrite = 0x02;
constexpr std::uint16_t kSpiWriteEnable = 0x06;
constexpr std::uint16_t kSpiReadStatus = 0x05;
// Ninth address bit, carried inside the opcode, for SPI parts that take only 8 address bits.
constexpr std::uint16_t kSpiA8 = 0x08;
constexpr std::uint16_t kMicrowireRead = 6;
constexpr std::uint16_t kMicrowireWrite = 5;
// These two opcodes are two bits longer than the Microwire read and write opcodes, which is why
// MicrowireCommand sends opcode_bits + 2 bits.
constexpr std::uint16_t kMicrowireWriteEnable = 0x13;
constexpr std::uint16_t kMicrowireWriteDisable = 0x10;

// A block of kind 0x1000 must begin with this word, otherwise ombel_validate_protected_block
// reports it as one to skip.
constexpr std::uint16_t kProtectedSignature = 0x4C56;

// SPI parts stream the low byte of a word first while the shift helpers work from the top bit
// down, so 0x1234 arrives as 0x3412 and is swapped back here.
std::uint16_t Swap(std::uint16_t word) { return static_cast<std::uint16_t>(word >> 8 | word << 8); }

// The shared bounds rule of every word operation.
bool OutOfBounds(const OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words) {
  // The offset test must come first: it guarantees that the subtraction cannot go below zero. With
  // 64 words, offset 60 and 4 words pass and 5 words are refused. A word_count of 0 refuses
  // everything.
  return offset >= hw->nvm.word_count || words > hw->nvm.word_count - offset || words == 0;
}

// The flush pushes the register write out to the device before the delay starts, so the pins
// really hold each level for delay_us. Without it the write could still be on its way while the
// time runs.
void WriteEecd(OMBEL_HW* hw, std::uint32_t eecd) {
  ombel_wr32(hw, OMBEL_EECD, eecd);
  ombel_flush(hw);
  ombel_usec_delay(hw->nvm.delay_us);
}

// An empty acquire slot means there is nothing to arbitrate, so it counts as success. After a
// failure callers return at once and do not call Release.
OMBEL_STATUS Acquire(OMBEL_HW* hw) {
  return hw->nvm.ops.acquire != nullptr ? hw->nvm.ops.acquire(hw) : OMBEL_SUCCESS;
}

void Release(OMBEL_HW* hw) {
  if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
}

// One NVM word through the read slot (-3 without one).
OMBEL_STATUS ReadWord(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* word) {
  // The offset is 32 bits wide so that sums such as pointer + k are refused here once they pass
  // 0xFFFF, instead of wrapping round to a low word.
  if (offset > 0xFFFF) return OMBEL_ERR_NVM;
  return ombel_read_nvm(hw, static_cast<std::uint16_t>(offset), 1, word);
}

// One NVM word through the write slot (-3 without one: nothing was stored).
OMBEL_STATUS WriteWord(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t word) {
  if (offset > 0xFFFF) return OMBEL_ERR_NVM;
  if (hw->nvm.ops.write == nullptr) return OMBEL_ERR_CONFIG;
  return hw->nvm.ops.write(hw, static_cast<std::uint16_t>(offset), 1, &word);
}

// Microwire write enable or disable: the opcode in opcode bits + 2, then
// address bits - 2 zero bits.
void MicrowireCommand(OMBEL_HW* hw, std::uint16_t opcode) {
  // With 3 opcode bits and 6 address bits this sends 5 bits and then 4 zeros, 9 in total, the same
  // length as the opcode and address of a read.
  ombel_shift_out_eec_bits(hw, opcode, static_cast<std::uint16_t>(hw->nvm.opcode_bits + 2));
  // Keeps the count from wrapping to a huge value when fewer than 2 address bits are configured.
  const std::uint16_t zeros = hw->nvm.address_bits >= 2 ? hw->nvm.address_bits - 2 : 0;
  ombel_shift_out_eec_bits(hw, 0, zeros);
}

// The pointer word of a protected block, from the image or the NVM.
OMBEL_STATUS PointerWord(OMBEL_HW* hw, const OMBEL_PROTECTED_BLOCK* block, const std::uint16_t* image,
                         std::uint32_t image_words, std::uint16_t* pointer) {
  if (image != nullptr) {
    // Only the pointer's own position is checked here. Where the pointer leads is for the caller
    // to check.
    if (block->address >= image_words) return OMBEL_ERR_INVALID_ARGUMENT;
    *pointer = image[block->address];
    return OMBEL_SUCCESS;
  }
  return ReadWord(hw, block->address, pointer);
}

}  // namespace

// ---- defaults ----

OMBEL_STATUS ombel_null_read_nvm(OMBEL_HW*, std::uint16_t, std::uint16_t, std::uint16_t*) {
  // Reports success and leaves the buffer untouched, so a caller sees whatever it had stored there
  // before the call.
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}
void ombel_null_nvm_generic(OMBEL_HW*) { OMBEL_ENTER(); }
OMBEL_STATUS ombel_null_led_default(OMBEL_HW*, std::uint16_t*) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}
// Reports success although nothing is stored. A null slot, by contrast, makes WriteWord return an
// error.
OMBEL_STATUS ombel_null_write_nvm(OMBEL_HW*, std::uint16_t, std::uint16_t, std::uint16_t*) {
  OMBEL_ENTER();
  return OMBEL_SUCCESS;
}

// Fills the operation slots with defaults, so it has to run before any adapter-specific setup that
// installs its own functions, or it would overwrite them. The reload and protected-block slots get
// working code. The read and write slots get stubs that succeed without moving data.
void ombel_init_nvm_ops_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_NVM_OPERATIONS& ops = hw->nvm.ops;
  ops.init_nvm_params = &ombel_null_ops_generic;
  ops.acquire = &ombel_null_ops_generic;
  ops.read = &ombel_null_read_nvm;
  ops.release = &ombel_null_nvm_generic;
  ops.reload = &ombel_reload_nvm_generic;
  ops.update_checksum = &ombel_null_ops_generic;
  ops.valid_led_default = &ombel_null_led_default;
  ops.validate_checksum = &ombel_null_ops_generic;
  ops.write = &ombel_null_write_nvm;
  ops.get_protected_block_size = &ombel_get_protected_block_size_generic;
  ops.read_protected_blocks = &ombel_read_protected_blocks_generic;
  ops.write_protected_blocks = &ombel_write_protected_blocks_generic;
}

// ---- grant and bit-bang primitives ----

OMBEL_STATUS ombel_acquire_nvm_generic(OMBEL_HW* hw) {
  // Waits at most 1000 polls of 5 us, about 5 ms, for the hardware to hand over the EEPROM pins.
  OMBEL_ENTER();
  std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
  ombel_wr32(hw, OMBEL_EECD, eecd | kEecdRequest);
  eecd = ombel_rd32(hw, OMBEL_EECD);
  for (int i = 0; i < 1000 && (eecd & kEecdGrant) == 0; ++i) {
    ombel_usec_delay(5);
    eecd = ombel_rd32(hw, OMBEL_EECD);
  }
  if ((eecd & kEecdGrant) != 0) return OMBEL_SUCCESS;
  // Withdraws the request after a timeout, so that a failed call leaves none pending.
  ombel_wr32(hw, OMBEL_EECD, eecd & ~kEecdRequest);
  OMBEL_MSG("%s: Could not acquire NVM grant\n");
  return OMBEL_ERR_NVM;
}

void ombel_release_nvm_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The part is deselected while the grant is still held. Dropping the request first would mean
  // driving pins that may already belong to someone else.
  ombel_stop_nvm(hw);
  ombel_wr32(hw, OMBEL_EECD, ombel_rd32(hw, OMBEL_EECD) & ~kEecdRequest);
}

// The caller's copy of EECD is updated along with the register, so the next edge or data bit
// builds on the current pin levels without another read.
void ombel_eec_clock_high(OMBEL_HW* hw, std::uint32_t* eecd) {
  *eecd |= kEecdClock;
  WriteEecd(hw, *eecd);
}

void ombel_eec_clock_low(OMBEL_HW* hw, std::uint32_t* eecd) {
  *eecd &= ~kEecdClock;
  WriteEecd(hw, *eecd);
}

void ombel_stop_nvm(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
  // Raising select ends an SPI command. The clock helper writes the new select level together with
  // the low clock.
  if (hw->nvm.type == OMBEL_NVM_SPI) {
    eecd |= kEecdSelect;
    ombel_eec_clock_low(hw, &eecd);
  } else if (hw->nvm.type == OMBEL_NVM_MICROWIRE) {
    // Microwire is deselected by dropping select and data, followed by one full clock pulse with
    // the part deselected.
    eecd &= ~(kEecdSelect | kEecdDataIn);
    ombel_wr32(hw, OMBEL_EECD, eecd);
    ombel_eec_clock_high(hw, &eecd);
    ombel_eec_clock_low(hw, &eecd);
  }
}

// Ends the current command by toggling select and leaves the part selected, ready for the next
// opcode. The bit-bang code calls it between commands, because without the toggle the part would
// take the next opcode as a continuation of the last command.
void ombel_standby_nvm(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
  if (hw->nvm.type == OMBEL_NVM_MICROWIRE) {
    // The part is deselected with the clock low, the clock rises, and select returns before the
    // clock falls again, so the next command starts from a low clock.
    eecd &= ~(kEecdSelect | kEecdClock);
    WriteEecd(hw, eecd);
    ombel_eec_clock_high(hw, &eecd);
    eecd |= kEecdSelect;
    WriteEecd(hw, eecd);
    ombel_eec_clock_low(hw, &eecd);
  } else if (hw->nvm.type == OMBEL_NVM_SPI) {
    // The rising select ends the old command and the falling select opens the new one.
    eecd |= kEecdSelect;
    WriteEecd(hw, eecd);
    eecd &= ~kEecdSelect;
    WriteEecd(hw, eecd);
  }
}

// Prepares the part for its first command and needs the grant to be held already. On SPI it
// returns with the status command still open, so callers must go through standby before they send
// an opcode.
OMBEL_STATUS ombel_ready_nvm_eeprom(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
  if (hw->nvm.type == OMBEL_NVM_MICROWIRE) {
    eecd &= ~(kEecdDataIn | kEecdClock);
    ombel_wr32(hw, OMBEL_EECD, eecd);
    // Select rises only after data and clock were written low, so the part does not see a stray
    // bit as it wakes up.
    ombel_wr32(hw, OMBEL_EECD, eecd | kEecdSelect);
    return OMBEL_SUCCESS;
  }
  if (hw->nvm.type != OMBEL_NVM_SPI) return OMBEL_SUCCESS;
  ombel_wr32(hw, OMBEL_EECD, eecd & ~(kEecdSelect | kEecdClock));
  ombel_flush(hw);
  ombel_usec_delay(1);
  // Bit 0 of the SPI status register stays set while a write cycle is running. The poll gives up
  // after 5000 tries, and each retry needs the standby because every status read is a new command.
  for (int i = 0; i < 5000; ++i) {
    ombel_shift_out_eec_bits(hw, kSpiReadStatus, hw->nvm.opcode_bits);
    const std::uint16_t status = ombel_shift_in_eec_bits(hw, 8);
    if ((status & 0x1) == 0) return OMBEL_SUCCESS;
    ombel_usec_delay(5);
    ombel_standby_nvm(hw);
  }
  OMBEL_MSG("%s: SPI NVM Status error\n");
  return OMBEL_ERR_NVM;
}

// Sends the low count bits of data, highest first. Each bit is put on the line while the clock is
// low and then clocked with one high-low pulse. For example, 0x03 with a count of 8 goes out as
// 00000011.
void ombel_shift_out_eec_bits(OMBEL_HW* hw, std::uint16_t data, std::uint16_t count) {
  OMBEL_ENTER();
  std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
  if (hw->nvm.type == OMBEL_NVM_MICROWIRE) {
    eecd &= ~kEecdDataOut;
  } else if (hw->nvm.type == OMBEL_NVM_SPI) {
    eecd |= kEecdDataOut;
  }
  // Testing before the decrement lets the unsigned counter stop at zero, and a count of 0 sends
  // nothing.
  for (std::uint32_t bit = count; bit-- > 0;) {
    // Positions of 16 and above go out as zeros. The range test also avoids shifting by more than
    // the value can hold.
    if (bit < 16 && ((data >> bit) & 1) != 0) {
      eecd |= kEecdDataIn;
    } else {
      eecd &= ~kEecdDataIn;
    }
    WriteEecd(hw, eecd);
    ombel_eec_clock_high(hw, &eecd);
    ombel_eec_clock_low(hw, &eecd);
  }
  // Leaves the data line low, whatever the last bit was.
  eecd &= ~kEecdDataIn;
  ombel_wr32(hw, OMBEL_EECD, eecd);
}

// Collects count bits, highest first. A count above 16 would keep only the last 16 bits.
std::uint16_t ombel_shift_in_eec_bits(OMBEL_HW* hw, std::uint16_t count) {
  OMBEL_ENTER();
  std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD) & ~(kEecdDataIn | kEecdDataOut);
  std::uint16_t data = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    data = static_cast<std::uint16_t>(data << 1);
    ombel_eec_clock_high(hw, &eecd);
    // The bit is sampled while the clock is high, and this fresh register value also becomes the
    // base for the falling edge. Data-in is masked off so that the line stays low during the whole
    // read.
    eecd = ombel_rd32(hw, OMBEL_EECD) & ~kEecdDataIn;
    if ((eecd & kEecdDataOut) != 0) data |= 1;
    ombel_eec_clock_low(hw, &eecd);
  }
  return data;
}

// ---- word reads and writes ----

OMBEL_STATUS ombel_read_nvm_spi(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                std::uint16_t* data) {
  // Reads the whole range with a single command, because an SPI part moves on to the next address
  // by itself as long as it stays selected. Once the grant is held, success and failure both leave
  // through Release.
  OMBEL_ENTER();
  if (OutOfBounds(hw, offset, words)) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_ready_nvm_eeprom(hw);
  if (status == OMBEL_SUCCESS) {
    // Closes the status command that the ready poll left open, otherwise the read opcode would not
    // be seen as a new command.
    ombel_standby_nvm(hw);
    std::uint16_t opcode = kSpiRead;
    // Word 128 is byte 256, the first address that 8 bits cannot hold. Word 200 is byte 0x190: the
    // opcode becomes 0x0B and the address field carries 0x90.
    if (hw->nvm.address_bits == 8 && offset >= 128) opcode |= kSpiA8;
    ombel_shift_out_eec_bits(hw, opcode, hw->nvm.opcode_bits);
    // SPI parts are addressed by byte, hence the doubling. The shift sends only the low
    // address_bits bits of the result.
    ombel_shift_out_eec_bits(hw, static_cast<std::uint16_t>(offset * 2), hw->nvm.address_bits);
    for (std::uint16_t i = 0; i < words; ++i) data[i] = Swap(ombel_shift_in_eec_bits(hw, 16));
  }
  Release(hw);
  return status;
}

OMBEL_STATUS ombel_read_nvm_microwire(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                      std::uint16_t* data) {
  // Unlike the SPI read, each word gets its own opcode and address, with a standby to end the
  // command. Addresses count words and the data arrives in the right byte order, so there is no
  // doubling and no swap.
  OMBEL_ENTER();
  if (OutOfBounds(hw, offset, words)) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_ready_nvm_eeprom(hw);
  if (status == OMBEL_SUCCESS) {
    for (std::uint16_t i = 0; i < words; ++i) {
      ombel_shift_out_eec_bits(hw, kMicrowireRead, hw->nvm.opcode_bits);
      ombel_shift_out_eec_bits(hw, static_cast<std::uint16_t>(offset + i), hw->nvm.address_bits);
      data[i] = ombel_shift_in_eec_bits(hw, 16);
      ombel_standby_nvm(hw);
    }
  }
  Release(hw);
  return status;
}

OMBEL_STATUS ombel_read_nvm_eerd(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                 std::uint16_t* data) {
  // Takes no grant and drives no pins: the register accepts an address and a start bit and later
  // returns the word. If a word fails, the ones before it are already in data.
  OMBEL_ENTER();
  // The register's address field has 14 bits: a word at 0x4000 or above
  // would read an aliased low word, so such a range is refused.
  if (OutOfBounds(hw, offset, words) ||
      static_cast<std::uint32_t>(offset) + words > OMBEL_EERD_WORD_LIMIT) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  OMBEL_STATUS status = OMBEL_SUCCESS;
  for (std::uint16_t i = 0; i < words; ++i) {
    // The address starts at bit 2 and the start bit is bit 0, so word 0x10 is written as 0x41. The
    // word comes back in the upper 16 bits.
    ombel_wr32(hw, OMBEL_EERD, (static_cast<std::uint32_t>(offset + i) << 2) | kEerdStart);
    status = ombel_poll_eerd_eewr_done(hw, 0);
    if (status != OMBEL_SUCCESS) break;
    data[i] = static_cast<std::uint16_t>(ombel_rd32(hw, OMBEL_EERD) >> 16);
  }
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: NVM read error: %d\n", status);
  return status;
}

// A which of 0 polls the read register and any other value the write register. The delays alone
// add up to half a second (100000 times 5 us) before it gives up.
OMBEL_STATUS ombel_poll_eerd_eewr_done(OMBEL_HW* hw, int which) {
  OMBEL_ENTER();
  const std::uint32_t reg = which == 0 ? OMBEL_EERD : OMBEL_EEWR;
  for (std::uint32_t i = 0; i < 100000; ++i) {
    if ((ombel_rd32(hw, reg) & kEerdDone) != 0) return OMBEL_SUCCESS;
    ombel_usec_delay(5);
  }
  return OMBEL_ERR_NVM;
}

OMBEL_STATUS ombel_write_nvm_microwire(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                       std::uint16_t* data) {
  // Writes are enabled once for the whole range and disabled again at the end. Each word is a
  // separate command, followed by a wait for the part to finish programming it. When an error is
  // returned, earlier words may already be stored.
  OMBEL_ENTER();
  if (OutOfBounds(hw, offset, words)) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  OMBEL_STATUS status = Acquire(hw);
  if (status != OMBEL_SUCCESS) return status;
  status = ombel_ready_nvm_eeprom(hw);
  if (status != OMBEL_SUCCESS) {
    Release(hw);
    return status;
  }
  MicrowireCommand(hw, kMicrowireWriteEnable);
  ombel_standby_nvm(hw);
  for (std::uint16_t i = 0; i < words; ++i) {
    ombel_shift_out_eec_bits(hw, kMicrowireWrite, hw->nvm.opcode_bits);
    ombel_shift_out_eec_bits(hw, static_cast<std::uint16_t>(offset + i), hw->nvm.address_bits);
    ombel_shift_out_eec_bits(hw, data[i], 16);
    // Deselecting starts the programming cycle, and selecting the part again makes it show its
    // state on the data-out line: low while busy, high when done.
    ombel_standby_nvm(hw);
    bool ready = false;
    // Allows 200 polls of 50 us, about 10 ms, for each word.
    for (int poll = 0; poll < 200; ++poll) {
      if ((ombel_rd32(hw, OMBEL_EECD) & kEecdDataOut) != 0) {
        ready = true;
        break;
      }
      ombel_usec_delay(50);
    }
    if (!ready) {
      OMBEL_MSG("%s: NVM Write did not complete\n");
      // Leave the part write-protected before giving it up.
      MicrowireCommand(hw, kMicrowireWriteDisable);
      Release(hw);
      return OMBEL_ERR_NVM;
    }
    // Ends the status phase so that the next opcode, or the final write disable, starts a new
    // command.
    ombel_standby_nvm(hw);
  }
  MicrowireCommand(hw, kMicrowireWriteDisable);
  Release(hw);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_write_nvm_spi(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                 std::uint16_t* data) {
  // Each pass of the outer loop writes one page under its own grant, so the pins are given up
  // between pages. The index i runs on across the passes. An error part way through leaves the
  // earlier pages written.
  OMBEL_ENTER();
  if (OutOfBounds(hw, offset, words)) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  std::uint16_t i = 0;
  while (i < words) {
    OMBEL_STATUS status = Acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
    status = ombel_ready_nvm_eeprom(hw);
    if (status != OMBEL_SUCCESS) {
      Release(hw);
      return status;
    }
    ombel_standby_nvm(hw);
    // An SPI part drops its write enable after every write cycle, so the enable is sent again for
    // each page. The standby after it is needed because the enable takes effect when select rises.
    ombel_shift_out_eec_bits(hw, kSpiWriteEnable, hw->nvm.opcode_bits);
    ombel_standby_nvm(hw);
    const std::uint32_t first = static_cast<std::uint32_t>(offset) + i;
    std::uint16_t opcode = kSpiWrite;
    if (hw->nvm.address_bits == 8 && first >= 128) opcode |= kSpiA8;
    ombel_shift_out_eec_bits(hw, opcode, hw->nvm.opcode_bits);
    ombel_shift_out_eec_bits(hw, static_cast<std::uint16_t>(first * 2), hw->nvm.address_bits);
    while (i < words) {
      ombel_shift_out_eec_bits(hw, Swap(data[i]), 16);
      ++i;
      // A page size of 0 would never end a page: the words then go out in one.
      const std::uint32_t next = (static_cast<std::uint32_t>(offset) + i) * 2;
      // The page size is in bytes. With 32-byte pages, offset 14 and 4 words, the address reaches
      // 32 after two words, and the other two go out in a second pass starting at byte 32. Without
      // the break the part would wrap round and overwrite the start of the same page.
      if (hw->nvm.page_size != 0 && next % hw->nvm.page_size == 0) {
        ombel_standby_nvm(hw);
        break;
      }
    }
    // Gives the part time to program the page while the grant is still held.
    ombel_msec_delay(hw->nvm.release_delay_ms);
    Release(hw);
  }
  // A write-protected part ignores writes without a word: the words are read
  // back (once the last write cycle ended), so a write that did not land
  // fails.
  if (words == 0) return OMBEL_SUCCESS;
  // The read-back is a full transfer of its own, with its own acquire and release, so it has to
  // come after the last Release above. Its ready poll also waits out a write cycle that is still
  // running.
  std::vector<std::uint16_t> back(words);
  const OMBEL_STATUS status = ombel_read_nvm_spi(hw, offset, words, back.data());
  if (status != OMBEL_SUCCESS) return status;
  if (!std::equal(back.begin(), back.end(), data)) {
    OMBEL_MSG("%s: NVM words not written (write-protected part)\n");
    return OMBEL_ERR_NVM;
  }
  return OMBEL_SUCCESS;
}

// Only triggers the reload and does not wait for it to finish. The other CTRL_EXT bits are kept.
void ombel_reload_nvm_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_usec_delay(10);
  ombel_wr32(hw, OMBEL_CTRL_EXT, ombel_rd32(hw, OMBEL_CTRL_EXT) | kCtrlExtReload);
  ombel_flush(hw);
}

// ---- checksum ----

OMBEL_STATUS ombel_validate_nvm_checksum_generic(OMBEL_HW* hw) {
  // The words from 0 up to and including the checksum word must add up to OMBEL_NVM_SUM, with
  // carries beyond 16 bits dropped.
  OMBEL_ENTER();
  std::uint16_t sum = 0;
  for (std::uint16_t i = 0; i <= OMBEL_NVM_CHECKSUM_WORD; ++i) {
    std::uint16_t word = 0;
    const OMBEL_STATUS status = ReadWord(hw, i, &word);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: NVM Read Error\n");
      return status;
    }
    sum = static_cast<std::uint16_t>(sum + word);
  }
  if (sum == OMBEL_NVM_SUM) return OMBEL_SUCCESS;
  OMBEL_MSG("%s: NVM Checksum Invalid\n");
  return OMBEL_ERR_NVM;
}

OMBEL_STATUS ombel_update_nvm_checksum_generic(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t sum = 0;
  // Stops just before the checksum word, since its old value must not count towards the new one.
  for (std::uint16_t i = 0; i < OMBEL_NVM_CHECKSUM_WORD; ++i) {
    std::uint16_t word = 0;
    const OMBEL_STATUS status = ReadWord(hw, i, &word);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: NVM Read Error while updating checksum.\n");
      return status;
    }
    sum = static_cast<std::uint16_t>(sum + word);
  }
  // The subtraction wraps at 16 bits. If the sum is one above the target, the checksum becomes
  // 0xFFFF, and adding that brings the total back to the target.
  const std::uint16_t checksum = static_cast<std::uint16_t>(OMBEL_NVM_SUM - sum);
  const OMBEL_STATUS status = WriteWord(hw, OMBEL_NVM_CHECKSUM_WORD, checksum);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: NVM Write Error while updating checksum.\n");
  return status;
}

// ---- part number ----

OMBEL_STATUS ombel_read_pba_num_generic(OMBEL_HW* hw, std::uint32_t* number) {
  // Handles only the older layout, where the part number itself fills two words. The output is
  // written only on success.
  OMBEL_ENTER();
  std::uint16_t word0 = 0;
  std::uint16_t word1 = 0;
  OMBEL_STATUS status = ReadWord(hw, OMBEL_NVM_PBA_WORD0, &word0);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: NVM Read Error\n");
    return status;
  }
  // The guard value means that the second word is a pointer to a text section, so there is no
  // number to return.
  if (word0 == OMBEL_NVM_PBA_PTR_GUARD) {
    OMBEL_MSG("%s: NVM Not Supported\n");
    return OMBEL_NOT_IMPLEMENTED;
  }
  status = ReadWord(hw, OMBEL_NVM_PBA_WORD1, &word1);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: NVM Read Error\n");
    return status;
  }
  *number = static_cast<std::uint32_t>(word0) << 16 | word1;
  return OMBEL_SUCCESS;
}

// Writes the part number as a zero-terminated string from either layout: ten characters built from
// the two words, or the text section the second word points to. The size needed is what
// ombel_read_pba_length_generic reports.
OMBEL_STATUS ombel_read_pba_string_generic(OMBEL_HW* hw, std::uint8_t* buffer, std::uint32_t size) {
  OMBEL_ENTER();
  if ((hw->mac.type == OMBEL_MAC_PEMBRIX || hw->mac.type == OMBEL_MAC_SIBBEL) &&
      !ombel_get_flash_presence_pembrix(hw)) {
    OMBEL_MSG("%s: Flashless no PBA string\n");
    return OMBEL_ERR_NVM_PBA_SECTION;
  }
  if (buffer == nullptr) {
    OMBEL_MSG("%s: PBA string buffer was null\n");
    return OMBEL_ERR_INVALID_ARGUMENT;
  }
  std::uint16_t word0 = 0;
  std::uint16_t word1 = 0;
  OMBEL_STATUS status = ReadWord(hw, OMBEL_NVM_PBA_WORD0, &word0);
  if (status == OMBEL_SUCCESS) status = ReadWord(hw, OMBEL_NVM_PBA_WORD1, &word1);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: NVM Read Error\n");
    return status;
  }
  if (word0 != OMBEL_NVM_PBA_PTR_GUARD) {
    OMBEL_MSG("%s: NVM PBA number is not stored as string\n");
    // Ten characters and the terminator need 11 bytes.
    if (size <= 10) {
      OMBEL_MSG("%s: PBA string buffer too small\n");
      return OMBEL_ERR_NO_SPACE;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Words 0xE123 and 0x4505 become "E12345-005": six hex digits, a dash, a fixed zero, then the
    // last two digits.
    const std::uint8_t digits[10] = {
        static_cast<std::uint8_t>(kHex[(word0 >> 12) & 0xF]), static_cast<std::uint8_t>(kHex[(word0 >> 8) & 0xF]),
        static_cast<std::uint8_t>(kHex[(word0 >> 4) & 0xF]),  static_cast<std::uint8_t>(kHex[word0 & 0xF]),
        static_cast<std::uint8_t>(kHex[(word1 >> 12) & 0xF]), static_cast<std::uint8_t>(kHex[(word1 >> 8) & 0xF]),
        '-',
        '0',
        static_cast<std::uint8_t>(kHex[(word1 >> 4) & 0xF]),  static_cast<std::uint8_t>(kHex[word1 & 0xF])};
    std::memcpy(buffer, digits, sizeof(digits));
    buffer[10] = 0;
    return OMBEL_SUCCESS;
  }
  std::uint16_t length = 0;
  status = ReadWord(hw, word1, &length);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: NVM Read Error\n");
    return status;
  }
  // A length of 0xFFFF is what erased memory reads as. A length of 0 has to go too, because 2 *
  // length - 1 below would wrap.
  if (length == 0 || length == 0xFFFF) {
    OMBEL_MSG("%s: NVM PBA number section invalid length\n");
    return OMBEL_ERR_NVM_PBA_SECTION;
  }
  // The length counts words and includes itself. A length of 6 means 5 words of text, so 10
  // characters plus the terminator, 11 bytes.
  if (size < 2u * length - 1) {
    OMBEL_MSG("%s: PBA string buffer too small\n");
    return OMBEL_ERR_NO_SPACE;
  }
  std::uint32_t stored = 0;
  for (std::uint32_t k = 1; k < length; ++k) {
    std::uint16_t word = 0;
    status = ReadWord(hw, static_cast<std::uint32_t>(word1) + k, &word);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: NVM Read Error\n");
      // What was read stays readable as a string.
      buffer[stored] = 0;
      return status;
    }
    // Each word holds two characters, the first one in the high byte.
    buffer[stored++] = static_cast<std::uint8_t>(word >> 8);
    buffer[stored++] = static_cast<std::uint8_t>(word);
  }
  buffer[stored] = 0;
  return OMBEL_SUCCESS;
}

// Returns the buffer size in bytes, terminator included, that the string reader needs. It applies
// the same guard and length checks, so the two must be changed together.
OMBEL_STATUS ombel_read_pba_length_generic(OMBEL_HW* hw, std::uint32_t* length) {
  OMBEL_ENTER();
  if (length == nullptr) {
    OMBEL_MSG("%s: PBA buffer size was null\n");
    return OMBEL_ERR_INVALID_ARGUMENT;
  }
  std::uint16_t word0 = 0;
  std::uint16_t word1 = 0;
  OMBEL_STATUS status = ReadWord(hw, OMBEL_NVM_PBA_WORD0, &word0);
  if (status == OMBEL_SUCCESS) status = ReadWord(hw, OMBEL_NVM_PBA_WORD1, &word1);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: NVM Read Error\n");
    return status;
  }
  // The older layout has a fixed length: ten characters and the terminator.
  if (word0 != OMBEL_NVM_PBA_PTR_GUARD) {
    *length = 11;
    return OMBEL_SUCCESS;
  }
  std::uint16_t words = 0;
  status = ReadWord(hw, word1, &words);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: NVM Read Error\n");
    return status;
  }
  if (words == 0 || words == 0xFFFF) {
    OMBEL_MSG("%s: NVM PBA number section invalid length\n");
    return OMBEL_ERR_NVM_PBA_SECTION;
  }
  *length = 2u * words - 1;
  return OMBEL_SUCCESS;
}

// Gets the length in words of the part number's text section, from the image if one is given and
// otherwise from the NVM. The older layout has no such section and yields 0 with success.
OMBEL_STATUS ombel_get_pba_block_size(OMBEL_HW* hw, std::uint16_t* image, std::uint32_t image_words,
                                      std::uint16_t* size) {
  OMBEL_ENTER();
  std::uint16_t words[2] = {};
  if (image != nullptr) {
    if (image_words < 10) return OMBEL_ERR_PARAM;
    words[0] = image[OMBEL_NVM_PBA_WORD0];
    words[1] = image[OMBEL_NVM_PBA_WORD1];
  } else {
    // One read fetches both words, which relies on the second lying directly after the first.
    const OMBEL_STATUS status = ombel_read_nvm(hw, OMBEL_NVM_PBA_WORD0, 2, words);
    if (status != OMBEL_SUCCESS) return status;
  }
  std::uint16_t length = 0;
  if (words[0] == OMBEL_NVM_PBA_PTR_GUARD) {
    if (image != nullptr) {
      if (words[1] >= image_words) return OMBEL_ERR_PARAM;
      length = image[words[1]];
    } else {
      const OMBEL_STATUS status = ReadWord(hw, words[1], &length);
      if (status != OMBEL_SUCCESS) return status;
    }
    if (length == 0 || length == 0xFFFF) return OMBEL_ERR_NVM_PBA_SECTION;
  }
  // The size pointer may be null when the caller only wants the section checked.
  if (size != nullptr) *size = length;
  return OMBEL_SUCCESS;
}

// Fills ref with the two part-number words and, for the pointer layout, copies the section into
// ref->pba_block. The caller supplies that buffer and states its capacity in max_words. With the
// older layout the buffer is not touched and may be null.
OMBEL_STATUS ombel_load_pba_block(OMBEL_HW* hw, std::uint16_t* image, std::uint32_t image_words,
                                  std::uint16_t max_words, OMBEL_PBA_BLOCK_REF* ref) {
  OMBEL_ENTER();
  if (ref == nullptr) return OMBEL_ERR_PARAM;
  if (image != nullptr) {
    if (image_words < 10) return OMBEL_ERR_PARAM;
    ref->pba_word0 = image[OMBEL_NVM_PBA_WORD0];
    ref->pba_word1 = image[OMBEL_NVM_PBA_WORD1];
  } else {
    std::uint16_t words[2] = {};
    const OMBEL_STATUS status = ombel_read_nvm(hw, OMBEL_NVM_PBA_WORD0, 2, words);
    if (status != OMBEL_SUCCESS) return status;
    ref->pba_word0 = words[0];
    ref->pba_word1 = words[1];
  }
  if (ref->pba_word0 != OMBEL_NVM_PBA_PTR_GUARD) return OMBEL_SUCCESS;
  if (ref->pba_block == nullptr) return OMBEL_ERR_PARAM;
  std::uint16_t size = 0;
  OMBEL_STATUS status = ombel_get_pba_block_size(hw, image, image_words, &size);
  if (status != OMBEL_SUCCESS) return status;
  // The size comes from stored data, so it is held against the buffer's capacity before anything
  // is copied.
  if (size > max_words) return OMBEL_ERR_PARAM;
  if (image == nullptr) return ombel_read_nvm(hw, ref->pba_word1, size, ref->pba_block);
  if (static_cast<std::uint32_t>(ref->pba_word1) + size >= image_words) return OMBEL_ERR_PARAM;
  std::memcpy(ref->pba_block, image + ref->pba_word1, size * sizeof(std::uint16_t));
  return OMBEL_SUCCESS;
}

// The counterpart of the load: it stores the two words first, then the section if the guard is
// present. An error on the section does not undo the two words.
OMBEL_STATUS ombel_store_pba_block(OMBEL_HW* hw, std::uint16_t* image, std::uint32_t image_words,
                                   OMBEL_PBA_BLOCK_REF* ref) {
  OMBEL_ENTER();
  if (ref == nullptr) return OMBEL_ERR_PARAM;
  if (image != nullptr) {
    if (image_words < 10) return OMBEL_ERR_PARAM;
    image[OMBEL_NVM_PBA_WORD0] = ref->pba_word0;
    image[OMBEL_NVM_PBA_WORD1] = ref->pba_word1;
  } else {
    std::uint16_t words[2] = {ref->pba_word0, ref->pba_word1};
    if (hw->nvm.ops.write == nullptr) return OMBEL_ERR_CONFIG;
    const OMBEL_STATUS status = hw->nvm.ops.write(hw, OMBEL_NVM_PBA_WORD0, 2, words);
    if (status != OMBEL_SUCCESS) return status;
  }
  if (ref->pba_word0 != OMBEL_NVM_PBA_PTR_GUARD) return OMBEL_SUCCESS;
  if (ref->pba_block == nullptr) return OMBEL_ERR_PARAM;
  // The section's first word is its length and counts itself, so it is also the number of words to
  // store.
  const std::uint16_t n = ref->pba_block[0];
  if (image == nullptr) {
    if (hw->nvm.ops.write == nullptr) return OMBEL_ERR_CONFIG;
    return hw->nvm.ops.write(hw, ref->pba_word1, n, ref->pba_block);
  }
  if (static_cast<std::uint32_t>(ref->pba_word1) + n >= image_words) return OMBEL_ERR_PARAM;
  std::memcpy(image + ref->pba_word1, ref->pba_block, n * sizeof(std::uint16_t));
  return OMBEL_SUCCESS;
}

// ---- protected blocks ----

OMBEL_STATUS ombel_get_protected_block_size_generic(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* block,
                                                    std::uint16_t* image, std::uint32_t image_words) {
  OMBEL_ENTER();
  if (block == nullptr) return OMBEL_ERR_INVALID_ARGUMENT;
  // A size that is already known is kept. Only a size of 0 asks for a lookup.
  if (block->size_words != 0) return OMBEL_SUCCESS;
  std::uint16_t pointer = 0;
  if (block->is_pointer) {
    const OMBEL_STATUS status = PointerWord(hw, block, image, image_words, &pointer);
    if (status != OMBEL_SUCCESS) return status;
    // An erased pointer means that the block does not exist, which is reported as size 0 and not
    // as an error.
    if (pointer == 0xFFFF) {
      block->size_words = 0;
      return OMBEL_SUCCESS;
    }
  }
  // In a block reached by pointer, the length is in the second word. The 32-bit sum cannot wrap.
  const std::uint32_t at = static_cast<std::uint32_t>(pointer) + 1;
  std::uint16_t length = 0;
  if (image != nullptr) {
    if (at >= image_words) return OMBEL_ERR_INVALID_ARGUMENT;
    length = image[at];
  } else {
    const OMBEL_STATUS status = ReadWord(hw, at, &length);
    if (status != OMBEL_SUCCESS) return status;
  }
  // The kind decides how the length is stored. Kind 0x80 has a byte count in the whole word, so
  // 0x0040 gives 32 words. Kind 0x1000 has it in the high byte only, so 0x2000 gives 16 words. An
  // odd count is rounded down.
  if (block->kind == 0x80) {
    block->size_words = length / 2u;
  } else if (block->kind == 0x1000) {
    block->size_words = (length >> 8) / 2u;
  } else {
    return OMBEL_ERR_INVALID_ARGUMENT;
  }
  return OMBEL_SUCCESS;
}

// Copies size_words words into block->data, so the caller must have set the size and provided a
// buffer that large.
OMBEL_STATUS ombel_read_protected_block_generic(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* block,
                                                std::uint16_t* image, std::uint32_t image_words) {
  OMBEL_ENTER();
  if (block == nullptr || block->data == nullptr) return OMBEL_ERR_INVALID_ARGUMENT;
  std::uint32_t start = block->address;
  if (block->is_pointer) {
    std::uint16_t pointer = 0;
    const OMBEL_STATUS status = PointerWord(hw, block, image, image_words, &pointer);
    if (status != OMBEL_SUCCESS) return status;
    start = static_cast<std::uint16_t>(pointer + block->pointer_offset);
  }
  if (image != nullptr) {
    // The sum is taken in 64 bits so that a large size cannot wrap past the limit. A block that
    // ends exactly at the end of the image is accepted.
    if (static_cast<std::uint64_t>(start) + block->size_words > image_words) {
      return OMBEL_ERR_INVALID_ARGUMENT;
    }
    std::memcpy(block->data, image + start, block->size_words * sizeof(std::uint16_t));
    return OMBEL_SUCCESS;
  }
  // The read call takes 16-bit values, so larger ones are refused before the casts could cut them
  // down to some other range.
  if (start > 0xFFFF || block->size_words > 0xFFFF) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  return ombel_read_nvm(hw, static_cast<std::uint16_t>(start),
                        static_cast<std::uint16_t>(block->size_words), block->data);
}

OMBEL_STATUS ombel_read_protected_blocks_generic(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                                 std::uint16_t count, std::uint16_t* image,
                                                 std::uint32_t image_words) {
  OMBEL_ENTER();
  if (blocks == nullptr) return OMBEL_ERR_INVALID_ARGUMENT;
  // Checks the buffers of the whole list first, so a null one is refused before any block has been
  // read.
  for (std::uint16_t i = 0; i < count; ++i) {
    if (blocks[i].data == nullptr) return OMBEL_ERR_INVALID_ARGUMENT;
  }
  // Stops at the first failure. The blocks before it are already filled.
  for (std::uint16_t i = 0; i < count; ++i) {
    const OMBEL_STATUS status = ombel_read_protected_block_generic(hw, &blocks[i], image, image_words);
    if (status != OMBEL_SUCCESS) return status;
  }
  return OMBEL_SUCCESS;
}

// Changes only the bits that are set in the block's mask and keeps the others, by reading each
// word, merging it and storing the result in the image or the NVM.
OMBEL_STATUS ombel_write_protected_block_generic(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* block,
                                                 std::uint16_t* image, std::uint32_t image_words) {
  OMBEL_ENTER();
  if (block == nullptr || block->data == nullptr) return OMBEL_ERR_INVALID_ARGUMENT;
  std::uint32_t start = block->address;
  if (block->is_pointer) {
    std::uint16_t pointer = 0;
    const OMBEL_STATUS status = PointerWord(hw, block, image, image_words, &pointer);
    if (status != OMBEL_SUCCESS) return status;
    // An erased pointer gives no place to write to, so here it is an error, whereas the size
    // lookup accepts it.
    if (pointer == 0xFFFF) {
      OMBEL_MSG("%s: Error. Cannot merge record %d", static_cast<int>(block->address));
      return OMBEL_ERR_NVM;
    }
    start = pointer + block->pointer_offset;
  }
  if (image != nullptr && static_cast<std::uint64_t>(start) + block->size_words > image_words) {
    return OMBEL_ERR_INVALID_ARGUMENT;
  }
  for (std::uint32_t k = 0; k < block->size_words; ++k) {
    const std::uint32_t w = start + k;
    std::uint16_t word = 0;
    OMBEL_STATUS status = ReadWord(hw, w, &word);
    if (status != OMBEL_SUCCESS) return status;
    // With word 0x1234, mask 0x00FF and data 0xABCD the result is 0x12CD.
    const std::uint16_t merged =
        static_cast<std::uint16_t>((word & ~block->mask) | (block->data[k] & block->mask));
    if (image != nullptr) {
      image[w] = merged;
    } else {
      status = WriteWord(hw, w, merged);
      if (status != OMBEL_SUCCESS) return status;
    }
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_write_protected_blocks_generic(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                                  std::uint16_t count, std::uint16_t* image,
                                                  std::uint32_t image_words) {
  OMBEL_ENTER();
  if (blocks == nullptr) return OMBEL_ERR_INVALID_ARGUMENT;
  // As with the read, a null buffer anywhere in the list is refused before the first word is
  // changed.
  for (std::uint16_t i = 0; i < count; ++i) {
    if (blocks[i].data == nullptr) return OMBEL_ERR_INVALID_ARGUMENT;
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    const OMBEL_STATUS status = ombel_write_protected_block_generic(hw, &blocks[i], image, image_words);
    if (status != OMBEL_SUCCESS) return status;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_validate_protected_block(OMBEL_HW* hw, const OMBEL_PROTECTED_BLOCK* block,
                                            std::uint16_t* image, std::uint32_t image_words,
                                            bool* skip) {
  OMBEL_ENTER();
  *skip = false;
  // Only kind 0x1000 carries a signature. Blocks of other kinds are never skipped.
  if (block->kind != 0x1000) return OMBEL_SUCCESS;
  std::uint16_t first = 0;
  // Works on a copy cut down to one word with its own buffer, so the caller's block, which may
  // have no data buffer yet, stays unchanged.
  OMBEL_PROTECTED_BLOCK local = *block;
  local.size_words = 1;
  local.data = &first;
  const OMBEL_STATUS status = ombel_read_protected_blocks(hw, &local, 1, image, image_words);
  if (status != OMBEL_SUCCESS) return status;
  *skip = first != kProtectedSignature;
  return OMBEL_SUCCESS;
}

// Meant to be called twice: with out null it stores the number of matching blocks in count, and
// with out set it fills the array, taking count as its capacity. In the second case count is not
// updated.
OMBEL_STATUS ombel_get_protected_blocks_from_table(OMBEL_HW* hw, const OMBEL_PROTECTED_BLOCK* table,
                                                   std::uint16_t entries, OMBEL_PROTECTED_BLOCK* out,
                                                   std::uint16_t* count, std::uint32_t kind_mask,
                                                   std::uint16_t* image, std::uint32_t image_words) {
  OMBEL_ENTER();
  if (table == nullptr || count == nullptr) return OMBEL_ERR_INVALID_ARGUMENT;
  std::uint16_t n = 0;
  for (std::uint16_t e = 0; e < entries; ++e) {
    const OMBEL_PROTECTED_BLOCK& entry = table[e];
    // An entry needs just one kind bit in common with the mask to be taken.
    if ((entry.kind & kind_mask) == 0) continue;
    if (entry.is_pointer) {
      std::uint16_t pointer = 0;
      const OMBEL_STATUS status = ReadWord(hw, entry.address, &pointer);
      if (status != OMBEL_SUCCESS) return status;
      // An erased pointer means this adapter does not have the block, so it is left out without an
      // error.
      if (pointer == 0xFFFF) continue;
    }
    bool skip = false;
    OMBEL_STATUS status = ombel_validate_protected_block(hw, &entry, image, image_words, &skip);
    if (status != OMBEL_SUCCESS) return status;
    if (skip) continue;
    if (out != nullptr) {
      // Reached only when a further match has no room left, so a capacity equal to the number of
      // matches is enough.
      if (n >= *count) return OMBEL_ERR_NO_SPACE;
      // The table is constant, so the size is filled in on a copy.
      OMBEL_PROTECTED_BLOCK sized = entry;
      status = ombel_get_protected_block_size(hw, &sized, image, image_words);
      out[n] = sized;
      if (status != OMBEL_SUCCESS) return status;
    }
    ++n;
  }
  if (out == nullptr) *count = n;
  return OMBEL_SUCCESS;
}

// ---- versions and address ----

void ombel_get_fw_version(OMBEL_HW* hw, OMBEL_FW_VERSION* version) {
  // Has no status to return: failed reads are ignored, and fields that could not be determined
  // stay 0 from the memset. The adapter type selects the layout, and word 0x43 then helps to
  // decide how the minor version and the etrack id are put together.
  OMBEL_ENTER();
  std::memset(version, 0, sizeof(*version));
  const std::int32_t type = hw->mac.type;
  std::uint16_t etrack = 0;
  std::uint16_t word = 0;
  bool decimal_minor = false;
  if (type == OMBEL_MAC_HOSMI || type == OMBEL_MAC_JARNEL || type == OMBEL_MAC_LOTTU ||
      type == OMBEL_MAC_GASPO) {
    (void)ReadWord(hw, 0x43, &etrack);
    if ((etrack & 0xF000) == 0x8000) {
      decimal_minor = true;
    } else {
      (void)ReadWord(hw, 0x05, &word);
      // In this layout the fields are plain binary: 0x1234 gives major 1, minor 0x23 (35) and
      // build 4.
      version->nvm_major = static_cast<std::uint16_t>(word >> 12);
      version->nvm_minor = static_cast<std::uint16_t>((word >> 4) & 0xFF);
      version->nvm_build = static_cast<std::uint16_t>(word & 0xF);
    }
  } else if (type == OMBEL_MAC_FENNET || type == OMBEL_MAC_ZORPA ||
             (type == OMBEL_MAC_PEMBRIX && ombel_get_flash_presence_pembrix(hw))) {
    (void)ReadWord(hw, 0x43, &etrack);
    std::uint16_t pointer = 0;
    (void)ReadWord(hw, 0x3D, &pointer);
    // Both 0 and 0xFFFF mean that there is no option ROM section to look into.
    if (pointer != 0 && pointer != 0xFFFF) {
      std::uint16_t a = 0;
      std::uint16_t b = 0;
      (void)ReadWord(hw, static_cast<std::uint32_t>(pointer) + 0x84, &a);
      (void)ReadWord(hw, static_cast<std::uint32_t>(pointer) + 0x83, &b);
      if (a != 0 && b != 0 && a != 0xFFFF && b != 0xFFFF) {
        version->orom_valid = true;
        version->orom_major = static_cast<std::uint16_t>(b >> 8);
        // The build number spans both words. With b = 0x0102 and a = 0x0304 the result is major 1,
        // build 0x0203 and patch 4.
        version->orom_build = static_cast<std::uint16_t>(((b & 0xFF) << 8) | (a >> 8));
        version->orom_patch = static_cast<std::uint16_t>(a & 0xFF);
      }
    }
    decimal_minor = true;
  } else if (type == OMBEL_MAC_PEMBRIX || type == OMBEL_MAC_SIBBEL) {
    (void)ombel_read_invm_version(hw, version);
    // This branch takes a PEMBRIX without flash, and any SIBBEL. The version comes from the iNVM
    // instead, so the word decoding below does not apply.
    return;
  } else {
    (void)ReadWord(hw, 0x43, &etrack);
    return;
  }
  if (decimal_minor) {
    (void)ReadWord(hw, 0x05, &word);
    version->nvm_major = static_cast<std::uint16_t>(word >> 12);
    // The minor version may sit in either of two places: 0x1450 has a nonzero digit in bits 8 to
    // 11 and uses the middle byte, while 0x1045 does not and uses the low byte. Both give 0x45.
    const std::uint16_t t = (word & 0x0F00) != 0 ? (word >> 4) & 0xFF : word & 0xFF;
    // The two hex digits are read as decimal ones, so 0x45 becomes 45.
    version->nvm_minor = static_cast<std::uint16_t>((t >> 4) * 10 + (t & 0xF));
  }
  std::uint16_t low = 0;
  // The top bits of word 0x43 tell which half of the id it holds: the high half if the top digit
  // is 8, the low half if bit 15 is clear. With any other value the id stays 0.
  if ((etrack & 0xF000) == 0x8000) {
    (void)ReadWord(hw, 0x42, &low);
    version->etrack_id = static_cast<std::uint32_t>(etrack) << 16 | low;
  } else if ((etrack & 0x8000) == 0) {
    (void)ReadWord(hw, 0x42, &low);
    version->etrack_id = static_cast<std::uint32_t>(low) << 16 | etrack;
  }
}

// Takes the address from receive address register 0, so that register must already hold it.
OMBEL_STATUS ombel_load_mac_addr_from_rar0(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const std::uint32_t high = ombel_rd32(hw, OMBEL_RAH0);
  const std::uint32_t low = ombel_rd32(hw, OMBEL_RAL0);
  // The first byte of the address is in the lowest bits. A low register of 0x44332211 and a high
  // one ending in 0x6655 give 11:22:33:44:55:66. The upper 16 bits of the high register are not
  // part of the address and are dropped.
  for (int i = 0; i < 4; ++i) hw->mac.permanent_address[i] = static_cast<std::uint8_t>(low >> (8 * i));
  hw->mac.permanent_address[4] = static_cast<std::uint8_t>(high);
  hw->mac.permanent_address[5] = static_cast<std::uint8_t>(high >> 8);
  // The current address starts out equal to the permanent one, replacing any override set earlier.
  std::memcpy(hw->mac.current_address, hw->mac.permanent_address, 6);
  return OMBEL_SUCCESS;
}
