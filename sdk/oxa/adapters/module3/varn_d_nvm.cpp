// The 10G family's NVM and health checks: the NVM autoload check of
// MendoEM_x (the firmware status and reset-count registers the autoload
// sets), the EEPROM test with its write-and-restore of one word, the Shadow
// RAM double commit, the on-board fan check and the over-temperature check.
#include <cstdint>

#include "diagnostics/src/voskapi_runner.h"
#include "sdk/oxa/adapters/module3/varn_d.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_eeprom.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_mendo.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/adapters/module3/varn_type.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// FWSM bits the autoload settles, and the value they must have.
constexpr std::uint32_t kAutoloadFwsmMask = 0x0DF88040u;
// Of the bits the mask keeps, only bit 15 must read 1 and the rest must read 0. A reading of
// 0x00008001 passes because bit 0 lies outside the mask, while 0x00008040 fails because bit 6 is
// inside it.
constexpr std::uint32_t kAutoloadFwsm = 0x8000u;
// The firmware's reset count: one reset, the autoload's.
constexpr std::uint32_t kFirmwareResetCount = 0x15F40;

// Both register checks return this one status, so only the debug line printed before it tells
// which register was wrong and what it held.
OXA_STATUS AutoloadFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8001, "Register test failed");
}

// EEPROM test.
constexpr std::uint32_t kHealthEecPresent = 1u << 8;
constexpr std::uint32_t kHealthEecBank = 1u << 25;
// Bits 7:6 of word 0 must read 01. A low byte of 0x40 or 0x7F passes, while 0x00, 0x80 and 0xC0
// fail.
constexpr std::uint16_t kHealthSignatureMask = 0xC0;
constexpr std::uint16_t kHealthSignature = 0x40;
constexpr std::uint32_t kHealthEepromWriteWord = 0x30;   // scratch word, restored
constexpr std::uint16_t kHealthEepromWritePattern = 0xDEAD;
constexpr std::uint32_t kHealthEepromWriteSettleMs = 100;
constexpr std::uint32_t kHealthEecRereadUs = 100;
constexpr std::uint32_t kHealthDebugEepromWrite = 0x110000;
// The EEPROM description's kind whose words the write test may change.
constexpr std::uint32_t kHealthWritableEepromKind = 2;

// Fan and over-temperature checks.
constexpr std::uint32_t kHealthEsdp = 0x0020;
constexpr std::uint32_t kHealthFanPinOutput = 1u << 9;   // SDP1 driven: bit 1 then holds the latch
constexpr std::uint32_t kHealthFanFailed = 1u << 1;
constexpr std::uint32_t kHealthPhyTn = 2;
constexpr std::uint32_t kHealthPhyCopper = 3;
constexpr std::uint32_t kHealthPhyOwnSensor = 28;

OXA_STATUS HealthEepromFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8006, "EEPROM test failed");
}
// Informational where the other health results are errors: it is returned only once the checksum
// has proved right and the size word or the signature has not.
OXA_STATUS HealthEepromUnconfigured() {
  return OxaMakeCode(OXA_SEVERITY_INFORMATIONAL, OXA_FACILITY_DIAGNOSTICS, 0x7019, "EEPROM is unconfigured");
}
OXA_STATUS HealthFlashFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8015, "The flash test failed");
}
OXA_STATUS HealthFanFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8018, "The onboard fan has failed");
}
OXA_STATUS HealthOverheated() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8019,
                     "The adapter is overheated. Restart the computer or replace the network adapter if the problem "
                     "persists.");
}

// The offset comes from the adapter's own register table, so hw must not be null. With eec
// starting at 0, a read that stores nothing looks like a register with all bits clear.
std::uint32_t HealthReadEec(OXA_ADAPTER_HANDLE handle, const VARN_HW* hw) {
  std::uint32_t eec = 0;
  (void)OxaReadMacRegister32(handle, hw->reg_table->entry[VARN_REG_EEC], &eec);
  return eec;
}

// Reads the register afresh on each call and reduces it to 0 or 1, so that two results can be
// compared without a change in another EEC bit passing for a bank flip.
std::uint32_t HealthActiveBank(OXA_ADAPTER_HANDLE handle, const VARN_HW* hw) {
  return (HealthReadEec(handle, hw) & kHealthEecBank) != 0 ? 1u : 0u;
}

