// Wobra/Stelp NVM: two banks in a region of the platform flash, reached
// through the chipset's flash-controller window; writes are cached in a
// 2048-word shadow RAM until the checksum update commits the whole image
// into the other bank and moves the valid-bank signature.
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_wobra.h"

namespace {

// Flash-controller window.
constexpr std::uint32_t kFlashRegion = 0x00;
constexpr std::uint32_t kFlashStatus = 0x04;
// Control is the upper half of the 32-bit register at kFlashStatus. That is why the Hindrak path
// reaches it through kFlashStatus with a shift by 16.
constexpr std::uint32_t kFlashControl = 0x06;
constexpr std::uint32_t kFlashAddress = 0x08;
constexpr std::uint32_t kFlashData0 = 0x10;
// FLASH_STATUS.
constexpr std::uint16_t kStatusDone = 0x0001;
constexpr std::uint16_t kStatusError = 0x0002;
constexpr std::uint16_t kStatusAccessError = 0x0004;
constexpr std::uint16_t kStatusInProgress = 0x0020;
constexpr std::uint16_t kStatusDescriptorValid = 0x4000;
// FLASH_CONTROL.
constexpr std::uint16_t kControlGo = 0x0001;
constexpr std::uint16_t kControlKindMask = 0x0006;
constexpr std::uint16_t kControlWrite = 0x0004;
constexpr std::uint16_t kControlErase = 0x0006;
// Bits 8-9 hold the number of bytes minus one, so one to four bytes fit.
constexpr std::uint16_t kControlCountMask = 0x0300;

// With a one-microsecond delay per poll, a cycle that never finishes is given up after ten seconds
// or more.
constexpr std::uint32_t kCyclePolls = 10'000'000;
// Repeats come on top of the first attempt, so RunCycle makes at most 11 attempts.
constexpr int kCycleRepeats = 10;
// These retries wrap the repeats inside RunCycle: one byte can cost up to 101 calls of 11 cycles
// each.
constexpr int kWriteRetries = 100;
constexpr std::uint32_t kMaxByteOffset = 0xFFFFFF;
constexpr std::uint32_t kGeometryReg = 0x000C;
constexpr std::uint16_t kSignatureWord = 0x13;
// The high byte of kSignatureWord: word 0x13 is 19, and 19 * 2 + 1 = 39. The two constants must
// change together.
constexpr std::uint32_t kSignatureByte = 39;

// An ordered comparison, so types numbered after Hindrak also use 32-bit register access and dword
// flash cycles.
bool Hindrak(const OMBEL_HW* hw) { return hw->mac.type >= OMBEL_MAC_STELP_HINDRAK; }

std::uint16_t ReadStatus(OMBEL_HW* hw) { return ombel_read_flash_reg16(hw, hw->flash_address, kFlashStatus); }

// On Hindrak the 32-bit write also puts zero into the control half. Status therefore has to be
// written before the control word is set up, as RunCycle and the bank erase do.
void WriteStatus(OMBEL_HW* hw, std::uint16_t value) {
  if (Hindrak(hw))
    (void)ombel_write_flash_reg32(hw, hw->flash_address, kFlashStatus, value);
  else
    (void)ombel_write_flash_reg16(hw, hw->flash_address, kFlashStatus, value);
}

std::uint16_t ReadControl(OMBEL_HW* hw) {
  if (Hindrak(hw))
    return static_cast<std::uint16_t>(ombel_read_flash_reg32(hw, hw->flash_address, kFlashStatus) >> 16);
  return ombel_read_flash_reg16(hw, hw->flash_address, kFlashControl);
}

// The Hindrak write carries zeros in the status half. The status flags are cleared by writing
// ones, so zeros leave them alone.
void WriteControl(OMBEL_HW* hw, std::uint16_t value) {
  if (Hindrak(hw))
    (void)ombel_write_flash_reg32(hw, hw->flash_address, kFlashStatus, static_cast<std::uint32_t>(value) << 16);
  else
    (void)ombel_write_flash_reg16(hw, hw->flash_address, kFlashControl, value);
}

// Only the top two bits count, and they must be 10. 0x80 to 0xBF are valid; 0xFF from erased
// flash, 0xC0 from an unfinished commit and 0x00 from a retired bank are not.
bool ValidSignature(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

OMBEL_STATUS Bounds(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words) {
  // Testing the offset first keeps the subtraction from going below zero, and subtracting avoids
  // an overflowing sum. With 2048 words, offset 2047 accepts one word and refuses two. The shadow
  // RAM is indexed with the same offsets, so this check also protects that array.
  if (offset >= hw->nvm.word_count || words > hw->nvm.word_count - offset || words == 0) return OMBEL_ERR_NVM;
  return OMBEL_SUCCESS;
}

// Drops the pending writes, so it may run only at set-up or once they are in flash. The value
// 0xFFFF is a filler; readers look at modified first.
void ClearShadow(OMBEL_HW* hw) {
  for (OMBEL_SHADOW_RAM_ENTRY& e : hw->dev_spec.wobra.shadow_ram) {
    e.modified = 0;
    e.value = 0xFFFF;
  }
}

// The bank the reads and commits start from; bank 0 when none is valid.
std::uint32_t ActiveBank(OMBEL_HW* hw, const char* name) {
  std::uint32_t bank = 0;
  // A missing signature is not fatal: reads then use bank 0, and a commit writes into bank 1.
  if (ombel_valid_nvm_bank_detect_wobra8lan(hw, &bank) != OMBEL_SUCCESS) {
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Could not detect valid bank, assuming bank 0\n", name);
    bank = 0;
  }
  return bank;
}

// One cycle of the given kind at the byte offset; the attempt loop of reads
// and writes. `setup` writes the control word, `data_out` runs after the
// address is set, `data_in` after a good cycle.
template <typename Setup, typename Out, typename In>
OMBEL_STATUS RunCycle(OMBEL_HW* hw, std::uint32_t offset, Setup setup, Out data_out, In data_in, const char* name) {
  OMBEL_STATUS status = OMBEL_ERR_NVM;
  // Each attempt starts over from cycle init, because a failed cycle leaves error flags that must
  // be cleared before the next one.
  for (int attempt = 0; attempt <= kCycleRepeats; ++attempt) {
    ombel_usec_delay(1);
    status = ombel_flash_cycle_init_wobra8lan(hw);
    // Init has already waited for a busy controller, so its failure is returned at once and not
    // repeated.
    if (status != OMBEL_SUCCESS) return status;
    // The control word comes after init, whose status write would wipe it on Hindrak, and before
    // flash_cycle, which only adds the go bit to what is there.
    setup();
    (void)ombel_write_flash_reg32(hw, hw->flash_address, kFlashAddress, (offset & kMaxByteOffset) + hw->nvm.flash_base);
    data_out();
    status = ombel_flash_cycle_wobra8lan(hw, kCyclePolls);
    if (status == OMBEL_SUCCESS) {
      // Runs only after a good cycle, so the caller's output stays untouched when the read fails.
      data_in();
      return OMBEL_SUCCESS;
    }
    // Tells two failures apart. With done or error set, the controller has finished and the cycle
    // can be repeated; with neither set, it may still be working, and a new cycle must not be
    // started over it.
    const std::uint16_t st = ReadStatus(hw);
    if ((st & (kStatusError | kStatusDone)) != 0) continue;
    (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "%s: Timeout error - flash cycle did not complete.\n", name);
    return OMBEL_ERR_NVM;
  }
  return status;
}

std::uint16_t WithCount(std::uint16_t control, std::uint32_t bytes, std::uint16_t kind) {
  // The old count and kind are removed first, otherwise bits of the previous cycle would mix with
  // the new ones. For a four-byte write the result adds 0x0300 for the count and 0x0004 for the
  // kind; a two-byte read adds just 0x0100.
  control = static_cast<std::uint16_t>(control & ~(kControlCountMask | kControlKindMask));
  return static_cast<std::uint16_t>(control | ((bytes - 1) & 3) << 8 | kind);
}

}  // namespace

// ---- set-up ----

OMBEL_STATUS ombel_init_nvm_params_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  hw->nvm.type = OMBEL_NVM_CHIPSET_FLASH;
  if (!Hindrak(hw)) {
    // Before Hindrak the window must be mapped before this call; from Hindrak on the pointer is
    // derived from hw_addr further down.
    if (hw->flash_address == nullptr) {
      OMBEL_MSG("%s: ERROR: Flash registers not mapped\n");
      return OMBEL_ERR_CONFIG;
    }
    const std::uint32_t region = ombel_read_flash_reg32(hw, hw->flash_address, kFlashRegion);
    // Base and limit count 4096-byte sectors, and the limit is inclusive. Base 1 and limit 2 give
    // a flash_base of 4096 and two sectors, that is 8192 bytes or two banks of 2048 words.
    const std::uint32_t base = region & 0x1FFF;
    const std::uint32_t limit = (region >> 16) & 0x1FFF;
    hw->nvm.flash_base = base * 4096;
    // The region holds two banks of 16-bit words. A limit below the base
    // describes no region: the bank size is then 0 and no word is reachable.
    hw->nvm.flash_bank_size = limit >= base ? ((limit + 1 - base) * 4096) / 2 / 2 : 0;
  } else {
    hw->nvm.flash_base = 0;
    // The five-bit field holds the number of 4096-byte units minus one. A field of 1 means 8192
    // bytes, so each bank has 2048 words.
    const std::uint32_t n = (ombel_rd32(hw, kGeometryReg) >> 1) & 0x1F;
    hw->nvm.flash_bank_size = ((n + 1) * 4096) / 2 / 2;
    // The window lies inside the register mapping here, so it shares the lifetime of hw_addr and
    // is not a mapping of its own.
    hw->flash_address = static_cast<std::uint8_t*>(hw->hw_addr) + 0xE000;
  }
  // The limit is the shadow RAM's size and not the bank's, so an offset that passes Bounds can
  // index the shadow directly.
  hw->nvm.word_count = OMBEL_SHADOW_RAM_WORDS;
  ClearShadow(hw);
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex init, we ignore");
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex init, we ignore");
  OMBEL_NVM_OPERATIONS& ops = hw->nvm.ops;
  ops.acquire = &ombel_acquire_nvm_wobra8lan;
  ops.release = &ombel_release_nvm_wobra8lan;
  // The Hindrak variants differ in access width: they move two words per flash cycle. Write is
  // shared, as it touches only the shadow RAM.
  ops.read = Hindrak(hw) ? &ombel_read_nvm_hindrak : &ombel_read_nvm_wobra8lan;
  ops.write = &ombel_write_nvm_wobra8lan;
  ops.update_checksum = Hindrak(hw) ? &ombel_update_nvm_checksum_hindrak : &ombel_update_nvm_checksum_wobra8lan;
  ops.validate_checksum = &ombel_validate_nvm_checksum_wobra8lan;
  ops.valid_led_default = &ombel_valid_led_default_wobra8lan;
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_acquire_nvm_wobra8lan(OMBEL_HW*) {
  OMBEL_ENTER();
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex acquire, we ignore");
  return OMBEL_SUCCESS;
}

void ombel_release_nvm_wobra8lan(OMBEL_HW*) {
  OMBEL_ENTER();
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, "Shared code requesting mutex release, we ignore");
}

