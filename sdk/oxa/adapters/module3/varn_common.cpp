// The generic operations of the 10G hardware code (see varn_common.h).
#include <algorithm>

#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_common.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_osdep.h"

namespace {

constexpr std::uint32_t kEerd = 0x10014;
constexpr std::uint32_t kEewr = 0x10018;
// EERD and EEWR share one layout: start in bit 0, done in bit 1, the word offset from bit 2 and
// the data in the upper 16 bits. Reads and writes through either register rely on it.
constexpr std::uint32_t kRwStart = 0x1;
constexpr std::uint32_t kRwDone = 0x2;
constexpr std::uint32_t kRwAddrShift = 2;
constexpr std::uint32_t kRwDataShift = 16;
// EERD/EEWR carry the word offset in bits 2-15: a larger offset would spill
// into the data field.
constexpr std::uint32_t kRwMaxOffset = 0x3FFF;

// Bits of the EEC register. The low four are the SPI lines driven by hand: clock, chip select,
// data to the part and data from it. Request and grant arbitrate who may drive them, and the rest
// describe the part fitted.
constexpr std::uint32_t kEecSk = 0x1;
constexpr std::uint32_t kEecCs = 0x2;
constexpr std::uint32_t kEecDi = 0x4;
constexpr std::uint32_t kEecDo = 0x8;
constexpr std::uint32_t kEecReq = 0x40;
constexpr std::uint32_t kEecGnt = 0x80;
constexpr std::uint32_t kEecPres = 0x100;
constexpr std::uint32_t kEecAddrSize = 0x400;
constexpr std::uint32_t kEecSizeShift = 11;

constexpr std::uint16_t kSpiRead = 0x03;
constexpr std::uint16_t kSpiWrite = 0x02;
constexpr std::uint16_t kSpiWren = 0x06;
constexpr std::uint16_t kSpiRdsr = 0x05;
// Parts with 8 address bits reach only 256 bytes by address alone. The ninth address bit travels
// inside the opcode, so a read of the upper half goes out as 0x03 | 0x08 = 0x0B.
constexpr std::uint16_t kSpiA8 = 0x08;
constexpr std::uint16_t kSpiBusy = 0x01;

constexpr std::uint16_t kChecksumWord = 0x3F;
constexpr std::uint16_t kChecksumTarget = 0xBABA;
constexpr std::uint32_t kChunkWords = 256;
// Status polls after a write command: 500 of them 1 ms apart.
constexpr std::uint32_t kWriteCyclePolls = 500;
constexpr std::uint32_t kWriteCyclePollUs = 1000;

std::uint32_t eec_reg(VARN_HW* hw) { return varn_reg(hw, VARN_REG_EEC); }

// Runs before the bounds checks of the read and write entry points, since those compare against
// size_words, which the parameter setup fills in. The result is dropped: an offset beyond the size
// is refused afterwards.
void init_params(VARN_HW* hw) { (void)varn_init_eeprom_params(hw); }

// The caller's copy of EEC is changed along with the register, so the other lines keep their
// levels from one clock edge to the next. The flush pushes the write out before the delay starts;
// without it the 1 us could pass before the edge reaches the pin.
void raise_clk(VARN_HW* hw, std::uint32_t* eec) {
  *eec |= kEecSk;
  varn_wr32(hw, eec_reg(hw), *eec);
  varn_flush(hw);
  varn_usec_delay(1);
}

void lower_clk(VARN_HW* hw, std::uint32_t* eec) {
  *eec &= ~kEecSk;
  varn_wr32(hw, eec_reg(hw), *eec);
  varn_flush(hw);
  varn_usec_delay(1);
}

// Sends the low count bits of data, highest first; count must be 1 to 16. Bits above count are
// dropped, which the 8-bit address case relies on: byte address 0x104 goes out as 0x04, and the
// missing bit is carried by the opcode.
void shift_out_bits(VARN_HW* hw, std::uint16_t data, std::uint16_t count) {
  std::uint32_t eec = varn_rd32(hw, eec_reg(hw));
  std::uint32_t mask = 1u << (count - 1);
  for (std::uint16_t i = 0; i < count; ++i) {
    if ((data & mask) != 0) {
      eec |= kEecDi;
    } else {
      eec &= ~kEecDi;
    }
    // The data line settles for a microsecond before the clock rises, so the part finds a stable
    // level at the edge.
    varn_wr32(hw, eec_reg(hw), eec);
    varn_flush(hw);
    varn_usec_delay(1);
    raise_clk(hw, &eec);
    lower_clk(hw, &eec);
    mask >>= 1;
  }
  // The data line is left low after the last bit, so a read that follows starts with it idle.
  eec &= ~kEecDi;
  varn_wr32(hw, eec_reg(hw), eec);
  varn_flush(hw);
}

// Clocks in count bits, highest first. The register is read again after each rising edge, while
// the clock is high, because the incoming bit shows up in EEC itself. That fresh value is then the
// base for the falling edge.
std::uint16_t shift_in_bits(VARN_HW* hw, std::uint16_t count) {
  std::uint32_t eec = varn_rd32(hw, eec_reg(hw));
  eec &= ~(kEecDo | kEecDi);
  std::uint16_t data = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    data = static_cast<std::uint16_t>(data << 1);
    raise_clk(hw, &eec);
    eec = varn_rd32(hw, eec_reg(hw));
    eec &= ~kEecDi;
    if ((eec & kEecDo) != 0) data |= 1;
    lower_clk(hw, &eec);
  }
  return data;
}

// Pulses chip select high and then low. The high level ends the command in progress, and the low
// level selects the part again, so the next byte shifted out is taken as a new opcode. After a
// write command the rising edge also starts the part's write cycle.
void standby_eeprom(VARN_HW* hw) {
  std::uint32_t eec = varn_rd32(hw, eec_reg(hw));
  eec |= kEecCs;
  varn_wr32(hw, eec_reg(hw), eec);
  varn_flush(hw);
  varn_usec_delay(1);
  eec &= ~kEecCs;
  varn_wr32(hw, eec_reg(hw), eec);
  varn_flush(hw);
  varn_usec_delay(1);
}

// Takes two locks in a fixed order: the software/firmware sync for the EEPROM, then the hardware
// grant for the SPI lines. On success both are held and the part is selected with its clock low;
// release_eeprom must follow. On failure neither is held.
VARN_STATUS acquire_eeprom(VARN_HW* hw) {
  varn_entering("varn_acquire_eeprom");
  if (varn_mac_acquire_swfw_sync(hw, VARN_SYNC_EEPROM) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
  std::uint32_t eec = varn_rd32(hw, eec_reg(hw));
  eec |= kEecReq;
  varn_wr32(hw, eec_reg(hw), eec);
  // Waits up to 1000 rounds of 5 us, about 5 ms, for the grant. The loop keeps the last value
  // read, so the test below sees whether it ended by grant or by running out.
  for (int i = 0; i < 1000; ++i) {
    eec = varn_rd32(hw, eec_reg(hw));
    if ((eec & kEecGnt) != 0) break;
    varn_usec_delay(5);
  }
  // Without a grant the request is withdrawn before the sync is given back; a request left
  // standing could be granted later with nobody using the lines.
  if ((eec & kEecGnt) == 0) {
    eec &= ~kEecReq;
    varn_wr32(hw, eec_reg(hw), eec);
    varn_debug("%s: Could not acquire EEPROM grant\n", "varn_acquire_eeprom");
    varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
    return VARN_ERR_EEPROM;
  }
  eec &= ~(kEecCs | kEecSk);
  varn_wr32(hw, eec_reg(hw), eec);
  varn_flush(hw);
  varn_usec_delay(1);
  return VARN_SUCCESS;
}

// Undoes acquire_eeprom in reverse: deselect the part, drop the request, then release the sync.
// The request goes last among the line changes because the lines may be driven only while it is
// held.
void release_eeprom(VARN_HW* hw) {
  varn_entering("varn_release_eeprom");
  std::uint32_t eec = varn_rd32(hw, eec_reg(hw));
  eec |= kEecCs;
  eec &= ~kEecSk;
  varn_wr32(hw, eec_reg(hw), eec);
  varn_flush(hw);
  varn_usec_delay(1);
  eec &= ~kEecReq;
  varn_wr32(hw, eec_reg(hw), eec);
  varn_mac_release_swfw_sync(hw, VARN_SYNC_EEPROM);
  // The pause comes after the release, so other users of the EEPROM can get in between two
  // accesses of a long transfer. Its length is set to 10 ms by the parameter setup.
  varn_msec_delay(hw->eeprom.semaphore_delay_ms);
}

// Asks the part for its status until the busy bit clears, at most 1000 times with 5 us between
// polls. Must be called with the EEPROM acquired. On success the status command is still open, so
// the caller has to start its next command with standby_eeprom.
VARN_STATUS ready_eeprom(VARN_HW* hw) {
  varn_entering("varn_ready_eeprom");
  std::uint32_t i = 0;
  for (; i < 5000; i += 5) {
    shift_out_bits(hw, kSpiRdsr, 8);
    const std::uint16_t status = shift_in_bits(hw, 8);
    if ((status & kSpiBusy) == 0) break;
    varn_usec_delay(5);
    // Ends the status command, so that the opcode of the next round is not taken as a continuation
    // of this one.
    standby_eeprom(hw);
  }
  if (i >= 5000) {
    varn_debug("%s: SPI EEPROM Status error\n", "varn_ready_eeprom");
    return VARN_ERR_EEPROM;
  }
  return VARN_SUCCESS;
}

// The part holds a word low byte first while the shift functions work highest bit first. Bytes
// 0x34, 0x12 arrive as 0x3412 and become 0x1234; writing applies the same swap in the other
// direction.
std::uint16_t swap_bytes(std::uint16_t word) { return static_cast<std::uint16_t>((word >> 8) | (word << 8)); }

// Reads the words in one acquisition, with a separate read command per word. It does no bounds
// check of its own: callers have compared the range with size_words, and acquire and release are
// paired on all paths that got the lock.
VARN_STATUS read_buffer_bit_bang(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  varn_entering("varn_read_eeprom_buffer_bit_bang");
  VARN_STATUS status = acquire_eeprom(hw);
  if (status != VARN_SUCCESS) return status;
  if (ready_eeprom(hw) != VARN_SUCCESS) {
    release_eeprom(hw);
    return VARN_ERR_EEPROM;
  }
  std::uint16_t opcode = kSpiRead;
  for (std::uint32_t i = 0; i < words; ++i) {
    standby_eeprom(hw);
    // Word 128 is byte 256, the first one that 8 address bits cannot reach. The bit stays in the
    // opcode for the rest of the loop, which is right because the offsets only grow.
    if (hw->eeprom.address_bits == 8 && offset + i >= 128) opcode |= kSpiA8;
    shift_out_bits(hw, opcode, 8);
    // The part is addressed in bytes, the callers count in words, hence the doubling.
    shift_out_bits(hw, static_cast<std::uint16_t>((offset + i) * 2), hw->eeprom.address_bits);
    data[i] = swap_bytes(shift_in_bits(hw, 16));
  }
  release_eeprom(hw);
  return VARN_SUCCESS;
}

// Polls the part's status after a write command until its write cycle is
// over: a slow part costs time, and the next command is never sent while the
// part would ignore it. Bounded at about half a second.
VARN_STATUS wait_write_cycle(VARN_HW* hw) {
  for (std::uint32_t i = 0; i < kWriteCyclePolls; ++i) {
    shift_out_bits(hw, kSpiRdsr, 8);
    const std::uint16_t status = shift_in_bits(hw, 8);
    // The status command is closed before the result is looked at, so the part is selected and
    // ready for a new opcode when this returns success.
    standby_eeprom(hw);
    if ((status & kSpiBusy) == 0) return VARN_SUCCESS;
    varn_usec_delay(kWriteCyclePollUs);
  }
  varn_debug("%s: SPI EEPROM write cycle did not end\n", "varn_write_eeprom_buffer_bit_bang");
  return VARN_ERR_EEPROM;
}

// Writes the words in page-bounded commands, waiting out each write cycle.
// With verify, the words are read back in the same access: a word the part
// did not take fails the write.
VARN_STATUS write_buffer_bit_bang(VARN_HW* hw, std::uint16_t offset, std::uint16_t words, const std::uint16_t* data,
                                  bool verify) {
  varn_entering("varn_write_eeprom_buffer_bit_bang");
  VARN_STATUS status = acquire_eeprom(hw);
  if (status != VARN_SUCCESS) return status;
  if (ready_eeprom(hw) != VARN_SUCCESS) {
    release_eeprom(hw);
    return VARN_ERR_EEPROM;
  }
  // A page size of 0 means unknown. The boundary test below works on a mask, so any other value
  // has to be a power of two.
  const std::uint32_t page = hw->eeprom.page_words;
  std::uint16_t opcode = kSpiWrite;
  std::uint32_t i = 0;
  // One round is one write command. A failed write cycle ends the loop through status, so no later
  // page is sent after an error.
  while (i < words && status == VARN_SUCCESS) {
    standby_eeprom(hw);
    // Write enable has to be a command of its own, closed by standby before the write opcode. It
    // is repeated for each page because an SPI EEPROM drops its write enable once a write cycle
    // has finished.
    shift_out_bits(hw, kSpiWren, 8);
    standby_eeprom(hw);
    if (hw->eeprom.address_bits == 8 && offset + i >= 128) opcode |= kSpiA8;
    shift_out_bits(hw, opcode, 8);
    shift_out_bits(hw, static_cast<std::uint16_t>((offset + i) * 2), hw->eeprom.address_bits);
    // Sends consecutive words in the open command until a page ends. An SPI EEPROM wraps to the
    // start of the page when a command runs past its end, so crossing the boundary would overwrite
    // words already sent.
    while (i < words) {
      shift_out_bits(hw, swap_bytes(data[i]), 16);
      // With 32-word pages and offset 30, words 30 and 31 go out in the first command, because 31
      // & 31 equals 31, and word 32 opens the next one. With an unknown page the test holds at
      // once and a command carries a single word.
      const bool page_end = page == 0 || ((offset + i) & (page - 1)) == page - 1;
      ++i;
      if (page_end) break;
    }
    standby_eeprom(hw);
    status = wait_write_cycle(hw);
  }
  std::uint16_t read_opcode = kSpiRead;
  // The read-back starts only if the writes succeeded, and it stops at the first word that
  // differs. It runs before the release, so nobody else using the same locks can change the words
  // between writing and checking.
  for (std::uint32_t k = 0; verify && status == VARN_SUCCESS && k < words; ++k) {
    standby_eeprom(hw);
    if (hw->eeprom.address_bits == 8 && offset + k >= 128) read_opcode |= kSpiA8;
    shift_out_bits(hw, read_opcode, 8);
    shift_out_bits(hw, static_cast<std::uint16_t>((offset + k) * 2), hw->eeprom.address_bits);
    if (swap_bytes(shift_in_bits(hw, 16)) != data[k]) {
      varn_debug("%s: EEPROM word 0x%x did not take the value written\n", "varn_write_eeprom_buffer_bit_bang",
                 offset + k);
      status = VARN_ERR_EEPROM;
    }
  }
  release_eeprom(hw);
  return status;
}

}  // namespace

