// Shadow RAM and NVM access of the 40G hardware code: the firmware's NVM
// resource, word and run reads through the Shadow RAM control registers or the
// admin queue, writes through the admin queue, and the Shadow RAM checksum.
// Offsets and counts are in 16-bit words.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module5/fjelk_type.h"

// Shadow RAM words with a fixed meaning.
inline constexpr std::uint16_t FJELK_SR_BOOT_CONFIG_PTR = 0x17;
inline constexpr std::uint16_t FJELK_SR_NVM_DEV_STARTER_VERSION = 0x18;
inline constexpr std::uint16_t FJELK_SR_NVM_EETRACK_LO = 0x2D;
inline constexpr std::uint16_t FJELK_SR_NVM_EETRACK_HI = 0x2E;
inline constexpr std::uint16_t FJELK_SR_VPD_PTR = 0x2F;
inline constexpr std::uint16_t FJELK_SR_PCIE_ALT_AUTO_LOAD_PTR = 0x3E;
inline constexpr std::uint16_t FJELK_SR_SW_CHECKSUM_WORD = 0x3F;
inline constexpr std::uint16_t FJELK_NVM_OEM_VER_OFF = 0x83;
// Length of each of the two areas left out of the checksum.
inline constexpr std::uint32_t FJELK_SR_EXCLUDED_AREA_WORDS = 512;
inline constexpr std::uint16_t FJELK_SR_SW_CHECKSUM_BASE = 0xBABA;
// A firmware NVM read or write moves at most one sector and never crosses one.
inline constexpr std::uint32_t FJELK_SR_SECTOR_SIZE_IN_WORDS = 2048;

// Registers.
inline constexpr std::uint32_t FJELK_GLNVM_GENS = 0xB6100;
inline constexpr std::uint32_t FJELK_GLNVM_FLA = 0xB6108;
inline constexpr std::uint32_t FJELK_GLNVM_SRCTL = 0xB6110;
inline constexpr std::uint32_t FJELK_GLNVM_SRDATA = 0xB6114;
inline constexpr std::uint32_t FJELK_GLVFGEN_TIMER = 0x881BC;
inline constexpr std::uint32_t FJELK_GLNVM_FLA_LOCKED = 0x40;
inline constexpr std::uint32_t FJELK_GLNVM_SRCTL_START = 0x40000000;
inline constexpr std::uint32_t FJELK_GLNVM_SRCTL_DONE = 0x80000000;

// The firmware's NVM resource and its access types.
inline constexpr std::uint16_t FJELK_NVM_RESOURCE_ID = 1;
inline constexpr std::uint32_t FJELK_RESOURCE_READ = 1;
inline constexpr std::uint32_t FJELK_RESOURCE_WRITE = 2;
inline constexpr std::uint32_t FJELK_NVM_TIMEOUT_MS = 18000;
// Device-timer ticks an acquisition keeps asking for a busy resource.
inline constexpr std::uint64_t FJELK_NVM_ACQUIRE_TICKS = 18000000;

[[nodiscard]] FJELK_STATUS fjelk_init_nvm(FJELK_HW* hw);
[[nodiscard]] FJELK_STATUS fjelk_acquire_nvm(FJELK_HW* hw, std::uint32_t access);
void fjelk_release_nvm(FJELK_HW* hw);

[[nodiscard]] FJELK_STATUS fjelk_read_nvm_word(FJELK_HW* hw, std::uint16_t offset,
                                               std::uint16_t* data);
[[nodiscard]] FJELK_STATUS __fjelk_read_nvm_word(FJELK_HW* hw, std::uint16_t offset,
                                                 std::uint16_t* data);
[[nodiscard]] FJELK_STATUS fjelk_read_nvm_buffer(FJELK_HW* hw, std::uint16_t offset,
                                                 std::uint16_t* words, std::uint16_t* data);
[[nodiscard]] FJELK_STATUS __fjelk_read_nvm_buffer(FJELK_HW* hw, std::uint16_t offset,
                                                   std::uint16_t* words, std::uint16_t* data);

[[nodiscard]] FJELK_STATUS fjelk_poll_sr_srctl_done_bit(FJELK_HW* hw);
[[nodiscard]] FJELK_STATUS fjelk_read_nvm_word_srctl(FJELK_HW* hw, std::uint16_t offset,
                                                     std::uint16_t* data);
[[nodiscard]] FJELK_STATUS fjelk_read_nvm_buffer_srctl(FJELK_HW* hw, std::uint16_t offset,
                                                       std::uint16_t* words, std::uint16_t* data);
[[nodiscard]] FJELK_STATUS fjelk_read_nvm_aq(FJELK_HW* hw, std::uint8_t module_pointer,
                                             std::uint32_t offset, std::uint16_t words,
                                             void* data, bool last_command);
[[nodiscard]] FJELK_STATUS fjelk_read_nvm_word_aq(FJELK_HW* hw, std::uint16_t offset,
                                                  std::uint16_t* data);
[[nodiscard]] FJELK_STATUS fjelk_read_nvm_buffer_aq(FJELK_HW* hw, std::uint16_t offset,
                                                    std::uint16_t* words, std::uint16_t* data);

[[nodiscard]] FJELK_STATUS fjelk_write_nvm_aq(FJELK_HW* hw, std::uint8_t module_pointer,
                                              std::uint32_t offset, std::uint16_t words,
                                              void* data, bool last_command);
[[nodiscard]] FJELK_STATUS __fjelk_write_nvm_word(FJELK_HW* hw, std::uint32_t offset,
                                                  void* data);
[[nodiscard]] FJELK_STATUS __fjelk_write_nvm_buffer(FJELK_HW* hw, std::uint8_t module_pointer,
                                                    std::uint32_t offset, std::uint16_t words,
                                                    void* data);

[[nodiscard]] FJELK_STATUS fjelk_read_nvm_module_data(FJELK_HW* hw, std::uint8_t module_ptr,
                                                      std::uint16_t module_offset,
                                                      std::uint16_t data_offset,
                                                      std::uint16_t words_data_size,
                                                      std::uint16_t* data);

[[nodiscard]] FJELK_STATUS fjelk_calc_nvm_checksum(FJELK_HW* hw, std::uint16_t* checksum);
[[nodiscard]] FJELK_STATUS fjelk_update_nvm_checksum(FJELK_HW* hw);
[[nodiscard]] FJELK_STATUS fjelk_validate_nvm_checksum(FJELK_HW* hw, std::uint16_t* checksum);
