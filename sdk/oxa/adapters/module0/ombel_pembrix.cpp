/*
 * Runs NVM access, semaphores, checksums, flash commits and the PHY configuration check for the
 * pembrix MAC on top of the hosmi code. Initialisation lets hosmi fill the operation table, then
 * replaces the NVM entries; the flash-present bit chooses between shadow RAM access and the
 * read-only iNVM set. Shadow RAM reads and writes go through Chunked, which takes the NVM grant
 * for each chunk. Written words reach the flash only through CommitFlash, which the checksum
 * update calls last. The helpers in ombel_pembrix_detail hold the logic, and thin public functions
 * pass them their own name for messages or the word reader to use.
 */
#include "sdk/oxa/adapters/module0/ombel_pembrix.h"

#include <algorithm>

#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"

// A message under 0x40 on behalf of the named function.
#define OMBEL_MSG_AS(fn, format, ...) \
  (void)OxaDebugPrint(OMBEL_DEBUG_MESSAGES, format, fn __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr std::uint32_t kEecdFlashPresent = 0x80000;
constexpr std::uint32_t kEecdFlashUpdate = 0x800000;
constexpr std::uint32_t kEecdFlashUpdateDone = 0x4000000;
// One register carries a whole write: start in bit 0, done in bit 1, the word address from bit 2
// and the data from bit 16.
constexpr std::uint32_t kSrwr = 0x12018;
constexpr std::uint32_t kSrwrStart = 0x1;
constexpr std::uint32_t kSrwrDone = 0x2;
constexpr std::uint32_t kInvmData = 0x12120;
// Entries are 32 bits wide, so the 64 of them span 0x12120 to 0x1221C.
constexpr std::uint32_t kInvmEntries = 64;
constexpr std::uint32_t kSmbi = 0x1;
constexpr std::uint32_t kSwesmbi = 0x2;
constexpr std::uint32_t kMngCfgStatus = 0x1010;
constexpr std::uint32_t kMngCfgDone = 0x40000;
constexpr std::uint32_t kMdicnfg = 0x0E04;
constexpr std::uint32_t kMdicnfgExternal = 0x80000000;
constexpr std::uint32_t kCtrlPhyReset = 0x80000000;
constexpr std::uint32_t kCtrlExtPhyConfig = 0x140000;
constexpr std::uint32_t kPhyConfigSave = 0x5800;
constexpr std::uint32_t kPhyConfigLoad = 0x12024;
// An offset in PCI configuration space, not a MAC register like those above; it goes through
// ombel_read_pci_cfg and ombel_write_pci_cfg.
constexpr std::uint32_t kPciPowerState = 0x44;

constexpr std::uint32_t kSwfwAttempts = 200;
// At 5 microseconds per poll this waits at least half a second for each word before giving up.
constexpr std::uint32_t kSrwrPolls = 100000;
constexpr std::uint32_t kFlashUpdatePolls = 20000;

}  // namespace