// ---- flash cycles ----

OMBEL_STATUS ombel_flash_cycle_init_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t status = ReadStatus(hw);
  // The cycles here rely on the controller's own sequencing, which needs a valid flash descriptor,
  // so nothing is attempted without one.
  if ((status & kStatusDescriptorValid) == 0) {
    OMBEL_MSG("%s: Flash descriptor invalid.  SW Sequencing must be used.\n");
    return OMBEL_ERR_NVM;
  }
  // Writing these flags back as ones clears what an earlier cycle left behind.
  status = static_cast<std::uint16_t>(status | kStatusError | kStatusAccessError);
  WriteStatus(hw, status);
  // The controller is idle. The done flag is cleared as well, because flash_cycle would otherwise
  // take a stale one for the end of the new cycle.
  if ((status & kStatusInProgress) == 0) {
    WriteStatus(hw, static_cast<std::uint16_t>(status | kStatusDone | kStatusError | kStatusAccessError));
    return OMBEL_SUCCESS;
  }
  // Another cycle is still running, so wait for it to end rather than write over its registers.
  for (std::uint32_t i = 0; i < kCyclePolls; ++i) {
    status = ReadStatus(hw);
    if ((status & kStatusInProgress) == 0) {
      // The cycle just waited for may have set done, so the flag is cleared here too.
      WriteStatus(hw, static_cast<std::uint16_t>(status | kStatusDone));
      return OMBEL_SUCCESS;
    }
    ombel_usec_delay(1);
  }
  OMBEL_MSG("%s: Flash controller busy, cannot get access\n");
  return OMBEL_ERR_NVM;
}

