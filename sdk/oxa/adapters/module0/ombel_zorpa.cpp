/*
 * Supplies the zorpa variants of the NVM, PHY and link operations, layered on the hosmi ones and
 * on shared helpers that take a zorpa routine as a callback. NVM setup tests a flash-present bit
 * and then fills the operation table for flash or for iNVM, so later reads and writes through the
 * table need no such test. Updating the checksum writes one word to the Shadow RAM under the NVM
 * lock, drops the lock and then copies the Shadow RAM to flash. The link and power functions are
 * read-modify-write steps on device registers, some sharing one register.
 */
#include "sdk/oxa/adapters/module0/ombel_zorpa.h"

#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_pembrix.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

using namespace ombel_pembrix_detail;

namespace {

constexpr std::uint32_t kEecdFlashPresent = 0x80000;
constexpr std::uint32_t kEecdUpperBank = 0x2000000;
constexpr std::uint32_t kFwsmFlashUpdate = 0x8000;
constexpr std::uint32_t kFlashProtect = 0x12114;
constexpr std::uint32_t kFlashProtectBit = 0x4;
constexpr std::uint32_t kFlswCtl = 0x12048;
constexpr std::uint32_t kFlswData = 0x1204C;
constexpr std::uint32_t kFlswCnt = 0x12050;
constexpr std::uint32_t kFlswAccepted = 0x10000000;
constexpr std::uint32_t kFlswDone = 0x40000000;
constexpr std::uint32_t kFlswMaxCount = 4095;
constexpr std::uint32_t kFlashWords = 2048;
// Byte address of the upper bank (EECD bit 25).
constexpr std::uint32_t kUpperBankBase = 0x1000;
// Shared by copper link setup (bit 0x20), the D0 masks and the D3 masks. These bits do not
// overlap, so each function can change its own without disturbing the others.
constexpr std::uint32_t kLinkCtrl = 0x0E14;
constexpr std::uint32_t kLpluD0 = 0x840;
constexpr std::uint32_t kLpluD3 = 0x1208;
constexpr std::uint32_t kEeeEnables = 0x0E38;
constexpr std::uint32_t kEeeOn = 0x0E30;
constexpr std::uint32_t kEeeStatus = 0x0E34;

}  // namespace

// The zorpa hook is assigned after the hosmi setup has run, so that it is the one left in the
// table.
void ombel_init_function_pointers_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_init_function_pointers_hosmi(hw);
  hw->nvm.ops.init_nvm_params = &ombel_init_nvm_params_zorpa;
}

OMBEL_STATUS ombel_init_nvm_params_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // This status is kept and returned only at the end, so the operation table is filled in even
  // when the hosmi step reports an error.
  const OMBEL_STATUS status = ombel_init_nvm_params_hosmi(hw);
  CapShadowRamWords(hw);
  OMBEL_NVM_OPERATIONS& ops = hw->nvm.ops;
  ops.acquire = &ombel_acquire_nvm_zorpa;
  ops.release = &ombel_release_nvm_zorpa;
  ops.valid_led_default = &ombel_valid_led_default_zorpa;
  if (ombel_get_flash_presence_zorpa(hw)) {
    hw->nvm.type = OMBEL_NVM_FLASH;
    ops.read = &ombel_read_nvm_srrd_zorpa;
    ops.write = &ombel_write_nvm_srwr_zorpa;
    ops.validate_checksum = &ombel_validate_nvm_checksum_zorpa;
    ops.update_checksum = &ombel_update_nvm_checksum_zorpa;
  } else {
    // Without flash, words come from iNVM, and the write and checksum entries get null operations
    // so that callers can still call through the table.
    hw->nvm.type = OMBEL_NVM_INVM;
    ops.read = &ombel_read_invm_zorpa;
    ops.write = &ombel_null_write_nvm;
    ops.validate_checksum = &ombel_null_ops_generic;
    ops.update_checksum = &ombel_null_ops_generic;
  }
  return status;
}

bool ombel_get_flash_presence_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return (ombel_rd32(hw, OMBEL_EECD) & kEecdFlashPresent) != 0;
}

