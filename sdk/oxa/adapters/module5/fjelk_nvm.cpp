/*
 * Reads and writes a device's Shadow RAM in 16-bit words and keeps its software checksum.
 * Initialisation has to come first, because the range checks and the acquire and release calls
 * rely on the size and blank-mode flag it stores in hw->nvm. Reads take one of two routes chosen
 * by a flag in hw->flags, either register polling or admin queue commands, while writes use the
 * admin queue alone. Every admin queue transfer passes through a function that checks its range
 * and sector before sending it. The checksum code is built on the double-underscore reads, which
 * neither take nor give back the firmware's NVM resource.
 */
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"

#include "sdk/oxa/adapters/module5/fjelk_adminq.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_osdep.h"

namespace {

// With the 5 microsecond delay between polls, this gives the done bit about 500 ms to appear.
constexpr std::uint32_t kSrctlPolls = 100000;
constexpr std::uint32_t kSectorWords = FJELK_SR_SECTOR_SIZE_IN_WORDS;

std::uint32_t sector_of(std::uint32_t word) { return word / kSectorWords; }

}  // namespace

// The size is stored before the mode is tested, so sr_size is set even when blank mode is reported
// as an error.
FJELK_STATUS fjelk_init_nvm(FJELK_HW* hw) {
  fjelk_debug_entering("fjelk_init_nvm");
  // The size is a three-bit exponent counted in units of 512 words: a code of 6 gives 64 * 512 =
  // 32768 words.
  const std::uint32_t size_code = (fjelk_rd32(hw, FJELK_GLNVM_GENS) >> 5) & 0x7;
  hw->nvm.sr_size = static_cast<std::uint16_t>((1u << size_code) * 512u);
  if (fjelk_rd32(hw, FJELK_GLNVM_FLA) & FJELK_GLNVM_FLA_LOCKED) {
    hw->nvm.timeout = FJELK_NVM_TIMEOUT_MS;
    hw->nvm.blank_nvm_mode = false;
    return FJELK_SUCCESS;
  }
  hw->nvm.blank_nvm_mode = true;
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "NVM init error: unsupported blank mode.\n");
  return FJELK_ERR_NVM_BLANK_MODE;
}

// Asks the firmware for the NVM resource and, if it is busy, keeps asking until it is granted, the
// firmware reports no time left, or the tick budget is used up. In blank mode it succeeds without
// asking, and fjelk_release_nvm likewise does nothing.
FJELK_STATUS fjelk_acquire_nvm(FJELK_HW* hw, std::uint32_t access) {
  fjelk_debug_entering("fjelk_acquire_nvm");
  if (hw->nvm.blank_nvm_mode) return FJELK_SUCCESS;

  std::uint64_t time_left = 0;
  FJELK_STATUS status =
      fjelk_aq_request_resource(hw, FJELK_NVM_RESOURCE_ID, access, 0, &time_left, nullptr);
  std::uint32_t timer = fjelk_rd32(hw, FJELK_GLVFGEN_TIMER);
  // The firmware's time is in milliseconds and the device timer counts a thousand ticks for each,
  // so 3000 ms left becomes a deadline 3,000,000 ticks after the current reading.
  hw->nvm.hw_semaphore_timeout = time_left * 1000 + timer;

  // A denied request is followed by a release and one more try after 10 ms; the result of that
  // second try replaces the first in everything below.
  if (status == FJELK_ERR_RESOURCE_ACCESS_DENIED) {
    fjelk_release_nvm(hw);
    fjelk_msec_delay(10);
    status = fjelk_aq_request_resource(hw, FJELK_NVM_RESOURCE_ID, access, 0, &time_left, nullptr);
    timer = fjelk_rd32(hw, FJELK_GLVFGEN_TIMER);
    hw->nvm.hw_semaphore_timeout = time_left * 1000 + timer;
  }
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "NVM acquire type %d failed time_left=%llu ret=%d aq_err=%d\n", access,
                static_cast<unsigned long long>(time_left), status, hw->aq.asq_last_status);
  }
  // A failure with no time left means there is no current holder to wait for, so the error goes
  // back at once instead of entering the wait loop.
  if (status == FJELK_SUCCESS || time_left == 0) return status;

  std::uint64_t passed = 0;
  while (passed < FJELK_NVM_ACQUIRE_TICKS && time_left != 0) {
    fjelk_msec_delay(10);
    const std::uint32_t now = fjelk_rd32(hw, FJELK_GLVFGEN_TIMER);
    // Adds the ticks since the previous reading, for example 10000 when the timer moves from 500
    // to 10500. A reading lower than the last is taken as the 32-bit counter having wrapped, which
    // keeps the unsigned subtraction from going below zero.
    passed += now >= timer ? now - timer : 0xFFFFFFFFu - timer + now;
    timer = now;
    status = fjelk_aq_request_resource(hw, FJELK_NVM_RESOURCE_ID, access, 0, &time_left, nullptr);
    if (status == FJELK_SUCCESS) {
      hw->nvm.hw_semaphore_timeout = time_left * 1000 + fjelk_rd32(hw, FJELK_GLVFGEN_TIMER);
      break;
    }
  }
  if (status != FJELK_SUCCESS) {
    // Clears the deadline left by the earlier attempts, since the resource was not obtained.
    hw->nvm.hw_semaphore_timeout = 0;
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "NVM acquire timed out, wait %llu ms before trying again. status=%d aq_err=%d\n",
                static_cast<unsigned long long>(time_left), status, hw->aq.asq_last_status);
  }
  return status;
}

