/*
 * Reads, writes and checks an adapter's NVM by sending admin commands to its firmware.
 * norlex_init_nvm has to run first: it stores the Shadow RAM size that the bounds check compares
 * against and the blank flag that decides whether the NVM resource is requested. Shadow RAM
 * accesses count in 16-bit words, pass the bounds and sector check, and become byte offsets and
 * byte buffers for the read or update command. Functions that take the resource wrap variants that
 * do not, so code already holding it calls the inner ones.
 */
#include "sdk/oxa/adapters/module8/norlex_nvm.h"

#include "sdk/oxa/adapters/module8/norlex_common.h"
#include "sdk/oxa/adapters/module8/norlex_osdep.h"

namespace {

constexpr std::uint32_t kSectorWords = NORLEX_SR_SECTOR_SIZE_IN_WORDS;

// Parameters of the read and update commands: byte 0 the last flag, byte 1
// the module, bytes 2-3 the byte length, bytes 4-7 the byte offset.
void put_data_params(NORL_AQ_DESC* desc, std::uint8_t module_id, std::uint32_t offset,
                     std::uint16_t length, bool last_command) {
  // The parameter bytes start at descriptor byte 16, so parameter byte 0 is written at 16 and the
  // offset, parameter byte 4, at 20.
  norl_desc_put8(desc, 16, last_command ? NORLEX_AQC_NVM_LAST_CMD : 0);
  norl_desc_put8(desc, 17, module_id);
  norl_desc_put16(desc, 18, length);
  norl_desc_put32(desc, 20, offset);
}

// The words the firmware moves are little-endian byte pairs.
void words_to_bytes(const std::uint16_t* words, std::uint32_t count, std::uint8_t* bytes) {
  for (std::uint32_t i = 0; i < count; ++i) {
    // The cast keeps the low byte, so 0x1234 is stored as 0x34, 0x12 whatever the byte order of
    // the host.
    bytes[2 * i] = static_cast<std::uint8_t>(words[i]);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
}

void bytes_to_words(const std::uint8_t* bytes, std::uint32_t count, std::uint16_t* words) {
  for (std::uint32_t i = 0; i < count; ++i) {
    words[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
}

// A word read at an offset computed from a pointer word: past the 16-bit
// word space it is refused, not wrapped around to the start.
NORL_STATUS read_word_at(NORLEX_HW* hw, std::uint32_t offset, std::uint16_t* data) {
  // The offset arrives in 32 bits so that the carry is still visible: pointer 0xFF80 plus 0x83 is
  // 0x10003 and is refused, where a 16-bit sum would have read word 3.
  if (offset > 0xFFFF) return NORL_ERR_PARAM;
  return norlex_read_sr_word(hw, static_cast<std::uint16_t>(offset), data);
}

bool excluded_from_checksum(std::uint32_t index, std::uint32_t vpd, std::uint32_t alt) {
  // The checksum word cannot be part of its own sum; leaving it out makes the result independent
  // of what is stored there now.
  if (index == NORLEX_SR_SW_CHECKSUM_WORD) return true;
  // Both areas are half-open ranges: a pointer of 0x1000 leaves out words 0x1000 to 0x11FF. The
  // pointers are widened to 32 bits, so the end of an area near 0xFFFF does not wrap to a small
  // index.
  if (index >= vpd && index < vpd + NORLEX_SR_EXCLUDED_AREA_WORDS) return true;
  return index >= alt && index < alt + NORLEX_SR_EXCLUDED_AREA_WORDS;
}

}  // namespace

// ---- NVM information and resource ----

NORL_STATUS norlex_init_nvm(NORLEX_HW* hw) {
  norlex_debug(hw, NORLEX_DBG_NVM, "%s\n", "norlex_init_nvm");
  const std::uint32_t gens = norlex_rd32(hw, NORLEX_GLNVM_GENS);
  // The three size bits select a power of two: n = 6 gives 512 << 6 = 32768 words. The size must
  // be stored before the first Shadow RAM read below, because norlex_check_sr_access_params
  // refuses anything beyond it.
  const std::uint32_t n = (gens >> NORLEX_GLNVM_GENS_SR_SIZE_SHIFT) & NORLEX_GLNVM_GENS_SR_SIZE_MASK;
  // 512 << 7 does not fit 16 bits: the size is kept as the record holds it.
  hw->nvm.sr_words = static_cast<std::uint16_t>(NORLEX_SR_WORDS_BASE << n);
  // norlex_rd32 returns 0 for a failed register read, so such a failure also ends here as blank
  // mode.
  if ((norlex_rd32(hw, NORLEX_GLNVM_FLA) & NORLEX_GLNVM_FLA_LOCKED) == 0) {
    hw->nvm.blank_nvm_mode = 1;
    norlex_debug(hw, NORLEX_DBG_NVM, "NVM init error: unsupported blank mode.\n");
    return NORL_ERR_NVM_BLANK_MODE;
  }
  // Cleared before the reads below, since norlex_acquire_nvm skips the resource request while this
  // flag is set.
  hw->nvm.blank_nvm_mode = 0;

  std::uint16_t value = 0;
  NORL_STATUS status = norlex_read_sr_word(hw, NORLEX_SR_DEV_STARTER_VERSION, &value);
  if (status != NORL_SUCCESS) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Failed to read DEV starter version.\n");
    return status;
  }
  hw->nvm.dev_starter = value;

  std::uint16_t eetrack_lo = 0;
  std::uint16_t eetrack_hi = 0;
  status = norlex_read_sr_word(hw, NORLEX_SR_NVM_EETRACK_LO, &eetrack_lo);
  if (status != NORL_SUCCESS) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Failed to read EETRACK lo.\n");
    return status;
  }
  status = norlex_read_sr_word(hw, NORLEX_SR_NVM_EETRACK_HI, &eetrack_hi);
  if (status != NORL_SUCCESS) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Failed to read EETRACK hi.\n");
    return status;
  }
  // The cast comes before the shift so that the high half moves within 32 unsigned bits: hi 0x8000
  // and lo 0x1234 give 0x80001234.
  hw->nvm.eetrack = (static_cast<std::uint32_t>(eetrack_hi) << 16) | eetrack_lo;

