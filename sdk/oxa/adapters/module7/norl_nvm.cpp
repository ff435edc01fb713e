/*
 * Turns NVM and Shadow RAM requests into firmware command descriptors, sends them through
 * norl_aq_send_cmd and interprets the replies. norl_init_nvm has to come first: it sets sr_size,
 * which bounds each Shadow RAM access, and blank_nvm_mode, which turns the ownership calls into
 * no-ops. Shadow RAM functions count in words, check the range and then pass doubled byte values
 * to the command wrappers. The plain wrappers and word functions rely on the caller holding the
 * NVM, while the _owned readers, norl_validate_sr_checksum and the preserved-field functions take
 * and release it themselves. Register access by tools goes straight to the device, past the
 * command path, behind an allowlist.
 */
#include "sdk/oxa/adapters/module7/norl_nvm.h"

#include <cstring>

#include "sdk/oxa/adapters/module7/norl_common.h"
#include "sdk/oxa/adapters/module7/norl_controlq.h"
#include "sdk/oxa/adapters/module7/norl_osdep.h"

namespace {

// The largest Shadow RAM transfer is one sector, 2048 words or 4096 bytes, so a doubled word count
// still fits the 16-bit length of a command.
constexpr std::uint32_t kSectorWords = NORL_SR_SECTOR_SIZE_IN_WORDS;

// Registers NVM tools may read (and, all but the window's enable, write).
bool register_allowed(std::uint32_t offset) {
  switch (offset) {
    case 0x75750:
    case 0x82040:
    case 0x82044:
    case 0x83048:
    case 0x9DE74:
    case 0x9E880:
    case 0xB6100:
    case 0xB6108:
    case 0xB6134:
      return true;
    default:
      break;
  }
  // Sixteen aligned registers, 0x82000 to 0x8203C. The two right after them, 0x82040 and 0x82044,
  // are admitted by the switch instead.
  if (offset >= 0x82000 && offset < 0x82000 + 16 * 4 && offset % 4 == 0) return true;
  // 1024 aligned registers, 0x81000 to 0x81FFC. An unaligned offset such as 0x81002 is refused
  // although it lies inside the range.
  if (offset >= 0x81000 && offset < 0x81000 + 1024 * 4 && offset % 4 == 0) return true;
  return false;
}

// Accepts just one request form: module 0, flags 1 and a 4-byte value, so the low 16 bits of
// config read 0x0100 once the handler has required bits 12-15 to be zero. A malformed request
// gives NORL_ERR_PARAM, a well-formed one for a register off the list NORL_ERR_OUT_OF_RANGE.
NORL_STATUS check_register_access(const NORL_NVM_ACCESS_CMD* cmd) {
  const std::uint32_t module = cmd->config & 0xFF;
  const std::uint32_t flags = (cmd->config >> 8) & 0xF;
  if (module != 0 || flags != 1 || cmd->data_size != 4) return NORL_ERR_PARAM;
  if (!register_allowed(cmd->offset)) return NORL_ERR_OUT_OF_RANGE;
  return NORL_SUCCESS;
}

// Byte offset and flags of an NVM data command, descriptor bytes 16-23.
void put_nvm_params(NORL_AQ_DESC* desc, std::uint16_t module_id, std::uint32_t offset,
                    std::uint16_t length, std::uint8_t command_flags) {
  // The 24-bit offset is split: 0x012345 puts 0x2345 in bytes 16-17 and 0x01 in byte 18. Higher
  // bits would be dropped silently, so callers with a variable offset check it against
  // NORL_AQC_NVM_MAX_OFFSET first.
  norl_desc_put16(desc, 16, static_cast<std::uint16_t>(offset));
  norl_desc_put8(desc, 18, static_cast<std::uint8_t>(offset >> 16));
  norl_desc_put8(desc, 19, command_flags);
  norl_desc_put16(desc, 20, module_id);
  norl_desc_put16(desc, 22, length);
}

}  // namespace

// ---- ownership ----