void fjelk_release_nvm(FJELK_HW* hw) {
  fjelk_debug_entering("fjelk_release_nvm");
  if (hw->nvm.blank_nvm_mode) return;
  FJELK_STATUS status = fjelk_aq_release_resource(hw, FJELK_NVM_RESOURCE_ID, 0, nullptr);
  // Only an admin queue timeout is retried, about once a millisecond and at most asq_cmd_timeout
  // times. Any other result ends the loop, and the caller is not told whether the release
  // succeeded.
  for (std::uint32_t tries = 0;
       status == FJELK_ERR_ADMIN_QUEUE_TIMEOUT && tries < hw->aq.asq_cmd_timeout; ++tries) {
    fjelk_msec_delay(1);
    status = fjelk_aq_release_resource(hw, FJELK_NVM_RESOURCE_ID, 0, nullptr);
  }
}

FJELK_STATUS fjelk_poll_sr_srctl_done_bit(FJELK_HW* hw) {
  fjelk_debug_entering("fjelk_poll_sr_srctl_done_bit");
  for (std::uint32_t i = 0; i < kSrctlPolls; ++i) {
    if (fjelk_rd32(hw, FJELK_GLNVM_SRCTL) & FJELK_GLNVM_SRCTL_DONE) return FJELK_SUCCESS;
    fjelk_usec_delay(5);
  }
  fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Done bit in GLNVM_SRCTL not set");
  return FJELK_ERR_TIMEOUT;
}

// Reads one word through the control and data registers. The value sits in the upper 16 bits of
// the data register, and *data is left untouched on any failure.
FJELK_STATUS fjelk_read_nvm_word_srctl(FJELK_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  fjelk_debug_entering("fjelk_read_nvm_word_srctl");
  if (offset >= hw->nvm.sr_size) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "NVM read error: Offset %d beyond Shadow RAM limit %d\n",
                offset, hw->nvm.sr_size);
    return FJELK_ERR_PARAM;
  }
  // The done bit must be set before a new command is written, so that an operation still in
  // progress is not disturbed; the second poll then waits for this command's own result.
  FJELK_STATUS status = fjelk_poll_sr_srctl_done_bit(hw);
  if (status == FJELK_SUCCESS) {
    // The word offset starts at bit 14, so offset 0x3F with the start bit gives 0x400FC000. Even a
    // full 16-bit offset ends at bit 29, just below the start bit.
    fjelk_wr32(hw, FJELK_GLNVM_SRCTL,
               (static_cast<std::uint32_t>(offset) << 14) | FJELK_GLNVM_SRCTL_START);
    status = fjelk_poll_sr_srctl_done_bit(hw);
    if (status == FJELK_SUCCESS) {
      *data = static_cast<std::uint16_t>(fjelk_rd32(hw, FJELK_GLNVM_SRDATA) >> 16);
    }
  }
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "NVM read error: Couldn't access Shadow RAM address: 0x%x\n", offset);
  }
  return status;
}