  std::uint16_t boot_config = 0;
  status = norlex_read_sr_word(hw, NORLEX_SR_BOOT_CONFIG_PTR, &boot_config);
  if (status != NORL_SUCCESS) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Failed to read BOOT_CONFIG_PTR.\n");
    return status;
  }
  std::uint16_t oem_hi = 0;
  std::uint16_t oem_lo = 0;
  // The boot configuration word is a pointer read from the NVM, so the sum can leave the 16-bit
  // word space; read_word_at catches that.
  status = read_word_at(hw, boot_config + NORLEX_NVM_OEM_VER_HI_OFFSET, &oem_hi);
  if (status != NORL_SUCCESS) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Failed to read OEM_VER hi.\n");
    return status;
  }
  status = read_word_at(hw, boot_config + NORLEX_NVM_OEM_VER_LO_OFFSET, &oem_lo);
  if (status != NORL_SUCCESS) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Failed to read OEM_VER lo.\n");
    return status;
  }
  hw->nvm.oem_ver = (static_cast<std::uint32_t>(oem_hi) << 16) | oem_lo;
  return NORL_SUCCESS;
}

NORL_STATUS norlex_acquire_nvm(NORLEX_HW* hw, std::uint32_t access) {
  norlex_debug(hw, NORLEX_DBG_NVM, "%s\n", "norlex_acquire_nvm");
  // Success here means that the caller may go on, not that the resource was taken by this call.
  // norlex_release_nvm tests the same two flags, so they must not change between the two calls, or
  // a request and its release no longer pair up.
  if (hw->nvm.blank_nvm_mode || hw->nvm_owned) return NORL_SUCCESS;
  return norlex_acquire_res(hw, NORLEX_NVM_RES_ID, access);
}

void norlex_release_nvm(NORLEX_HW* hw) {
  norlex_debug(hw, NORLEX_DBG_NVM, "%s\n", "norlex_release_nvm");
  if (hw->nvm.blank_nvm_mode || hw->nvm_owned) return;
  norlex_release_res(hw, NORLEX_NVM_RES_ID);
}

// ---- NVM admin commands ----