NORL_STATUS norl_acquire_nvm(NORL_HW* hw, std::uint32_t access) {
  // In blank mode no resource is taken, and norl_release_nvm tests the same flag so that the pair
  // stays balanced. The flag must therefore not change while the NVM is held.
  if (hw->blank_nvm_mode) return NORL_SUCCESS;
  return norl_acquire_res(hw, NORL_NVM_RES_ID, access, NORL_NVM_TIMEOUT_MS);
}

void norl_release_nvm(NORL_HW* hw) {
  if (hw->blank_nvm_mode) return;
  norl_release_res(hw, NORL_NVM_RES_ID);
}

// ---- commands ----

NORL_STATUS norl_aq_read_nvm(NORL_HW* hw, std::uint16_t module_id, std::uint32_t offset,
                             std::uint16_t length, void* data, bool last_command,
                             bool read_shadow_ram, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_read_nvm");
  // The descriptor holds 24 bits of offset, so a larger one is refused before anything is sent.
  if (offset > NORL_AQC_NVM_MAX_OFFSET) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_NVM_READ);
  desc.flags |= NORL_AQ_FLAG_BUF;
  std::uint8_t flags = last_command ? NORL_AQC_NVM_LAST_CMD : 0;
  // Module 0 serves two address spaces: the flat flag selects the flat NVM, its absence the Shadow
  // RAM. For another module read_shadow_ram has no effect.
  if (module_id == 0 && !read_shadow_ram) flags |= NORL_AQC_NVM_FLAT;
  put_nvm_params(&desc, module_id, offset, length, flags);
  return norl_aq_send_cmd(hw, &desc, data, length, cd);
}

// The erase command needs a length, which is first read from Shadow RAM word module_id + 1. For
// module_id 0x10 that is byte offset 2 * 0x10 + 2 = 0x22, or word 0x11. If this read fails,
// nothing is erased. Both commands run within the caller's ownership.
NORL_STATUS norl_aq_erase_nvm(NORL_HW* hw, std::uint16_t module_id, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_erase_nvm");
  std::uint8_t size[2] = {};
  const NORL_STATUS status =
      norl_aq_read_nvm(hw, 0, 2u * module_id + 2u, 2, size, true, true, nullptr);
  if (status != NORL_SUCCESS) return status;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_NVM_ERASE);
  // The two bytes are joined low byte first, so the result does not depend on the host's byte
  // order.
  put_nvm_params(&desc, module_id, 0, static_cast<std::uint16_t>(size[0] | (size[1] << 8)), 0);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
}

NORL_STATUS norl_aq_update_nvm(NORL_HW* hw, std::uint16_t module_id, std::uint32_t offset,
                               std::uint16_t length, void* data, bool last_command, bool bit6_flag,
                               std::uint8_t command_flags, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_update_nvm");
  if (offset > NORL_AQC_NVM_MAX_OFFSET) return NORL_ERR_PARAM;
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_NVM_WRITE);
  // Commands that carry data to the firmware set NORL_AQ_FLAG_RD besides NORL_AQ_FLAG_BUF; the
  // reads in this group set the buffer flag alone.
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  // The caller's flags are the base and the two booleans can only add bits: a last-command bit
  // already in command_flags stays set even when last_command is false.
  std::uint8_t flags = command_flags;
  if (last_command) flags |= NORL_AQC_NVM_LAST_CMD;
  if (bit6_flag) flags |= NORL_AQC_NVM_BIT6;
  put_nvm_params(&desc, module_id, offset, length, flags);
  return norl_aq_send_cmd(hw, &desc, data, length, cd);
}

NORL_STATUS norl_aq_read_nvm_cfg(NORL_HW* hw, std::uint8_t command_flags, std::uint16_t field_id,
                                 void* data, std::uint16_t buffer_size,
                                 std::uint16_t* element_count, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_read_nvm_cfg");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_NVM_CFG_READ);
  desc.flags |= NORL_AQ_FLAG_BUF;
  norl_desc_put8(&desc, 16, command_flags);
  norl_desc_put16(&desc, 20, field_id);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, data, buffer_size, cd);
  // The firmware's reply comes back in the same descriptor, with the element count in bytes 18-19,
  // where norl_aq_write_nvm_cfg places its own count. On failure *element_count keeps its old
  // value.
  if (status == NORL_SUCCESS && element_count != nullptr) {
    *element_count = norl_desc_get16(&desc, 18);
  }
  return status;
}