// Works out type, size and address width from EEC, once per adapter: a type other than unknown
// makes later calls return at once. The type is set to none before the register is read, so an
// absent part is not probed again either.
VARN_STATUS varn_init_eeprom_params_generic(VARN_HW* hw) {
  varn_entering("varn_init_eeprom_params_generic");
  if (hw->eeprom.type != VARN_EEPROM_UNKNOWN) return VARN_SUCCESS;
  hw->eeprom.type = VARN_EEPROM_NONE;
  hw->eeprom.semaphore_delay_ms = 10;
  hw->eeprom.page_words = 0;
  const std::uint32_t eec = varn_rd32(hw, eec_reg(hw));
  if ((eec & kEecPres) != 0) {
    hw->eeprom.type = VARN_EEPROM_SPI;
    // The size field holds a power of two counted from 64 words: a field of 2 gives 1 << (2 + 6) =
    // 256 words.
    hw->eeprom.size_words = static_cast<std::uint16_t>(1u << (((eec >> kEecSizeShift) & 0xF) + 6));
  }
  // This width is used directly as the bit count of the address phase, and a value of 8 also
  // switches on the extra address bit in the opcode.
  hw->eeprom.address_bits = (eec & kEecAddrSize) != 0 ? 16 : 8;
  varn_debug("%s: Eeprom params: type = %d, size = %d, address bits: %d\n", "varn_init_eeprom_params_generic",
             static_cast<int>(hw->eeprom.type), hw->eeprom.size_words, hw->eeprom.address_bits);
  return VARN_SUCCESS;
}

// Waits for the done bit of EERD when which is 0, of EEWR otherwise. The limit is 100000 polls 5
// us apart, so a dead interface costs at least half a second per call.
VARN_STATUS varn_poll_eerd_eewr_done(VARN_HW* hw, std::uint32_t which) {
  const std::uint32_t reg = which == 0 ? kEerd : kEewr;
  for (int i = 0; i < 100000; ++i) {
    if ((varn_rd32(hw, reg) & kRwDone) != 0) return VARN_SUCCESS;
    varn_usec_delay(5);
  }
  varn_debug("%s: EEPROM read/write done polling timed out\n", "varn_poll_eerd_eewr_done");
  return VARN_ERR_EEPROM;
}

// Reads word by word through the EERD register, where the hardware handles the SPI traffic. Zero
// words and a start beyond the part are refused. Once an offset no longer fits the register, the
// rest of the request is handed to the bit-bang reader.
VARN_STATUS varn_read_eerd_buffer_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                          std::uint16_t* data) {
  varn_entering("varn_read_eerd_buffer_generic");
  init_params(hw);
  if (words == 0) {
    varn_debug("%s: Invalid EEPROM words\n", "varn_read_eerd_buffer_generic");
    return VARN_ERR_INVALID_ARGUMENT;
  }
  if (offset >= hw->eeprom.size_words) {
    varn_debug("%s: Invalid EEPROM offset\n", "varn_read_eerd_buffer_generic");
    return VARN_ERR_EEPROM;
  }
  for (std::uint32_t i = 0; i < words; ++i) {
    // The sum is kept in 32 bits so that it grows past 0xFFFF instead of wrapping back to the
    // first words of the part.
    const std::uint32_t word = offset + i;
    if (word > kRwMaxOffset) {
      // Beyond what EERD can address: the SPI part is read by bit-banging.
      if (hw->eeprom.type != VARN_EEPROM_SPI) return VARN_ERR_EEPROM;
      // Passes on everything that is left and returns its result. For offset 0x3FFE and 4 words,
      // two come through EERD; the call then gets word 0x4000, a count of 2 and data + 2.
      return varn_read_eeprom_buffer_bit_bang_generic(hw, static_cast<std::uint16_t>(word),
                                                      static_cast<std::uint16_t>(words - i), data + i);
    }
    // Offset and start bit go out in one write, which launches the read. Word 5 is written as 5 <<
    // 2 | 1 = 0x15.
    varn_wr32(hw, kEerd, (word << kRwAddrShift) | kRwStart);
    if (varn_poll_eerd_eewr_done(hw, 0) != VARN_SUCCESS) {
      varn_debug("%s: Eeprom read timed out\n", "varn_read_eerd_buffer_generic");
      return VARN_ERR_EEPROM;
    }
    data[i] = static_cast<std::uint16_t>(varn_rd32(hw, kEerd) >> kRwDataShift);
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_read_eerd_word_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  return varn_read_eerd_buffer_generic(hw, offset, 1, data);
}

// The write counterpart of the EERD reader, with the same argument checks and the same hand-over
// to bit-banging beyond the register's range. A failure part way leaves the earlier words written.
VARN_STATUS varn_write_eewr_buffer_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                           std::uint16_t* data) {
  varn_entering("varn_write_eewr_buffer_generic");
  init_params(hw);
  if (words == 0) {
    varn_debug("%s: Invalid EEPROM words\n", "varn_write_eewr_buffer_generic");
    return VARN_ERR_INVALID_ARGUMENT;
  }
  if (offset >= hw->eeprom.size_words) {
    varn_debug("%s: Invalid EEPROM offset\n", "varn_write_eewr_buffer_generic");
    return VARN_ERR_EEPROM;
  }
  for (std::uint32_t i = 0; i < words; ++i) {
    const std::uint32_t word = offset + i;
    if (word > kRwMaxOffset) {
      if (hw->eeprom.type != VARN_EEPROM_SPI) return VARN_ERR_EEPROM;
      return varn_write_eeprom_buffer_bit_bang_generic(hw, static_cast<std::uint16_t>(word),
                                                       static_cast<std::uint16_t>(words - i), data + i);
    }
    // The done bit is awaited before the command as well as after it: a write still in progress
    // must finish before the register is loaded again, and the second wait confirms this word
    // before the next.
    if (varn_poll_eerd_eewr_done(hw, 1) != VARN_SUCCESS) {
      varn_debug("%s: Eeprom write EEWR timed out\n", "varn_write_eewr_buffer_generic");
      return VARN_ERR_EEPROM;
    }
    // Data, offset and start share the one register, so a single write issues the whole command:
    // value 0xBEEF for word 1 goes out as 0xBEEF0005.
    varn_wr32(hw, kEewr, (word << kRwAddrShift) | (static_cast<std::uint32_t>(data[i]) << kRwDataShift) | kRwStart);
    if (varn_poll_eerd_eewr_done(hw, 1) != VARN_SUCCESS) {
      varn_debug("%s: Eeprom write EEWR timed out\n", "varn_write_eewr_buffer_generic");
      return VARN_ERR_EEPROM;
    }
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_write_eewr_word_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t data) {
  return varn_write_eewr_buffer_generic(hw, offset, 1, &data);
}

VARN_STATUS varn_read_eeprom_bit_bang_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  varn_entering("varn_read_eeprom_bit_bang_generic");
  init_params(hw);
  if (offset >= hw->eeprom.size_words) return VARN_ERR_EEPROM;
  return read_buffer_bit_bang(hw, offset, 1, data);
}

// Range-checked bit-bang read. Unlike the EERD reader it checks the end of the range too, so a
// request reaching past the part is refused before a word is read.
VARN_STATUS varn_read_eeprom_buffer_bit_bang_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                                     std::uint16_t* data) {
  varn_entering("varn_read_eeprom_buffer_bit_bang_generic");
  init_params(hw);
  if (words == 0) return VARN_ERR_INVALID_ARGUMENT;
  // The sum is formed in 32 bits: offset 0xFFF0 with 0x20 words gives 0x10010 and is refused,
  // where a 16-bit sum would wrap to 0x10 and pass.
  if (static_cast<std::uint32_t>(offset) + words > hw->eeprom.size_words) return VARN_ERR_EEPROM;
  VARN_STATUS status = VARN_SUCCESS;
  // A long read is split into pieces of 256 words, and each acquires and releases the EEPROM for
  // itself, so the lock is not held for the whole transfer. 600 words become 256, 256 and 88.
  for (std::uint32_t i = 0; i < words; i += kChunkWords) {
    const auto count = static_cast<std::uint16_t>(std::min<std::uint32_t>(kChunkWords, words - i));
    status = read_buffer_bit_bang(hw, static_cast<std::uint16_t>(offset + i), count, data + i);
    if (status != VARN_SUCCESS) break;
  }
  return status;
}

// A single word is written with verification, so success means that the part returned the value
// when it was read back in the same access.
VARN_STATUS varn_write_eeprom_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t data) {
  varn_entering("varn_write_eeprom_generic");
  init_params(hw);
  if (offset >= hw->eeprom.size_words) return VARN_ERR_EEPROM;
  return write_buffer_bit_bang(hw, offset, 1, &data, true);
}

// Finds the page size by writing 0 to 127 as one command and looking at the first word. A part
// with smaller pages wraps, so the first word ends up with the start of the last page written:
// with 32-word pages it reads 96, and 128 - 96 = 32. The caller must pass a 128-word boundary with
// 128 words inside the part.
VARN_STATUS varn_detect_eeprom_page_size_generic(VARN_HW* hw, std::uint16_t offset) {
  varn_entering("varn_detect_eeprom_page_size_generic");
  // The words the pattern lands on are read first and put back afterwards:
  // the probe never leaves its pattern, whatever the caller's write does next.
  std::uint16_t saved[128];
  VARN_STATUS status = read_buffer_bit_bang(hw, offset, 128, saved);
  if (status != VARN_SUCCESS) return status;
  std::uint16_t pattern[128];
  for (std::uint16_t i = 0; i < 128; ++i) pattern[i] = i;
  // The page size is set to 128 for the probe so that the writer sends the pattern as a single
  // command; the wrap inside the part is what is being measured.
  hw->eeprom.page_words = 128;
  status = write_buffer_bit_bang(hw, offset, 128, pattern, false);
  // Back to unknown before anything else can fail. If the probe does not finish, the restoring
  // write below then goes word by word, which works for any page size.
  hw->eeprom.page_words = 0;
  std::uint16_t first = 0;
  if (status == VARN_SUCCESS) status = read_buffer_bit_bang(hw, offset, 1, &first);
  if (status == VARN_SUCCESS) {
    // A page is a power of two of at most 128 words; any other answer is not
    // a page size, and the page stays unknown.
    const std::uint32_t page = first < 128 ? 128u - first : 0u;
    // Word 0 unchanged gives 128, the largest size the probe can tell. A first word of 100 gives
    // 28, which is no power of two, so the page is stored as 0. A page of 0 passes the mask test
    // and is stored as 0 too.
    hw->eeprom.page_words = (page & (page - 1)) == 0 ? static_cast<std::uint16_t>(page) : 0;
    varn_debug("%s: Detected EEPROM page size = %d words.", "varn_detect_eeprom_page_size_generic",
               hw->eeprom.page_words);
  }
  // Put back in any case: a pattern half written is no better than a whole one.
  const VARN_STATUS restored = write_buffer_bit_bang(hw, offset, 128, saved, true);
  return status != VARN_SUCCESS ? status : restored;
}

// Checks the range, finds the page size if that can be done here, then writes in verified pieces
// of up to 256 words. It stops at the first failing piece, and the pieces before it stay written.
VARN_STATUS varn_write_eeprom_buffer_bit_bang_generic(VARN_HW* hw, std::uint16_t offset, std::uint16_t words,
                                                      std::uint16_t* data) {
  varn_entering("varn_write_eeprom_buffer_bit_bang_generic");
  init_params(hw);
  if (words == 0) return VARN_ERR_INVALID_ARGUMENT;
  if (static_cast<std::uint32_t>(offset) + words > hw->eeprom.size_words) return VARN_ERR_EEPROM;
  // The detection pattern goes out in 128-word commands: only from a 128-word
  // boundary does its read-back tell the page size. Elsewhere the page stays
  // unknown and every word gets its own command, which is slow but safe.
  if (hw->eeprom.page_words == 0 && words > 128 && offset % 128 == 0) {
    (void)varn_detect_eeprom_page_size_generic(hw, offset);
  }
  VARN_STATUS status = VARN_SUCCESS;
  for (std::uint32_t i = 0; i < words; i += kChunkWords) {
    const auto count = static_cast<std::uint16_t>(std::min<std::uint32_t>(kChunkWords, words - i));
    status = write_buffer_bit_bang(hw, static_cast<std::uint16_t>(offset + i), count, data + i, true);
    if (status != VARN_SUCCESS) break;
  }
  return status;
}