// Takes the software/firmware lock with mask 0x1; the release below must pass the same mask.
OMBEL_STATUS ombel_acquire_nvm_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return ombel_acquire_swfw_sync_zorpa(hw, 0x1);
}

void ombel_release_nvm_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_release_swfw_sync_zorpa(hw, 0x1);
}

OMBEL_STATUS ombel_acquire_swfw_sync_zorpa(OMBEL_HW* hw, std::uint16_t mask) {
  OMBEL_ENTER();
  return ombel_acquire_swfw_sync_bounded(hw, mask, 200, __func__, &ombel_get_hw_semaphore_zorpa);
}

void ombel_release_swfw_sync_zorpa(OMBEL_HW* hw, std::uint16_t mask) {
  OMBEL_ENTER();
  ombel_release_swfw_sync_bounded(hw, mask, __func__, &ombel_get_hw_semaphore_zorpa);
}

OMBEL_STATUS ombel_get_hw_semaphore_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return GetHwSemaphore(hw, __func__, true);
}

// Shares its splitting helper with the write below; only the routine run for each piece differs.
OMBEL_STATUS ombel_read_nvm_srrd_zorpa(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                       std::uint16_t* data) {
  OMBEL_ENTER();
  return Chunked(hw, offset, words, data, &ombel_read_nvm_eerd);
}

OMBEL_STATUS ombel_write_nvm_srwr_zorpa(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                        std::uint16_t* data) {
  OMBEL_ENTER();
  return Chunked(hw, offset, words, data, &__ombel_write_nvm_srwr);
}

OMBEL_STATUS ombel_validate_nvm_checksum_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return ValidateChecksum(hw);
}

// Sums the words below the checksum word and stores the value that brings the 16-bit total to
// OMBEL_NVM_SUM. Success from here also covers the flash step, so an error may come back after the
// Shadow RAM word was already written.
OMBEL_STATUS ombel_update_nvm_checksum_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t words[OMBEL_NVM_CHECKSUM_WORD] = {};
  // A one-word probe made before taking the lock, so an unreadable EEPROM ends the update with
  // nothing held.
  OMBEL_STATUS status = ombel_read_nvm_eerd(hw, 0, 1, words);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: EEPROM read failed\n");
    return status;
  }
  // A missing acquire hook counts as a failed lock, so nothing is written unlocked. From here on,
  // each exit has to release first.
  if (hw->nvm.ops.acquire == nullptr || hw->nvm.ops.acquire(hw) != OMBEL_SUCCESS) return OMBEL_ERR_NVM_ACQUIRE;
  status = ombel_read_nvm_eerd(hw, 0, OMBEL_NVM_CHECKSUM_WORD, words);
  if (status != OMBEL_SUCCESS) {
    if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
    OMBEL_MSG("%s: NVM Read Error while updating\n");
    OMBEL_MSG("%s: checksum.\n");
    return status;
  }
  std::uint16_t sum = 0;
  // The cast keeps the sum modulo 65536: 0xFFFF plus 0x0002 gives 0x0001. The subtraction below
  // wraps the same way.
  for (std::uint16_t w : words) sum = static_cast<std::uint16_t>(sum + w);
  std::uint16_t checksum = static_cast<std::uint16_t>(OMBEL_NVM_SUM - sum);
  status = __ombel_write_nvm_srwr(hw, OMBEL_NVM_CHECKSUM_WORD, 1, &checksum);
  if (status != OMBEL_SUCCESS) {
    if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
    OMBEL_MSG("%s: NVM Write Error while updating checksum.\n");
    return status;
  }
  if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
  return ombel_update_flash_zorpa(hw);
}