NORL_STATUS norl_aq_write_nvm_cfg(NORL_HW* hw, std::uint8_t command_flags, void* data,
                                  std::uint16_t buffer_size, std::uint16_t element_count,
                                  NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_write_nvm_cfg");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_NVM_CFG_WRITE);
  desc.flags |= NORL_AQ_FLAG_BUF | NORL_AQ_FLAG_RD;
  norl_desc_put8(&desc, 16, command_flags);
  norl_desc_put16(&desc, 18, element_count);
  return norl_aq_send_cmd(hw, &desc, data, buffer_size, cd);
}

NORL_STATUS norl_nvm_validate_checksum(NORL_HW* hw) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_nvm_validate_checksum");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_NVM_CHECKSUM);
  norl_desc_put8(&desc, 16, NORL_AQC_NVM_CHECKSUM_VERIFY);
  // Ownership belongs to the caller, who took it and gives it back.
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
  if (status != NORL_SUCCESS) return status;
  // A completed command does not yet mean a good checksum: the verdict is the reply word in bytes
  // 18-19, which must be 0xBABA.
  if (norl_desc_get16(&desc, 18) != NORL_SR_SW_CHECKSUM_BASE) return NORL_ERR_NVM_CHECKSUM;
  return NORL_SUCCESS;
}

// Verifies or recalculates the checksum in firmware. Unlike norl_nvm_validate_checksum, it reports
// a firmware return code as a checksum error rather than passing on the send status.
NORL_STATUS norl_aq_nvm_checksum(NORL_HW* hw, bool recalculate, NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_nvm_checksum");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_NVM_CHECKSUM);
  norl_desc_put8(&desc, 16,
                 recalculate ? NORL_AQC_NVM_CHECKSUM_RECALC : NORL_AQC_NVM_CHECKSUM_VERIFY);
  const NORL_STATUS status = norl_aq_send_cmd(hw, &desc, nullptr, 0, cd);
  // Tested before the send status, so that a command the firmware answered with an error code
  // gives NORL_ERR_NVM_CHECKSUM whatever norl_aq_send_cmd returned.
  if (desc.retval != 0) return NORL_ERR_NVM_CHECKSUM;
  if (status != NORL_SUCCESS) return status;
  // The reply word is compared only after a verify; a recalculation counts as done once the
  // command succeeds.
  if (!recalculate && norl_desc_get16(&desc, 18) != NORL_SR_SW_CHECKSUM_BASE) {
    return NORL_ERR_NVM_CHECKSUM;
  }
  return NORL_SUCCESS;
}

NORL_STATUS norl_nvm_write_activate(NORL_HW* hw, std::uint8_t flags) {
  norl_debug(hw, NORL_DBG_TRACE, "norl_nvm_write_activate\n");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_NVM_WRITE_ACTIVATE);
  // Byte 19 is the same flag byte that put_nvm_params fills for the data commands.
  norl_desc_put8(&desc, 19, flags);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

NORL_STATUS norl_nvm_save_factory_settings(NORL_HW* hw) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_nvm_save_factory_settings");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_NVM_SAVE_FACTORY);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

NORL_STATUS norl_aq_nvm_update_empr(NORL_HW* hw) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_nvm_update_empr");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_NVM_UPDATE_EMPR);
  return norl_aq_send_cmd(hw, &desc, nullptr, 0, nullptr);
}

NORL_STATUS norl_aq_get_fw_log(NORL_HW* hw, std::uint16_t buffer_size, void* buffer,
                               NORL_CMD_DETAILS* cd) {
  norl_debug(hw, NORL_DBG_TRACE, "%s\n", "norl_aq_get_fw_log");
  NORL_AQ_DESC desc;
  norl_fill_dflt_direct_cmd_desc(&desc, NORL_AQC_OPC_FW_LOG);
  desc.flags |= NORL_AQ_FLAG_BUF;
  return norl_aq_send_cmd(hw, &desc, buffer, buffer_size, cd);
}

// ---- Shadow RAM ----