// *words is the wanted count on entry. If a word fails, it becomes the number read before it, and
// those leading entries of data are valid. A count of zero succeeds without touching the
// registers.
FJELK_STATUS fjelk_read_nvm_buffer_srctl(FJELK_HW* hw, std::uint16_t offset,
                                         std::uint16_t* words, std::uint16_t* data) {
  fjelk_debug_entering("fjelk_read_nvm_buffer_srctl");
  for (std::uint16_t i = 0; i < *words; ++i) {
    const FJELK_STATUS status =
        fjelk_read_nvm_word_srctl(hw, static_cast<std::uint16_t>(offset + i), &data[i]);
    if (status != FJELK_SUCCESS) {
      *words = i;
      return status;
    }
  }
  return FJELK_SUCCESS;
}

// Sends a single read command after checking that the run ends within the Shadow RAM, is no longer
// a sector and stays inside one sector. Longer runs have to be split first, as
// fjelk_read_nvm_buffer_aq does.
FJELK_STATUS fjelk_read_nvm_aq(FJELK_HW* hw, std::uint8_t module_pointer, std::uint32_t offset,
                               std::uint16_t words, void* data, bool last_command) {
  fjelk_debug_entering("fjelk_read_nvm_aq");
  FJELK_ASQ_CMD_DETAILS details = {};
  details.wb_desc = &hw->nvm_wb_desc;
  if (offset + words > hw->nvm.sr_size) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "NVM write error: offset %d beyond Shadow RAM limit %d\n",
                offset + words, hw->nvm.sr_size);
    return FJELK_ERR_NVM;
  }
  if (words > kSectorWords) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "NVM write fail error: tried to write %d words, limit is %d.\n", words,
                kSectorWords);
    return FJELK_ERR_NVM;
  }
  // The last word is what decides: from offset 2040, 8 words end at 2047 and pass, while 9 end at
  // 2048 in the next sector and are refused. The test for zero words keeps offset + words - 1 from
  // going below the start.
  if (words > 0 && sector_of(offset) != sector_of(offset + words - 1)) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "NVM write error: cannot spread over two sectors in a single write offset=%d "
                "words=%d\n",
                offset, words);
    return FJELK_ERR_NVM;
  }
  // The admin queue counts in bytes, hence the doubling. The sector limit above keeps the length
  // at 4096 or less, which fits 16 bits.
  return fjelk_aq_read_nvm(hw, module_pointer, 2 * offset, static_cast<std::uint16_t>(2 * words),
                           data, last_command, &details);
}

FJELK_STATUS fjelk_read_nvm_word_aq(FJELK_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  fjelk_debug_entering("fjelk_read_nvm_word_aq");
  return fjelk_read_nvm_aq(hw, 0, offset, 1, data, true);
}