// One Shadow RAM commit by the generation's route: 0 when it finished.
VARN_STATUS HealthCommitShadowRam(VARN_HW* hw, bool yarvel) {
  return yarvel ? varn_update_flash_Yarvel(hw) : varn_update_flash_Mendo(hw);
}

// Writes the word, updates the checksum, lets the part settle and reads it back.
std::uint16_t HealthWriteAndReadBack(OXA_ADAPTER_HANDLE handle, std::uint16_t value) {
  (void)OxaWriteEeprom16(handle, kHealthEepromWriteWord, value);
  (void)OxaUpdateEepromChecksum(handle);
  // The pause belongs between the checksum update and the read-back. Each call costs at least 100
  // ms, so a write test, which calls this for the pattern and again for the restore, takes at
  // least 200 ms.
  OxaDelayMilliseconds(kHealthEepromWriteSettleMs);
  std::uint16_t read = 0;
  (void)OxaReadEeprom16(handle, kHealthEepromWriteWord, &read);
  return read;
}

}  // namespace

// Checks the masked FWSM bits first and the reset count second, and stops at the first that is
// wrong. It only reads registers, so it leaves the adapter's state to others.
OXA_STATUS _VoskVarnTestNvmAutoload(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  (void)stop;
  OxaDebugPrint(VARN_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskVarnTestNvmAutoload");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const VARN_HW* hw = _OxaVarnHw(handle);
  // The null test has to stay ahead of the FWSM read below, which goes through hw->reg_table.
  if (OxaGetMacType(handle) != VARN_OXA_MAC_MENDOEM_X || hw == nullptr) {
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8014, "This test or feature is not supported");
  }
  std::uint32_t fwsm = 0;
  (void)OxaReadMacRegister32(handle, hw->reg_table->entry[VARN_REG_FWSM], &fwsm);
  if ((fwsm & kAutoloadFwsmMask) != kAutoloadFwsm) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "FWSM register autoload failed! Read: 0x%08x!\n", fwsm);
    return AutoloadFailed();
  }
  std::uint32_t resets = 0;
  (void)OxaReadMacRegister32(handle, kFirmwareResetCount, &resets);
  // The count must be exactly 1. A 0 means no reset was counted, and a 2 means the firmware was
  // reset again, so the state found is no longer the one the first autoload left.
  if (resets != 1) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "FWRESETCNT register autoload failed! Expected 1, Read: 0x%08x!\n", resets);
    return AutoloadFailed();
  }
  return OXA_SUCCESS;
}

// Runs the checks that only read the EEPROM's content before the one that writes to it. The
// variable result carries the verdict forward: each later check runs only while it is still
// OXA_SUCCESS, so the first finding is kept and the write test is reached only by an EEPROM that
// passed everything before it.
OXA_STATUS _VoskVarnTestEeprom(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return HealthEepromFailed();
  OXA_STATUS result = HealthEepromFailed();
  std::uint32_t words = 0;
  (void)OxaGetEepromSize(handle, &words);
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Verifying EEPROM Checksum\n");
  // The verdict is taken before the manageability checksum call and acted on after it, so that
  // call is made for a bad checksum too and cannot alter the answer already stored here.
  const bool checksum_valid = _OxaVarnIsEepromChecksumValid(handle) != FALSE;
  if (checksum_valid) result = OXA_SUCCESS;
  (void)OxaUpdateManageabilityChecksumsInImage(handle, nullptr, 0);
  if (!checksum_valid) return HealthEepromFailed();
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "EEPROM Checksum check passed\n");
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Validating EEPROM size word and signature where applicable\n");

  const OXA_STATUS size_word = OxaVerifyEepromSizeWord(handle);
  // OXA_STATUS_NOT_IMPLEMENTED counts as a pass, so a part without a size word check goes on to
  // the signature.
  if (size_word != OXA_SUCCESS && size_word != OXA_STATUS_NOT_IMPLEMENTED) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "EEPROM configuration check failed (size word failed)\n");
    result = HealthEepromUnconfigured();
  }
  // Skipped once the size word has failed. The signature is masked out of word 0, and word0 starts
  // at 0, so a read that stores nothing ends as unconfigured.
  if (result == OXA_SUCCESS) {
    std::uint16_t word0 = 0;
    (void)OxaReadEeprom16(handle, 0, &word0);
    if ((word0 & kHealthSignatureMask) != kHealthSignature) result = HealthEepromUnconfigured();
  }
  if (result == OXA_SUCCESS && (HealthReadEec(handle, hw) & kHealthEecPresent) == 0) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Hardware does not believe EEPROM is present/valid in EEC bit 8.\n");
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE,
                  "Delaying and rereading the EEC register again in case other port is in EEPROM autoload.\n");
    // The bit gets one second chance, 100 microseconds later, because another port's autoload can
    // hold it clear for a moment. If it is still clear, the test fails.
    OxaDelayMicroseconds(kHealthEecRereadUs);
    if ((HealthReadEec(handle, hw) & kHealthEecPresent) == 0) {
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE,
                    "Hardware does not believe EEPROM is present/valid in EEC bit 8. Failing test\n");
      result = HealthEepromFailed();
    }
  }
  // The lookup is made whatever the earlier checks found, so a null description replaces an
  // unconfigured result with a failed one.
  const OXA_EEPROM_INFO* info = OxaGetEepromInformation(handle);
  if (info == nullptr) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Failed to read EEPROM info\n");
    return HealthEepromFailed();
  }
  // This is the only path here that writes the test word, so both conditions guard the EEPROM: all
  // earlier checks passed, and the description's kind is 2.
  if (result == OXA_SUCCESS && info->Kind == kHealthWritableEepromKind) result = _VoskVarnTestEepromWrite(node);
  return result;
}

