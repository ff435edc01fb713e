// NVM commands of the 100G hardware code: NVM ownership (a firmware
// resource), the NVM command wrappers, Shadow RAM reads and writes in words
// within 2048-word sectors, the Shadow RAM checksum, NVM initialisation, the
// register-access handler of NVM tools, the preserved fields area and the
// product board assembly string. Offsets and counts of the Shadow RAM
// functions are in 16-bit words.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module7/norl_type.h"

inline constexpr std::uint16_t NORL_AQC_OPC_NVM_READ = 0x0701;
inline constexpr std::uint16_t NORL_AQC_OPC_NVM_ERASE = 0x0702;
inline constexpr std::uint16_t NORL_AQC_OPC_NVM_WRITE = 0x0703;
inline constexpr std::uint16_t NORL_AQC_OPC_NVM_CFG_READ = 0x0704;
inline constexpr std::uint16_t NORL_AQC_OPC_NVM_CFG_WRITE = 0x0705;
inline constexpr std::uint16_t NORL_AQC_OPC_NVM_CHECKSUM = 0x0706;
inline constexpr std::uint16_t NORL_AQC_OPC_NVM_WRITE_ACTIVATE = 0x0707;
inline constexpr std::uint16_t NORL_AQC_OPC_NVM_SAVE_FACTORY = 0x0708;
inline constexpr std::uint16_t NORL_AQC_OPC_NVM_UPDATE_EMPR = 0x0709;
inline constexpr std::uint16_t NORL_AQC_OPC_FW_LOG = 0xFF11;

// Command flags (descriptor byte 19) of the NVM data commands.
inline constexpr std::uint8_t NORL_AQC_NVM_LAST_CMD = 0x01;
inline constexpr std::uint8_t NORL_AQC_NVM_BIT6 = 0x40;
inline constexpr std::uint8_t NORL_AQC_NVM_FLAT = 0x80;
inline constexpr std::uint32_t NORL_AQC_NVM_MAX_OFFSET = 0xFFFFFF;

// Checksum commands (descriptor byte 16) and the value a sound image sums to.
inline constexpr std::uint8_t NORL_AQC_NVM_CHECKSUM_VERIFY = 1;
inline constexpr std::uint8_t NORL_AQC_NVM_CHECKSUM_RECALC = 2;
inline constexpr std::uint16_t NORL_SR_SW_CHECKSUM_BASE = 0xBABA;

// Shadow RAM words with a fixed meaning.
inline constexpr std::uint16_t NORL_SR_VPD_PTR = 0x2F;
inline constexpr std::uint16_t NORL_SR_PCIE_ALT_AUTO_LOAD_PTR = 0x3E;
inline constexpr std::uint16_t NORL_SR_SW_CHECKSUM_WORD = 0x3F;
inline constexpr std::uint16_t NORL_SR_PFA_PTR = 0x40;
inline constexpr std::uint32_t NORL_SR_EXCLUDED_AREA_WORDS = 512;
inline constexpr std::uint32_t NORL_SR_SECTOR_SIZE_IN_WORDS = 2048;
inline constexpr std::uint16_t NORL_SR_PBA_BLOCK_TLV = 0x16;

// Registers.
inline constexpr std::uint32_t NORL_GLNVM_GENS = 0xB6100;
inline constexpr std::uint32_t NORL_GLNVM_FLA = 0xB6108;
inline constexpr std::uint32_t NORL_GLNVM_FLA_LOCKED = 0x40;
inline constexpr std::uint32_t NORL_CSR_ENABLE_REGISTER = 0x82044;

inline constexpr std::uint32_t NORL_NVM_TIMEOUT_MS = 360000;

// ---- ownership ----

[[nodiscard]] NORL_STATUS norl_acquire_nvm(NORL_HW* hw, std::uint32_t access);
void norl_release_nvm(NORL_HW* hw);

// ---- commands ----

