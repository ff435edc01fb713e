// The norlex hardware code's NVM layer: the NVM information of NORLEX_HW, the
// NVM resource, the NVM admin commands, Shadow RAM word and run reads and
// writes (never across a 2048-word sector), the software checksum, the
// firmware checksum and the part-number (PBA) string. Offsets and counts of
// the Shadow RAM functions are in 16-bit words; the commands take bytes.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module8/norlex_adminq.h"
#include "sdk/oxa/adapters/module8/norlex_type.h"

inline constexpr std::uint16_t NORLEX_AQC_OPC_NVM_READ = 0x0701;
inline constexpr std::uint16_t NORLEX_AQC_OPC_NVM_ERASE = 0x0702;
inline constexpr std::uint16_t NORLEX_AQC_OPC_NVM_UPDATE = 0x0703;
inline constexpr std::uint16_t NORLEX_AQC_OPC_NVM_CFG_READ = 0x0704;
inline constexpr std::uint16_t NORLEX_AQC_OPC_NVM_CFG_WRITE = 0x0705;
inline constexpr std::uint16_t NORLEX_AQC_OPC_NVM_CHECKSUM = 0x0706;

// Parameter byte 0 of read and update: this command ends the sequence.
inline constexpr std::uint8_t NORLEX_AQC_NVM_LAST_CMD = 0x01;
inline constexpr std::uint32_t NORLEX_AQC_NVM_MAX_OFFSET = 0xFFFFFF;
// Parameter byte 0 of the checksum command.
inline constexpr std::uint8_t NORLEX_AQC_NVM_CHECKSUM_VERIFY = 1;
inline constexpr std::uint8_t NORLEX_AQC_NVM_CHECKSUM_RECALC = 2;

// The Shadow RAM is NVM module 0.
inline constexpr std::uint16_t NORLEX_SR_MODULE_ID = 0;

// Shadow RAM words with a fixed meaning (word offsets).
inline constexpr std::uint16_t NORLEX_SR_PBA_FLAGS = 0x15;
inline constexpr std::uint16_t NORLEX_SR_PBA_BLOCK_PTR = 0x16;
inline constexpr std::uint16_t NORLEX_SR_BOOT_CONFIG_PTR = 0x17;
inline constexpr std::uint16_t NORLEX_SR_DEV_STARTER_VERSION = 0x18;
inline constexpr std::uint16_t NORLEX_SR_NVM_VERSION_LO = 0x29;
inline constexpr std::uint16_t NORLEX_SR_NVM_VERSION_HI = 0x2A;
inline constexpr std::uint16_t NORLEX_SR_NVM_EETRACK_LO = 0x2D;
inline constexpr std::uint16_t NORLEX_SR_NVM_EETRACK_HI = 0x2E;
inline constexpr std::uint16_t NORLEX_SR_VPD_PTR = 0x2F;
inline constexpr std::uint16_t NORLEX_SR_PCIE_ALT_AUTO_LOAD_PTR = 0x3E;
inline constexpr std::uint16_t NORLEX_SR_SW_CHECKSUM_WORD = 0x3F;
// Offsets of the OEM version halves from the boot configuration pointer.
inline constexpr std::uint16_t NORLEX_NVM_OEM_VER_HI_OFFSET = 0x83;
inline constexpr std::uint16_t NORLEX_NVM_OEM_VER_LO_OFFSET = 0x84;

inline constexpr std::uint16_t NORLEX_PBA_FLAG_PRESENT = 0xFAFA;
inline constexpr std::uint16_t NORLEX_SR_SW_CHECKSUM_BASE = 0xBABA;
inline constexpr std::uint32_t NORLEX_SR_EXCLUDED_AREA_WORDS = 512;
inline constexpr std::uint32_t NORLEX_SR_SECTOR_SIZE_IN_WORDS = 2048;

// Registers: 0xB6100 bits 5-7 = n, Shadow RAM of 512 x 2^n words;
// 0xB6108 bit 6 set = an NVM is present.
inline constexpr std::uint32_t NORLEX_GLNVM_GENS = 0xB6100;
inline constexpr std::uint32_t NORLEX_GLNVM_GENS_SR_SIZE_SHIFT = 5;
inline constexpr std::uint32_t NORLEX_GLNVM_GENS_SR_SIZE_MASK = 0x7;
inline constexpr std::uint32_t NORLEX_GLNVM_FLA = 0xB6108;
inline constexpr std::uint32_t NORLEX_GLNVM_FLA_LOCKED = 0x40;
inline constexpr std::uint32_t NORLEX_SR_WORDS_BASE = 512;

// ---- NVM information and resource ----

// Fills hw->nvm from the registers and the Shadow RAM; -53 for a blank NVM.
[[nodiscard]] NORL_STATUS norlex_init_nvm(NORLEX_HW* hw);
// The NVM resource (firmware resource 1). Both do nothing in blank mode and
// while the module's flash ownership holds the resource (hw->nvm_owned).
[[nodiscard]] NORL_STATUS norlex_acquire_nvm(NORLEX_HW* hw, std::uint32_t access);
void norlex_release_nvm(NORLEX_HW* hw);