// Makes two rounds through HealthWriteAndReadBack, one with the pattern and one with the saved
// word. A mismatch in either fails the test, but the first does not return early, because the word
// would then keep the pattern. The saved word must be read before the first round.
OXA_STATUS _VoskVarnTestEepromWrite(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(kHealthDebugEepromWrite, "Entering _VoskVarnTestEepromWrite to test EEPROM writes for WADRIM\n");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_STATUS result = OXA_SUCCESS;
  std::uint16_t saved = 0;
  (void)OxaReadEeprom16(handle, kHealthEepromWriteWord, &saved);
  const std::uint16_t written = HealthWriteAndReadBack(handle, kHealthEepromWritePattern);
  if (written != kHealthEepromWritePattern) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Eeprom write test failed. Wrote 0x%04x and read 0x%04x\n",
                  kHealthEepromWritePattern, written);
    result = HealthEepromFailed();
  }
  // The saved value goes back whatever the first write did.
  const std::uint16_t restored = HealthWriteAndReadBack(handle, saved);
  // A failed restore overrides a good first round: the write worked, but the word no longer holds
  // what it held before the test.
  if (restored != saved) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE,
                  "Eeprom write test failed. Wrote 0x%04x and read 0x%04x. Eeprom PXE word 0x%04x may be corrupted.\n",
                  saved, restored, kHealthEepromWriteWord);
    result = HealthEepromFailed();
  }
  return result;
}