OMBEL_STATUS ombel_flash_cycle_wobra8lan(OMBEL_HW* hw, std::uint32_t timeout) {
  OMBEL_ENTER();
  // The go bit is added by read-modify-write to keep the count and kind set by the caller.
  WriteControl(hw, static_cast<std::uint16_t>(ReadControl(hw) | kControlGo));
  std::uint16_t status = 0;
  // The bound is inclusive, so status is read at least once even with a timeout of 0.
  for (std::uint32_t i = 0; i <= timeout; ++i) {
    status = ReadStatus(hw);
    if ((status & kStatusDone) != 0) break;
    ombel_usec_delay(1);
  }
  // Done alone is success: 0x0001 passes, 0x0003 is a finished cycle with an error, and 0x0000 is
  // a timeout. The callers read the status again to tell the last two apart.
  return (status & kStatusDone) != 0 && (status & kStatusError) == 0 ? OMBEL_SUCCESS : OMBEL_ERR_NVM;
}

OMBEL_STATUS ombel_read_flash_data_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t size,
                                             std::uint16_t* data) {
  OMBEL_ENTER();
  if (size < 1 || size > 2 || offset > kMaxByteOffset) return OMBEL_ERR_NVM;
  return RunCycle(
      hw, offset,
      [&] {
        const std::uint16_t control = ombel_read_flash_reg16(hw, hw->flash_address, kFlashControl);
        (void)ombel_write_flash_reg16(hw, hw->flash_address, kFlashControl, WithCount(control, size, 0));
      },
      [] {},
      [&] {
        // The data register is read at full width and cut down, since its upper bytes do not
        // belong to a one- or two-byte read.
        const std::uint32_t value = ombel_read_flash_reg32(hw, hw->flash_address, kFlashData0);
        *data = static_cast<std::uint16_t>(size == 1 ? value & 0xFF : value & 0xFFFF);
      },
      __func__);
}