NORL_STATUS norl_check_sr_access_params(NORL_HW* hw, std::uint32_t offset, std::uint16_t words) {
  // The end is exclusive: with an sr_size of 32768, one word at offset 32767 passes and two words
  // there fail.
  if (offset + words > hw->sr_size) {
    norl_debug(hw, NORL_DBG_NVM, "NVM error: offset beyond SR lmt.\n");
    return NORL_ERR_PARAM;
  }
  if (words > kSectorWords) {
    norl_debug(hw, NORL_DBG_NVM, "NVM error: tried to access %d words, limit is %d.\n", words,
               kSectorWords);
    return NORL_ERR_PARAM;
  }
  // A count of zero is treated as touching the word at offset, which avoids an underflow in words
  // - 1.
  const std::uint32_t last = offset + (words != 0 ? words - 1u : 0u);
  // One command must stay within one sector. 100 words at offset 2000 end at word 2099, in sector
  // 1 rather than 0, and are refused; norl_read_sr_buf_aq splits such a range beforehand.
  if (offset / kSectorWords != last / kSectorWords) {
    norl_debug(hw, NORL_DBG_NVM, "NVM error: cannot spread over two sectors.\n");
    return NORL_ERR_PARAM;
  }
  return NORL_SUCCESS;
}

NORL_STATUS norl_read_sr_aq(NORL_HW* hw, std::uint32_t offset, std::uint16_t words,
                            std::uint16_t* data, bool last_command) {
  const NORL_STATUS status = norl_check_sr_access_params(hw, offset, words);
  if (status != NORL_SUCCESS) return status;
  // Words become bytes here. Module 0 with read_shadow_ram true leaves the flat flag out, so the
  // offset counts from the start of the Shadow RAM.
  return norl_aq_read_nvm(hw, 0, 2 * offset, static_cast<std::uint16_t>(2 * words), data,
                          last_command, true, nullptr);
}

NORL_STATUS norl_read_sr_word_aq(NORL_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  return norl_read_sr_aq(hw, offset, 1, data, true);
}

// For callers that already hold the NVM, such as norl_calc_sr_checksum; norl_read_sr_word_owned is
// the variant for those that do not.
NORL_STATUS norl_read_sr_word(NORL_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  return norl_read_sr_word_aq(hw, offset, data);
}

NORL_STATUS norl_read_sr_word_owned(NORL_HW* hw, std::uint16_t offset, std::uint16_t* data) {
  NORL_STATUS status = norl_acquire_nvm(hw, NORL_RES_READ);
  if (status != NORL_SUCCESS) return status;
  status = norl_read_sr_word(hw, offset, data);
  // Released whether or not the read worked; the status returned is that of the read.
  norl_release_nvm(hw);
  return status;
}

// Reads any length by cutting it at sector borders, since norl_read_sr_aq refuses a range across
// one. 3000 words from offset 2000 become 48, 2048 and 904 words. *words is the wanted count going
// in and the count actually read coming out. Zero words succeed without a command. The caller
// holds the NVM.
NORL_STATUS norl_read_sr_buf_aq(NORL_HW* hw, std::uint16_t offset, std::uint16_t* words,
                                std::uint16_t* data) {
  const std::uint32_t total = *words;
  std::uint32_t done = 0;
  std::uint32_t at = offset;
  bool last = false;
  while (done < total) {
    std::uint32_t chunk;
    // An unaligned start first reads up to the next sector border, after which every chunk begins
    // on one.
    if (at % kSectorWords != 0) {
      chunk = kSectorWords - at % kSectorWords;
      if (chunk > total - done) chunk = total - done;
    } else {
      chunk = total - done < kSectorWords ? total - done : kSectorWords;
    }
    // Only the final chunk carries the last-command flag, so the firmware sees the chunks as one
    // sequence.
    if (done + chunk >= total) last = true;
    const NORL_STATUS status =
        norl_read_sr_aq(hw, at, static_cast<std::uint16_t>(chunk), data + done, last);
    // The chunks before the failed one are already in data, and *words tells the caller how many
    // words of it are valid.
    if (status != NORL_SUCCESS) {
      *words = static_cast<std::uint16_t>(done);
      return status;
    }
    done += chunk;
    at += chunk;
  }
  *words = static_cast<std::uint16_t>(total);
  return NORL_SUCCESS;
}