// Splits a run at sector boundaries, one command per piece. Reading 5000 words from offset 2000
// takes pieces of 48, 2048, 2048 and 856 words. On return *words holds the words from completed
// pieces, which is less than requested if a command failed.
FJELK_STATUS fjelk_read_nvm_buffer_aq(FJELK_HW* hw, std::uint16_t offset, std::uint16_t* words,
                                      std::uint16_t* data) {
  fjelk_debug_entering("fjelk_read_nvm_buffer_aq");
  FJELK_STATUS status = FJELK_SUCCESS;
  std::uint32_t read = 0;
  const std::uint32_t total = *words;
  while (read < total) {
    std::uint32_t piece;
    const std::uint32_t at = offset + read;
    // Only the first piece can start inside a sector. It is cut to reach the next boundary, or to
    // the whole request if that is shorter, so later pieces start on a boundary.
    if (read == 0 && offset % kSectorWords != 0) {
      piece = kSectorWords - offset % kSectorWords;
      if (piece > total) piece = total;
    } else {
      piece = total - read;
      if (piece > kSectorWords) piece = kSectorWords;
    }
    // Marks only the piece that completes the request as the last command.
    const bool last = read + piece == total;
    status = fjelk_read_nvm_aq(hw, 0, at, static_cast<std::uint16_t>(piece), data + read, last);
    if (status != FJELK_SUCCESS) break;
    read += piece;
  }
  *words = static_cast<std::uint16_t>(read);
  return status;
}

// Picks the route by flag and does not acquire the NVM resource, so it can be used while the
// caller already holds it.
FJELK_STATUS __fjelk_read_nvm_word(FJELK_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  if (hw->flags & FJELK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE) return fjelk_read_nvm_word_aq(hw, offset, data);
  return fjelk_read_nvm_word_srctl(hw, offset, data);
}

FJELK_STATUS fjelk_read_nvm_word(FJELK_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  return __fjelk_read_nvm_word(hw, offset, data);
}

FJELK_STATUS __fjelk_read_nvm_buffer(FJELK_HW* hw, std::uint16_t offset, std::uint16_t* words,
                                     std::uint16_t* data) {
  if (hw->flags & FJELK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE) {
    return fjelk_read_nvm_buffer_aq(hw, offset, words, data);
  }
  return fjelk_read_nvm_buffer_srctl(hw, offset, words, data);
}

// On the admin queue route this acquires the resource for the read and releases it afterwards,
// even if the read fails. A caller that already holds the resource should use
// __fjelk_read_nvm_buffer, since the release here would give it up early. If the acquire fails,
// *words keeps the requested count although nothing was read.
FJELK_STATUS fjelk_read_nvm_buffer(FJELK_HW* hw, std::uint16_t offset, std::uint16_t* words,
                                   std::uint16_t* data) {
  if ((hw->flags & FJELK_HW_FLAG_AQ_SRCTL_ACCESS_ENABLE) == 0) {
    return fjelk_read_nvm_buffer_srctl(hw, offset, words, data);
  }
  FJELK_STATUS status = fjelk_acquire_nvm(hw, FJELK_RESOURCE_READ);
  if (status != FJELK_SUCCESS) return status;
  status = fjelk_read_nvm_buffer_aq(hw, offset, words, data);
  fjelk_release_nvm(hw);
  return status;
}

// Follows two pointers to the data. If word module_ptr holds 0x1000, module_offset is 2 and word
// 0x1002 holds 0x30, then a data_offset of 4 starts the read at 0x1036: the second pointer is
// relative to its own position. A module_ptr of 0 skips the first lookup and counts from the start
// of the Shadow RAM.
FJELK_STATUS fjelk_read_nvm_module_data(FJELK_HW* hw, std::uint8_t module_ptr,
                                        std::uint16_t module_offset, std::uint16_t data_offset,
                                        std::uint16_t words_data_size, std::uint16_t* data) {
  std::uint16_t pointer = 0;
  if (module_ptr != 0) {
    const FJELK_STATUS status = fjelk_read_nvm_word(hw, module_ptr, &pointer);
    if (status != FJELK_SUCCESS) {
      fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Reading nvm word failed.Error code: %d.\n", status);
      return FJELK_ERR_NVM;
    }
  }
  // This has to come before the test of the top bit, because 0xFFFF has that bit set too and would
  // otherwise be reported as a parameter error.
  if (pointer == 0x7FFF || pointer == 0xFFFF) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Pointer not initialized.\n");
    return FJELK_ERR_BAD_PTR;
  }
  if (pointer & 0x8000) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "Reading nvm data failed. Pointer points outside of the Shared RAM mapped area.\n");
    return FJELK_ERR_PARAM;
  }
  std::uint16_t data_pointer = 0;
  FJELK_STATUS status =
      fjelk_read_nvm_word(hw, static_cast<std::uint16_t>(pointer + module_offset), &data_pointer);
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Reading nvm word failed.Error code: %d.\n", status);
    return FJELK_ERR_NVM;
  }
  // The read may lower this count on failure. It is a local copy, so the caller sees only the
  // status and not how much of data was filled.
  std::uint16_t words = words_data_size;
  status = fjelk_read_nvm_buffer(
      hw, static_cast<std::uint16_t>(pointer + module_offset + data_pointer + data_offset), &words,
      data);
  if (status != FJELK_SUCCESS) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "Reading nvm buffer failed.Error code: %d.\n", status);
  }
  return status;
}