// Adds words 0x00 to 0x3E and the contents of the sections that words 0x03 to 0x0E point to, and
// returns what is missing to 0xBABA in 16 bits. A sum of 0xBAB0 gives 0x000A, and 0xBABB gives
// 0xFFFF. The 32-bit return type keeps these values apart from the negative errors its callers
// test for.
std::int32_t varn_calc_eeprom_checksum_generic(VARN_HW* hw) {
  varn_entering("varn_calc_eeprom_checksum_generic");
  std::uint16_t sum = 0;
  std::uint16_t word = 0;
  for (std::uint16_t i = 0; i < kChecksumWord; ++i) {
    if (varn_read_eeprom(hw, i, &word) != VARN_SUCCESS) {
      varn_debug("%s: EEPROM read failed\n", "varn_calc_eeprom_checksum_generic");
      return VARN_ERR_EEPROM;
    }
    sum = static_cast<std::uint16_t>(sum + word);
  }
  // Second pass: these words were already added as plain values above; now they are followed as
  // pointers to the sections behind them.
  for (std::uint16_t i = 0x03; i <= 0x0E; ++i) {
    std::uint16_t pointer = 0;
    if (varn_read_eeprom(hw, i, &pointer) != VARN_SUCCESS) {
      varn_debug("%s: EEPROM read failed\n", "varn_calc_eeprom_checksum_generic");
      return VARN_ERR_EEPROM;
    }
    // Zero and all ones both mean that no section is there; the same two values mark an empty
    // section length below.
    if (pointer == 0 || pointer == 0xFFFF) continue;
    std::uint16_t length = 0;
    if (varn_read_eeprom(hw, pointer, &length) != VARN_SUCCESS) {
      varn_debug("%s: EEPROM read failed\n", "varn_calc_eeprom_checksum_generic");
      return VARN_ERR_EEPROM;
    }
    if (length == 0 || length == 0xFFFF) continue;
    // The first word of a section is its length and is not added itself. Pointer 0x100 with length
    // 3 adds words 0x101 to 0x103. The 32-bit counter lets the loop pass 0xFFFF and be caught
    // instead of starting over at word 0.
    for (std::uint32_t j = pointer + 1u; j <= static_cast<std::uint32_t>(pointer) + length; ++j) {
      // Words past the 16-bit word space do not exist: the walk ends there.
      if (j > 0xFFFF || varn_read_eeprom(hw, static_cast<std::uint16_t>(j), &word) != VARN_SUCCESS) {
        varn_debug("%s: EEPROM read failed\n", "varn_calc_eeprom_checksum_generic");
        return VARN_ERR_EEPROM;
      }
      sum = static_cast<std::uint16_t>(sum + word);
    }
  }
  return static_cast<std::uint16_t>(kChecksumTarget - sum);
}

// Recomputes the checksum and compares it with word 0x3F. The computed value is handed out even
// when the two differ, so a caller can report it; checksum may be null.
VARN_STATUS varn_validate_eeprom_checksum_generic(VARN_HW* hw, std::uint16_t* checksum) {
  varn_entering("varn_validate_eeprom_checksum_generic");
  std::uint16_t word = 0;
  // A trial read: if the EEPROM cannot be read at all, this ends the call before the long walk
  // over the sections begins.
  VARN_STATUS status = varn_read_eeprom(hw, 0, &word);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: EEPROM read failed\n", "varn_validate_eeprom_checksum_generic");
    return status;
  }
  const std::int32_t computed = hw->eeprom.ops.calc_checksum != nullptr ? hw->eeprom.ops.calc_checksum(hw)
                                                                        : VARN_NOT_IMPLEMENTED;
  // Errors and a missing calculation are passed through as they are. Only after this test may the
  // result be cut down to 16 bits.
  if (computed < 0 || computed == VARN_NOT_IMPLEMENTED) return computed;
  std::uint16_t stored = 0;
  status = varn_read_eeprom(hw, kChecksumWord, &stored);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: EEPROM read failed\n", "varn_validate_eeprom_checksum_generic");
    return status;
  }
  if (checksum != nullptr) *checksum = static_cast<std::uint16_t>(computed);
  return stored == static_cast<std::uint16_t>(computed) ? VARN_SUCCESS : VARN_ERR_EEPROM_CHECKSUM;
}

// Computes the checksum over the current contents and stores it in word 0x3F. It belongs after the
// last change to the covered words; a change made later leaves the stored value stale.
VARN_STATUS varn_update_eeprom_checksum_generic(VARN_HW* hw) {
  varn_entering("varn_update_eeprom_checksum_generic");
  std::uint16_t word = 0;
  VARN_STATUS status = varn_read_eeprom(hw, 0, &word);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: EEPROM read failed\n", "varn_update_eeprom_checksum_generic");
    return status;
  }
  const std::int32_t computed = hw->eeprom.ops.calc_checksum != nullptr ? hw->eeprom.ops.calc_checksum(hw)
                                                                        : VARN_NOT_IMPLEMENTED;
  if (computed < 0 || computed == VARN_NOT_IMPLEMENTED) return computed;
  return varn_write_eeprom(hw, kChecksumWord, static_cast<std::uint16_t>(computed));
}

// ---- software/firmware semaphores and host interface ----

namespace {

constexpr std::uint32_t kSwfwSyncGeneric = 0x10160;
constexpr std::uint32_t kSwsmSmbi = 0x1;
constexpr std::uint32_t kSwsmSwesmbi = 0x2;
// The host interface has a buffer window for command and reply and a control register beside it.
// The same window serves both directions, so a reply replaces the command that was sent.
constexpr std::uint32_t kHiBuffer = 0x15800;
constexpr std::uint32_t kHiControl = 0x15F00;
constexpr std::uint32_t kHiControlEnable = 0x1;
constexpr std::uint32_t kHiControlCommand = 0x2;
constexpr std::uint32_t kHiControlStatusValid = 0x4;
constexpr std::uint32_t kHiControlReg2 = 0x15F0C;
constexpr std::uint32_t kHiControlReg2Bit9 = 0x200;
constexpr std::uint32_t kManageabilityControl = 0x5820;

std::uint8_t byte_of(std::uint32_t word, unsigned index) { return static_cast<std::uint8_t>(word >> (8 * index)); }

}  // namespace

// Clears both semaphore bits in one write. Adapters marked to skip the semaphore do nothing here,
// matching the acquire function, which reports success for them without touching the register.
void varn_release_eeprom_semaphore(VARN_HW* hw) {
  varn_entering("varn_release_eeprom_semaphore");
  if (hw->mac.skip_nvm_semaphore) return;
  const std::uint32_t reg = varn_reg(hw, VARN_REG_SWSM);
  varn_wr32(hw, reg, varn_rd32(hw, reg) & ~(kSwsmSmbi | kSwsmSwesmbi));
  varn_flush(hw);
}

// Takes the semaphore in two stages: SMBI settles the matter between drivers, SWESMBI between
// software and firmware. Both are held on success. If the second stage fails, both bits are
// cleared before the error is returned.
VARN_STATUS varn_get_eeprom_semaphore(VARN_HW* hw) {
  varn_entering("varn_get_eeprom_semaphore");
  if (hw->mac.skip_nvm_semaphore) return VARN_SUCCESS;
  const std::uint32_t reg = varn_reg(hw, VARN_REG_SWSM);
  bool owned = false;
  for (int i = 0; i < 2000; ++i) {
    // Reading the bit as clear counts as having taken it; no write claims it here. The loop waits
    // up to 2000 rounds of 50 us, about 100 ms.
    if ((varn_rd32(hw, reg) & kSwsmSmbi) == 0) {
      owned = true;
      break;
    }
    varn_usec_delay(50);
  }
  if (!owned) {
    varn_debug("%s: Driver can't access the Eeprom - SMBI Semaphore not granted.\n", "varn_get_eeprom_semaphore");
    // A bit still set after the whole wait is treated as left over: both bits are cleared and one
    // more read decides whether SMBI could be taken.
    varn_release_eeprom_semaphore(hw);
    varn_usec_delay(50);
    owned = (varn_rd32(hw, reg) & kSwsmSmbi) == 0;
  }
  if (!owned) {
    varn_debug("%s: Software semaphore SMBI between device drivers not granted.\n\n", "varn_get_eeprom_semaphore");
    return VARN_ERR_EEPROM;
  }
  for (int i = 0; i < 2000; ++i) {
    varn_wr32(hw, reg, varn_rd32(hw, reg) | kSwsmSwesmbi);
    // The bit is written and read back, because it stays set only if the hardware grants it. A
    // write alone proves nothing.
    if ((varn_rd32(hw, reg) & kSwsmSwesmbi) != 0) return VARN_SUCCESS;
    varn_usec_delay(50);
  }
  varn_debug("%s: SWESMBI Software EEPROM semaphore not granted.\n\n", "varn_get_eeprom_semaphore");
  varn_release_eeprom_semaphore(hw);
  return VARN_ERR_EEPROM;
}

// Claims resources in the shared sync register. The EEPROM semaphore guards the read and update of
// that register and is held just for that moment; the resource bits stay set until
// varn_release_swfw_sync.
VARN_STATUS varn_acquire_swfw_sync(VARN_HW* hw, std::uint32_t mask) {
  varn_entering("varn_acquire_swfw_sync");
  const std::uint32_t sw_mask = mask;
  // Firmware marks its use of the same resource five bits higher: mask 0x1 is checked together
  // with 0x20. The claim sets the software bit alone.
  const std::uint32_t fw_mask = mask << 5;
  std::uint32_t sync = 0;
  for (int i = 0; i < 200; ++i) {
    if (varn_get_eeprom_semaphore(hw) != VARN_SUCCESS) return VARN_ERR_SWFW_SYNC;
    sync = varn_rd32(hw, kSwfwSyncGeneric);
    if ((sync & (sw_mask | fw_mask)) == 0) {
      varn_wr32(hw, kSwfwSyncGeneric, sync | sw_mask);
      varn_release_eeprom_semaphore(hw);
      return VARN_SUCCESS;
    }
    // The semaphore is given up between attempts, since the holder needs it to clear its own bits.
    // Waiting with it held would block the very release being waited for.
    varn_release_eeprom_semaphore(hw);
    varn_msec_delay(5);
  }
  // The holder did not let go within a second: it is taken to be gone, and
  // its bits are cleared so that the next attempt succeeds.
  if ((sync & (sw_mask | fw_mask)) != 0) varn_release_swfw_sync(hw, sync & (sw_mask | fw_mask));
  varn_msec_delay(5);
  return VARN_ERR_SWFW_SYNC;
}

// The register is shared by several resources and both sides, so only the given bits are cleared
// in a read and write under the EEPROM semaphore.
void varn_release_swfw_sync(VARN_HW* hw, std::uint32_t mask) {
  varn_entering("varn_release_swfw_sync");
  (void)varn_get_eeprom_semaphore(hw);
  varn_wr32(hw, kSwfwSyncGeneric, varn_rd32(hw, kSwfwSyncGeneric) & ~mask);
  varn_release_eeprom_semaphore(hw);
}

// Sends one command through the host interface and waits for the firmware to take it. It takes no
// lock itself; varn_host_interface_command holds the management sync around it. Length is in
// bytes, and must be nonzero, a multiple of 4 and no more than the block limit.
VARN_STATUS varn_hic_unlocked(VARN_HW* hw, std::uint32_t* buffer, std::uint32_t length, std::uint32_t timeout_ms) {
  varn_entering("varn_hic_unlocked");
  if (length == 0 || length > VARN_HI_MAX_BLOCK_BYTES) {
    varn_debug("%s: Buffer length failure buffersize=%d.\n", "varn_hic_unlocked", static_cast<int>(length));
    return VARN_ERR_HOST_INTERFACE_COMMAND;
  }
  varn_wr32(hw, kHiControlReg2, varn_rd32(hw, kHiControlReg2) | kHiControlReg2Bit9);
  const std::uint32_t control = varn_rd32(hw, kHiControl);
  if ((control & kHiControlEnable) == 0) {
    varn_debug("%s: VARN_HOST_EN bit disabled.\n", "varn_hic_unlocked");
    return VARN_ERR_HOST_INTERFACE_COMMAND;
  }
  if ((length & 3) != 0) {
    varn_debug("%s: Buffer length failure, not aligned to dword", "varn_hic_unlocked");
    return VARN_ERR_INVALID_ARGUMENT;
  }
  // The whole command has to be in the window before the command bit is set below, as that bit
  // tells the firmware to start reading.
  for (std::uint32_t i = 0; i < length / 4; ++i) varn_wr32(hw, kHiBuffer + 4 * i, buffer[i]);
  varn_wr32(hw, kHiControl, control | kHiControlCommand);
  std::uint32_t i = 0;
  std::uint32_t now = control | kHiControlCommand;
  // The firmware clears the command bit when it is done. Polls are 1 ms apart, so timeout_ms is
  // also the number of polls, and i equal to it afterwards means that time ran out.
  for (; i < timeout_ms; ++i) {
    now = varn_rd32(hw, kHiControl);
    if ((now & kHiControlCommand) == 0) break;
    varn_msec_delay(1);
  }
  // For a command whose first byte is 0x38 neither the timeout nor the status bit is examined:
  // success tells the caller only that it was sent.
  if (byte_of(buffer[0], 0) == 0x38) return VARN_SUCCESS;
  // With a timeout of 0 the loop never ran and now still holds the value that was written, so the
  // register is read once before the status bit is judged.
  if (timeout_ms == 0) now = varn_rd32(hw, kHiControl);
  if ((timeout_ms != 0 && i == timeout_ms) || (now & kHiControlStatusValid) == 0) {
    varn_debug("%s: Command has failed with no status valid.\n\n", "varn_hic_unlocked");
    return VARN_ERR_HOST_INTERFACE_COMMAND;
  }
  return VARN_SUCCESS;
}