// ---- NVM admin commands ----

[[nodiscard]] NORL_STATUS norlex_aq_read_nvm(NORLEX_HW* hw, std::uint8_t module_id,
                                             std::uint32_t offset, std::uint16_t length,
                                             void* data, bool last_command,
                                             NORLEX_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norlex_aq_erase_nvm(NORLEX_HW* hw, std::uint8_t module_id,
                                              NORLEX_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norlex_aq_update_nvm(NORLEX_HW* hw, std::uint8_t module_id,
                                               std::uint32_t offset, std::uint16_t length,
                                               void* data, bool last_command,
                                               NORLEX_CMD_DETAILS* cd);
// element_count (optional) receives the answered count on success.
[[nodiscard]] NORL_STATUS norlex_aq_read_nvm_cfg(NORLEX_HW* hw, std::uint8_t command_flags,
                                                 std::uint16_t field_id, void* data,
                                                 std::uint16_t buffer_size,
                                                 std::uint16_t* element_count,
                                                 NORLEX_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norlex_aq_write_nvm_cfg(NORLEX_HW* hw, std::uint8_t command_flags,
                                                  void* data, std::uint16_t buffer_size,
                                                  std::uint16_t element_count,
                                                  NORLEX_CMD_DETAILS* cd);
// Verify (or recalculate) on the firmware; an answer other than 0xBABA is -51.
[[nodiscard]] NORL_STATUS norlex_aq_nvm_checksum(NORLEX_HW* hw, bool recalculate,
                                                 NORLEX_CMD_DETAILS* cd);
// The firmware's verification inside the NVM resource (read).
[[nodiscard]] NORL_STATUS norlex_nvm_validate_checksum(NORLEX_HW* hw);

// ---- Shadow RAM ----

[[nodiscard]] NORL_STATUS norlex_check_sr_access_params(NORLEX_HW* hw, std::uint32_t offset,
                                                        std::uint16_t words);
[[nodiscard]] NORL_STATUS norlex_read_sr_aq(NORLEX_HW* hw, std::uint32_t offset,
                                            std::uint16_t words, std::uint16_t* data,
                                            bool last_command);
[[nodiscard]] NORL_STATUS norlex_write_sr_aq(NORLEX_HW* hw, std::uint32_t offset,
                                             std::uint16_t words, const std::uint16_t* data,
                                             bool last_command);
// One word, without the NVM resource.
[[nodiscard]] NORL_STATUS norlex_read_sr_word_aq(NORLEX_HW* hw, std::uint16_t offset,
                                                 std::uint16_t* data);
[[nodiscard]] NORL_STATUS __norlex_read_sr_word(NORLEX_HW* hw, std::uint16_t offset,
                                                std::uint16_t* data);
// One word inside the NVM resource (read).
[[nodiscard]] NORL_STATUS norlex_read_sr_word(NORLEX_HW* hw, std::uint16_t offset,
                                              std::uint16_t* data);
// A run split at sector boundaries; words in: wanted, out: read.
[[nodiscard]] NORL_STATUS norlex_read_sr_buf_aq(NORLEX_HW* hw, std::uint16_t offset,
                                                std::uint16_t* words, std::uint16_t* data);
[[nodiscard]] NORL_STATUS __norlex_read_sr_buf(NORLEX_HW* hw, std::uint16_t offset,
                                               std::uint16_t* words, std::uint16_t* data);
[[nodiscard]] NORL_STATUS norlex_read_sr_buf(NORLEX_HW* hw, std::uint16_t offset,
                                             std::uint16_t* words, std::uint16_t* data);
// One word, not the last command, without the NVM resource.
[[nodiscard]] NORL_STATUS __norlex_write_sr_word(NORLEX_HW* hw, std::uint32_t offset,
                                                 const std::uint16_t* data);

// The software checksum: 0xBABA minus the sum of every word but word 0x3F
// and the two 512-word areas words 0x2F and 0x3E point at.
[[nodiscard]] NORL_STATUS norlex_calc_sr_checksum(NORLEX_HW* hw, std::uint16_t* checksum);
// Computes it and writes it to word 0x3F as the last command (which makes the
// firmware keep the Shadow RAM); neither step takes the NVM resource.
[[nodiscard]] NORL_STATUS norlex_update_sr_checksum(NORLEX_HW* hw);
// Computes it and compares with word 0x3F (-51 on a mismatch); checksum
// (optional) receives the computed value.
[[nodiscard]] NORL_STATUS norlex_validate_sr_checksum(NORLEX_HW* hw, std::uint16_t* checksum);

// The part-number string: two characters per word of the PBA block, then a
// terminating 0. -12 when the PBA flags word is not 0xFAFA.
[[nodiscard]] NORL_STATUS norlex_read_pba_string(NORLEX_HW* hw, std::uint8_t* pba_num,
                                                 std::uint32_t pba_num_size);