// Applies the same range, length and single-sector rules as fjelk_read_nvm_aq, then sends one
// update command. Nothing here splits a longer write, so the caller has to.
FJELK_STATUS fjelk_write_nvm_aq(FJELK_HW* hw, std::uint8_t module_pointer, std::uint32_t offset,
                                std::uint16_t words, void* data, bool last_command) {
  fjelk_debug_entering("fjelk_write_nvm_aq");
  FJELK_ASQ_CMD_DETAILS details = {};
  details.wb_desc = &hw->nvm_wb_desc;
  if (offset + words > hw->nvm.sr_size) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES, "%s: NVM write error: offset beyond Shadow RAM limit.\n",
                "fjelk_write_nvm_aq");
    return FJELK_ERR_NVM;
  }
  if (words > kSectorWords) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "%s: NVM write fail error: cannot write more than 4KB in a single write.\n",
                "fjelk_write_nvm_aq");
    return FJELK_ERR_NVM;
  }
  if (words > 0 && sector_of(offset) != sector_of(offset + words - 1)) {
    fjelk_debug(hw, FJELK_DEBUG_MESSAGES,
                "%s: NVM write error: cannot spread over two sectors in a single write.\n",
                "fjelk_write_nvm_aq");
    return FJELK_ERR_NVM;
  }
  return fjelk_aq_update_nvm(hw, module_pointer, 2 * offset, static_cast<std::uint16_t>(2 * words),
                             data, last_command, 0, &details);
}

// Sends the word with last_command false, as __fjelk_write_nvm_buffer also does;
// fjelk_update_nvm_checksum is the writer here that passes true.
FJELK_STATUS __fjelk_write_nvm_word(FJELK_HW* hw, std::uint32_t offset, void* data) {
  fjelk_debug_entering("__fjelk_write_nvm_word");
  return fjelk_write_nvm_aq(hw, 0, offset, 1, data, false);
}

FJELK_STATUS __fjelk_write_nvm_buffer(FJELK_HW* hw, std::uint8_t module_pointer,
                                      std::uint32_t offset, std::uint16_t words, void* data) {
  fjelk_debug_entering("__fjelk_write_nvm_buffer");
  return fjelk_write_nvm_aq(hw, module_pointer, offset, words, data, false);
}