[[nodiscard]] NORL_STATUS norl_aq_read_nvm(NORL_HW* hw, std::uint16_t module_id,
                                           std::uint32_t offset, std::uint16_t length, void* data,
                                           bool last_command, bool read_shadow_ram,
                                           NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_erase_nvm(NORL_HW* hw, std::uint16_t module_id,
                                            NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_update_nvm(NORL_HW* hw, std::uint16_t module_id,
                                             std::uint32_t offset, std::uint16_t length,
                                             void* data, bool last_command, bool bit6_flag,
                                             std::uint8_t command_flags, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_read_nvm_cfg(NORL_HW* hw, std::uint8_t command_flags,
                                               std::uint16_t field_id, void* data,
                                               std::uint16_t buffer_size,
                                               std::uint16_t* element_count, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_aq_write_nvm_cfg(NORL_HW* hw, std::uint8_t command_flags,
                                                void* data, std::uint16_t buffer_size,
                                                std::uint16_t element_count, NORL_CMD_DETAILS* cd);
// Asks the firmware to verify the checksum. Runs inside the caller's
// ownership and leaves it held.
[[nodiscard]] NORL_STATUS norl_nvm_validate_checksum(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_aq_nvm_checksum(NORL_HW* hw, bool recalculate, NORL_CMD_DETAILS* cd);
[[nodiscard]] NORL_STATUS norl_nvm_write_activate(NORL_HW* hw, std::uint8_t flags);
[[nodiscard]] NORL_STATUS norl_nvm_save_factory_settings(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_aq_nvm_update_empr(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_aq_get_fw_log(NORL_HW* hw, std::uint16_t buffer_size, void* buffer,
                                             NORL_CMD_DETAILS* cd);

// ---- Shadow RAM ----

[[nodiscard]] NORL_STATUS norl_check_sr_access_params(NORL_HW* hw, std::uint32_t offset,
                                                      std::uint16_t words);
[[nodiscard]] NORL_STATUS norl_read_sr_aq(NORL_HW* hw, std::uint32_t offset, std::uint16_t words,
                                          std::uint16_t* data, bool last_command);
[[nodiscard]] NORL_STATUS norl_read_sr_word_aq(NORL_HW* hw, std::uint16_t offset,
                                               std::uint16_t* data);
[[nodiscard]] NORL_STATUS norl_read_sr_word(NORL_HW* hw, std::uint16_t offset, std::uint16_t* data);
[[nodiscard]] NORL_STATUS norl_read_sr_word_owned(NORL_HW* hw, std::uint16_t offset,
                                                  std::uint16_t* data);
[[nodiscard]] NORL_STATUS norl_read_sr_buf_aq(NORL_HW* hw, std::uint16_t offset,
                                              std::uint16_t* words, std::uint16_t* data);
[[nodiscard]] NORL_STATUS norl_read_sr_buf(NORL_HW* hw, std::uint16_t offset, std::uint16_t* words,
                                           std::uint16_t* data);
[[nodiscard]] NORL_STATUS norl_read_sr_buf_owned(NORL_HW* hw, std::uint16_t offset,
                                                 std::uint16_t* words, std::uint16_t* data);
[[nodiscard]] NORL_STATUS norl_write_sr_aq(NORL_HW* hw, std::uint32_t offset, std::uint16_t words,
                                           const std::uint16_t* data, bool last_command);
[[nodiscard]] NORL_STATUS __norl_write_sr_word(NORL_HW* hw, std::uint32_t offset,
                                               const std::uint16_t* data);
[[nodiscard]] NORL_STATUS __norl_write_sr_buf(NORL_HW* hw, std::uint32_t offset,
                                              std::uint16_t words, const std::uint16_t* data);

[[nodiscard]] NORL_STATUS norl_calc_sr_checksum(NORL_HW* hw, std::uint16_t* checksum);
[[nodiscard]] NORL_STATUS norl_update_sr_checksum(NORL_HW* hw);
[[nodiscard]] NORL_STATUS norl_validate_sr_checksum(NORL_HW* hw, std::uint16_t* checksum);

[[nodiscard]] NORL_STATUS norl_init_nvm(NORL_HW* hw);

// ---- register access of NVM tools ----

inline constexpr std::uint32_t NORL_NVM_CMD_READ = 11;
inline constexpr std::uint32_t NORL_NVM_CMD_WRITE = 12;

struct NORL_NVM_ACCESS_CMD {
  std::uint32_t command;   // 11 read, 12 write
  std::uint32_t config;    // bits 0-7 module, 8-11 flags, 12-15 zero, 16-31 device id
  std::uint32_t offset;    // a register offset
  std::uint32_t data_size; // bytes of the answer
};

// The answer: data_size bytes, the first 32-bit word being a register value.
union NORL_NVM_ACCESS_DATA {
  std::uint32_t regval;
  std::uint8_t bytes[16];
};

[[nodiscard]] NORL_STATUS norl_handle_nvm_access(NORL_HW* hw, const NORL_NVM_ACCESS_CMD* cmd,
                                                 NORL_NVM_ACCESS_DATA* data);

// ---- preserved fields and PBA ----

[[nodiscard]] NORL_STATUS norl_get_pfa_module_tlv(NORL_HW* hw, std::uint16_t* module_tlv,
                                                  std::uint16_t* module_tlv_len,
                                                  std::uint16_t module_type);
[[nodiscard]] NORL_STATUS norl_read_pba_string(NORL_HW* hw, std::uint8_t* pba_num,
                                               std::uint32_t pba_num_size);