namespace ombel_pembrix_detail {

// Lowers a larger count to the limit and leaves a smaller one alone. word_count also sets the
// number of semaphore tries, so the cap shortens that wait too.
void CapShadowRamWords(OMBEL_HW* hw) {
  if (hw->nvm.word_count > OMBEL_SHADOW_RAM_WORD_LIMIT)
    hw->nvm.word_count = static_cast<std::uint16_t>(OMBEL_SHADOW_RAM_WORD_LIMIT);
}

OMBEL_STATUS GetHwSemaphore(OMBEL_HW* hw, const char* fn, bool split_smbi_message) {
  const std::uint32_t tries = static_cast<std::uint32_t>(hw->nvm.word_count) + 1;
  bool free = false;
  for (int round = 0; round < 2 && !free; ++round) {
    if (round == 1) {
      // The second round runs only while the one-time flag is set. Clearing it before the forced
      // release means a semaphore left taken is broken open once, not on each later timeout.
      if (!hw->dev_spec.hosmi.sem_force_release_once) break;
      hw->dev_spec.hosmi.sem_force_release_once = false;
      ombel_put_hw_semaphore_generic(hw);
    }
    for (std::uint32_t i = 0; i < tries; ++i) {
      // No write follows for this bit; a read that finds it clear is all that is needed to go on.
      if ((ombel_rd32(hw, OMBEL_SW_SEMAPHORE) & kSmbi) == 0) {
        free = true;
        break;
      }
      ombel_usec_delay(50);
    }
  }
  if (!free) {
    if (split_smbi_message) {
      OMBEL_MSG_AS(fn, "%s: Driver can't access device -\n");
      OMBEL_MSG_AS(fn, "%s: SMBI bit is set.\n");
    } else {
      OMBEL_MSG_AS(fn, "%s: Driver can't access device - SMBI bit is set.\n");
    }
    return OMBEL_ERR_NVM;
  }
  for (std::uint32_t i = 0; i < tries; ++i) {
    const std::uint32_t swsm = ombel_rd32(hw, OMBEL_SW_SEMAPHORE);
    // SWESMBI is requested by writing it and counts as taken only when it reads back set;
    // otherwise the request is repeated after the delay.
    ombel_wr32(hw, OMBEL_SW_SEMAPHORE, swsm | kSwesmbi);
    if ((ombel_rd32(hw, OMBEL_SW_SEMAPHORE) & kSwesmbi) != 0) return OMBEL_SUCCESS;
    ombel_usec_delay(50);
  }
  // The first phase has succeeded by now, so the semaphore is given back before failing; otherwise
  // later callers would find SMBI still set.
  ombel_put_hw_semaphore_generic(hw);
  OMBEL_MSG_AS(fn, "%s: Driver can't access the NVM\n");
  return OMBEL_ERR_NVM;
}

// Splits a transfer so that the grant is returned between chunks and others get a turn. A transfer
// longer than one chunk is therefore not atomic, and on failure the earlier chunks have already
// been moved. Zero words succeed without taking the grant.
OMBEL_STATUS Chunked(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data, WordOp op) {
  for (std::uint32_t c = 0; c < words; c += OMBEL_NVM_CHUNK_WORDS) {
    const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(OMBEL_NVM_CHUNK_WORDS, words - c));
    // An empty acquire slot and a refused grant give the same error; the slot's own status is not
    // passed on.
    if (hw->nvm.ops.acquire == nullptr || hw->nvm.ops.acquire(hw) != OMBEL_SUCCESS) return OMBEL_ERR_NVM_ACQUIRE;
    const OMBEL_STATUS status = op(hw, static_cast<std::uint16_t>(offset + c), n, data + c);
    // Released before the status is looked at, so a failed chunk does not keep the grant.
    if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  return OMBEL_SUCCESS;
}

// Holds one grant over the whole check, so the checksum area cannot change hands halfway, unlike a
// chunked read.
OMBEL_STATUS ValidateChecksum(OMBEL_HW* hw) {
  if (hw->nvm.ops.acquire == nullptr || hw->nvm.ops.acquire(hw) != OMBEL_SUCCESS) return OMBEL_ERR_NVM_ACQUIRE;
  const auto read = hw->nvm.ops.read;
  // The regular pembrix reader takes the grant itself and would ask for it again while it is held
  // here. The plain register reader stands in for it during the generic check.
  hw->nvm.ops.read = &ombel_read_nvm_eerd;
  const OMBEL_STATUS status = ombel_validate_nvm_checksum_generic(hw);
  // Put back whatever the result, and before the release, so the next holder of the grant finds
  // the regular reader in the table.
  hw->nvm.ops.read = read;
  if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
  return status;
}

// Waits at least 100 ms in all, 20000 polls of 5 microseconds, before reporting a timeout.
OMBEL_STATUS PollFlashUpdateDone(OMBEL_HW* hw) {
  for (std::uint32_t i = 0; i < kFlashUpdatePolls; ++i) {
    if ((ombel_rd32(hw, OMBEL_EECD) & kEecdFlashUpdateDone) != 0) return OMBEL_SUCCESS;
    ombel_usec_delay(5);
  }
  return OMBEL_ERR_NVM;
}

OMBEL_STATUS CommitFlash(OMBEL_HW* hw, const char* fn) {
  // An earlier update may still be running, so its end is awaited before a new one is requested;
  // the second poll below is for the new one.
  if (PollFlashUpdateDone(hw) != OMBEL_SUCCESS) {
    OMBEL_MSG_AS(fn, "%s: Flash update time out\n");
    return OMBEL_ERR_NVM;
  }
  ombel_wr32(hw, OMBEL_EECD, ombel_rd32(hw, OMBEL_EECD) | kEecdFlashUpdate);
  const OMBEL_STATUS status = PollFlashUpdateDone(hw);
  if (status == OMBEL_SUCCESS)
    OMBEL_MSG_AS(fn, "%s: Flash update complete\n");
  else
    OMBEL_MSG_AS(fn, "%s: Flash update time out\n");
  return status;
}

// A word record has type 1 in bits 0-2, the word address in bits 9-15 and the data in bits 16-31:
// 0x12340A01 holds 0x1234 for address 5. The first match wins, and *data is not written when there
// is none. The address field has 7 bits, so an address of 0x80 or above is never found.
OMBEL_STATUS ReadInvmWord(OMBEL_HW* hw, std::uint8_t address, std::uint16_t* data, const char* fn) {
  // Records take one entry, two (type 2) or nine (type 4); the walk never
  // leaves the 64 entries.
  std::uint32_t e = 0;
  while (e < kInvmEntries) {
    const std::uint32_t record = ombel_rd32(hw, kInvmData + 4 * e);
    const std::uint32_t type = record & 0x7;
    // A type of 0 ends the used part of the memory, so nothing after it is searched.
    if (type == 0) break;
    if (type == 1 && ((record >> 9) & 0x7F) == address) {
      *data = static_cast<std::uint16_t>(record >> 16);
      OMBEL_MSG_AS(fn, "%s: Read INVM Word 0x%02x = %x", address, static_cast<unsigned>(*data));
      return OMBEL_SUCCESS;
    }
    // The extra entries of a long record are payload and must not be read as headers: after a type
    // 4 record at entry 10 the walk goes on at entry 19.
    e += 1;
    if (type == 2) e += 1;
    if (type == 4) e += 8;
  }
  OMBEL_MSG_AS(fn, "%s: Requested word 0x%02x not found in OTP\n", address);
  return OMBEL_ERR_INVM_VALUE_NOT_FOUND;
}

// Presents the sparse iNVM as an ordinary word map. Words 0 to 2, the MAC address, must exist and
// their absence ends the read with an error; the ID words come from the hw record, a few others
// have defaults, and the rest read as 0xFFFF.
OMBEL_STATUS ReadInvm(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words, std::uint16_t* data,
                      const char* fn, InvmWordOp word) {
  for (std::uint32_t i = 0; i < words; ++i) {
    const std::uint32_t at = static_cast<std::uint32_t>(offset) + i;
    // Narrowing loses nothing where it matters, since the cases that use low all lie below 0x20.
    const auto low = static_cast<std::uint8_t>(at);
    std::uint16_t fallback = 0xFFFF;
    switch (at) {
      case 0x00:
      case 0x01:
      case 0x02:
        if (word(hw, low, &data[i]) != OMBEL_SUCCESS) {
          OMBEL_MSG_AS(fn, "%s: MAC Addr not found in iNVM\n");
          return OMBEL_ERR_INVM_VALUE_NOT_FOUND;
        }
        // Inside this switch, continue moves on to the next word, while break leads to the shared
        // read with a fallback after the switch.
        continue;
      case 0x0B:
        // The four ID words are taken from the hw record, so its ID fields must be filled in
        // before these words are read.
        data[i] = hw->subsystem_device_id;
        continue;
      case 0x0C:
        data[i] = hw->subsystem_vendor_id;
        continue;
      case 0x0D:
        data[i] = hw->device_id;
        continue;
      case 0x0E:
        data[i] = hw->vendor_id;
        continue;
      case 0x04:
        fallback = 0xFFFF;
        break;
      case 0x0F:
        fallback = 0x7243;
        break;
      case 0x13:
        fallback = 0x00C1;
        break;
      case 0x1C:
        fallback = 0x0184;
        break;
      case 0x1F:
        fallback = 0x200C;
        break;
      default:
        OMBEL_MSG_AS(fn, "%s: NVM word 0x%02x is not mapped.\n", static_cast<unsigned>(at));
        data[i] = 0xFFFF;
        continue;
    }
    // A missing word is no error here: if word 0x13 is not recorded, for example, the caller gets
    // 0x00C1 and the read goes on.
    if (word(hw, low, &data[i]) != OMBEL_SUCCESS) data[i] = fallback;
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ValidLedDefault(OMBEL_HW* hw, std::uint16_t* data) {
  // A failed read is turned into 0xFFFF so that it takes the same path as a blank word. Both
  // 0x0000 and 0xFFFF are then replaced by the default for the media type, and the function
  // succeeds in each case.
  if (hw->nvm.ops.read == nullptr || hw->nvm.ops.read(hw, 4, 1, data) != OMBEL_SUCCESS) *data = 0xFFFF;
  if (*data == 0x0000 || *data == 0xFFFF)
    *data = hw->phy.media_type == OMBEL_MEDIA_TYPE_INTERNAL_SERDES ? 0x0118 : 0x0819;
  return OMBEL_SUCCESS;
}

// Gives the management configuration about 100 ms. A timeout is only logged, so success does not
// prove that the cycle has finished.
OMBEL_STATUS GetCfgDone(OMBEL_HW* hw, const char* fn) {
  bool done = false;
  for (int i = 0; i < 100 && !done; ++i) {
    done = (ombel_rd32(hw, kMngCfgStatus) & kMngCfgDone) != 0;
    if (!done) ombel_msec_delay(1);
  }
  if (!done) OMBEL_MSG_AS(fn, "%s: MNG configuration cycle has not completed.\n");
  return OMBEL_SUCCESS;
}

// Probes the PHY up to five times and, while it looks unconfigured, resets it and cycles the power
// state to make it load its configuration. With every_pass the cycle runs on all five passes even
// if the probe is good. The result is that of the last probe, which is made before that pass's
// reset.
OMBEL_STATUS CheckPhyConfig(OMBEL_HW* hw, bool every_pass, InvmWordOp word) {
  if (hw->phy.ops.acquire != nullptr) {
    const OMBEL_STATUS status = hw->phy.ops.acquire(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  // Both registers are saved here: this one is zeroed during each cycle and restored at its end,
  // the other stays changed until the loop is over.
  const std::uint32_t saved = ombel_rd32(hw, kPhyConfigSave);
  const std::uint32_t mdicnfg = ombel_rd32(hw, kMdicnfg);
  ombel_wr32(hw, kMdicnfg, mdicnfg & ~kMdicnfgExternal);
  std::uint16_t v = 0;
  if (word(hw, 0x0A, &v) != OMBEL_SUCCESS) v = 0x202F;
  // The word with bit 0x10 added is used only during the power cycle. With the default 0x202F this
  // is 0x203F, so 0x203F00A0 is loaded first and 0x202F00A0 after the return to D0.
  const auto t = static_cast<std::uint16_t>(v | 0x10);
  OMBEL_STATUS status = OMBEL_ERR_PHY;
  for (int pass = 0; pass < 5; ++pass) {
    // Starts as unconfigured, so a PHY read that fails without storing a value leads to a reset
    // and not to a false success.
    std::uint16_t p = 0xFFFF;
    (void)ombel_write_phy_reg_mdic(hw, 22, 0xFC);
    ombel_usec_delay(20);
    (void)ombel_read_phy_reg_mdic(hw, 14, &p);
    ombel_usec_delay(20);
    (void)ombel_write_phy_reg_mdic(hw, 22, 0);
    // Register 14 is read with 0xFC in register 22, which is set back to 0 right after; a low byte
    // of 0xFF means that no configuration was loaded.
    const bool configured = (p & 0xFF) != 0xFF;
    status = configured ? OMBEL_SUCCESS : OMBEL_ERR_PHY;
    if (configured && !every_pass) break;
    // PHY reset and a D3/D0 power-state cycle make it load its configuration.
    ombel_wr32(hw, OMBEL_CTRL, ombel_rd32(hw, OMBEL_CTRL) | kCtrlPhyReset);
    ombel_wr32(hw, OMBEL_CTRL_EXT, ombel_rd32(hw, OMBEL_CTRL_EXT) | kCtrlExtPhyConfig);
    ombel_wr32(hw, kPhyConfigSave, 0);
    ombel_wr32(hw, kPhyConfigLoad, static_cast<std::uint32_t>(t) << 16 | 0xA0);
    std::uint16_t pm = 0;
    ombel_read_pci_cfg(hw, kPciPowerState, &pm);
    // The two lowest bits select the power state, 3 for D3 and 0 for D0; the other bits are
    // written back as they were read.
    pm = static_cast<std::uint16_t>(pm | 0x3);
    (void)ombel_write_pci_cfg(hw, kPciPowerState, &pm);
    ombel_msec_delay(1);
    pm = static_cast<std::uint16_t>(pm & ~0x3);
    (void)ombel_write_pci_cfg(hw, kPciPowerState, &pm);
    ombel_wr32(hw, kPhyConfigLoad, static_cast<std::uint32_t>(v) << 16 | 0xA0);
    ombel_wr32(hw, kPhyConfigSave, saved);
  }
  // Reached after a good probe as well as after five failed ones, so the saved register value and
  // the PHY grant are given back on both paths.
  ombel_wr32(hw, kMdicnfg, mdicnfg);
  if (hw->phy.ops.release != nullptr) hw->phy.ops.release(hw);
  return status;
}

}  // namespace ombel_pembrix_detail

using namespace ombel_pembrix_detail;

void ombel_init_function_pointers_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // Runs first because it fills the table; the pembrix entry has to be written after it to stay in
  // place.
  ombel_init_function_pointers_hosmi(hw);
  hw->nvm.ops.init_nvm_params = &ombel_init_nvm_params_pembrix;
}

// Overrides the NVM table after the hosmi set-up. A failure of that set-up is returned at the end,
// but the pembrix entries are installed all the same.
OMBEL_STATUS ombel_init_nvm_params_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  const OMBEL_STATUS status = ombel_init_nvm_params_hosmi(hw);
  CapShadowRamWords(hw);
  OMBEL_NVM_OPERATIONS& ops = hw->nvm.ops;
  ops.acquire = &ombel_acquire_nvm_pembrix;
  ops.release = &ombel_release_nvm_pembrix;
  ops.valid_led_default = &ombel_valid_led_default_pembrix;
  // Flash presence is tested once here and fixes the access path. A later change of the bit has no
  // effect on the table until this runs again.
  if (ombel_get_flash_presence_pembrix(hw)) {
    hw->nvm.type = OMBEL_NVM_FLASH;
    ops.read = &ombel_read_nvm_srrd_pembrix;
    ops.write = &ombel_write_nvm_srwr_pembrix;
    ops.validate_checksum = &ombel_validate_nvm_checksum_pembrix;
    ops.update_checksum = &ombel_update_nvm_checksum_pembrix;
  } else {
    hw->nvm.type = OMBEL_NVM_INVM;
    ops.read = &ombel_read_invm_pembrix;
    ops.write = &ombel_null_write_nvm;
    // iNVM access has neither a writer nor a checksum routine in this table, so the slots get null
    // operations and callers need no special case.
    ops.validate_checksum = &ombel_null_ops_generic;
    ops.update_checksum = &ombel_null_ops_generic;
  }
  return status;
}

bool ombel_get_flash_presence_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return (ombel_rd32(hw, OMBEL_EECD) & kEecdFlashPresent) != 0;
}

OMBEL_STATUS ombel_acquire_nvm_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The mask must be the same as in ombel_release_nvm_pembrix, or the release would give back
  // something other than what was taken here.
  return ombel_acquire_swfw_sync_pembrix(hw, 0x1);
}