// Runs a command under the management sync and, if return_data is set, copies the reply over the
// command in buffer. A caller that wants to repeat a command must therefore build it again. The
// length is checked before the lock is taken.
VARN_STATUS varn_host_interface_command(VARN_HW* hw, std::uint32_t* buffer, std::uint32_t length,
                                        std::uint32_t timeout_ms, bool return_data) {
  varn_entering("varn_host_interface_command");
  if (length == 0 || length > VARN_HI_MAX_BLOCK_BYTES) {
    varn_debug("%s: Buffer length failure buffersize=%d.\n", "varn_host_interface_command",
               static_cast<int>(length));
    return VARN_ERR_HOST_INTERFACE_COMMAND;
  }
  VARN_STATUS status = varn_mac_acquire_swfw_sync(hw, VARN_SYNC_MNG);
  if (status != VARN_SUCCESS) return status;
  status = varn_hic_unlocked(hw, buffer, length, timeout_ms);
  if (status == VARN_SUCCESS && return_data) {
    std::uint32_t index = 0;
    // The first reply word is read alone because it carries the code and the length that tell how
    // much more to fetch.
    buffer[index++] = varn_rd32(hw, kHiBuffer);
    std::uint32_t header = 4;
    std::uint32_t data_length = byte_of(buffer[0], 1);
    const std::uint8_t code = byte_of(buffer[0], 0);
    // These two reply codes have a longer header, and their length has high bits in byte 2: bits 5
    // to 7 of that byte become bits 8 to 10. Byte 1 of 0x10 and byte 2 of 0x20 give 0x100 | 0x10 =
    // 272 bytes.
    if (code == 0x30 || code == 0x31) {
      buffer[index++] = varn_rd32(hw, kHiBuffer + 4);
      buffer[index++] = varn_rd32(hw, kHiBuffer + 8);
      header = 12;
      data_length = ((static_cast<std::uint32_t>(byte_of(buffer[0], 2)) << 3) & 0xF00) | data_length;
    }
    if (data_length != 0) {
      if (length < header + data_length) {
        varn_debug("%s: Buffer not large enough for reply message.\n", "varn_host_interface_command");
        status = VARN_ERR_HOST_INTERFACE_COMMAND;
      } else {
        // Rounds the data length up to whole words. Behind a 4-byte header, 5 bytes of data give
        // 2, and words 1 and 2 are read after the header word 0.
        const std::uint32_t last = (data_length + 3) / 4;
        for (; index <= last; ++index) buffer[index] = varn_rd32(hw, kHiBuffer + 4 * index);
      }
    }
  }
  varn_mac_release_swfw_sync(hw, VARN_SYNC_MNG);
  return status;
}

// Judges the reply still lying in the interface window: byte 2 of its first word is 1 on success.
// The raw byte goes to status when the caller passes a place for it.
VARN_STATUS varn_get_hi_status(VARN_HW* hw, std::uint8_t* status) {
  const std::uint8_t reply = byte_of(varn_rd32(hw, kHiBuffer), 2);
  if (status != nullptr) *status = reply;
  if (reply == 1) return VARN_SUCCESS;
  varn_debug("%s: Host interface error=%x.\n", "varn_get_hi_status", reply);
  return VARN_ERR_HOST_INTERFACE_COMMAND;
}

// Returns the byte that brings the sum of the buffer to zero modulo 256: for 0xDD and 0x05 the sum
// is 0xE2 and the result 0x1E. The checksum position has to hold 0 while this runs. A null buffer
// gives 0.
std::uint8_t varn_calculate_checksum(const std::uint8_t* buffer, std::uint32_t length) {
  if (buffer == nullptr) return 0;
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + buffer[i]);
  return static_cast<std::uint8_t>(0 - sum);
}

// Reports the driver version to the firmware in a 12-byte block: a 4-byte header, five bytes of
// content and three of padding. The length and text arguments play no part in this form.
VARN_STATUS varn_set_fw_drv_ver_generic(VARN_HW* hw, std::uint8_t maj, std::uint8_t min, std::uint8_t build,
                                        std::uint8_t sub, std::uint16_t len, const char* text) {
  varn_entering("varn_set_fw_drv_ver_generic");
  (void)len;
  (void)text;
  std::uint8_t block[12] = {0xDD, 5, 0, 0, static_cast<std::uint8_t>(hw->bus.func), sub, build, min, maj, 0, 0, 0};
  // Byte 3 is still 0 at this point, so the sum covers the header and the five content bytes as
  // the receiver will add them. The padding is left out.
  block[3] = varn_calculate_checksum(block, 9);
  VARN_STATUS status = VARN_ERR_HOST_INTERFACE_COMMAND;
  // Up to four attempts for commands that did not get through. The words are packed again each
  // time because a reply may have overwritten them. An answer other than 1 in byte 2 is a refusal
  // and is not repeated.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::uint32_t buffer[3];
    for (int w = 0; w < 3; ++w) {
      // Packs the bytes lowest first, so that byte 0 of the block lands in bits 0 to 7: the first
      // word is the checksum in the top byte followed by 0x0005DD.
      buffer[w] = block[4 * w] | (block[4 * w + 1] << 8) | (block[4 * w + 2] << 16) |
                  (static_cast<std::uint32_t>(block[4 * w + 3]) << 24);
    }
    status = varn_host_interface_command(hw, buffer, sizeof(block), 500, true);
    if (status != VARN_SUCCESS) continue;
    return byte_of(buffer[0], 2) == 1 ? VARN_SUCCESS : VARN_ERR_HOST_INTERFACE_COMMAND;
  }
  return status;
}

// Relies on the order of the MAC type values: types before VARN_MAC_FRANDLE report no
// manageability, and their register is not read.
bool varn_fw_manageability_present(VARN_HW* hw) {
  if (hw->mac.type < VARN_MAC_FRANDLE) return false;
  return (varn_rd32(hw, varn_reg(hw, VARN_REG_FWSM)) & 0x4) != 0;
}

// Three conditions in turn: the mode bits of FWSM must be exactly 4, so bit 2 set with bits 1 and
// 3 clear, then bit 17 of the control register must be set, and on types up to VARN_MAC_YARVEL bit
// 29 of FACTPS must be clear.
bool varn_fw_manageability_active(VARN_HW* hw) {
  if ((varn_rd32(hw, varn_reg(hw, VARN_REG_FWSM)) & 0xE) != 4) return false;
  if ((varn_rd32(hw, kManageabilityControl) & (1u << 17)) == 0) return false;
  if (hw->mac.type <= VARN_MAC_YARVEL && (varn_rd32(hw, varn_reg(hw, VARN_REG_FACTPS)) & (1u << 29)) != 0) {
    return false;
  }
  return true;
}

// ---- generic operation fill and hardware life cycle ----

namespace {

constexpr std::uint32_t kCtrl = 0x0;
constexpr std::uint32_t kStatusReg = 0x8;
constexpr std::uint32_t kStatusMasterEnabled = 1u << 19;
constexpr std::uint32_t kCtrlExt = 0x18;
constexpr std::uint32_t kEimc = 0x888;
constexpr std::uint32_t kEicr = 0x800;
constexpr std::uint32_t kRxctrl = 0x3000;
constexpr std::uint32_t kLoopbackControl = 0x8220;
constexpr std::uint32_t kSecRxCtrl = 0x8D00;
constexpr std::uint32_t kSecRxStat = 0x8D04;
constexpr std::uint32_t kMacCoreControl = 0x4240;
constexpr std::uint32_t kGcrExt = 0x11050;
constexpr std::uint32_t kRttdqsel = 0x4904;
constexpr std::uint32_t kRttbcnrc = 0x4984;
constexpr std::uint32_t kPciDeviceStatus = 0xAA;
constexpr std::uint32_t kPciDeviceControl2 = 0xC8;

std::uint32_t txdctl(std::uint32_t q) { return 0x6028 + 0x40 * q; }
// The receive queue registers lie in two ranges. Queue 63 is at 0x1FE8, the last of the first
// range, and queue 64 starts the second at 0xD028.
std::uint32_t rxdctl(std::uint32_t q) { return q < 64 ? 0x1028 + 0x40 * q : 0xD028 + 0x40 * (q - 64); }
std::uint32_t dca_txctrl(std::uint32_t q) { return 0x600C + 0x40 * q; }
// Here the first 16 queues have their own compact range with 4 bytes per queue: queue 15 is at
// 0x223C, while queue 16 is at 0x140C with a stride of 0x40.
std::uint32_t dca_rxctrl(std::uint32_t q) {
  if (q < 16) return 0x2200 + 4 * q;
  if (q < 64) return 0x100C + 0x40 * q;
  return 0xD00C + 0x40 * (q - 64);
}

}  // namespace

// Fills the operation tables with the functions that fit the whole family. Entries set to null
// have no generic form and stay empty until something else fills them, so code that calls through
// the table has to allow for that.
VARN_STATUS varn_init_ops_generic(VARN_HW* hw) {
  const std::uint32_t eec = varn_rd32(hw, varn_reg(hw, VARN_REG_EEC));
  varn_entering("varn_init_ops_generic");
  VARN_EEPROM_OPERATIONS& eeprom = hw->eeprom.ops;
  eeprom.init_params = varn_init_eeprom_params_generic;
  // The presence bit decides how the EEPROM is read: through the EERD register when an SPI part is
  // reported, by bit-banging otherwise. Writes use the bit-bang functions in both cases.
  if ((eec & 0x100) != 0) {
    eeprom.read = varn_read_eerd_word_generic;
    eeprom.read_buffer = varn_read_eerd_buffer_generic;
  } else {
    eeprom.read = varn_read_eeprom_bit_bang_generic;
    eeprom.read_buffer = varn_read_eeprom_buffer_bit_bang_generic;
  }
  eeprom.write = varn_write_eeprom_generic;
  eeprom.write_buffer = varn_write_eeprom_buffer_bit_bang_generic;
  eeprom.validate_checksum = varn_validate_eeprom_checksum_generic;
  eeprom.update_checksum = varn_update_eeprom_checksum_generic;
  eeprom.calc_checksum = varn_calc_eeprom_checksum_generic;
  eeprom.get_protected_block_size = varn_get_protected_block_size_generic;
  eeprom.read_protected_blocks = varn_read_protected_blocks_generic;
  eeprom.write_protected_blocks = varn_write_protected_blocks_generic;

  VARN_MAC_OPERATIONS& mac = hw->mac.ops;
  mac.init_hw = varn_init_hw_generic;
  mac.reset_hw = nullptr;
  mac.start_hw = varn_start_hw_generic;
  mac.clear_hw_cntrs = varn_clear_hw_cntrs_generic;
  mac.get_media_type = nullptr;
  mac.get_supported_physical_layer = nullptr;
  mac.get_mac_addr = varn_get_mac_addr_generic;
  mac.stop_adapter = varn_stop_adapter_generic;
  mac.get_bus_info = varn_get_bus_info_generic;
  // Several functions below call this entry before they use the port number, so replacing it also
  // changes which port's records they pick.
  mac.set_lan_id = varn_set_lan_id_multi_port_pcie;
  mac.acquire_swfw_sync = varn_acquire_swfw_sync;
#if OXA_PHY_OWNERSHIP_EX
  mac.acquire_swfw_sync_keep = varn_acquire_swfw_sync;
#endif
  mac.release_swfw_sync = varn_release_swfw_sync;
  mac.enable_rx_dma = varn_enable_rx_dma_generic;
  mac.disable_rx = varn_rx_unit_off_generic;
  mac.enable_rx = varn_rx_unit_on_generic;
  mac.toggle_pool_tx_enable = varn_toggle_pool_tx_enable_generic;
  mac.set_rar = varn_set_rar_generic;
  mac.clear_rar = varn_clear_rar_generic;
  mac.init_rx_addrs = varn_init_rx_addrs_generic;
  mac.update_uc_addr_list = varn_update_uc_addr_list_generic;
  mac.update_mc_addr_list = varn_update_mc_addr_list_generic;
  mac.enable_mc = varn_enable_mc_generic;
  mac.disable_mc = varn_disable_mc_generic;
  mac.fc_enable = varn_fc_enable_generic;
  mac.setup_fc = varn_setup_fc_generic;
  mac.fc_autoneg = varn_fc_autoneg;
  mac.read_autoneg_control = varn_read_autoc_generic;
  mac.write_autoneg_control = varn_write_autoc_generic;
  mac.led_on = varn_led_on_generic;
  mac.led_off = varn_led_off_generic;
  mac.blink_led_start = varn_blink_led_start_generic;
  mac.blink_led_stop = varn_blink_led_stop_generic;
  mac.init_led_link_act = varn_init_led_link_act_generic;
  mac.insert_mac_addr = nullptr;
  mac.set_plaxen = nullptr;
  mac.clear_plaxen = nullptr;
  mac.clear_vfta = nullptr;
  mac.set_vfta = nullptr;
  mac.set_vlvf = nullptr;
  mac.init_uta_tables = nullptr;
  mac.setup_link = nullptr;
  mac.check_link = nullptr;
  mac.get_link_capabilities = nullptr;
  mac.dmac_update_tcs = nullptr;
  mac.dmac_config_tcs = nullptr;
  mac.dma_coalescing = nullptr;
  return VARN_SUCCESS;
}