// Returns success without touching the flash when the protect bit is set, so success alone does
// not prove that the sector was programmed. When the FWSM bit is set, the whole job goes to
// CommitFlash instead.
OMBEL_STATUS ombel_update_flash_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  if ((ombel_rd32(hw, OMBEL_FWSM) & kFwsmFlashUpdate) != 0) return CommitFlash(hw, __func__);
  if ((ombel_rd32(hw, kFlashProtect) & kFlashProtectBit) != 0) return OMBEL_SUCCESS;
  // The bank to program: the upper one (byte 0x1000) with EECD bit 25. Word w
  // of the Shadow RAM goes to byte base + 2w, so the 2048 words fill the
  // erased 4 KB sector and no more.
  const std::uint32_t base = (ombel_rd32(hw, OMBEL_EECD) & kEecdUpperBank) != 0 ? kUpperBankBase : 0;
  OMBEL_STATUS status = ombel_write_erase_flash_command_zorpa(hw, OMBEL_FLSW_ERASE, base);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: Sector erase failed\n");
    return status;
  }
  // Each word needs its byte count, then the write command, then the data. The last word, 2047,
  // lands at base + 0xFFE. The 1000 microsecond pause alone adds about two seconds over 2048
  // words. An error stops the loop with the earlier words already written.
  for (std::uint32_t w = 0; w < kFlashWords; ++w) {
    status = ombel_set_flsw_flash_burst_counter_zorpa(hw, 2);
    if (status != OMBEL_SUCCESS) return status;
    status = ombel_write_erase_flash_command_zorpa(hw, OMBEL_FLSW_WRITE, base + 2 * w);
    if (status != OMBEL_SUCCESS) return status;
    std::uint16_t word = 0;
    status = ombel_read_nvm_eerd(hw, static_cast<std::uint16_t>(w), 1, &word);
    if (status != OMBEL_SUCCESS) {
      OMBEL_MSG("%s: Failed to read from EEPROM\n");
      return status;
    }
    ombel_wr32(hw, kFlswData, word);
    status = ombel_poll_eerd_eewr_done(hw, 0);
    if (status != OMBEL_SUCCESS) return status;
    ombel_usec_delay(1000);
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_pool_flash_update_done_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return PollFlashUpdateDone(hw);
}

OMBEL_STATUS ombel_write_erase_flash_command_zorpa(OMBEL_HW* hw, std::uint32_t command, std::uint32_t address) {
  OMBEL_ENTER();
  std::uint32_t ctl = ombel_rd32(hw, kFlswCtl);
  // Waits for the previous transaction, for at most 1000 pauses of 5 microseconds, about 5 ms in
  // total.
  for (int i = 0; i < 1000 && (ctl & kFlswDone) == 0; ++i) {
    ombel_usec_delay(5);
    ctl = ombel_rd32(hw, kFlswCtl);
  }
  if ((ctl & kFlswDone) == 0) {
    OMBEL_MSG("%s: Flash transaction was not done\n");
    return OMBEL_ERR_NVM;
  }
  // Command and address share one register, so the address must stay clear of the command bits.
  // The read-back shows only that the command was accepted; completion is awaited at the start of
  // the next call.
  ombel_wr32(hw, kFlswCtl, command | address);
  if ((ombel_rd32(hw, kFlswCtl) & kFlswAccepted) != 0) return OMBEL_SUCCESS;
  OMBEL_MSG("%s: Write flash command failed\n");
  return OMBEL_ERR_FLSW;
}

OMBEL_STATUS ombel_set_flsw_flash_burst_counter_zorpa(OMBEL_HW* hw, std::uint32_t count) {
  OMBEL_ENTER();
  // Counts above 4095 are refused before the register is touched; 4095 itself passes.
  if (count > kFlswMaxCount) return OMBEL_ERR_FLSW;
  ombel_wr32(hw, kFlswCnt, count);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_read_invm_zorpa(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data) {
  OMBEL_ENTER();
  return ReadInvm(hw, offset, words, data, __func__, &ombel_read_invm_word_zorpa);
}

OMBEL_STATUS ombel_read_invm_word_zorpa(OMBEL_HW* hw, std::uint8_t address, std::uint16_t* data) {
  OMBEL_ENTER();
  return ReadInvmWord(hw, address, data, __func__);
}

OMBEL_STATUS ombel_read_invm_version_zorpa(OMBEL_HW* hw, OMBEL_FW_VERSION* version) {
  OMBEL_ENTER();
  return ombel_read_invm_version(hw, version);
}

OMBEL_STATUS ombel_valid_led_default_zorpa(OMBEL_HW* hw, std::uint16_t* data) {
  OMBEL_ENTER();
  return ValidLedDefault(hw, data);
}

OMBEL_STATUS ombel_get_cfg_done_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return GetCfgDone(hw, __func__);
}