void ombel_release_nvm_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  ombel_release_swfw_sync_pembrix(hw, 0x1);
}

OMBEL_STATUS ombel_acquire_swfw_sync_pembrix(OMBEL_HW* hw, std::uint16_t mask) {
  OMBEL_ENTER();
  // The bounded helper gets the pembrix semaphore function as an argument, so the sync register is
  // guarded by the two-bit semaphore of GetHwSemaphore.
  return ombel_acquire_swfw_sync_bounded(hw, mask, kSwfwAttempts, __func__, &ombel_get_hw_semaphore_pembrix);
}

void ombel_release_swfw_sync_pembrix(OMBEL_HW* hw, std::uint16_t mask) {
  OMBEL_ENTER();
  ombel_release_swfw_sync_bounded(hw, mask, __func__, &ombel_get_hw_semaphore_pembrix);
}

OMBEL_STATUS ombel_get_hw_semaphore_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return GetHwSemaphore(hw, __func__, false);
}

OMBEL_STATUS ombel_read_nvm_srrd_pembrix(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                         std::uint16_t* data) {
  OMBEL_ENTER();
  return Chunked(hw, offset, words, data, &ombel_read_nvm_eerd);
}

OMBEL_STATUS ombel_write_nvm_srwr_pembrix(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                          std::uint16_t* data) {
  OMBEL_ENTER();
  return Chunked(hw, offset, words, data, &ombel_write_nvm_srwr);
}