// Reset comes first and start second, as start sets up what a reset clears. The LED setup runs
// whatever the outcome, and the status returned is that of the last of the two steps that ran.
VARN_STATUS varn_init_hw_generic(VARN_HW* hw) {
  varn_entering("varn_init_hw_generic");
  VARN_STATUS status = varn_reset_hw(hw);
  // A missing module is no reason to stop: the adapter is started anyway, and the result of the
  // start replaces that status.
  if (status == VARN_SUCCESS || status == VARN_ERR_SFP_NOT_PRESENT) status = varn_start_hw(hw);
  if (hw->mac.ops.init_led_link_act != nullptr) (void)hw->mac.ops.init_led_link_act(hw);
  if (status != VARN_SUCCESS) varn_debug("%s: Failed to initialize HW, STATUS = %d\n", "varn_init_hw_generic", status);
  return status;
}

// Brings the adapter from reset to running: media type, cleared filter table and counters, flow
// control, then the module check setting. The stopped flag is cleared at the very end, so it stays
// as it was when flow control setup fails.
VARN_STATUS varn_start_hw_generic(VARN_HW* hw) {
  varn_entering("varn_start_hw_generic");
  hw->phy.media_type = varn_get_media_type(hw);
  (void)varn_clear_vfta(hw);
  (void)varn_clear_hw_cntrs(hw);
  varn_wr32(hw, kCtrlExt, varn_rd32(hw, kCtrlExt) | (1u << 16));
  varn_flush(hw);
  const VARN_STATUS status = varn_setup_fc(hw);
  // Adapters without a flow control operation answer not implemented, which is accepted here;
  // other failures end the start.
  if (status != VARN_SUCCESS && status != VARN_NOT_IMPLEMENTED) {
    varn_debug("%s: Flow control setup failed, returning %d\n", "varn_start_hw_generic", status);
    return status;
  }
  const std::uint32_t type = hw->mac.type;
  if (type == VARN_MAC_FRANDLE || type == VARN_MAC_MENDOEM_X || type == VARN_MAC_MENDOEM_A) {
    std::uint16_t caps = 0;
    (void)varn_get_device_caps(hw, &caps);
    // The pin is checked unless bit 7 of the capability word is set. Since caps starts at 0, a
    // word that could not be fetched leaves the check on.
    hw->presence_pin_check = (caps & 0x80) == 0;
  } else {
    hw->presence_pin_check = false;
  }
  hw->stopped = false;
  return VARN_SUCCESS;
}

VARN_STATUS varn_start_hw_gen2(VARN_HW* hw) {
  for (std::uint32_t q = 0; q < hw->mac.max_tx_queues; ++q) {
    // The first register selects a queue and the second then applies to the queue selected, so the
    // two writes must stay together and in this order.
    varn_wr32(hw, kRttdqsel, q);
    varn_wr32(hw, kRttbcnrc, 0);
  }
  varn_flush(hw);
  for (std::uint32_t q = 0; q < hw->mac.max_tx_queues; ++q) {
    // Clears the relaxed ordering bits per queue, here for transmit and below for receive.
    // varn_enable_relaxed_ordering_gen2 sets the very same bits again and so has an effect only if
    // it runs after this.
    varn_wr32(hw, dca_txctrl(q), varn_rd32(hw, dca_txctrl(q)) & ~0x800u);
  }
  for (std::uint32_t q = 0; q < hw->mac.max_rx_queues; ++q) {
    varn_wr32(hw, dca_rxctrl(q), varn_rd32(hw, dca_rxctrl(q)) & ~0xA000u);
  }
  return VARN_SUCCESS;
}

void varn_enable_relaxed_ordering_gen2(VARN_HW* hw) {
  for (std::uint32_t q = 0; q < hw->mac.max_tx_queues; ++q) {
    varn_wr32(hw, dca_txctrl(q), varn_rd32(hw, dca_txctrl(q)) | 0x800u);
  }
  for (std::uint32_t q = 0; q < hw->mac.max_rx_queues; ++q) {
    varn_wr32(hw, dca_rxctrl(q), varn_rd32(hw, dca_rxctrl(q)) | 0xA000u);
  }
}

// Quiets the adapter in order: mark it stopped, shut off receive, mask the interrupts, disable the
// queues and at last stop bus mastering. The result is that of the last step, so an error means
// that requests may still be under way.
VARN_STATUS varn_stop_adapter_generic(VARN_HW* hw) {
  varn_entering("varn_stop_adapter_generic");
  hw->stopped = true;
  varn_disable_rx(hw);
  varn_wr32(hw, kEimc, 0xFFFFFFFF);
  (void)varn_rd32(hw, kEicr);
  // The register is written whole, with just bit 26, the flush, set; the enable in bit 25 is
  // thereby cleared.
  for (std::uint32_t q = 0; q < hw->mac.max_tx_queues; ++q) varn_wr32(hw, txdctl(q), 0x04000000);
  for (std::uint32_t q = 0; q < hw->mac.max_rx_queues; ++q) {
    std::uint32_t value = varn_rd32(hw, rxdctl(q));
    // Receive queues keep their other settings: only the enable in bit 25 is cleared and the flush
    // in bit 26 set.
    value = (value & ~(1u << 25)) | (1u << 26);
    varn_wr32(hw, rxdctl(q), value);
  }
  // The flush makes sure that the queue writes have arrived before the 2 ms for running transfers
  // begin to count.
  varn_flush(hw);
  varn_msec_delay(2);
  return varn_disable_pcie_master(hw);
}

// Translates the completion timeout set in PCI configuration space into a number of polls. Callers
// wait 100 us per poll, so 1430 means 143 ms and the default of 880 means 88 ms.
std::uint32_t varn_pcie_timeout_poll_count(VARN_HW* hw) {
  switch (varn_read_pci_cfg16(hw, kPciDeviceControl2) & 0xF) {
    case 6:
      return 1430;
    case 9:
      return 5720;
    case 10:
      return 22000;
    case 13:
      return 88000;
    case 14:
      return 37400;
    default:
      return 880;
  }
}

// Stops the adapter from starting new bus requests and waits for the open ones. It first polls the
// status register for up to 80 ms; if the bit stays set, it marks the adapter for a double reset
// and, on older types, watches the PCI status as well.
VARN_STATUS varn_disable_pcie_master(VARN_HW* hw) {
  varn_entering("varn_disable_pcie_master");
  varn_wr32(hw, kCtrl, 0x4);
  if ((varn_rd32(hw, kStatusReg) & kStatusMasterEnabled) == 0) return VARN_SUCCESS;
  for (int i = 0; i < 800; ++i) {
    varn_usec_delay(100);
    if ((varn_rd32(hw, kStatusReg) & kStatusMasterEnabled) == 0) return VARN_SUCCESS;
  }
  varn_debug("%s: GIO Master Disable bit didn't clear - requesting resets\n", "varn_disable_pcie_master");
  // The mark outlives this call: varn_clear_tx_pending acts on it. It is set even when the
  // function goes on to return success.
  hw->mac.flags |= VARN_FLAGS_DOUBLE_RESET_REQUIRED;
  if (hw->mac.type >= VARN_MAC_MENDO) return VARN_SUCCESS;
  const std::uint32_t polls = varn_pcie_timeout_poll_count(hw);
  for (std::uint32_t i = 0; i < polls; ++i) {
    varn_usec_delay(100);
    // Bit 5 of the PCI device status tells that transactions are pending. Once it is clear nothing
    // is outstanding on the bus, though the adapter's own bit did not follow.
    if ((varn_read_pci_cfg16(hw, kPciDeviceStatus) & 0x20) == 0) return VARN_SUCCESS;
  }
  varn_debug("%s: PCIe transaction pending bit also did not clear.\n\n", "varn_disable_pcie_master");
  return VARN_ERR_MASTER_REQUESTS_PENDING;
}

// Flushes transmit requests that got stuck, and does so only after varn_disable_pcie_master has
// asked for a double reset. Both registers it changes are saved first and written back at the end.
// The mark itself is left set.
void varn_clear_tx_pending(VARN_HW* hw) {
  if ((hw->mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED) == 0) return;
  const std::uint32_t core = varn_rd32(hw, kMacCoreControl);
  // Sets bit 15 while the pending transactions drain, so no new traffic adds to them; it is taken
  // back as the last step.
  varn_wr32(hw, kMacCoreControl, core | (1u << 15));
  varn_flush(hw);
  varn_msec_delay(3);
  const std::uint32_t polls = varn_pcie_timeout_poll_count(hw);
  for (std::uint32_t i = 0; i < polls; ++i) {
    varn_usec_delay(100);
    if ((varn_read_pci_cfg16(hw, kPciDeviceStatus) & 0x20) == 0) break;
  }
  const std::uint32_t gcr = varn_rd32(hw, kGcrExt);
  // Bit 30 is raised for 20 us and then removed by writing the saved value. The flush before the
  // delay ensures that the bit is really up for that long.
  varn_wr32(hw, kGcrExt, gcr | (1u << 30));
  varn_flush(hw);
  varn_usec_delay(20);
  varn_wr32(hw, kGcrExt, gcr);
  varn_wr32(hw, kMacCoreControl, core);
}

VARN_STATUS varn_enable_rx_dma_generic(VARN_HW* hw, std::uint32_t value) {
  if ((value & 1) != 0) {
    varn_enable_rx(hw);
  } else {
    varn_disable_rx(hw);
  }
  return VARN_SUCCESS;
}

// Turns receive off and remembers in rx_bit_restore whether bit 0 of the loopback control register
// was set, clearing that bit first. When receive is off already it returns early, so a second call
// does not overwrite what the first one remembered.
void varn_rx_unit_off_generic(VARN_HW* hw) {
  const std::uint32_t rxctrl = varn_rd32(hw, kRxctrl);
  if ((rxctrl & 1) == 0) return;
  if (hw->mac.type != VARN_MAC_SULVEK) {
    const std::uint32_t loopback = varn_rd32(hw, kLoopbackControl);
    if ((loopback & 1) != 0) {
      varn_wr32(hw, kLoopbackControl, loopback & ~1u);
      hw->mac.rx_bit_restore = true;
    } else {
      hw->mac.rx_bit_restore = false;
    }
  }
  varn_wr32(hw, kRxctrl, rxctrl & ~1u);
}

void varn_rx_unit_on_generic(VARN_HW* hw) {
  varn_wr32(hw, kRxctrl, varn_rd32(hw, kRxctrl) | 1u);
  // Puts back the bit that varn_rx_unit_off_generic took away. The note is cleared afterwards, so
  // a later call does not set the bit without a matching switch-off.
  if (hw->mac.type != VARN_MAC_SULVEK && hw->mac.rx_bit_restore) {
    varn_wr32(hw, kLoopbackControl, varn_rd32(hw, kLoopbackControl) | 1u);
    hw->mac.rx_bit_restore = false;
  }
}

VARN_STATUS varn_disable_sec_rx_path_generic(VARN_HW* hw) {
  varn_entering("varn_disable_sec_rx_path_generic");
  varn_wr32(hw, kSecRxCtrl, varn_rd32(hw, kSecRxCtrl) | 0x2);
  // Waits up to 4000 rounds of 10 us, 40 ms, for the path to report that it is empty. Running out
  // of time is logged but returned as success, so a caller cannot tell the two apart by the
  // status.
  for (int i = 0; i < 4000; ++i) {
    if ((varn_rd32(hw, kSecRxStat) & 1) != 0) return VARN_SUCCESS;
    varn_usec_delay(10);
  }
  varn_debug("%s: Rx unit being enabled before security path fully disabled.  Continuing with init.\n",
             "varn_disable_sec_rx_path_generic");
  return VARN_SUCCESS;
}

VARN_STATUS varn_enable_sec_rx_path_generic(VARN_HW* hw) {
  varn_entering("varn_enable_sec_rx_path_generic");
  varn_wr32(hw, kSecRxCtrl, varn_rd32(hw, kSecRxCtrl) & ~0x2u);
  varn_flush(hw);
  return VARN_SUCCESS;
}

// Pulses the enable bit of the transmit queues that belong to a pool, and leaves it clear. The
// number of queues per pool comes from the virtualisation mode in the low two bits of the
// register; mode 0 has no pools and gives a configuration error.
VARN_STATUS varn_toggle_pool_tx_enable_generic(VARN_HW* hw, std::uint32_t pool) {
  if (pool > 63) return VARN_ERR_PARAM;
  std::uint32_t per_pool = 0;
  switch (varn_rd32(hw, kGcrExt) & 0x3) {
    case 1:
      per_pool = 8;
      break;
    case 2:
      per_pool = 4;
      break;
    case 3:
      per_pool = 2;
      break;
    default:
      return VARN_ERR_CONFIG;
  }
  for (std::uint32_t i = 0; i < per_pool; ++i) {
    // Pools occupy consecutive queues: with 4 queues per pool, pool 5 owns queues 20 to 23.
    const std::uint32_t q = pool * per_pool + i;
    varn_wr32(hw, txdctl(q), varn_rd32(hw, txdctl(q)) | (1u << 25));
    // Both writes are flushed so that the bit is seen set and then clear, one after the other.
    varn_flush(hw);
    varn_wr32(hw, txdctl(q), varn_rd32(hw, txdctl(q)) & ~(1u << 25));
    varn_flush(hw);
  }
  return VARN_SUCCESS;
}

// ---- bus information, port identity, counters ----

VARN_STATUS varn_get_bus_info_generic(VARN_HW* hw) {
  varn_entering("varn_get_bus_info_generic");
  varn_set_pci_config_data_generic(hw, varn_read_pci_cfg16(hw, 0xB2));
  return VARN_SUCCESS;
}