NORL_STATUS norl_read_sr_buf(NORL_HW* hw, std::uint16_t offset, std::uint16_t* words,
                             std::uint16_t* data) {
  return norl_read_sr_buf_aq(hw, offset, words, data);
}

// Holds the NVM across all chunks, so the whole buffer is read under one ownership.
NORL_STATUS norl_read_sr_buf_owned(NORL_HW* hw, std::uint16_t offset, std::uint16_t* words,
                                   std::uint16_t* data) {
  NORL_STATUS status = norl_acquire_nvm(hw, NORL_RES_READ);
  if (status != NORL_SUCCESS) return status;
  status = norl_read_sr_buf(hw, offset, words, data);
  norl_release_nvm(hw);
  return status;
}

NORL_STATUS norl_write_sr_aq(NORL_HW* hw, std::uint32_t offset, std::uint16_t words,
                             const std::uint16_t* data, bool last_command) {
  const NORL_STATUS status = norl_check_sr_access_params(hw, offset, words);
  if (status != NORL_SUCCESS) return status;
  // The cast is needed because norl_aq_update_nvm takes a plain void*. The caller must hold the
  // NVM for writing.
  return norl_aq_update_nvm(hw, 0, 2 * offset, static_cast<std::uint16_t>(2 * words),
                            const_cast<std::uint16_t*>(data), last_command, false, 0, nullptr);
}

// Lays the word out low byte first whatever the host's order: 0x1234 is sent as 34 12. The
// last-command flag stays off, leaving the write sequence open; norl_update_sr_checksum sends its
// word with the flag on.
NORL_STATUS __norl_write_sr_word(NORL_HW* hw, std::uint32_t offset, const std::uint16_t* data) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(*data),
                                 static_cast<std::uint8_t>(*data >> 8)};
  std::uint16_t word;
  std::memcpy(&word, bytes, 2);
  return norl_write_sr_aq(hw, offset, 1, &word, false);
}

// Writes one block within a single sector and does not split longer ones: norl_write_sr_aq refuses
// them. The words are converted in a temporary copy, so the caller's data stays unchanged. As with
// the single word, the last-command flag is off.
NORL_STATUS __norl_write_sr_buf(NORL_HW* hw, std::uint32_t offset, std::uint16_t words,
                                const std::uint16_t* data) {
  auto* buffer = static_cast<std::uint8_t*>(norl_malloc(2u * words));
  if (buffer == nullptr) return NORL_ERR_NO_MEMORY;
  for (std::uint32_t i = 0; i < words; ++i) {
    buffer[2 * i] = static_cast<std::uint8_t>(data[i]);
    buffer[2 * i + 1] = static_cast<std::uint8_t>(data[i] >> 8);
  }
  const NORL_STATUS status =
      norl_write_sr_aq(hw, offset, words, reinterpret_cast<std::uint16_t*>(buffer), false);
  norl_free(buffer);
  return status;
}