// Changes shadow RAM only; the flash keeps its old content until ombel_update_flash_pembrix runs.
// Takes no grant itself, so callers must hold it. If a word times out, the words before it are
// already written.
OMBEL_STATUS ombel_write_nvm_srwr(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                  std::uint16_t* data) {
  OMBEL_ENTER();
  // The register's address field has 14 bits: a word at 0x4000 or above
  // would put its address bit 14 into bit 0 of the data, so it is refused.
  const std::uint32_t end = static_cast<std::uint32_t>(offset) + words;
  // The offset is compared first, so the subtraction after it cannot go below 1. With a word_count
  // of 0x1000 and offset 0xFFE, two words pass and three are refused.
  if (words == 0 || offset >= hw->nvm.word_count || words > hw->nvm.word_count - offset ||
      end > OMBEL_SHADOW_RAM_WORD_LIMIT) {
    OMBEL_MSG("%s: nvm parameter(s) out of bounds\n");
    return OMBEL_ERR_NVM;
  }
  for (std::uint32_t i = 0; i < words; ++i) {
    // Writing 0xA886 to word 0x3F gives 0x3F << 2 = 0xFC for the address, and with data and start
    // bit 0xA88600FD.
    ombel_wr32(hw, kSrwr, (offset + i) << 2 | static_cast<std::uint32_t>(data[i]) << 16 | kSrwrStart);
    bool done = false;
    for (std::uint32_t k = 0; k < kSrwrPolls; ++k) {
      // The next word uses the same register, so this one has to be reported done before the loop
      // goes on.
      if ((ombel_rd32(hw, kSrwr) & kSrwrDone) != 0) {
        done = true;
        break;
      }
      ombel_usec_delay(5);
    }
    if (!done) {
      OMBEL_MSG("%s: Shadow RAM write EEWR timed out\n");
      return OMBEL_ERR_NVM;
    }
  }
  return OMBEL_SUCCESS;
}