// Decodes the PCIe link status: bits 4 to 9 hold the width, bits 0 to 3 the speed. A value of
// 0x1043 gives 4 lanes at 8000. Codes not listed set width or speed to 0, meaning unknown. A bus
// type already known is kept.
void varn_set_pci_config_data_generic(VARN_HW* hw, std::uint16_t link_status) {
  if (hw->bus.type == 0) hw->bus.type = 3;
  switch (link_status & 0x3F0) {
    case 0x10:
      hw->bus.width = 1;
      break;
    case 0x20:
      hw->bus.width = 2;
      break;
    case 0x40:
      hw->bus.width = 4;
      break;
    case 0x80:
      hw->bus.width = 8;
      break;
    default:
      hw->bus.width = 0;
      break;
  }
  switch (link_status & 0xF) {
    case 1:
      hw->bus.speed = 2500;
      break;
    case 2:
      hw->bus.speed = 5000;
      break;
    case 3:
      hw->bus.speed = 8000;
      break;
    default:
      hw->bus.speed = 0;
      break;
  }
  // The port number is refreshed along with the bus data, so callers of the bus query find
  // bus.func and bus.lan_id filled in where the operation exists.
  if (hw->mac.ops.set_lan_id != nullptr) hw->mac.ops.set_lan_id(hw);
}

void varn_set_lan_id_multi_port_pcie(VARN_HW* hw) {
  const std::uint32_t lan = (varn_rd32(hw, kStatusReg) >> 2) & 0x3;
  hw->bus.lan_id = static_cast<std::uint8_t>(lan);
  hw->bus.func = static_cast<std::uint16_t>(lan);
  // With bit 30 set the ports have swapped their PCI functions. Flipping the lowest bit exchanges
  // 0 with 1 and 2 with 3, while lan_id keeps the physical port.
  if ((varn_rd32(hw, varn_reg(hw, VARN_REG_FACTPS)) & (1u << 30)) != 0) hw->bus.func ^= 1;
  if (hw->device_id == VARN_DEV_ID_MENDOEM_A_QSFP) {
    std::uint16_t word = 0;
    (void)varn_read_eeprom(hw, 0x45, &word);
    hw->bus.instance = (word >> 4) & 1;
  }
}

// Tells how many MSI-X vectors may be used. The configuration field stores the table size less
// one, so 0x3F means 64. The result is held to the limit of the type: 0x7F would be 128 and is cut
// to 64 or 19. Unknown types get 1.
std::uint16_t varn_get_pcie_msix_count_generic(VARN_HW* hw) {
  std::uint32_t offset = 0;
  std::uint32_t maximum = 0;
  switch (hw->mac.type) {
    case VARN_MAC_SULVEK:
      offset = 0x62;
      maximum = 19;
      break;
    case VARN_MAC_FRANDLE:
    case VARN_MAC_YARVEL:
    case VARN_MAC_MENDO:
    case VARN_MAC_MENDOEM_X:
    case VARN_MAC_MENDOEM_A:
      offset = 0x72;
      maximum = 64;
      break;
    default:
      return 1;
  }
  const std::uint32_t count = (varn_read_pci_cfg16(hw, offset) & 0x7FFu) + 1;
  return static_cast<std::uint16_t>(std::min(maximum, count));
}

// Eight 3-bit entries are packed from bit 0 upwards; map must have room for eight bytes. The value
// 0xFAC688 maps each priority to itself.
void varn_get_user_priority_map_generic(VARN_HW* hw, std::uint8_t* map) {
  const std::uint32_t value = varn_rd32(hw, 0x3020);
  for (unsigned i = 0; i < 8; ++i) map[i] = static_cast<std::uint8_t>((value >> (3 * i)) & 0x7);
}

// The statistics registers reset when they are read, so the values are thrown away. Which
// addresses exist depends on the type, and the branches below keep reads to the set that belongs
// to it.
VARN_STATUS varn_clear_hw_cntrs_generic(VARN_HW* hw) {
  varn_entering("varn_clear_hw_cntrs_generic");
  const bool later = hw->mac.type >= VARN_MAC_FRANDLE;
  auto r = [hw](std::uint32_t offset) { (void)varn_rd32(hw, offset); };
  for (std::uint32_t o : {0x4000u, 0x4004u, 0x4008u, 0x4010u}) r(o);
  for (std::uint32_t i = 0; i < 8; ++i) r(0x3FA0 + 4 * i);
  for (std::uint32_t o : {0x4034u, 0x4038u, 0x4040u, 0x3F60u, 0x3F68u}) r(o);
  if (later) {
    r(0x41A4);
    r(0x41A8);
  } else {
    r(0xCF60);
    r(0xCF68);
  }
  for (std::uint32_t i = 0; i < 8; ++i) {
    r(0x3F00 + 4 * i);
    r(0x3F20 + 4 * i);
    if (later) {
      r(0x4140 + 4 * i);
      r(0x4160 + 4 * i);
    } else {
      r(0xCF00 + 4 * i);
      r(0xCF20 + 4 * i);
    }
  }
  if (later) {
    for (std::uint32_t i = 0; i < 8; ++i) r(0x3240 + 4 * i);
  }
  for (std::uint32_t o = 0x405C; o <= 0x4080; o += 4) r(o);
  for (std::uint32_t o : {0x4088u, 0x408Cu, 0x4090u, 0x4094u}) r(o);
  if (!later) {
    for (std::uint32_t i = 0; i < 8; ++i) r(0x3FC0 + 4 * i);
  }
  for (std::uint32_t o = 0x40A4; o <= 0x40B8; o += 4) r(o);
  for (std::uint32_t o : {0xCF90u, 0x40C0u, 0x40C4u}) r(o);
  for (std::uint32_t o = 0x40D0; o <= 0x40F4; o += 4) r(o);
  for (std::uint32_t i = 0; i < 16; ++i) {
    r(0x1030 + 0x40 * i);
    r(0x6030 + 0x40 * i);
    if (later) {
      r(0x1034 + 0x40 * i);
      r(0x1038 + 0x40 * i);
      r(0x8700 + 8 * i);
      r(0x8704 + 8 * i);
      r(0x1430 + 0x40 * i);
    } else {
      r(0x1034 + 0x40 * i);
      r(0x6034 + 0x40 * i);
    }
  }
  // These types keep further error counters in the PHY. The PHY has to be identified first if it
  // has no id yet, as that may be what provides its read function; without one, the step is left
  // out.
  if ((hw->mac.type == VARN_MAC_YARVEL || hw->mac.type == VARN_MAC_MENDO) && !hw->mac.fixed_link_model) {
    if (hw->phy.id == 0) (void)varn_identify_phy(hw);
    if (hw->phy.ops.read_reg != nullptr) {
      std::uint16_t value = 0;
      for (std::uint32_t reg : {0xE810u, 0xE811u, 0xE820u, 0xE821u}) (void)hw->phy.ops.read_reg(hw, reg, 3, &value);
    }
  }
  return VARN_SUCCESS;
}

// The address comes from the first receive address entry, lowest byte first: 0x44332211 and a high
// register ending in 0x6655 give 11 22 33 44 55 66. The upper half of the high register is
// ignored. The buffer must hold six bytes.
VARN_STATUS varn_get_mac_addr_generic(VARN_HW* hw, std::uint8_t* addr) {
  varn_entering("varn_get_mac_addr_generic");
  const std::uint32_t low = varn_rd32(hw, 0x5400);
  const std::uint32_t high = varn_rd32(hw, 0x5404);
  for (unsigned i = 0; i < 4; ++i) addr[i] = static_cast<std::uint8_t>(low >> (8 * i));
  for (unsigned i = 0; i < 2; ++i) addr[4 + i] = static_cast<std::uint8_t>(high >> (8 * i));
  return VARN_SUCCESS;
}

// ---- NVM identity records ----

namespace {

constexpr std::uint16_t kPba0 = 0x15;
constexpr std::uint16_t kPba1 = 0x16;
constexpr std::uint16_t kPbaString = 0xFAFA;
// An image has to reach word 0x16, the second part number word, which takes 23 words counted from
// 0. The functions that accept an image check this before they index it.
constexpr std::uint32_t kPbaMinImageWords = 23;
constexpr std::uint16_t kBootBlockPointer = 0x17;
constexpr std::uint16_t kOemPointer = 0x1B;
constexpr std::uint16_t kAltSanPointer = 0x27;
constexpr std::uint16_t kSanPointer = 0x28;
constexpr std::uint16_t kDeviceCaps = 0x2C;
constexpr std::uint16_t kEtrackLow = 0x2D;
constexpr std::uint16_t kEtrackHigh = 0x2E;
constexpr std::uint16_t kBootCaps = 0x33;

bool no_pointer(std::uint16_t pointer) { return pointer == 0 || pointer == 0xFFFF; }

// Uses the low four bits alone, so callers can pass a shifted word without masking it.
char hex_digit(std::uint32_t value) {
  value &= 0xF;
  return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

// A word, 0xFFFF when it cannot be read.
std::uint16_t word_or_ffff(VARN_HW* hw, std::uint32_t offset) {
  std::uint16_t word = 0;
  // Offsets are formed by adding to a pointer and may leave the 16-bit word space; those count as
  // unreadable instead of wrapping to the start.
  if (offset > 0xFFFF || varn_read_eeprom(hw, static_cast<std::uint16_t>(offset), &word) != VARN_SUCCESS) {
    return 0xFFFF;
  }
  return word;
}

// Splits a version word into 4, 8 and 4 bits: 0x1234 gives major 1, minor 0x23 and id 4. An
// unreadable word, 0xFFFF, comes out as 15, 255 and 15.
void split_version(std::uint16_t word, std::uint8_t* major, std::uint16_t* minor, std::uint8_t* id) {
  *major = static_cast<std::uint8_t>(word >> 12);
  *minor = static_cast<std::uint16_t>((word >> 4) & 0xFF);
  *id = static_cast<std::uint8_t>(word & 0xF);
}

}  // namespace

// Returns the older numeric form, two words joined into 32 bits. If the first word is the string
// marker there is no such number, the second word being a pointer, and the answer is not
// implemented.
VARN_STATUS varn_read_pba_num_generic(VARN_HW* hw, std::uint32_t* pba) {
  varn_entering("varn_read_pba_num_generic");
  std::uint16_t w0 = 0;
  std::uint16_t w1 = 0;
  VARN_STATUS status = varn_read_eeprom(hw, kPba0, &w0);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: NVM Read Error\n", "varn_read_pba_num_generic");
    return status;
  }
  if (w0 == kPbaString) {
    varn_debug("%s: NVM Not supported\n", "varn_read_pba_num_generic");
    return VARN_NOT_IMPLEMENTED;
  }
  status = varn_read_eeprom(hw, kPba1, &w1);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: NVM Read Error\n", "varn_read_pba_num_generic");
    return status;
  }
  *pba = (static_cast<std::uint32_t>(w0) << 16) | w1;
  return VARN_SUCCESS;
}

// Gives the part number as text from either form: the numeric one is formatted into ten
// characters, the string one is copied from the section that the second word points to. The text
// ends in a zero byte in both cases, and size must include it.
VARN_STATUS varn_read_pba_string_generic(VARN_HW* hw, std::uint8_t* text, std::uint32_t size) {
  varn_entering("varn_read_pba_string_generic");
  if (text == nullptr) {
    varn_debug("%s: PBA string buffer was null\n", "varn_read_pba_string_generic");
    return VARN_ERR_INVALID_ARGUMENT;
  }
  std::uint16_t w0 = 0;
  std::uint16_t w1 = 0;
  VARN_STATUS status = varn_read_eeprom(hw, kPba0, &w0);
  if (status == VARN_SUCCESS) status = varn_read_eeprom(hw, kPba1, &w1);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: NVM Read Error\n", "varn_read_pba_string_generic");
    return status;
  }
  if (w0 != kPbaString) {
    varn_debug("%s: NVM PBA number is not stored as string\n", "varn_read_pba_string_generic");
    if (size < 11) {
      varn_debug("%s: PBA string buffer too small\n", "varn_read_pba_string_generic");
      return VARN_ERR_NO_SPACE;
    }
    // Words 0x1234 and 0x56AB become 123456-0AB: the dash and the fixed zero stand between the
    // upper and the lower byte of the second word.
    const char digits[10] = {hex_digit(w0 >> 12), hex_digit(w0 >> 8), hex_digit(w0 >> 4), hex_digit(w0),
                             hex_digit(w1 >> 12), hex_digit(w1 >> 8), '-',                hex_digit(0),
                             hex_digit(w1 >> 4),  hex_digit(w1)};
    for (unsigned i = 0; i < 10; ++i) text[i] = static_cast<std::uint8_t>(digits[i]);
    text[10] = 0;
    return VARN_SUCCESS;
  }
  std::uint16_t length = 0;
  status = varn_read_eeprom(hw, w1, &length);
  if (status != VARN_SUCCESS) {
    varn_debug("%s: NVM Read Error\n", "varn_read_pba_string_generic");
    return status;
  }
  if (length == 0 || length == 0xFFFF) {
    varn_debug("%s: NVM PBA number section invalid length\n", "varn_read_pba_string_generic");
    return VARN_ERR_PBA_SECTION;
  }
  // The length counts its own word, so length - 1 words of two characters follow, plus the final
  // zero. A length of 6 means 10 characters and needs 11 bytes, 2 * 6 - 1.
  if (size < 2u * length - 1) {
    varn_debug("%s: PBA string buffer too small\n", "varn_read_pba_string_generic");
    return VARN_ERR_NO_SPACE;
  }
  for (std::uint32_t i = 1; i < length; ++i) {
    std::uint16_t word = 0;
    const std::uint32_t offset = static_cast<std::uint32_t>(w1) + i;
    status = offset > 0xFFFF ? VARN_ERR_EEPROM : varn_read_eeprom(hw, static_cast<std::uint16_t>(offset), &word);
    if (status != VARN_SUCCESS) {
      varn_debug("%s: NVM Read Error\n", "varn_read_pba_string_generic");
      return status;
    }
    // The first character of a pair is in the high byte. Index i starts at 1 behind the length
    // word, hence the i - 1 in the target position.
    text[2 * (i - 1)] = static_cast<std::uint8_t>(word >> 8);
    text[2 * (i - 1) + 1] = static_cast<std::uint8_t>(word);
  }
  text[2 * (length - 1)] = 0;
  return VARN_SUCCESS;
}

