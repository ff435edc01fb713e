// The 1G NVM layer: the default NVM operation record, the EEPROM access
// grant, bit-banged SPI and Microwire serial EEPROMs, the register word read
// through EERD and the reload request; on top of them the checksum area, the
// board part number, the protected blocks, the version record and the MAC
// address of receive address 0.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// Checksum area: words 0x00-0x3F sum to this value; word 0x3F balances it.
inline constexpr std::uint16_t OMBEL_NVM_SUM = 0xBABA;
// Doubles as the length of the word array in ombel_update_nvm_checksum_pembrix: the 63 words 0x00
// to 0x3E are summed, and 0xBABA minus that sum, modulo 0x10000, goes into this word. A sum of
// 0x1234 gives 0xA886.
inline constexpr std::uint16_t OMBEL_NVM_CHECKSUM_WORD = 0x3F;
// Part number words and the marker of the block form.
inline constexpr std::uint16_t OMBEL_NVM_PBA_WORD0 = 0x08;
inline constexpr std::uint16_t OMBEL_NVM_PBA_WORD1 = 0x09;
inline constexpr std::uint16_t OMBEL_NVM_PBA_PTR_GUARD = 0xFAFA;
// Words of the register read: the address field has 14 bits.
inline constexpr std::uint32_t OMBEL_EERD_WORD_LIMIT = 0x4000;

// ---- word access ----
void ombel_init_nvm_ops_generic(OMBEL_HW* hw);
// Matches the parameter list of the read slot in hw->nvm.ops, so the slot can hold it where a real
// reader would stand.
OMBEL_STATUS ombel_null_read_nvm(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                 std::uint16_t* data);
// Returns no status, which is the shape of the release slot.
void ombel_null_nvm_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_null_led_default(OMBEL_HW* hw, std::uint16_t* data);
// ombel_init_nvm_params_pembrix puts this into the write slot when no flash is present, so callers
// can go through the slot without testing it for null first.
OMBEL_STATUS ombel_null_write_nvm(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                  std::uint16_t* data);
// Acquire and release form a pair: the callers in the pembrix code release once after an acquire
// that succeeded and not at all after one that failed. A replacement put into hw->nvm.ops has to
// work under that rule.
OMBEL_STATUS ombel_acquire_nvm_generic(OMBEL_HW* hw);
void ombel_release_nvm_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_nvm_spi(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                std::uint16_t* data);
OMBEL_STATUS ombel_read_nvm_microwire(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                      std::uint16_t* data);
// The pembrix code calls this with the NVM grant already held, once per chunk and for the checksum
// area, and puts it into the read slot while a checksum is validated. It must therefore not be
// changed to take the grant itself.
OMBEL_STATUS ombel_read_nvm_eerd(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                 std::uint16_t* data);
OMBEL_STATUS ombel_write_nvm_spi(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                 std::uint16_t* data);
OMBEL_STATUS ombel_write_nvm_microwire(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                       std::uint16_t* data);
void ombel_reload_nvm_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_poll_eerd_eewr_done(OMBEL_HW* hw, int which);
void ombel_stop_nvm(OMBEL_HW* hw);
OMBEL_STATUS ombel_ready_nvm_eeprom(OMBEL_HW* hw);
void ombel_standby_nvm(OMBEL_HW* hw);
// The value is 16 bits wide, so one call carries at most 16 meaningful bits; a longer sequence
// takes several calls.
void ombel_shift_out_eec_bits(OMBEL_HW* hw, std::uint16_t data, std::uint16_t count);
std::uint16_t ombel_shift_in_eec_bits(OMBEL_HW* hw, std::uint16_t count);
void ombel_eec_clock_high(OMBEL_HW* hw, std::uint32_t* eecd);
void ombel_eec_clock_low(OMBEL_HW* hw, std::uint32_t* eecd);

// ---- contents ----
OMBEL_STATUS ombel_validate_nvm_checksum_generic(OMBEL_HW* hw);
// The pembrix table uses ombel_update_nvm_checksum_pembrix in its place, because there the new
// word lands in shadow RAM and has to be committed to flash afterwards.
OMBEL_STATUS ombel_update_nvm_checksum_generic(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_pba_num_generic(OMBEL_HW* hw, std::uint32_t* number);
OMBEL_STATUS ombel_read_pba_string_generic(OMBEL_HW* hw, std::uint8_t* buffer, std::uint32_t size);
OMBEL_STATUS ombel_read_pba_length_generic(OMBEL_HW* hw, std::uint32_t* length);
OMBEL_STATUS ombel_get_pba_block_size(OMBEL_HW* hw, std::uint16_t* image, std::uint32_t image_words,
                                      std::uint16_t* size);
OMBEL_STATUS ombel_load_pba_block(OMBEL_HW* hw, std::uint16_t* image, std::uint32_t image_words,
                                  std::uint16_t max_words, OMBEL_PBA_BLOCK_REF* ref);
OMBEL_STATUS ombel_store_pba_block(OMBEL_HW* hw, std::uint16_t* image, std::uint32_t image_words,
                                   OMBEL_PBA_BLOCK_REF* ref);
OMBEL_STATUS ombel_get_protected_block_size_generic(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* block,
                                                    std::uint16_t* image, std::uint32_t image_words);
OMBEL_STATUS ombel_read_protected_block_generic(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* block,
                                                std::uint16_t* image, std::uint32_t image_words);
// The list form of the call above: blocks points to count consecutive records, and they share one
// image.
OMBEL_STATUS ombel_read_protected_blocks_generic(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                                 std::uint16_t count, std::uint16_t* image,
                                                 std::uint32_t image_words);
OMBEL_STATUS ombel_write_protected_block_generic(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* block,
                                                 std::uint16_t* image, std::uint32_t image_words);
OMBEL_STATUS ombel_write_protected_blocks_generic(OMBEL_HW* hw, OMBEL_PROTECTED_BLOCK* blocks,
                                                  std::uint16_t count, std::uint16_t* image,
                                                  std::uint32_t image_words);
// The table is const and stays as it is; results go through out and count, so out needs room for
// the records selected from the table.
OMBEL_STATUS ombel_get_protected_blocks_from_table(OMBEL_HW* hw, const OMBEL_PROTECTED_BLOCK* table,
                                                   std::uint16_t entries, OMBEL_PROTECTED_BLOCK* out,
                                                   std::uint16_t* count, std::uint32_t kind_mask,
                                                   std::uint16_t* image, std::uint32_t image_words);
// The block is const here, and the outcome comes back in two places, the status and *skip.
OMBEL_STATUS ombel_validate_protected_block(OMBEL_HW* hw, const OMBEL_PROTECTED_BLOCK* block,
                                            std::uint16_t* image, std::uint32_t image_words,
                                            bool* skip);
void ombel_get_fw_version(OMBEL_HW* hw, OMBEL_FW_VERSION* version);
OMBEL_STATUS ombel_load_mac_addr_from_rar0(OMBEL_HW* hw);