OMBEL_STATUS ombel_validate_nvm_checksum_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return ValidateChecksum(hw);
}

// Computes the checksum word from the current content, writes it to shadow RAM and then commits to
// flash, which also saves words written earlier.
OMBEL_STATUS ombel_update_nvm_checksum_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  std::uint16_t words[OMBEL_NVM_CHECKSUM_WORD] = {};
  // A trial read of one word that ends the update early if the NVM cannot be read, before the
  // grant is taken; its value is overwritten by the full read.
  OMBEL_STATUS status = ombel_read_nvm_eerd(hw, 0, 1, words);
  if (status != OMBEL_SUCCESS) {
    OMBEL_MSG("%s: EEPROM read failed\n");
    return status;
  }
  if (hw->nvm.ops.acquire == nullptr || hw->nvm.ops.acquire(hw) != OMBEL_SUCCESS) return OMBEL_ERR_NVM_ACQUIRE;
  // Calls the register reader directly because the grant is already held, and stops short of word
  // 0x3F, whose old value must not enter the sum.
  status = ombel_read_nvm_eerd(hw, 0, OMBEL_NVM_CHECKSUM_WORD, words);
  if (status != OMBEL_SUCCESS) {
    if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
    OMBEL_MSG("%s: NVM Read Error while updating checksum.\n");
    return status;
  }
  std::uint16_t sum = 0;
  for (std::uint16_t w : words) sum = static_cast<std::uint16_t>(sum + w);
  // Arithmetic is modulo 0x10000: a sum of 0xC000 gives 0xFABA, and the two add up to 0x1BABA,
  // which is 0xBABA in 16 bits.
  std::uint16_t checksum = static_cast<std::uint16_t>(OMBEL_NVM_SUM - sum);
  status = ombel_write_nvm_srwr(hw, OMBEL_NVM_CHECKSUM_WORD, 1, &checksum);
  if (status != OMBEL_SUCCESS) {
    if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
    OMBEL_MSG("%s: NVM Write Error while updating checksum.\n");
    return status;
  }
  if (hw->nvm.ops.release != nullptr) hw->nvm.ops.release(hw);
  // If the commit fails, its error is returned while the new checksum is already in shadow RAM.
  return ombel_update_flash_pembrix(hw);
}