OMBEL_STATUS ombel_init_hw_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The PHY configuration check applies only to parts without flash, and its failure stops
  // initialization before the hosmi code runs. The >= test relies on the order of the MAC type
  // values.
  if (hw->mac.type >= OMBEL_MAC_ZORPA && !ombel_get_flash_presence_zorpa(hw)) {
    const OMBEL_STATUS status = ombel_check_phy_config_zorpa(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  // Set before the hosmi initialization so that the zorpa hook is in place while it runs.
  hw->phy.ops.get_cfg_done = &ombel_get_cfg_done_zorpa;
  return ombel_init_hw_hosmi(hw);
}

OMBEL_STATUS ombel_check_phy_config_zorpa(OMBEL_HW* hw) {
  return CheckPhyConfig(hw, true, &ombel_read_invm_word_zorpa);
}

OMBEL_STATUS ombel_setup_copper_link_zorpa(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint32_t ctrl = ombel_rd32(hw, OMBEL_CTRL);
  ctrl &= ~(0x800u | 0x1000u);
  ctrl |= 0x40;
  ombel_wr32(hw, OMBEL_CTRL, ctrl);
  // Both registers are adjusted before the generic link setup starts, and their other bits are
  // kept.
  ombel_wr32(hw, kLinkCtrl, ombel_rd32(hw, kLinkCtrl) & ~0x20u);
  return ombel_setup_copper_link_generic(hw);
}

OMBEL_STATUS ombel_set_d0_lplu_state_zorpa(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  const std::uint32_t value = ombel_rd32(hw, kLinkCtrl);
  // Both mask bits move together: 0x20 becomes 0x860 when active, and 0x20 again when cleared.
  ombel_wr32(hw, kLinkCtrl, active ? value | kLpluD0 : value & ~kLpluD0);
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_set_d3_lplu_state_zorpa(OMBEL_HW* hw, bool active) {
  OMBEL_ENTER();
  const std::uint32_t value = ombel_rd32(hw, kLinkCtrl);
  ombel_wr32(hw, kLinkCtrl, active ? value | kLpluD3 : value & ~kLpluD3);
  return OMBEL_SUCCESS;
}

// Other MAC types and non-copper media return success with no register changed. The eee_off
// setting overrides all three arguments.
OMBEL_STATUS ombel_set_eee_zorpa(OMBEL_HW* hw, bool enable_a, bool enable_b, bool enable_c) {
  OMBEL_ENTER();
  if (hw->mac.type != OMBEL_MAC_ZORPA || hw->phy.media_type != OMBEL_MEDIA_TYPE_COPPER) return OMBEL_SUCCESS;
  std::uint32_t enables = ombel_rd32(hw, kEeeEnables);
  std::uint32_t on = ombel_rd32(hw, kEeeOn);
  if (hw->dev_spec.hosmi.eee_off) {
    enables &= ~0x1Cu;
    on &= ~0x70000u;
  } else {
    const std::uint32_t status = ombel_rd32(hw, kEeeStatus);
    // Each flag controls one bit: c is 0x4, b is 0x8 and a is 0x10. With a and c true and b false,
    // a starting value of 0x8 becomes 0x14. The 0x70000 bits are set below even if all three flags
    // are false.
    enables = enable_c ? enables | 0x4 : enables & ~0x4u;
    enables = enable_b ? enables | 0x8 : enables & ~0x8u;
    if ((status & 0x800000) != 0) OMBEL_MSG("%s: LPI Clock Stop Bit should not be set!\n");
    enables = enable_a ? enables | 0x10 : enables & ~0x10u;
    on |= 0x70000;
  }
  // Both registers are read back after these writes and the values dropped, which pushes posted
  // writes out to the device before returning.
  ombel_wr32(hw, kEeeEnables, enables);
  ombel_wr32(hw, kEeeOn, on);
  (void)ombel_rd32(hw, kEeeEnables);
  (void)ombel_rd32(hw, kEeeOn);
  return OMBEL_SUCCESS;
}