// Commits the Shadow RAM twice, each commit being expected to move the active bank to the other
// one, so a full run goes from bank 0 to 1 and back to 0. A bad starting state or a failed commit
// fails the test, while a bank that did not move is only logged.
OXA_STATUS _VoskVarnTestShadowRam(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return HealthFlashFailed();
  // This relies on the numeric order of the MAC types: Yarvel and everything numbered below it
  // take the Yarvel route, and everything above takes the Mendo route.
  const bool yarvel = OxaGetMacType(handle) <= VARN_OXA_MAC_YARVEL;
  if (yarvel) {
    // An earlier update must have finished before a new commit is started, or its outcome would be
    // mixed up with the first one made here.
    if (varn_poll_flash_update_done_Yarvel(hw) != VARN_SUCCESS) {
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Shadow RAM test failed: Previous ShadowRAM commit failed!\n");
      return HealthFlashFailed();
    }
  } else {
    OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Shadow RAM test: Verifying firmware status.");
    std::uint32_t firmware = 0;
    // Both parts are needed: the query has to succeed, and the status it returns has to be 0.
    if (OxaGetFirmwareStatus(handle, &firmware) != OXA_SUCCESS || firmware != 0) {
      OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Shadow RAM test failed: Flash not present or not valid!\n");
      return HealthFlashFailed();
    }
  }
  // Taken before the first commit, since that commit changes the bit this value is compared with.
  const std::uint32_t before = HealthActiveBank(handle, hw);
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Shadow RAM test: Commiting Shadow RAM for the first time.\n");
  if (HealthCommitShadowRam(hw, yarvel) != VARN_SUCCESS) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Shadow RAM test failed: First Shadow RAM commit failed!\n");
    return HealthFlashFailed();
  }
  const std::uint32_t after_first = HealthActiveBank(handle, hw);
  if (after_first == before) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Shadow RAM test warning: Shadow RAM bank haven't changed for first commit!\n");
  }
  OxaDebugPrint(VARN_DIAG_DEBUG_PROGRESS, "Shadow RAM test: Commiting Shadow RAM for the second time.\n");
  if (HealthCommitShadowRam(hw, yarvel) != VARN_SUCCESS) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Shadow RAM test failed: Second Shadow RAM commit failed!\n");
    return HealthFlashFailed();
  }
  // Each commit is judged by the bank it found: a second commit that left
  // the bank where the first one put it did not flip it.
  if (HealthActiveBank(handle, hw) == after_first) {
    OxaDebugPrint(VARN_DIAG_DEBUG_FAILURE, "Shadow RAM test warning: Shadow RAM bank haven't changed for second commit!\n");
  }
  return OXA_SUCCESS;
}

// Applies to one device ID with a TN PHY; for others OXA_STATUS_NOT_IMPLEMENTED says there is no
// fan to judge, which differs from a fan that works.
OXA_STATUS _VoskVarnCheckFanStatus(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle);
  const VARN_HW* hw = _OxaVarnHw(handle);
  if (adapter == nullptr || hw == nullptr || hw->phy.type != kHealthPhyTn || adapter->DeviceId != VARN_DEV_ID_DIAG_FAN) {
    return OXA_STATUS_NOT_IMPLEMENTED;
  }
  std::uint32_t esdp = 0;
  (void)OxaReadMacRegister32(handle, kHealthEsdp, &esdp);
  // With 0x202 read, bit 9 is set, so 0x002 is written and the register is read again. Only that
  // second reading counts, and the pin stays an input afterwards.
  if ((esdp & kHealthFanPinOutput) != 0) {
    // Make the pin an input so that bit 1 reads the fan's line, not the latch.
    (void)OxaWriteMacRegister32(handle, kHealthEsdp, esdp & ~kHealthFanPinOutput);
    (void)OxaReadMacRegister32(handle, kHealthEsdp, &esdp);
  }
  return (esdp & kHealthFanFailed) != 0 ? HealthFanFailed() : OXA_SUCCESS;
}

// Picks the check by PHY type and, for a TN PHY, by device ID as well. OXA_STATUS_NOT_IMPLEMENTED
// remains the answer when no branch applies or when the overheating query itself fails.
OXA_STATUS _VoskVarnTestOverheating(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle);
  VARN_HW* hw = _OxaVarnHw(handle);
  if (adapter == nullptr || hw == nullptr) return OXA_STATUS_NOT_IMPLEMENTED;
  OXA_STATUS result = OXA_STATUS_NOT_IMPLEMENTED;
  const std::uint32_t phy = hw->phy.type;
  if (phy == kHealthPhyTn) {
    // For this device the fan's state stands in for a temperature reading, so the caller may get a
    // fan status rather than the overheated one.
    if (adapter->DeviceId == VARN_DEV_ID_DIAG_FAN) return VoskCheckFanStatus(node);
    if (adapter->DeviceId == VARN_DEV_ID_DIAG_PHY_TEMPERATURE_ALARM) {
      result = varn_tn_check_overtemp(hw) != VARN_SUCCESS ? HealthOverheated() : OXA_SUCCESS;
    }
  } else if (phy == kHealthPhyCopper || phy == kHealthPhyOwnSensor) {
    std::uint32_t state = 0;
    // Only a state of exactly 1 means overheated; other values pass. A failed query leaves result
    // unchanged, so it is not taken for a cool adapter.
    if (OxaCheckOverheating(handle, &state) == OXA_SUCCESS) result = state == 1 ? HealthOverheated() : OXA_SUCCESS;
  }
  return result;
}