OMBEL_STATUS ombel_update_flash_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return CommitFlash(hw, __func__);
}

OMBEL_STATUS ombel_pool_flash_update_done_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return PollFlashUpdateDone(hw);
}

OMBEL_STATUS ombel_read_invm_pembrix(OMBEL_HW* hw, std::uint16_t offset, std::uint16_t words,
                                     std::uint16_t* data) {
  OMBEL_ENTER();
  return ReadInvm(hw, offset, words, data, __func__, &ombel_read_invm_word_pembrix);
}

OMBEL_STATUS ombel_read_invm_word_pembrix(OMBEL_HW* hw, std::uint8_t address, std::uint16_t* data) {
  OMBEL_ENTER();
  return ReadInvmWord(hw, address, data, __func__);
}

// Takes a snapshot of the entries, then scans from entry 61 down to entry 1, once for the version
// and once for the image type. Success means that at least one scan found something; fields of a
// scan that found nothing keep their former content.
OMBEL_STATUS ombel_read_invm_version(OMBEL_HW* hw, OMBEL_FW_VERSION* version) {
  OMBEL_ENTER();
  std::uint32_t r[kInvmEntries];
  for (std::uint32_t n = 0; n < kInvmEntries; ++n) r[n] = ombel_rd32(hw, kInvmData + 4 * n);
  OMBEL_STATUS result = OMBEL_ERR_INVM_VALUE_NOT_FOUND;
  for (std::uint32_t i = 1; i <= 61; ++i) {
    const std::uint32_t x = r[62 - i];
    // The entry just above x. When x turns out blank, or has either of its two low bits set, the
    // value is taken from the second field of this neighbour.
    const std::uint32_t y = r[63 - i];
    bool found = true;
    std::uint32_t value = 0;
    if (i == 1 && (x & 0x1FF8) == 0) {
      value = 0;
    } else if (i == 1 && (x & 0x7FE000) == 0) {
      // An entry has two 10-bit version fields, bits 3-12 and bits 13-22. If only the first is
      // filled, it is the one used: entry 61 holding 0x90 gives 0x12.
      value = (x & 0x1FF8) >> 3;
    } else if (((x & 0x1FF8) == 0 && (x & 3) == 0) || ((x & 3) != 0 && i != 1)) {
      value = (y & 0x7FE000) >> 13;
    } else if ((x & 0x7FE000) == 0 && (x & 3) == 0) {
      value = (x & 0x1FF8) >> 3;
    } else {
      found = false;
    }
    if (found) {
      result = OMBEL_SUCCESS;
      // The upper six bits are the major number and the lower four the minor, so 0x12 becomes 1
      // and 2.
      version->invm_major = static_cast<std::uint8_t>((value & 0x3F0) >> 4);
      version->invm_minor = static_cast<std::uint8_t>(value & 0xF);
      break;
    }
  }
  for (std::uint32_t i = 1; i <= 61; ++i) {
    const std::uint32_t x = r[62 - i];
    const std::uint32_t y = r[63 - i];
    // The image type sits in bits 23-28. If entry 61 has none, the type is reported as 0 and the
    // scan ends at once.
    if (i == 1 && (x & 0x1F800000) == 0) {
      version->invm_image_type = 0;
      result = OMBEL_SUCCESS;
      break;
    }
    if (((x & 3) == 0 && (x & 0x1F800000) == 0) || ((x & 3) != 0 && i != 1)) {
      version->invm_image_type = static_cast<std::uint8_t>((y & 0x1F800000) >> 23);
      result = OMBEL_SUCCESS;
      break;
    }
  }
  return result;
}