// Adds up the Shadow RAM and returns what is missing to 0xBABA, modulo 65536. With a sum of 0xC000
// the checksum is 0xFABA, as 0xC000 + 0xFABA = 0x1BABA. It reads without taking ownership, so the
// caller must hold the NVM throughout. *checksum is written only on success.
NORL_STATUS norl_calc_sr_checksum(NORL_HW* hw, std::uint16_t* checksum) {
  auto* sector = static_cast<std::uint16_t*>(norl_malloc(kSectorWords * 2));
  if (sector == nullptr) return NORL_ERR_NO_MEMORY;
  std::uint16_t vpd = 0;
  std::uint16_t alt = 0;
  NORL_STATUS status = norl_read_sr_word(hw, NORL_SR_VPD_PTR, &vpd);
  if (status == NORL_SUCCESS) status = norl_read_sr_word(hw, NORL_SR_PCIE_ALT_AUTO_LOAD_PTR, &alt);
  std::uint16_t sum = 0;
  // A failed read of either pointer skips the loop through its condition and still reaches the
  // norl_free below.
  for (std::uint32_t i = 0; status == NORL_SUCCESS && i < hw->sr_size; ++i) {
    // The refill has to come before the skips below: if the first word of a sector lies in an
    // excluded area, the rest of that sector would otherwise be summed from the previous sector's
    // data.
    if (i % kSectorWords == 0) {
      // A Shadow RAM smaller than a sector is read as far as it goes.
      std::uint32_t remaining = hw->sr_size - i;
      std::uint16_t words = static_cast<std::uint16_t>(remaining < kSectorWords ? remaining : kSectorWords);
      status = norl_read_sr_buf(hw, static_cast<std::uint16_t>(i), &words, sector);
      if (status != NORL_SUCCESS) break;
    }
    // The checksum word cannot be part of its own sum.
    if (i == NORL_SR_SW_CHECKSUM_WORD) continue;
    // Each excluded area spans 512 words from its pointer: a pointer of 0x1000 leaves out words
    // 0x1000 to 0x11FF. The comparison is done in 32 bits, so an area near the top does not wrap
    // round to word 0.
    if (i >= vpd && i < vpd + NORL_SR_EXCLUDED_AREA_WORDS) continue;
    if (i >= alt && i < alt + NORL_SR_EXCLUDED_AREA_WORDS) continue;
    sum = static_cast<std::uint16_t>(sum + sector[i % kSectorWords]);
  }
  if (status == NORL_SUCCESS) *checksum = static_cast<std::uint16_t>(NORL_SR_SW_CHECKSUM_BASE - sum);
  norl_free(sector);
  return status;
}

// Goes after the content writes, because the sum is taken from what the Shadow RAM holds at this
// moment. It takes no ownership: the caller keeps the NVM for writing from the first change to
// this call.
NORL_STATUS norl_update_sr_checksum(NORL_HW* hw) {
  std::uint16_t checksum = 0;
  const NORL_STATUS status = norl_calc_sr_checksum(hw, &checksum);
  if (status != NORL_SUCCESS) return status;
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(checksum),
                                 static_cast<std::uint8_t>(checksum >> 8)};
  std::uint16_t word;
  std::memcpy(&word, bytes, 2);
  // The last-command flag is set here, closing the sequence that the word and buffer writes left
  // open.
  return norl_write_sr_aq(hw, NORL_SR_SW_CHECKSUM_WORD, 1, &word, true);
}

NORL_STATUS norl_validate_sr_checksum(NORL_HW* hw, std::uint16_t* checksum) {
  NORL_STATUS status = norl_acquire_nvm(hw, NORL_RES_READ);
  if (status != NORL_SUCCESS) return status;
  std::uint16_t computed = 0;
  status = norl_calc_sr_checksum(hw, &computed);
  // Released before the stored word is fetched, since norl_read_sr_word_owned acquires the NVM
  // itself.
  norl_release_nvm(hw);
  if (status != NORL_SUCCESS) return status;
  std::uint16_t stored = 0;
  status = norl_read_sr_word_owned(hw, NORL_SR_SW_CHECKSUM_WORD, &stored);
  if (status != NORL_SUCCESS) return status;
  // Handed back even when the two differ, so a caller that gets NORL_ERR_NVM_CHECKSUM still learns
  // the computed value.
  if (checksum != nullptr) *checksum = computed;
  if (stored != computed) return NORL_ERR_NVM_CHECKSUM;
  return NORL_SUCCESS;
}

NORL_STATUS norl_init_nvm(NORL_HW* hw) {
  // Bits 5-7 give the size as a power of two: code 0 means 512 words, code 6 means 32768 and code
  // 7 means 65536.
  const std::uint32_t size_code = (norl_rd32(hw, NORL_GLNVM_GENS) >> 5) & 0x7;
  hw->sr_size = 512u << size_code;
  // With the locked bit set the NVM is used in the normal way and ownership is taken through the
  // firmware. Without it the function fails, but sr_size and blank_nvm_mode are set all the same.
  if (norl_rd32(hw, NORL_GLNVM_FLA) & NORL_GLNVM_FLA_LOCKED) {
    hw->blank_nvm_mode = 0;
    return NORL_SUCCESS;
  }
  hw->blank_nvm_mode = 1;
  norl_debug(hw, NORL_DBG_NVM, "NVM init error: unsupported blank mode.\n");
  return NORL_ERR_NVM_BLANK_MODE;
}