// Tells how many words the part number section takes, its length word included. The numeric form
// has no section and gives 0 with success. The data come from the image when one is given, from
// the adapter otherwise.
VARN_STATUS varn_get_pba_block_size(VARN_HW* hw, const std::uint16_t* image, std::uint32_t image_words,
                                    std::uint16_t* size) {
  varn_entering("varn_get_pba_block_size");
  std::uint16_t pba[2] = {};
  if (image != nullptr) {
    if (image_words < kPbaMinImageWords) return VARN_ERR_PARAM;
    pba[0] = image[kPba0];
    pba[1] = image[kPba1];
  } else {
    const VARN_STATUS status = varn_read_eeprom_buffer(hw, kPba0, 2, pba);
    if (status != VARN_SUCCESS) return status;
  }
  std::uint16_t length = 0;
  if (pba[0] == kPbaString) {
    if (image != nullptr) {
      if (pba[1] >= image_words) return VARN_ERR_PARAM;
      length = image[pba[1]];
    } else {
      const VARN_STATUS status = varn_read_eeprom(hw, pba[1], &length);
      if (status != VARN_SUCCESS) return status;
    }
    if (length == 0 || length == 0xFFFF) return VARN_ERR_PBA_SECTION;
  }
  if (size != nullptr) *size = length;
  return VARN_SUCCESS;
}

// Fetches the part number as stored: two words and, for the string form, the section behind them
// including its length word. The caller provides pba->block and its capacity in max_block_words.
// For the numeric form the block is not touched and may be null.
VARN_STATUS varn_read_pba_raw(VARN_HW* hw, const std::uint16_t* image, std::uint32_t image_words,
                              std::uint16_t max_block_words, VARN_PBA_RAW* pba) {
  varn_entering("varn_read_pba_raw");
  if (pba == nullptr) return VARN_ERR_PARAM;
  if (image != nullptr) {
    if (image_words < kPbaMinImageWords) return VARN_ERR_PARAM;
    pba->word[0] = image[kPba0];
    pba->word[1] = image[kPba1];
  } else {
    const VARN_STATUS status = varn_read_eeprom_buffer(hw, kPba0, 2, pba->word);
    if (status != VARN_SUCCESS) return status;
  }
  if (pba->word[0] != kPbaString) return VARN_SUCCESS;
  if (pba->block == nullptr) return VARN_ERR_PARAM;
  std::uint16_t size = 0;
  const VARN_STATUS status = varn_get_pba_block_size(hw, image, image_words, &size);
  if (status != VARN_SUCCESS) return status;
  // The size comes from the stored data, so it is compared with the caller's room before a word of
  // the section is copied.
  if (size > max_block_words) return VARN_ERR_PARAM;
  const std::uint32_t pointer = pba->word[1];
  if (image != nullptr) {
    if (pointer + size >= image_words) return VARN_ERR_PARAM;
    for (std::uint32_t i = 0; i < size; ++i) pba->block[i] = image[pointer + i];
    return VARN_SUCCESS;
  }
  return varn_read_eeprom_buffer(hw, pba->word[1], size, pba->block);
}

// The counterpart of varn_read_pba_raw, writing to the image or the adapter. The section goes to
// the place named by word[1], and its first word gives the number of words to write, itself
// included.
VARN_STATUS varn_write_pba_raw(VARN_HW* hw, std::uint16_t* image, std::uint32_t image_words, VARN_PBA_RAW* pba) {
  varn_entering("varn_write_pba_raw");
  if (pba == nullptr) return VARN_ERR_PARAM;
  if (image != nullptr) {
    if (image_words < kPbaMinImageWords) return VARN_ERR_PARAM;
    image[kPba0] = pba->word[0];
    image[kPba1] = pba->word[1];
  } else {
    const VARN_STATUS status = varn_write_eeprom_buffer(hw, kPba0, 2, pba->word);
    if (status != VARN_SUCCESS) return status;
  }
  if (pba->word[0] != kPbaString) return VARN_SUCCESS;
  if (pba->block == nullptr) return VARN_ERR_PARAM;
  const std::uint32_t pointer = pba->word[1];
  const std::uint16_t length = pba->block[0];
  if (image != nullptr) {
    if (pointer + length >= image_words) return VARN_ERR_PARAM;
    for (std::uint32_t i = 0; i < length; ++i) image[pointer + i] = pba->block[i];
    return VARN_SUCCESS;
  }
  return varn_write_eeprom_buffer(hw, pba->word[1], length, pba->block);
}

VARN_STATUS varn_get_san_mac_addr_offset(VARN_HW* hw, std::uint16_t* pointer) {
  const VARN_STATUS status = varn_read_eeprom(hw, kSanPointer, pointer);
  if (status != VARN_SUCCESS) varn_debug("%s: eeprom at offset %d failed\n", "varn_get_san_mac_addr_offset", kSanPointer);
  return status;
}

// Reads the port's SAN address from the record. The status is success in all cases; a missing
// pointer or a failed read shows as an address of six 0xFF bytes, which callers have to check for.
VARN_STATUS varn_get_san_mac_addr_generic(VARN_HW* hw, std::uint8_t* addr) {
  varn_entering("varn_get_san_mac_addr_generic");
  std::uint16_t pointer = 0;
  bool read_all = false;
  if (varn_get_san_mac_addr_offset(hw, &pointer) == VARN_SUCCESS && !no_pointer(pointer)) {
    // The port number is refreshed first, as it selects the record: function 0 uses the first
    // three words, any other the three after them.
    if (hw->mac.ops.set_lan_id != nullptr) hw->mac.ops.set_lan_id(hw);
    std::uint32_t offset = pointer + (hw->bus.func != 0 ? 3u : 0u);
    read_all = true;
    for (unsigned i = 0; i < 3; ++i, ++offset) {
      std::uint16_t word = 0;
      if (offset > 0xFFFF || varn_read_eeprom(hw, static_cast<std::uint16_t>(offset), &word) != VARN_SUCCESS) {
        varn_debug("%s: eeprom read at offset %d failed\n", "varn_get_san_mac_addr_generic", static_cast<int>(offset));
        read_all = false;
        break;
      }
      addr[2 * i] = static_cast<std::uint8_t>(word);
      addr[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
    }
  }
  // Also wipes bytes that were stored before a read failed, so a half-read address never gets out.
  if (!read_all) {
    for (unsigned i = 0; i < 6; ++i) addr[i] = 0xFF;
  }
  return VARN_SUCCESS;
}

VARN_STATUS varn_set_san_mac_addr_generic(VARN_HW* hw, const std::uint8_t* addr) {
  varn_entering("varn_set_san_mac_addr_generic");
  std::uint16_t pointer = 0;
  if (varn_get_san_mac_addr_offset(hw, &pointer) != VARN_SUCCESS || no_pointer(pointer)) return VARN_ERR_NO_SAN_ADDR_PTR;
  if (hw->mac.ops.set_lan_id != nullptr) hw->mac.ops.set_lan_id(hw);
  const std::uint32_t offset = pointer + (hw->bus.func != 0 ? 3u : 0u);
  for (unsigned i = 0; i < 3; ++i) {
    if (offset + i > 0xFFFF) break;
    // Joins the bytes in the order in which the read function takes them apart: the first address
    // byte goes into the low half of the word.
    const auto word = static_cast<std::uint16_t>(addr[2 * i] | (addr[2 * i + 1] << 8));
    (void)varn_write_eeprom(hw, static_cast<std::uint16_t>(offset + i), word);
  }
  return VARN_SUCCESS;
}

// Fetches the two name prefixes of the alternate SAN block. Both start as 0xFFFF, and success is
// returned even when nothing was found, so that value is how a caller sees that a prefix is
// missing.
VARN_STATUS varn_get_wwn_prefix_generic(VARN_HW* hw, std::uint16_t* wwnn, std::uint16_t* wwpn) {
  varn_entering("varn_get_wwn_prefix_generic");
  *wwnn = 0xFFFF;
  *wwpn = 0xFFFF;
  std::uint16_t pointer = 0;
  if (varn_read_eeprom(hw, kAltSanPointer, &pointer) != VARN_SUCCESS) {
    varn_debug("%s: eeprom read at offset %d failed\n", "varn_get_wwn_prefix_generic", kAltSanPointer);
    return VARN_SUCCESS;
  }
  if (no_pointer(pointer)) return VARN_SUCCESS;
  std::uint16_t caps = 0;
  if (varn_read_eeprom(hw, pointer, &caps) != VARN_SUCCESS) {
    varn_debug("%s: eeprom read at offset %d failed\n", "varn_get_wwn_prefix_generic", pointer);
    return VARN_SUCCESS;
  }
  // Bit 0 of the block's first word says whether it holds prefixes at all. If so, they are in
  // words 7 and 8, and each is read independently of the other.
  if ((caps & 1) == 0) return VARN_SUCCESS;
  const std::uint32_t node = pointer + 7u;
  const std::uint32_t port = pointer + 8u;
  if (node > 0xFFFF || varn_read_eeprom(hw, static_cast<std::uint16_t>(node), wwnn) != VARN_SUCCESS) {
    varn_debug("%s: eeprom read at offset %d failed\n", "varn_get_wwn_prefix_generic", static_cast<int>(node));
  }
  if (port > 0xFFFF || varn_read_eeprom(hw, static_cast<std::uint16_t>(port), wwpn) != VARN_SUCCESS) {
    varn_debug("%s: eeprom read at offset %d failed\n", "varn_get_wwn_prefix_generic", static_cast<int>(port));
  }
  return VARN_SUCCESS;
}

// The state is 1 or 0 for enabled or disabled, and 0xFFFF when the adapter has no such setting. A
// read error, unlike an absent block, is returned as a status.
VARN_STATUS varn_get_fcoe_boot_status_generic(VARN_HW* hw, std::uint16_t* state) {
  varn_entering("varn_get_fcoe_boot_status_generic");
  *state = 0xFFFF;
  std::uint16_t word = 0;
  VARN_STATUS status = varn_read_eeprom(hw, kBootCaps, &word);
  if (status != VARN_SUCCESS) return status;
  if ((word & 0x20) == 0) return VARN_SUCCESS;
  std::uint16_t pointer = 0;
  status = varn_read_eeprom(hw, kBootBlockPointer, &pointer);
  if (status != VARN_SUCCESS) return status;
  if (no_pointer(pointer)) return VARN_SUCCESS;
  status = varn_read_eeprom(hw, pointer, &word);
  if (status != VARN_SUCCESS) return status;
  *state = (word & 1) != 0 ? 1 : 0;
  return VARN_SUCCESS;
}

VARN_STATUS varn_get_device_caps_generic(VARN_HW* hw, std::uint16_t* caps) {
  (void)varn_read_eeprom(hw, kDeviceCaps, caps);
  return VARN_SUCCESS;
}

// Two layouts exist, told apart by bit 15 of the second word. With that bit set the second word is
// the upper half: 0x1234 and 0x8000 give 0x80001234. Without it the first word is: 0x1234 and
// 0x0001 give 0x12340001.
void varn_get_etrack_id_generic(VARN_HW* hw, VARN_NVM_VERSION* version) {
  const std::uint16_t low = word_or_ffff(hw, kEtrackLow);
  const std::uint16_t high = word_or_ffff(hw, kEtrackHigh);
  if ((high & 0x8000) == 0) {
    version->etrack_id = (static_cast<std::uint32_t>(low) << 16) | high;
  } else {
    version->etrack_id = (static_cast<std::uint32_t>(high) << 16) | low;
  }
}

void varn_get_oem_product_version_generic(VARN_HW* hw, VARN_NVM_VERSION* version) {
  version->oem_valid = false;
  std::uint16_t pointer = 0;
  if (varn_read_eeprom(hw, kOemPointer, &pointer) != VARN_SUCCESS || no_pointer(pointer)) return;
  std::uint16_t words[4] = {};
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t offset = pointer + i;
    if (offset > 0xFFFF || varn_read_eeprom(hw, static_cast<std::uint16_t>(offset), &words[i]) != VARN_SUCCESS) return;
    // The first two words identify the block: the length must be 3 and the low four bits of the
    // second word 0. The test is made as soon as both are there, before the version words are
    // fetched.
    if (i == 1 && !(words[0] == 3 && (words[1] & 0xF) == 0)) return;
  }
  const std::uint16_t product = words[2];
  const std::uint16_t release = words[3];
  if ((product | release) == 0 || product == 0xFFFF || release == 0xFFFF) return;
  version->oem_major = static_cast<std::uint8_t>(product >> 8);
  version->oem_minor = static_cast<std::uint8_t>(product);
  version->oem_release = release;
  version->oem_valid = true;
}