OMBEL_STATUS ombel_valid_led_default_pembrix(OMBEL_HW* hw, std::uint16_t* data) {
  OMBEL_ENTER();
  return ValidLedDefault(hw, data);
}

OMBEL_STATUS ombel_init_hw_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  // The PHY check reads its word from iNVM, so it is made only without flash. If it fails, the
  // hosmi initialisation is not started.
  if (hw->mac.type >= OMBEL_MAC_PEMBRIX && !ombel_get_flash_presence_pembrix(hw)) {
    const OMBEL_STATUS status = ombel_check_phy_config_pembrix(hw);
    if (status != OMBEL_SUCCESS) return status;
  }
  // Installed before the hosmi initialisation so that the pembrix wait is already in the table
  // while that runs.
  hw->phy.ops.get_cfg_done = &ombel_get_cfg_done_pembrix;
  return ombel_init_hw_hosmi(hw);
}

OMBEL_STATUS ombel_get_cfg_done_pembrix(OMBEL_HW* hw) {
  OMBEL_ENTER();
  return GetCfgDone(hw, __func__);
}

OMBEL_STATUS ombel_check_phy_config_pembrix(OMBEL_HW* hw) {
  // Passing false ends the check at the first good probe, so a PHY that is already configured is
  // not reset.
  return CheckPhyConfig(hw, false, &ombel_read_invm_word_pembrix);
}