// ---- register access of NVM tools ----

NORL_STATUS norl_handle_nvm_access(NORL_HW* hw, const NORL_NVM_ACCESS_CMD* cmd,
                                   NORL_NVM_ACCESS_DATA* data) {
  norl_debug(hw, NORL_DBG_NVM, "%s\n", "norl_handle_nvm_access");
  if (cmd == nullptr || data == nullptr) return NORL_ERR_PARAM;
  // The upper half of config must name this very device, and bits 12-15 must be zero. For a device
  // id of 0x1234, a register request has the config 0x12340100.
  if (((cmd->config >> 12) & 0xF) != 0 || (cmd->config >> 16) != hw->device_id) {
    return NORL_ERR_PARAM;
  }
  // The answer is cleared no further than the record the caller gave.
  const std::uint32_t clear = cmd->data_size < sizeof(*data) ? cmd->data_size : sizeof(*data);
  switch (cmd->command) {
    case NORL_NVM_CMD_WRITE: {
      const NORL_STATUS status = check_register_access(cmd);
      if (status != NORL_SUCCESS) return status;
      // This register is on the shared allowlist, so it can be read; the write path has to exclude
      // it separately.
      if (cmd->offset == NORL_CSR_ENABLE_REGISTER) return NORL_ERR_OUT_OF_RANGE;
      norl_debug(hw, NORL_DBG_NVM, "NVM access: writing register %08x with value %08x\n",
                 cmd->offset, data->regval);
      norl_wr32(hw, cmd->offset, data->regval);
      return NORL_SUCCESS;
    }
    case NORL_NVM_CMD_READ: {
      const std::uint32_t module = cmd->config & 0xFF;
      const std::uint32_t flags = (cmd->config >> 8) & 0xF;
      // A query that touches no register: module 14 and flags 15, a config of 0x12340F0E for
      // device id 0x1234. It must be recognised before check_register_access, which accepts only
      // module 0.
      if (module == 14 && flags == 15 && cmd->offset == 0) {
        if (cmd->data_size < 16) return NORL_ERR_NO_MEMORY;
        // At least 16 bytes are known to be there, so the whole union is cleared and bytes 5 to 15
        // are returned as zero.
        std::memset(data, 0, clear);
        data->bytes[0] = 0;
        data->bytes[1] = 5;
        data->bytes[2] = 16;
        data->bytes[3] = 0;
        data->bytes[4] = 2;
        return NORL_SUCCESS;
      }
      // Cleared before the check, so a refused read leaves zeros in the answer rather than old
      // contents.
      std::memset(data, 0, clear);
      const NORL_STATUS status = check_register_access(cmd);
      if (status != NORL_SUCCESS) return status;
      norl_debug(hw, NORL_DBG_NVM, "NVM access: reading register %08x\n", cmd->offset);
      data->regval = norl_rd32(hw, cmd->offset);
      return NORL_SUCCESS;
    }
    default:
      return NORL_ERR_PARAM;
  }
}

// ---- preserved fields and PBA ----