NORL_STATUS norlex_aq_read_nvm(NORLEX_HW* hw, std::uint8_t module_id, std::uint32_t offset,
                               std::uint16_t length, void* data, bool last_command,
                               NORLEX_CMD_DETAILS* cd) {
  // Refused before a descriptor is built, so no command reaches the firmware for such an offset.
  // Here the offset is in bytes, not words.
  if (offset > NORLEX_AQC_NVM_MAX_OFFSET) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norlex_fill_dflt_direct_cmd_desc(&desc, NORLEX_AQC_OPC_NVM_READ);
  put_data_params(&desc, module_id, offset, length, last_command);
  const NORL_STATUS status = norlex_aq_send_cmd(hw, &desc, data, length, cd);
  // The firmware answers a read with exactly the bytes asked for; an answer
  // of another length leaves bytes of the buffer that it never wrote.
  if (status == NORL_SUCCESS && desc.datalen != length) {
    norlex_debug(hw, NORLEX_DBG_NVM, "NVM read of 0x%x bytes answered with 0x%x bytes.\n", length,
                 desc.datalen);
    return NORL_ERR_INVAL_SIZE;
  }
  return status;
}

NORL_STATUS norlex_aq_erase_nvm(NORLEX_HW* hw, std::uint8_t module_id, NORLEX_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norlex_fill_dflt_direct_cmd_desc(&desc, NORLEX_AQC_OPC_NVM_ERASE);
  // The module, length and offset go to the same descriptor bytes that put_data_params uses, but
  // byte 16 is left as the default fill set it, and no buffer is sent.
  norl_desc_put8(&desc, 17, module_id);
  norl_desc_put16(&desc, 18, 0xFFFF);
  norl_desc_put32(&desc, 20, 0);
  return norlex_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

NORL_STATUS norlex_aq_update_nvm(NORLEX_HW* hw, std::uint8_t module_id, std::uint32_t offset,
                                 std::uint16_t length, void* data, bool last_command,
                                 NORLEX_CMD_DETAILS* cd) {
  if (offset > NORLEX_AQC_NVM_MAX_OFFSET) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norlex_fill_dflt_direct_cmd_desc(&desc, NORLEX_AQC_OPC_NVM_UPDATE);
  // Set for the commands whose buffer carries data to the firmware; the read commands leave it
  // out. It is OR-ed in after the default fill so that the flags set there stay.
  desc.flags |= NORLEX_AQ_FLAG_RD;
  put_data_params(&desc, module_id, offset, length, last_command);
  return norlex_aq_send_cmd(hw, &desc, data, length, cd);
}

NORL_STATUS norlex_aq_read_nvm_cfg(NORLEX_HW* hw, std::uint8_t command_flags,
                                   std::uint16_t field_id, void* data, std::uint16_t buffer_size,
                                   std::uint16_t* element_count, NORLEX_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norlex_fill_dflt_direct_cmd_desc(&desc, NORLEX_AQC_OPC_NVM_CFG_READ);
  norl_desc_put8(&desc, 16, command_flags);
  norl_desc_put16(&desc, 20, field_id);
  const NORL_STATUS status = norlex_aq_send_cmd(hw, &desc, data, buffer_size, cd);
  // The send leaves the firmware's answer in the same descriptor, and the count is taken from
  // there. After a failure *element_count keeps its old value.
  if (status == NORL_SUCCESS && element_count != nullptr) {
    *element_count = norl_desc_get16(&desc, 18);
  }
  return status;
}

NORL_STATUS norlex_aq_write_nvm_cfg(NORLEX_HW* hw, std::uint8_t command_flags, void* data,
                                    std::uint16_t buffer_size, std::uint16_t element_count,
                                    NORLEX_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norlex_fill_dflt_direct_cmd_desc(&desc, NORLEX_AQC_OPC_NVM_CFG_WRITE);
  desc.flags |= NORLEX_AQ_FLAG_RD;
  norl_desc_put8(&desc, 16, command_flags);
  norl_desc_put16(&desc, 18, element_count);
  return norlex_aq_send_cmd(hw, &desc, data, buffer_size, cd);
}

NORL_STATUS norlex_aq_nvm_checksum(NORLEX_HW* hw, bool recalculate, NORLEX_CMD_DETAILS* cd) {
  NORL_AQ_DESC desc;
  norlex_fill_dflt_direct_cmd_desc(&desc, NORLEX_AQC_OPC_NVM_CHECKSUM);
  norl_desc_put8(&desc, 16,
                 recalculate ? NORLEX_AQC_NVM_CHECKSUM_RECALC : NORLEX_AQC_NVM_CHECKSUM_VERIFY);
  const NORL_STATUS status = norlex_aq_send_cmd(hw, &desc, nullptr, 0, cd);
  if (status != NORL_SUCCESS) return status;
  // A command that succeeds says only that the firmware answered; the verdict is in the answer's
  // bytes 18-19. The same comparison is made after a recalculation.
  if (norl_desc_get16(&desc, 18) != NORLEX_SR_SW_CHECKSUM_BASE) return NORL_ERR_NVM_CHECKSUM;
  return NORL_SUCCESS;
}

NORL_STATUS norlex_nvm_validate_checksum(NORLEX_HW* hw) {
  NORL_STATUS status = norlex_acquire_nvm(hw, NORLEX_RES_READ);
  if (status != NORL_SUCCESS) return status;
  status = norlex_aq_nvm_checksum(hw, false, nullptr);
  // Released before the status is looked at, so a failed verification does not keep the resource.
  norlex_release_nvm(hw);
  return status;
}

// ---- Shadow RAM ----

NORL_STATUS norlex_check_sr_access_params(NORLEX_HW* hw, std::uint32_t offset,
                                          std::uint16_t words) {
  // The sum is made in 64 bits: offset 0xFFFFFFFF plus 1 word would wrap to 0 in 32 bits and pass
  // the check.
  if (static_cast<std::uint64_t>(offset) + words > hw->nvm.sr_words) {
    norlex_debug(hw, NORLEX_DBG_NVM, "NVM error: offset beyond SR lmt.\n");
    return NORL_ERR_PARAM;
  }
  // This limit also keeps the 4096-byte stack buffers of norlex_read_sr_aq and norlex_write_sr_aq
  // large enough, and the doubled byte length within 16 bits.
  if (words > kSectorWords) {
    norlex_debug(hw, NORLEX_DBG_NVM, "NVM error: tried to access %d words, limit is %d.\n",
                 static_cast<int>(words), static_cast<int>(kSectorWords));
    return NORL_ERR_PARAM;
  }
  // A request for no words has no last word. Without the special case, offset 2048 would yield
  // 2047 and look like a run over two sectors.
  const std::uint32_t last = words == 0 ? offset : offset + words - 1;
  // Two words at offset 2047 end at 2048: the sector numbers are 0 and 1, so the request is
  // refused although it is short.
  if (offset / kSectorWords != last / kSectorWords) {
    norlex_debug(hw, NORLEX_DBG_NVM, "NVM error: cannot spread over two sectors.\n");
    return NORL_ERR_PARAM;
  }
  return NORL_SUCCESS;
}

NORL_STATUS norlex_read_sr_aq(NORLEX_HW* hw, std::uint32_t offset, std::uint16_t words,
                              std::uint16_t* data, bool last_command) {
  NORL_STATUS status = norlex_check_sr_access_params(hw, offset, words);
  if (status != NORL_SUCCESS) return status;
  // At most one sector: 4096 bytes, staged so the words are read as the
  // firmware's little-endian pairs.
  std::uint8_t bytes[2 * kSectorWords];
  // Words become bytes here: word 0x3F is read as 2 bytes at offset 0x7E. A short answer already
  // fails in norlex_aq_read_nvm, so the conversion below sees only bytes that were written, and
  // data stays untouched on failure.
  status = norlex_aq_read_nvm(hw, NORLEX_SR_MODULE_ID, 2 * offset,
                              static_cast<std::uint16_t>(2 * words), bytes, last_command, nullptr);
  if (status == NORL_SUCCESS) bytes_to_words(bytes, words, data);
  return status;
}

NORL_STATUS norlex_write_sr_aq(NORLEX_HW* hw, std::uint32_t offset, std::uint16_t words,
                               const std::uint16_t* data, bool last_command) {
  NORL_STATUS status = norlex_check_sr_access_params(hw, offset, words);
  if (status != NORL_SUCCESS) return status;
  std::uint8_t bytes[2 * kSectorWords];
  // The copy also keeps the caller's const data apart from the update command, which takes a
  // writable buffer.
  words_to_bytes(data, words, bytes);
  return norlex_aq_update_nvm(hw, NORLEX_SR_MODULE_ID, 2 * offset,
                              static_cast<std::uint16_t>(2 * words), bytes, last_command, nullptr);
}

NORL_STATUS norlex_read_sr_word_aq(NORLEX_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  // A single word is a whole sequence, so its one command is also the last.
  return norlex_read_sr_aq(hw, offset, 1, data, true);
}

NORL_STATUS __norlex_read_sr_word(NORLEX_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  return norlex_read_sr_word_aq(hw, offset, data);
}

NORL_STATUS norlex_read_sr_word(NORLEX_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  // Each call takes and gives back the resource for one word. Callers that already hold it use
  // __norlex_read_sr_word instead.
  NORL_STATUS status = norlex_acquire_nvm(hw, NORLEX_RES_READ);
  if (status != NORL_SUCCESS) return status;
  status = norlex_read_sr_word_aq(hw, offset, data);
  norlex_release_nvm(hw);
  return status;
}

NORL_STATUS norlex_read_sr_buf_aq(NORLEX_HW* hw, std::uint16_t offset, std::uint16_t* words,
                                  std::uint16_t* data) {
  const std::uint32_t total = *words;
  std::uint32_t read = 0;
  // Kept in 32 bits so that a run past word 0xFFFF reaches the bounds check and is refused instead
  // of starting again at word 0.
  std::uint32_t at = offset;
  while (read < total) {
    // The first step goes up to the next sector boundary, later ones take whole sectors, and the
    // final one takes the rest. Offset 2000 with 3000 words is read as 48, 2048 and 904 words, and
    // only the third command carries the last flag. A count of 0 sends no command and succeeds.
    const std::uint32_t room = kSectorWords - at % kSectorWords;
    const std::uint32_t remaining = total - read;
    const std::uint32_t step = room < remaining ? room : remaining;
    const bool last = read + step == total;
    const NORL_STATUS status =
        norlex_read_sr_aq(hw, at, static_cast<std::uint16_t>(step), data + read, last);
    // After a failure the count tells the caller how many words at the front of data are valid.
    if (status != NORL_SUCCESS) {
      *words = static_cast<std::uint16_t>(read);
      return status;
    }
    read += step;
    at += step;
  }
  *words = static_cast<std::uint16_t>(read);
  return NORL_SUCCESS;
}

NORL_STATUS __norlex_read_sr_buf(NORLEX_HW* hw, std::uint16_t offset, std::uint16_t* words,
                                 std::uint16_t* data) {
  return norlex_read_sr_buf_aq(hw, offset, words, data);
}

NORL_STATUS norlex_read_sr_buf(NORLEX_HW* hw, std::uint16_t offset, std::uint16_t* words,
                               std::uint16_t* data) {
  NORL_STATUS status = norlex_acquire_nvm(hw, NORLEX_RES_READ);
  if (status != NORL_SUCCESS) return status;
  status = norlex_read_sr_buf_aq(hw, offset, words, data);
  norlex_release_nvm(hw);
  return status;
}

NORL_STATUS __norlex_write_sr_word(NORLEX_HW* hw, std::uint32_t offset, const std::uint16_t* data) {
  // The sequence stays open after this word; a later command with the last flag, such as the one
  // norlex_update_sr_checksum sends, has to end it.
  return norlex_write_sr_aq(hw, offset, 1, data, false);
}

// Works through the variants that leave the resource alone, so the caller must hold it, as
// norlex_validate_sr_checksum does. *checksum is written only on success.
NORL_STATUS norlex_calc_sr_checksum(NORLEX_HW* hw, std::uint16_t* checksum) {
  auto* block = static_cast<std::uint16_t*>(norlex_malloc(2 * kSectorWords));
  if (block == nullptr) return NORL_ERR_NO_MEMORY;
  std::uint16_t vpd = 0;
  std::uint16_t alt = 0;
  NORL_STATUS status = __norlex_read_sr_word(hw, NORLEX_SR_VPD_PTR, &vpd);
  if (status == NORL_SUCCESS) status = __norlex_read_sr_word(hw, NORLEX_SR_PCIE_ALT_AUTO_LOAD_PTR, &alt);
  std::uint16_t sum = 0;
  for (std::uint32_t i = 0; status == NORL_SUCCESS && i < hw->nvm.sr_words; ++i) {
    // The block is refilled whenever the index enters a new sector, so block[i % kSectorWords] is
    // always the word at index i. A successful read has delivered the full count, which is why
    // words is not looked at again.
    if (i % kSectorWords == 0) {
      std::uint16_t words = static_cast<std::uint16_t>(kSectorWords);
      status = __norlex_read_sr_buf(hw, static_cast<std::uint16_t>(i), &words, block);
      if (status != NORL_SUCCESS) break;
    }
    if (!excluded_from_checksum(i, vpd, alt)) {
      sum = static_cast<std::uint16_t>(sum + block[i % kSectorWords]);
    }
  }
  // The subtraction is modulo 65536: a sum of 0x1234 gives 0xA886, and a sum of 0xC000 gives
  // 0xFABA. The summed words and the stored checksum thus add up to 0xBABA.
  if (status == NORL_SUCCESS) *checksum = static_cast<std::uint16_t>(NORLEX_SR_SW_CHECKSUM_BASE - sum);
  norlex_free(block);
  return status;
}

NORL_STATUS norlex_update_sr_checksum(NORLEX_HW* hw) {
  std::uint16_t checksum = 0;
  const NORL_STATUS status = norlex_calc_sr_checksum(hw, &checksum);
  // If the computation fails nothing is written, so the stored checksum stays as it was.
  if (status != NORL_SUCCESS) return status;
  return norlex_write_sr_aq(hw, NORLEX_SR_SW_CHECKSUM_WORD, 1, &checksum, true);
}

NORL_STATUS norlex_validate_sr_checksum(NORLEX_HW* hw, std::uint16_t* checksum) {
  NORL_STATUS status = norlex_acquire_nvm(hw, NORLEX_RES_READ);
  if (status != NORL_SUCCESS) return status;
  std::uint16_t computed = 0;
  status = norlex_calc_sr_checksum(hw, &computed);
  // The hold ends before the stored word is read, because norlex_read_sr_word takes the resource
  // itself.
  norlex_release_nvm(hw);
  if (status != NORL_SUCCESS) return status;
  std::uint16_t stored = 0;
  status = norlex_read_sr_word(hw, NORLEX_SR_SW_CHECKSUM_WORD, &stored);
  if (status != NORL_SUCCESS) return status;
  // Handed out before the comparison, so the caller gets the computed value on a mismatch too.
  if (checksum != nullptr) *checksum = computed;
  return stored == computed ? NORL_SUCCESS : NORL_ERR_NVM_CHECKSUM;
}

NORL_STATUS norlex_read_pba_string(NORLEX_HW* hw, std::uint8_t* pba_num,
                                   std::uint32_t pba_num_size) {
  if (pba_num == nullptr) return NORL_ERR_PARAM;
  std::uint16_t flags = 0;
  NORL_STATUS status = norlex_read_sr_word(hw, NORLEX_SR_PBA_FLAGS, &flags);
  if (status != NORL_SUCCESS || flags != NORLEX_PBA_FLAG_PRESENT) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Failed to read PBA flags or flag is invalid.\n");
    // No PBA block: the buffer is not filled, so this is not a success.
    return status != NORL_SUCCESS ? status : NORL_ERR_CFG;
  }
  std::uint16_t pointer = 0;
  status = norlex_read_sr_word(hw, NORLEX_SR_PBA_BLOCK_PTR, &pointer);
  if (status != NORL_SUCCESS) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Failed to read PBA Block pointer.\n");
    return status;
  }
  std::uint16_t length = 0;
  // The pointer leads to the length word of the block; the characters begin one word after it.
  status = norlex_read_sr_word(hw, pointer, &length);
  if (status != NORL_SUCCESS) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Failed to read PBA Block size.\n");
    return status;
  }
  // The length counts itself: a block of length 0 is not a block.
  if (length == 0) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Failed to read PBA Block size.\n");
    return NORL_ERR_CFG;
  }
  const std::uint32_t data_words = length - 1u;
  // Each data word gives two characters, plus the terminator: length 5 means 4 data words and at
  // least 9 bytes. Length 1 is accepted and gives an empty string.
  if (pba_num_size < 2 * data_words + 1) {
    norlex_debug(hw, NORLEX_DBG_INIT, "Buffer to small for PBA data.\n");
    return NORL_ERR_PARAM;
  }
  for (std::uint32_t i = 0; i < data_words; ++i) {
    std::uint16_t word = 0;
    status = read_word_at(hw, pointer + 1u + i, &word);
    // A failure here leaves the characters read so far in the buffer without a terminator, so the
    // buffer is not to be used as a string.
    if (status != NORL_SUCCESS) {
      norlex_debug(hw, NORLEX_DBG_INIT, "Failed to read PBA Block word %d.\n", static_cast<int>(i));
      return status;
    }
    // The high byte comes first, unlike in bytes_to_words: the word 0x4731 gives the characters
    // "G1".
    pba_num[2 * i] = static_cast<std::uint8_t>(word >> 8);
    pba_num[2 * i + 1] = static_cast<std::uint8_t>(word);
  }
  pba_num[2 * data_words] = 0;
  return NORL_SUCCESS;
}
