// Pembrix MAC types (33, 34), members of the Hosmi family: flash detection,
// the hardware and software/firmware semaphores, the Shadow RAM read and
// write in 512-word chunks, the checksum and the flash update, the iNVM of
// flashless parts (word records with defaults, version record), the LED
// default, the configuration-done wait and the PHY configuration check.
#pragma once
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_type.h"

// Positive status of the chunked NVM paths and the checksum operations when
// the NVM cannot be acquired.
inline constexpr OMBEL_STATUS OMBEL_ERR_NVM_ACQUIRE = 13;
// Shadow RAM words reachable through the 14-bit EERD and SRWR address fields.
inline constexpr std::uint32_t OMBEL_SHADOW_RAM_WORD_LIMIT = 0x4000;
// Words of one chunk of the chunked Shadow RAM access.
inline constexpr std::uint16_t OMBEL_NVM_CHUNK_WORDS = 512;

void ombel_init_function_pointers_pembrix(OMBEL_HW* hw);
OMBEL_STATUS ombel_init_nvm_params_pembrix(OMBEL_HW* hw);
// True when the part has an external serial flash (EECD bit 19).
bool ombel_get_flash_presence_pembrix(OMBEL_HW* hw);
OMBEL_STATUS ombel_acquire_nvm_pembrix(OMBEL_HW* hw);
void ombel_release_nvm_pembrix(OMBEL_HW* hw);
OMBEL_STATUS ombel_acquire_swfw_sync_pembrix(OMBEL_HW* hw, std::uint16_t mask);
// Gives the resource back; when the hardware semaphore stays refused for
// 200 tries 5 ms apart the caller's bits are cleared without it.
void ombel_release_swfw_sync_pembrix(OMBEL_HW* hw, std::uint16_t mask);
OMBEL_STATUS ombel_get_hw_semaphore_pembrix(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_nvm_srrd_pembrix(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                         std::uint16_t* data);
OMBEL_STATUS ombel_write_nvm_srwr_pembrix(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                          std::uint16_t* data);
OMBEL_STATUS ombel_write_nvm_srwr(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                  std::uint16_t* data);
OMBEL_STATUS ombel_validate_nvm_checksum_pembrix(OMBEL_HW* hw);
OMBEL_STATUS ombel_update_nvm_checksum_pembrix(OMBEL_HW* hw);
OMBEL_STATUS ombel_update_flash_pembrix(OMBEL_HW* hw);
OMBEL_STATUS ombel_pool_flash_update_done_pembrix(OMBEL_HW* hw);
OMBEL_STATUS ombel_read_invm_pembrix(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                     std::uint16_t* data);
OMBEL_STATUS ombel_read_invm_word_pembrix(OMBEL_HW* hw, std::uint8_t address, std::uint16_t* data);
// Fills invm_major, invm_minor and invm_image_type from the iNVM records;
// 0 when either was found, else -20.
OMBEL_STATUS ombel_read_invm_version(OMBEL_HW* hw, OMBEL_FW_VERSION* version);
OMBEL_STATUS ombel_valid_led_default_pembrix(OMBEL_HW* hw, std::uint16_t* data);
OMBEL_STATUS ombel_init_hw_pembrix(OMBEL_HW* hw);
OMBEL_STATUS ombel_get_cfg_done_pembrix(OMBEL_HW* hw);
OMBEL_STATUS ombel_check_phy_config_pembrix(OMBEL_HW* hw);

// Pieces the Zorpa type shares; fn names the calling function in messages.
namespace ombel_pembrix_detail {
OMBEL_STATUS GetHwSemaphore(OMBEL_HW* hw, const char* fn, bool split_smbi_message);
using WordOp = OMBEL_STATUS (*)(OMBEL_HW*, std::uint16_t, std::uint16_t, std::uint16_t*);
OMBEL_STATUS Chunked(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data, WordOp op);
OMBEL_STATUS ValidateChecksum(OMBEL_HW* hw);
OMBEL_STATUS PollFlashUpdateDone(OMBEL_HW* hw);
OMBEL_STATUS CommitFlash(OMBEL_HW* hw, const char* fn);
OMBEL_STATUS ReadInvmWord(OMBEL_HW* hw, std::uint8_t address, std::uint16_t* data, const char* fn);
using InvmWordOp = OMBEL_STATUS (*)(OMBEL_HW*, std::uint8_t, std::uint16_t*);
OMBEL_STATUS ReadInvm(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data,
                      const char* fn, InvmWordOp word);
OMBEL_STATUS ValidLedDefault(OMBEL_HW* hw, std::uint16_t* data);
OMBEL_STATUS GetCfgDone(OMBEL_HW* hw, const char* fn);
// every_pass: every one of the five passes runs the reset and power-state
// cycle and the last pass decides (Zorpa); otherwise a configured PHY ends it.
OMBEL_STATUS CheckPhyConfig(OMBEL_HW* hw, bool every_pass, InvmWordOp word);
// Caps the word count at what the 14-bit address fields reach.
void CapShadowRamWords(OMBEL_HW* hw);
}  // namespace ombel_pembrix_detail