NORL_STATUS norl_get_pfa_module_tlv(NORL_HW* hw, std::uint16_t* module_tlv,
                                    std::uint16_t* module_tlv_len, std::uint16_t module_type) {
  std::uint16_t pfa_ptr = 0;
  NORL_STATUS status = norl_read_sr_word_owned(hw, NORL_SR_PFA_PTR, &pfa_ptr);
  if (status != NORL_SUCCESS) {
    norl_debug(hw, NORL_DBG_INIT, "Preserved Field Array pointer.\n");
    return status;
  }
  std::uint16_t pfa_len = 0;
  status = norl_read_sr_word_owned(hw, pfa_ptr, &pfa_len);
  if (status != NORL_SUCCESS) {
    norl_debug(hw, NORL_DBG_INIT, "Failed to read PFA length.\n");
    return status;
  }
  // The length word counts itself: a pointer of 0x100 and a length of 10 put the entries in words
  // 0x101 to 0x109, with the end at 0x10A. Both sums are kept in 32 bits so that they cannot wrap.
  const std::uint32_t end = static_cast<std::uint32_t>(pfa_ptr) + pfa_len;
  std::uint32_t next = static_cast<std::uint32_t>(pfa_ptr) + 1;
  // Every step moves on by at least two words, so the walk ends.
  while (next < end) {
    std::uint16_t type = 0;
    std::uint16_t length = 0;
    // The range is checked before the cast to 16 bits, which would otherwise wrap round to the
    // start of the Shadow RAM. A read error inside the walk is reported as
    // NORL_ERR_DOES_NOT_EXIST, unlike one on the pointer or length above, whose status is passed
    // on.
    if (next > 0xFFFF || norl_read_sr_word_owned(hw, static_cast<std::uint16_t>(next), &type) != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_INIT, "Failed to read TLV type.\n");
      return NORL_ERR_DOES_NOT_EXIST;
    }
    if (next + 1 > 0xFFFF ||
        norl_read_sr_word_owned(hw, static_cast<std::uint16_t>(next + 1), &length) != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_INIT, "Failed to read TLV length.\n");
      return NORL_ERR_DOES_NOT_EXIST;
    }
    if (type == module_type) {
      // The first entry of the wanted type decides: if it is empty, the search ends with an error
      // instead of looking for another one.
      if (length == 0) return NORL_ERR_INVAL_SIZE;
      *module_tlv = static_cast<std::uint16_t>(next);
      *module_tlv_len = length;
      return NORL_SUCCESS;
    }
    // The length covers the value only, so two words are added for type and length: an entry at
    // 0x101 of length 3 is followed by one at 0x106.
    next += static_cast<std::uint32_t>(length) + 2;
  }
  return NORL_ERR_DOES_NOT_EXIST;
}

// Reads the string from the entry found by norl_get_pfa_module_tlv: its type and length words are
// followed by a section size at tlv + 2 and the characters from tlv + 3, two to a word. Each word
// is read under its own short ownership.
NORL_STATUS norl_read_pba_string(NORL_HW* hw, std::uint8_t* pba_num, std::uint32_t pba_num_size) {
  std::uint16_t tlv = 0;
  std::uint16_t tlv_len = 0;
  NORL_STATUS status = norl_get_pfa_module_tlv(hw, &tlv, &tlv_len, NORL_SR_PBA_BLOCK_TLV);
  if (status != NORL_SUCCESS) {
    norl_debug(hw, NORL_DBG_INIT, "Failed to read PBA Block TLV.\n");
    return status;
  }
  std::uint16_t pba_size = 0;
  status = norl_read_sr_word_owned(hw, static_cast<std::uint16_t>(tlv + 2), &pba_size);
  if (status != NORL_SUCCESS) {
    norl_debug(hw, NORL_DBG_INIT, "Failed to read PBA Section size.\n");
    return status;
  }
  // The section size counts itself: 0 leaves no room even for that word.
  if (tlv_len < pba_size || pba_size == 0) {
    norl_debug(hw, NORL_DBG_INIT, "Invalid PBA Block TLV size.\n");
    return NORL_ERR_INVAL_SIZE;
  }
  const std::uint32_t words = pba_size - 1u;
  // Two characters a word plus the terminator: a section size of 6 leaves 5 words and needs 11
  // bytes. Checked before the first character is stored.
  if (pba_num == nullptr || pba_num_size < 2 * words + 1) {
    norl_debug(hw, NORL_DBG_INIT, "Buffer too small for PBA data.\n");
    return NORL_ERR_PARAM;
  }
  for (std::uint32_t i = 0; i < words; ++i) {
    std::uint16_t word = 0;
    status = norl_read_sr_word_owned(hw, static_cast<std::uint16_t>(tlv + 3 + i), &word);
    // The characters read so far stay in pba_num without a terminator, so the buffer is not a
    // string after a failure.
    if (status != NORL_SUCCESS) {
      norl_debug(hw, NORL_DBG_INIT, "Failed to read PBA Block word %d.\n", i);
      return status;
    }
    // The first character is in the high byte: 0x4B31 gives "K1".
    pba_num[2 * i] = static_cast<std::uint8_t>(word >> 8);
    pba_num[2 * i + 1] = static_cast<std::uint8_t>(word);
  }
  pba_num[2 * words] = '\0';
  return NORL_SUCCESS;
}