void varn_get_option_rom_version_generic(VARN_HW* hw, VARN_NVM_VERSION* version) {
  version->or_valid = false;
  std::uint16_t pointer = 0;
  if (varn_read_eeprom(hw, kBootBlockPointer, &pointer) != VARN_SUCCESS || no_pointer(pointer)) return;
  const std::uint32_t at_b = pointer + 132u;
  const std::uint32_t at_a = pointer + 131u;
  // Checking the higher offset covers the lower one, which is one word before it.
  if (at_b > 0xFFFF) return;
  std::uint16_t b = 0;
  std::uint16_t a = 0;
  if (varn_read_eeprom(hw, static_cast<std::uint16_t>(at_b), &b) != VARN_SUCCESS) return;
  if (varn_read_eeprom(hw, static_cast<std::uint16_t>(at_a), &a) != VARN_SUCCESS) return;
  if ((a | b) == 0 || a == 0xFFFF || b == 0xFFFF) return;
  version->or_valid = true;
  version->or_major = static_cast<std::uint8_t>(a >> 8);
  // The build number straddles the two words, low byte of the first and high byte of the second;
  // the cast cuts off the major number above it. Words 0x0102 and 0x0304 give major 1, build
  // 0x0203 and patch 4.
  version->or_build = static_cast<std::uint16_t>((a << 8) | (b >> 8));
  version->or_patch = static_cast<std::uint8_t>(b & 0xFF);
}

// Collects the version data of the adapter in one structure. It is reset first, so fields that do
// not apply to the type stay at their defaults. Words that cannot be read enter as 0xFFFF, and no
// error is returned.
void varn_get_nvm_version(VARN_HW* hw, VARN_NVM_VERSION* version) {
  varn_entering("varn_get_nvm_version");
  *version = VARN_NVM_VERSION{};
  switch (hw->mac.type) {
    case VARN_MAC_SULVEK:
      split_version(word_or_ffff(hw, 0x2A), &version->nvm_major, &version->nvm_minor, &version->nvm_id);
      break;
    case VARN_MAC_YARVEL:
    case VARN_MAC_MENDO:
    case VARN_MAC_MENDOEM_X:
    case VARN_MAC_MENDOEM_A:
      split_version(word_or_ffff(hw, 0x18), &version->nvm_major, &version->nvm_minor, &version->nvm_id);
      split_version(word_or_ffff(hw, 0x19), &version->nvm2_major, &version->nvm2_minor, &version->nvm2_id);
      break;
    default:
      break;
  }
  varn_get_etrack_id_generic(hw, version);
  const std::uint16_t word29 = word_or_ffff(hw, 0x29);
  version->word29_high = static_cast<std::uint8_t>(word29 >> 12);
  version->word29_low = static_cast<std::uint8_t>(word29 & 0xF);
  version->word2a = word_or_ffff(hw, 0x2A);
  std::uint16_t phy = 0;
  // A PHY without a readable version is reported as 0xFF in both bytes.
  if (varn_get_phy_firmware_version(hw, &phy) != VARN_SUCCESS) phy = 0xFFFF;
  version->phy_fw_high = static_cast<std::uint8_t>(phy >> 8);
  version->phy_fw_low = static_cast<std::uint8_t>(phy);
  varn_get_option_rom_version_generic(hw, version);
}

// ---- protected NVM blocks ----

namespace {

// The types are single bits so that a table search can select several of them with one mask. The
// other functions compare them for equality, so an entry carries exactly one.
constexpr std::uint32_t kBlockPba = 0x80;
constexpr std::uint32_t kBlockSection = 0x200;
constexpr std::uint32_t kBlockSigned = 0x1000;
constexpr std::uint16_t kBlockSignature = 0x4C56;

// The pointer word of a block, from the image or the adapter.
VARN_STATUS block_pointer(VARN_HW* hw, const VARN_PROTECTED_BLOCK* block, const std::uint16_t* image,
                          std::uint32_t image_words, std::uint16_t* pointer) {
  if (image != nullptr) {
    if (block->word_offset >= image_words) return VARN_ERR_INVALID_ARGUMENT;
    *pointer = image[block->word_offset];
    return VARN_SUCCESS;
  }
  if (block->word_offset > 0xFFFF) return VARN_ERR_INVALID_ARGUMENT;
  return varn_read_eeprom(hw, static_cast<std::uint16_t>(block->word_offset), pointer);
}

// One word at offset, from the image (inside it) or the adapter.
VARN_STATUS word_at(VARN_HW* hw, const std::uint16_t* image, std::uint32_t image_words, std::uint32_t offset,
                    std::uint16_t* word) {
  if (image != nullptr) {
    if (offset >= image_words) return VARN_ERR_INVALID_ARGUMENT;
    *word = image[offset];
    return VARN_SUCCESS;
  }
  if (offset > 0xFFFF) return VARN_ERR_INVALID_ARGUMENT;
  return varn_read_eeprom(hw, static_cast<std::uint16_t>(offset), word);
}

}  // namespace

// Picks the table entries of the wanted types that the adapter really has. With out null it counts
// them into count; with out given, count is the capacity on entry and is left unchanged. A caller
// can thus ask for the number, allocate and call again.
VARN_STATUS varn_get_protected_blocks_from_table(VARN_HW* hw, const VARN_PROTECTED_BLOCK* table, std::uint32_t entries,
                                                 VARN_PROTECTED_BLOCK* out, std::uint16_t* count,
                                                 std::uint32_t type_mask, std::uint16_t* image,
                                                 std::uint32_t image_words) {
  varn_entering("varn_get_protected_blocks_from_table");
  std::uint16_t found = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    // The table is shared by every adapter of the generation: work on a copy
    // so that one adapter's sizes never reach another.
    VARN_PROTECTED_BLOCK entry = table[i];
    if ((entry.type & type_mask) == 0) continue;
    if (entry.pointer) {
      std::uint16_t pointer = 0;
      const VARN_STATUS status = block_pointer(hw, &entry, nullptr, 0, &pointer);
      if (status != VARN_SUCCESS) return status;
      // An unset pointer means that the block does not exist on this adapter; it is skipped and
      // does not count.
      if (pointer == 0xFFFF) continue;
    }
    bool absent = false;
    VARN_STATUS status = varn_validate_protected_block(hw, &entry, image, image_words, &absent);
    if (status != VARN_SUCCESS) return status;
    if (absent) continue;
    if (out != nullptr) {
      if (found >= *count) return VARN_ERR_NO_SPACE;
      status = varn_get_protected_block_size(hw, &entry, image, image_words);
      // The entry is stored before the status is examined, so after a size error the last slot
      // filled may hold an entry without a usable size.
      out[found] = entry;
      if (status != VARN_SUCCESS) return status;
    }
    ++found;
  }
  if (out == nullptr) *count = found;
  return VARN_SUCCESS;
}

// Decides whether a block is there at all. Signed blocks must start with the signature word; other
// types are taken as present. A wrong signature is no error but sets absent.
VARN_STATUS varn_validate_protected_block(VARN_HW* hw, VARN_PROTECTED_BLOCK* block, std::uint16_t* image,
                                          std::uint32_t image_words, bool* absent) {
  *absent = false;
  if (block->type != kBlockSigned) return VARN_SUCCESS;
  std::uint16_t first = 0;
  VARN_PROTECTED_BLOCK probe = *block;
  // The check works on a copy that reads a single word into a local variable, so the size and data
  // pointer of the caller's block stay as they are.
  probe.size = 1;
  probe.data = &first;
  const VARN_STATUS status = varn_read_protected_blocks(hw, &probe, 1, image, image_words);
  if (status != VARN_SUCCESS) return status;
  *absent = first != kBlockSignature;
  return VARN_SUCCESS;
}

// Finds the size of a block in words from the header of the block itself. A size already set is
// trusted and kept, so a table can fix it. A block with an unset pointer gets size 0 and success.
VARN_STATUS varn_get_protected_block_size_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* block,
                                                  const std::uint16_t* image, std::uint32_t image_words) {
  varn_entering("varn_get_protected_block_size_generic");
  if (block == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  if (block->size != 0) return VARN_SUCCESS;
  std::uint16_t pointer = 0;
  if (block->pointer) {
    const VARN_STATUS status = block_pointer(hw, block, image, image_words, &pointer);
    if (status != VARN_SUCCESS) return status;
    if (pointer == 0xFFFF) {
      block->size = 0;
      return VARN_SUCCESS;
    }
  }
  std::uint16_t word = 0;
  VARN_STATUS status;
  switch (block->type) {
    case kBlockPba:
      status = word_at(hw, image, image_words, pointer + 1u, &word);
      if (status != VARN_SUCCESS) return status;
      // The second word holds the length in bytes: 0x40 means 32 words.
      block->size = word / 2u;
      return VARN_SUCCESS;
    case kBlockSection:
      status = word_at(hw, image, image_words, pointer, &word);
      if (image != nullptr && status != VARN_SUCCESS) return status;
      // The length word of a section does not count itself, so one is added to include it.
      block->size = word + 1u;
      return status;
    case kBlockSigned:
      status = word_at(hw, image, image_words, pointer + 1u, &word);
      if (status != VARN_SUCCESS) return status;
      // Here the byte count is in the high half of the second word: 0x2000 means 32 bytes, 16
      // words.
      block->size = (word >> 8) / 2u;
      return VARN_SUCCESS;
    default:
      return VARN_ERR_INVALID_ARGUMENT;
  }
}

// Copies a block into block->data, which must have room for block->size words. The start is the
// fixed offset, or the stored pointer plus the offset within the section. The size has to be set
// beforehand.
VARN_STATUS varn_read_eeprom_protected_block_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* block,
                                                     const std::uint16_t* image, std::uint32_t image_words) {
  if (block == nullptr || block->data == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  std::uint32_t start = block->word_offset;
  if (block->pointer) {
    std::uint16_t pointer = 0;
    const VARN_STATUS status = block_pointer(hw, block, image, image_words, &pointer);
    if (status != VARN_SUCCESS) return status;
    start = pointer + block->section_offset;
  }
  if (image != nullptr) {
    // The start is checked first, so the subtraction cannot go below zero, and a very large size
    // cannot wrap the sum past the limit.
    if (start > image_words || block->size > image_words - start) return VARN_ERR_INVALID_ARGUMENT;
    for (std::uint32_t i = 0; i < block->size; ++i) block->data[i] = image[start + i];
    return VARN_SUCCESS;
  }
  if (start > 0xFFFF || block->size > 0xFFFF) return VARN_ERR_INVALID_ARGUMENT;
  return varn_read_eeprom_buffer(hw, static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(block->size),
                                 block->data);
}

VARN_STATUS varn_read_protected_blocks_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count,
                                               std::uint16_t* image, std::uint32_t image_words) {
  varn_entering("varn_read_protected_blocks_generic");
  if (blocks == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  for (std::uint16_t i = 0; i < count; ++i) {
    // All buffers are checked before the first block is read, so a missing one is reported without
    // some blocks having been filled already.
    if (blocks[i].data == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    const VARN_STATUS status = varn_read_eeprom_protected_block_generic(hw, &blocks[i], image, image_words);
    if (status != VARN_SUCCESS) return status;
  }
  return VARN_SUCCESS;
}

// Writes a block while keeping the bits outside merge_mask as they are on the adapter. With an
// image the merged words go into the image and the adapter is not written, which carries its own
// settings over into new contents.
VARN_STATUS varn_write_eeprom_protected_block_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* block,
                                                      std::uint16_t* image, std::uint32_t image_words) {
  if (block == nullptr || block->data == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  std::uint32_t start = block->word_offset;
  if (block->pointer) {
    std::uint16_t pointer = 0;
    const VARN_STATUS status = block_pointer(hw, block, image, image_words, &pointer);
    if (status != VARN_SUCCESS) return status;
    // A block without a place is passed over with success, so one absent record does not stop the
    // rest of a list.
    if (pointer == 0xFFFF) {
      varn_debug("%s: Cannot merge record %d", "varn_write_eeprom_protected_block_generic",
                 static_cast<int>(block->word_offset));
      return VARN_SUCCESS;
    }
    start = pointer + block->section_offset;
  }
  if (image != nullptr && (start > image_words || block->size > image_words - start)) {
    return VARN_ERR_INVALID_ARGUMENT;
  }
  for (std::uint32_t i = 0; i < block->size; ++i) {
    const std::uint32_t offset = start + i;
    if (offset > 0xFFFF) return VARN_ERR_INVALID_ARGUMENT;
    std::uint16_t current = 0;
    VARN_STATUS status = varn_read_eeprom(hw, static_cast<std::uint16_t>(offset), &current);
    if (status != VARN_SUCCESS) return status;
    // Mask bits that are set take the new data, the others the current value: 0x12AB with mask
    // 0x00FF and data 0x34CD gives 0x12CD.
    const auto merged = static_cast<std::uint16_t>((current & ~block->merge_mask) | (block->data[i] & block->merge_mask));
    if (image != nullptr) {
      image[offset] = merged;
    } else {
      status = varn_write_eeprom(hw, static_cast<std::uint16_t>(offset), merged);
      if (status != VARN_SUCCESS) return status;
    }
  }
  return VARN_SUCCESS;
}

// Checks the data pointers of the whole list before anything is written. After that the blocks are
// written in order, and an error ends the loop with the earlier blocks already changed. The
// checksum is not updated here.
VARN_STATUS varn_write_protected_blocks_generic(VARN_HW* hw, VARN_PROTECTED_BLOCK* blocks, std::uint16_t count,
                                                std::uint16_t* image, std::uint32_t image_words) {
  varn_entering("varn_write_protected_blocks_generic");
  if (blocks == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (blocks[i].data == nullptr) return VARN_ERR_INVALID_ARGUMENT;
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    const VARN_STATUS status = varn_write_eeprom_protected_block_generic(hw, &blocks[i], image, image_words);
    if (status != VARN_SUCCESS) return status;
  }
  return VARN_SUCCESS;
}