OMBEL_STATUS ombel_read_flash_data32_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t* data) {
  OMBEL_ENTER();
  if (offset > kMaxByteOffset || !Hindrak(hw)) return OMBEL_ERR_NVM;
  return RunCycle(
      hw, offset,
      [&] {
        // The control word is taken from the upper half and put back there, with zeros in the
        // status half so that no flag is cleared.
        const auto control = static_cast<std::uint16_t>(ombel_read_flash_reg32(hw, hw->flash_address, kFlashStatus) >> 16);
        (void)ombel_write_flash_reg32(hw, hw->flash_address, kFlashStatus,
                                      static_cast<std::uint32_t>(WithCount(control, 4, 0)) << 16);
      },
      [] {}, [&] { *data = ombel_read_flash_reg32(hw, hw->flash_address, kFlashData0); }, __func__);
}

OMBEL_STATUS ombel_write_flash_data_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t size,
                                              std::uint16_t data) {
  OMBEL_ENTER();
  // From Hindrak on, byte and word writes are refused, which is why the commit for those types
  // uses dword writes.
  const bool size_ok = Hindrak(hw) ? size == 4 : (size == 1 || size == 2);
  if (!size_ok || offset > kMaxByteOffset) return OMBEL_ERR_NVM;
  return RunCycle(
      hw, offset, [&] { WriteControl(hw, WithCount(ReadControl(hw), size, kControlWrite)); },
      [&] {
        const std::uint32_t value = size == 1 ? data & 0xFFu : data;
        (void)ombel_write_flash_reg32(hw, hw->flash_address, kFlashData0, value);
      },
      [] {}, __func__);
}

OMBEL_STATUS ombel_write_flash_data32_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t data) {
  OMBEL_ENTER();
  if (offset > kMaxByteOffset) return OMBEL_ERR_NVM;
  return RunCycle(
      hw, offset, [&] { WriteControl(hw, WithCount(ReadControl(hw), 4, kControlWrite)); },
      [&] { (void)ombel_write_flash_reg32(hw, hw->flash_address, kFlashData0, data); }, [] {}, __func__);
}

// ---- accessors ----

OMBEL_STATUS ombel_read_flash_byte_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t* data) {
  OMBEL_ENTER();
  // Byte reads are refused from Hindrak on; bank detection there reads a dword and picks the byte
  // out of it.
  if (Hindrak(hw) || data == nullptr) return OMBEL_ERR_NVM;
  std::uint16_t word = 0;
  const OMBEL_STATUS status = ombel_read_flash_data_wobra8lan(hw, offset, 1, &word);
  if (status != OMBEL_SUCCESS) return status;
  *data = static_cast<std::uint8_t>(word);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_read_flash_word_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  OMBEL_ENTER();
  if (data == nullptr) return OMBEL_ERR_NVM;
  // Word 0x13, for instance, is read from byte offset 38.
  return ombel_read_flash_data_wobra8lan(hw, offset * 2, 2, data);
}

OMBEL_STATUS ombel_read_flash_dword_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t* data) {
  OMBEL_ENTER();
  if (data == nullptr) return OMBEL_ERR_NVM;
  // The word at offset ends up in the low half and the following word in the high half.
  return ombel_read_flash_data32_wobra8lan(hw, offset * 2, data);
}

OMBEL_STATUS ombel_write_flash_byte_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t data) {
  OMBEL_ENTER();
  return ombel_write_flash_data_wobra8lan(hw, offset, 1, data & 0xFF);
}

OMBEL_STATUS ombel_write_flash_word_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint16_t data) {
  OMBEL_ENTER();
  return ombel_write_flash_data_wobra8lan(hw, offset * 2, 2, data);
}

OMBEL_STATUS ombel_retry_write_flash_byte_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint8_t byte) {
  OMBEL_ENTER();
  // The first try is made outside the loop, so a retry message is printed only after a real
  // failure.
  if (ombel_write_flash_byte_wobra8lan(hw, offset, byte) == OMBEL_SUCCESS) return OMBEL_SUCCESS;
  for (int i = 0; i < kWriteRetries; ++i) {
    OMBEL_MSG("%s: Retrying Byte %2.2X at offset %u\n", static_cast<unsigned>(byte), static_cast<unsigned>(offset));
    ombel_usec_delay(100);
    if (ombel_write_flash_byte_wobra8lan(hw, offset, byte) == OMBEL_SUCCESS) return OMBEL_SUCCESS;
  }
  return OMBEL_ERR_NVM;
}