// Adds up the Shadow RAM words outside the excluded ones, modulo 65536, and returns the base minus
// that sum. A sum of 0xC000 gives 0xFABA, and the two add up to 0xBABA again in 16 bits. *checksum
// is written only on success.
FJELK_STATUS fjelk_calc_nvm_checksum(FJELK_HW* hw, std::uint16_t* checksum) {
  fjelk_debug_entering("fjelk_calc_nvm_checksum");
  FJELK_VIRT_MEM buffer = {};
  FJELK_STATUS status = fjelk_allocate_virt_mem(hw, &buffer, kSectorWords * sizeof(std::uint16_t));
  if (status != FJELK_SUCCESS) return status;
  std::uint16_t* words = static_cast<std::uint16_t*>(buffer.va);

  std::uint16_t vpd = 0;
  std::uint16_t alt_auto_load = 0;
  std::uint16_t sum = 0;
  status = __fjelk_read_nvm_word(hw, FJELK_SR_VPD_PTR, &vpd);
  if (status == FJELK_SUCCESS) {
    status = __fjelk_read_nvm_word(hw, FJELK_SR_PCIE_ALT_AUTO_LOAD_PTR, &alt_auto_load);
  }
  // A failed pointer read stops the loop from starting, yet control still reaches the free at the
  // end. The loop breaks instead of returning for the same reason.
  if (status != FJELK_SUCCESS) status = FJELK_ERR_NVM_CHECKSUM;

  const std::uint32_t size = hw->nvm.sr_size;
  for (std::uint32_t i = 0; status == FJELK_SUCCESS && i < size; ++i) {
    // The buffer holds one sector and is refilled at each boundary. This must stay ahead of the
    // skips below, or an excluded word at the start of a sector would leave the previous sector's
    // data in place.
    if (i % kSectorWords == 0) {
      // A Shadow RAM smaller than a sector is read only as far as it goes.
      std::uint16_t count =
          static_cast<std::uint16_t>(size - i < kSectorWords ? size - i : kSectorWords);
      if (__fjelk_read_nvm_buffer(hw, static_cast<std::uint16_t>(i), &count, words) !=
          FJELK_SUCCESS) {
        status = FJELK_ERR_NVM_CHECKSUM;
        break;
      }
    }
    // The stored checksum cannot be part of its own sum.
    if (i == FJELK_SR_SW_CHECKSUM_WORD) continue;
    // The end is computed in 32 bits, so an area near the top of the 16-bit range does not wrap to
    // low words. A pointer of 0x400 leaves out 0x400 to 0x5FF.
    if (i >= vpd && i < vpd + FJELK_SR_EXCLUDED_AREA_WORDS) continue;
    if (i >= alt_auto_load && i < alt_auto_load + FJELK_SR_EXCLUDED_AREA_WORDS) continue;
    sum = static_cast<std::uint16_t>(sum + words[i % kSectorWords]);
  }
  if (status == FJELK_SUCCESS) *checksum = static_cast<std::uint16_t>(FJELK_SR_SW_CHECKSUM_BASE - sum);
  fjelk_free_virt_mem(hw, &buffer);
  return status;
}

// Computes from what the Shadow RAM holds now, so it belongs after all other writes. It does not
// acquire the NVM resource itself.
FJELK_STATUS fjelk_update_nvm_checksum(FJELK_HW* hw) {
  fjelk_debug_entering("fjelk_update_nvm_checksum");
  std::uint16_t checksum = 0;
  FJELK_STATUS status = fjelk_calc_nvm_checksum(hw, &checksum);
  if (status == FJELK_SUCCESS) {
    status = fjelk_write_nvm_aq(hw, 0, FJELK_SR_SW_CHECKSUM_WORD, 1, &checksum, true);
  }
  return status;
}

FJELK_STATUS fjelk_validate_nvm_checksum(FJELK_HW* hw, std::uint16_t* checksum) {
  fjelk_debug_entering("fjelk_validate_nvm_checksum");
  std::uint16_t computed = 0;
  std::uint16_t stored = 0;
  FJELK_STATUS status = fjelk_calc_nvm_checksum(hw, &computed);
  (void)__fjelk_read_nvm_word(hw, FJELK_SR_SW_CHECKSUM_WORD, &stored);
  if (status != FJELK_SUCCESS) return status;
  if (computed != stored) status = FJELK_ERR_NVM_CHECKSUM;
  // Reached on a match and on a mismatch alike, so the caller can see the computed value in both
  // cases. It is not reached when the calculation failed, and a null pointer means the value is
  // not wanted.
  if (checksum != nullptr) *checksum = computed;
  return status;
}