OMBEL_STATUS ombel_retry_write_flash_dword_wobra8lan(OMBEL_HW* hw, std::uint32_t offset, std::uint32_t dword) {
  OMBEL_ENTER();
  // Turned into bytes once, before the first try, because write_flash_data32 expects a byte
  // offset. The offset in the retry message is therefore in bytes too.
  offset *= 2;
  if (ombel_write_flash_data32_wobra8lan(hw, offset, dword) == OMBEL_SUCCESS) return OMBEL_SUCCESS;
  for (int i = 0; i < kWriteRetries; ++i) {
    OMBEL_MSG("%s: Retrying Byte %8.8X at offset %u\n", static_cast<unsigned>(dword), static_cast<unsigned>(offset));
    ombel_usec_delay(100);
    if (ombel_write_flash_data32_wobra8lan(hw, offset, dword) == OMBEL_SUCCESS) return OMBEL_SUCCESS;
  }
  return OMBEL_ERR_NVM;
}

OMBEL_STATUS ombel_erase_flash_bank_wobra8lan(OMBEL_HW* hw, std::uint32_t bank) {
  OMBEL_ENTER();
  // flash_bank_size counts words, but erase addresses and units are in bytes.
  const std::uint32_t bank_bytes = hw->nvm.flash_bank_size * 2;
  std::uint32_t unit = 0;
  std::uint32_t units = 1;
  // Status bits 3-4 report the erase unit of the flash part.
  switch ((ReadStatus(hw) >> 3) & 3) {
    case 0:
      // The smallest unit needs many cycles: a bank of 2048 words is 4096 bytes, or 16 units. For
      // the larger units one cycle is enough, because the 2048-word image fits in 4096 bytes.
      unit = 256;
      units = bank_bytes / 256;
      break;
    case 1:
      unit = 4096;
      break;
    case 2:
      unit = 8192;
      break;
    default:
      unit = 65536;
      break;
  }
  const std::uint32_t start = hw->nvm.flash_base + (bank == 1 ? bank_bytes : 0);
  int repeats = 0;
  for (std::uint32_t j = 0; j < units; ++j) {
    // Stays on the same unit until it is erased, and moves on only after success.
    for (;;) {
      OMBEL_STATUS status = ombel_flash_cycle_init_wobra8lan(hw);
      if (status != OMBEL_SUCCESS) return status;
      // The erase kind has both kind bits set, so OR-ing it in gives an erase whatever kind the
      // previous cycle used.
      WriteControl(hw, static_cast<std::uint16_t>(ReadControl(hw) | kControlErase));
      (void)ombel_write_flash_reg32(hw, hw->flash_address, kFlashAddress, start + j * unit);
      status = ombel_flash_cycle_wobra8lan(hw, kCyclePolls);
      if (status == OMBEL_SUCCESS) break;
      // Neither flag is set, so the cycle timed out and the controller may still be erasing; give
      // up instead of repeating.
      if ((ReadStatus(hw) & (kStatusError | kStatusDone)) == 0) return status;
      // The repeats are shared by the whole bank; once they are used up the
      // bank counts as not erased, so nothing is written into it.
      if (repeats == kCycleRepeats) return OMBEL_ERR_NVM;
      ++repeats;
    }
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_valid_nvm_bank_detect_wobra8lan(OMBEL_HW* hw, std::uint32_t* bank) {
  OMBEL_ENTER();
  const std::int32_t type = hw->mac.type;
  // These two types can report the bank in a register. Bit 22 is used only when both bits of 0x300
  // are set; otherwise the signatures in flash decide, as for the other types.
  if (type == OMBEL_MAC_WOBRA8LAN || type == OMBEL_MAC_WOBRA9LAN) {
    const std::uint32_t eecd = ombel_rd32(hw, OMBEL_EECD);
    if ((eecd & 0x300) == 0x300) {
      *bank = (eecd >> 22) & 1;
      return OMBEL_SUCCESS;
    }
    OMBEL_MSG("%s: Unable to determine valid NVM bank via EEC - reading flash signature\n");
  }
  const std::uint32_t bank1_words = hw->nvm.flash_bank_size;
  if (Hindrak(hw)) {
    // Bank 0 is checked first and wins if both banks carry a valid signature. A flash read error
    // ends the search instead of moving on to bank 1.
    for (std::uint32_t b = 0; b < 2; ++b) {
      std::uint32_t dword = 0;
      const OMBEL_STATUS status = ombel_read_flash_dword_wobra8lan(hw, b * bank1_words + kSignatureWord, &dword);
      if (status != OMBEL_SUCCESS) return status;
      // The read starts at the signature word itself, so that word is the low half and its high
      // byte is bits 8-15.
      if (ValidSignature(static_cast<std::uint8_t>(dword >> 8))) {
        *bank = b;
        return OMBEL_SUCCESS;
      }
    }
  } else {
    for (std::uint32_t b = 0; b < 2; ++b) {
      std::uint8_t byte = 0;
      // This accessor takes bytes, so the bank's word count is doubled. With 2048-word banks, bank
      // 1's signature is at 4096 + 39 = 4135.
      const OMBEL_STATUS status = ombel_read_flash_byte_wobra8lan(hw, b * bank1_words * 2 + kSignatureByte, &byte);
      if (status != OMBEL_SUCCESS) return status;
      if (ValidSignature(byte)) {
        *bank = b;
        return OMBEL_SUCCESS;
      }
    }
  }
  OMBEL_MSG("%s: ERROR: No valid NVM bank present\n");
  return OMBEL_ERR_NVM;
}

// ---- NVM words ----

OMBEL_STATUS ombel_read_nvm_wobra8lan(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  OMBEL_ENTER();
  if (Bounds(hw, offset, words) != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  (void)hw->nvm.ops.acquire(hw);
  // Looked up on every read and not cached, because a successful commit switches banks.
  const std::uint32_t bank_offset = ActiveBank(hw, __func__) == 1 ? hw->nvm.flash_bank_size : 0;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  for (std::uint32_t i = 0; i < words; ++i) {
    // The shadow is indexed without the bank offset: it holds pending words of the image,
    // whichever bank is active.
    const OMBEL_SHADOW_RAM_ENTRY& e = hw->dev_spec.wobra.shadow_ram[offset + i];
    if (e.modified != 0) {
      data[i] = e.value;
      continue;
    }
    status = ombel_read_flash_word_wobra8lan(hw, offset + bank_offset + i, &data[i]);
    if (status != OMBEL_SUCCESS) break;
  }
  hw->nvm.ops.release(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: NVM read error: %d\n", static_cast<int>(status));
  return status;
}

OMBEL_STATUS ombel_read_nvm_hindrak(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  OMBEL_ENTER();
  if (Bounds(hw, offset, words) != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  (void)hw->nvm.ops.acquire(hw);
  const std::uint32_t bank_offset = ActiveBank(hw, __func__) == 1 ? hw->nvm.flash_bank_size : 0;
  const OMBEL_SHADOW_RAM_ENTRY* shadow = hw->dev_spec.wobra.shadow_ram;
  OMBEL_STATUS status = OMBEL_SUCCESS;
  // Goes two words at a time, matching the dword read; an odd count leaves a single last word.
  for (std::uint32_t i = 0; i < words && status == OMBEL_SUCCESS; i += 2) {
    const std::uint32_t o = offset + bank_offset + i;
    std::uint32_t dword = 0;
    if (words - i == 1) {
      if (shadow[offset + i].modified != 0) {
        data[i] = shadow[offset + i].value;
        continue;
      }
      // The single word is fetched through the even-aligned pair that contains it. Word 5 is read
      // as the pair 4-5 and taken from the high half, word 4 from the low half.
      status = ombel_read_flash_dword_wobra8lan(hw, o & ~1u, &dword);
      if (status == OMBEL_SUCCESS) data[i] = static_cast<std::uint16_t>((o & 1) != 0 ? dword >> 16 : dword);
      continue;
    }
    // Flash is skipped only if both words are pending. With one pending, the pair is still read
    // and each half is chosen separately below.
    const bool both = shadow[offset + i].modified != 0 && shadow[offset + i + 1].modified != 0;
    if (!both) status = ombel_read_flash_dword_wobra8lan(hw, o, &dword);
    if (status != OMBEL_SUCCESS) break;
    data[i] = shadow[offset + i].modified != 0 ? shadow[offset + i].value : static_cast<std::uint16_t>(dword);
    data[i + 1] = shadow[offset + i + 1].modified != 0 ? shadow[offset + i + 1].value
                                                        : static_cast<std::uint16_t>(dword >> 16);
  }
  hw->nvm.ops.release(hw);
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: NVM read error: %d\n", static_cast<int>(status));
  return status;
}

OMBEL_STATUS ombel_write_nvm_wobra8lan(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                       std::uint16_t* data) {
  OMBEL_ENTER();
  if (Bounds(hw, offset, words) != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  (void)hw->nvm.ops.acquire(hw);
  for (std::uint32_t i = 0; i < words; ++i) {
    // Marked even if the value equals the one in flash; the flag, not a comparison, decides what
    // reads and commits use.
    hw->dev_spec.wobra.shadow_ram[offset + i].modified = 1;
    hw->dev_spec.wobra.shadow_ram[offset + i].value = data[i];
  }
  hw->nvm.ops.release(hw);
  return OMBEL_SUCCESS;
}

// ---- checksum and commit ----

OMBEL_STATUS ombel_update_nvm_checksum_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Runs before the commit, so a word it stores through ops.write lands in the shadow and goes out
  // with the same image.
  OMBEL_STATUS status = ombel_update_nvm_checksum_generic(hw);
  if (status == OMBEL_SUCCESS && hw->nvm.type == OMBEL_NVM_CHIPSET_FLASH) {
    (void)hw->nvm.ops.acquire(hw);
    const std::uint32_t bank = ActiveBank(hw, __func__);
    // The image always goes to the bank not in use. With bank 0 active and 2048-word banks, words
    // are read from offset 0 and written from offset 2048.
    const std::uint32_t new_offset = bank == 0 ? hw->nvm.flash_bank_size : 0;
    const std::uint32_t old_offset = bank == 0 ? 0 : hw->nvm.flash_bank_size;
    // The active bank is not touched until the new one is complete, so a failed erase or copy
    // leaves the old image valid.
    status = ombel_erase_flash_bank_wobra8lan(hw, bank == 0 ? 1 : 0);
    if (status == OMBEL_SUCCESS) {
      for (std::uint32_t i = 0; i < OMBEL_SHADOW_RAM_WORDS; ++i) {
        std::uint16_t word = 0;
        const OMBEL_SHADOW_RAM_ENTRY& e = hw->dev_spec.wobra.shadow_ram[i];
        // Unmodified words are copied from the old bank, since the erased bank must receive the
        // full image and not just the changes.
        if (e.modified != 0) {
          word = e.value;
        } else {
          status = ombel_read_flash_word_wobra8lan(hw, i + old_offset, &word);
          if (status != OMBEL_SUCCESS) break;
        }
        // The new bank carries the "written, not yet valid" signature.
        if (i == kSignatureWord) word |= 0xC000;
        const std::uint32_t at = (i + new_offset) * 2;
        ombel_usec_delay(100);
        // The low byte goes to the even address and the high byte to the odd one, the order in
        // which word reads put them together again.
        status = ombel_retry_write_flash_byte_wobra8lan(hw, at, static_cast<std::uint8_t>(word));
        if (status != OMBEL_SUCCESS) break;
        ombel_usec_delay(100);
        status = ombel_retry_write_flash_byte_wobra8lan(hw, at + 1, static_cast<std::uint8_t>(word >> 8));
        if (status != OMBEL_SUCCESS) break;
      }
      // The shadow is not cleared on this path, so the pending words survive for another attempt.
      if (status != OMBEL_SUCCESS) {
        OMBEL_MSG("%s: Flash commit failed.\n");
      } else {
        std::uint16_t word = 0;
        const std::uint32_t at = new_offset + kSignatureWord;
        status = ombel_read_flash_word_wobra8lan(hw, at, &word);
        if (status == OMBEL_SUCCESS) {
          // Clearing bit 14 turns the top bits from 11 into 10, which ValidSignature accepts.
          // Flash can change a bit from 1 to 0 without an erase, so a single byte write is enough.
          word &= 0xBFFF;
          status = ombel_retry_write_flash_byte_wobra8lan(hw, at * 2 + 1, static_cast<std::uint8_t>(word >> 8));
        }
        // The old bank is retired only after the new one is valid. In the reverse order, an
        // interruption between the two writes would leave no valid bank.
        if (status == OMBEL_SUCCESS)
          status = ombel_retry_write_flash_byte_wobra8lan(hw, old_offset * 2 + kSignatureByte, 0);
        if (status == OMBEL_SUCCESS) ClearShadow(hw);
      }
    }
    hw->nvm.ops.release(hw);
    if (status == OMBEL_SUCCESS) {
      // Reached only after a complete commit and after release, so the reload does not run on a
      // half-written image.
      hw->nvm.ops.reload(hw);
      ombel_msec_delay(10);
    }
  }
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: NVM update error: %d\n", static_cast<int>(status));
  return status;
}

OMBEL_STATUS ombel_update_nvm_checksum_hindrak(OMBEL_HW* hw) {
  OMBEL_ENTER();
  OMBEL_STATUS status = ombel_update_nvm_checksum_generic(hw);
  if (status == OMBEL_SUCCESS && hw->nvm.type == OMBEL_NVM_CHIPSET_FLASH) {
    (void)hw->nvm.ops.acquire(hw);
    const std::uint32_t bank = ActiveBank(hw, __func__);
    const std::uint32_t new_offset = bank == 0 ? hw->nvm.flash_bank_size : 0;
    const std::uint32_t old_offset = bank == 0 ? 0 : hw->nvm.flash_bank_size;
    status = ombel_erase_flash_bank_wobra8lan(hw, bank == 0 ? 1 : 0);
    if (status == OMBEL_SUCCESS) {
      const OMBEL_SHADOW_RAM_ENTRY* shadow = hw->dev_spec.wobra.shadow_ram;
      for (std::uint32_t i = 0; i < OMBEL_SHADOW_RAM_WORDS; i += 2) {
        std::uint32_t dword = 0;
        // The pair is read even if both words are pending; the pending halves then replace the
        // flash contents.
        status = ombel_read_flash_dword_wobra8lan(hw, i + old_offset, &dword);
        if (status != OMBEL_SUCCESS) break;
        if (shadow[i].modified != 0) dword = (dword & 0xFFFF0000u) | shadow[i].value;
        if (shadow[i + 1].modified != 0) dword = (dword & 0x0000FFFFu) | static_cast<std::uint32_t>(shadow[i + 1].value) << 16;
        // Word 0x13 is odd, so it is the high half of the pair starting at 0x12, and its bits
        // 14-15 become bits 30-31 of the dword.
        if (i == kSignatureWord - 1) dword |= 0xC0000000u;
        ombel_usec_delay(100);
        status = ombel_retry_write_flash_dword_wobra8lan(hw, i + new_offset, dword);
        if (status != OMBEL_SUCCESS) break;
      }
      if (status != OMBEL_SUCCESS) {
        OMBEL_MSG("%s: Flash commit failed.\n");
      } else {
        std::uint32_t dword = 0;
        // Reads the pair back so that the validating write changes bit 30 alone, turning the
        // signature from 11 into 10 and keeping word 0x12.
        status = ombel_read_flash_dword_wobra8lan(hw, new_offset + kSignatureWord - 1, &dword);
        if (status == OMBEL_SUCCESS)
          status = ombel_retry_write_flash_dword_wobra8lan(hw, new_offset + kSignatureWord - 1, dword & ~0x40000000u);
        // Retiring the old bank also takes a read first: only the signature's byte, bits 24-31,
        // becomes zero, and the other three bytes are written back unchanged.
        if (status == OMBEL_SUCCESS)
          status = ombel_read_flash_dword_wobra8lan(hw, old_offset + kSignatureWord - 1, &dword);
        if (status == OMBEL_SUCCESS)
          status = ombel_retry_write_flash_dword_wobra8lan(hw, old_offset + kSignatureWord - 1, dword & 0x00FFFFFFu);
        if (status == OMBEL_SUCCESS) ClearShadow(hw);
      }
    }
    hw->nvm.ops.release(hw);
    if (status == OMBEL_SUCCESS) {
      hw->nvm.ops.reload(hw);
      ombel_msec_delay(10);
    }
  }
  if (status != OMBEL_SUCCESS) OMBEL_MSG("%s: NVM update error: %d\n", static_cast<int>(status));
  return status;
}

OMBEL_STATUS ombel_validate_nvm_checksum_wobra8lan(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The word and bit that mark the image's checksum as valid moved with OMBEL_MAC_STELP_GARVO:
  // word 0x03 bit 0 from there on, word 0x19 bit 6 before.
  const bool late = hw->mac.type >= OMBEL_MAC_STELP_GARVO;
  const std::uint16_t word = late ? 0x03 : 0x19;
  const std::uint16_t valid_bit = late ? 0x0001 : 0x0040;
  std::uint16_t data = 0;
  OMBEL_STATUS status = hw->nvm.ops.read(hw, word, 1, &data);
  if (status != OMBEL_SUCCESS) return status;
  // With the bit clear, the image is committed once with the bit set and a fresh checksum. Later
  // calls find the bit and skip this, so the flash is not rewritten each time.
  if ((data & valid_bit) == 0) {
    data = static_cast<std::uint16_t>(data | valid_bit);
    status = hw->nvm.ops.write(hw, word, 1, &data);
    if (status != OMBEL_SUCCESS) return status;
    status = hw->nvm.ops.update_checksum(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  return ombel_validate_nvm_checksum_generic(hw);
}

OMBEL_STATUS ombel_valid_led_default_wobra8lan(OMBEL_HW* hw, std::uint16_t* data) {
  OMBEL_ENTER();
  // A failed read is turned into 0xFFFF so that the next test replaces it, just like an erased or
  // zero word, with the default 0x1981.
  if (hw->nvm.ops.read(hw, 0x04, 1, data) != OMBEL_SUCCESS) *data = 0xFFFF;
  if (*data == 0 || *data == 0xFFFF) *data = 0x1981;
  return OMBEL_SUCCESS;
}
