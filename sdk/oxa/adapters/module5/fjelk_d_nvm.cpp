// The 40G family's register, EEPROM, Shadow RAM and NVM auto-load tests.
#include <cstring>

#include "diagnostics/src/voskdiag_phy.h"
#include "sdk/oxa/adapters/module5/fjelk_common.h"
#include "sdk/oxa/adapters/module5/fjelk_d.h"
#include "sdk/oxa/adapters/module5/fjelk_d_tests.h"
#include "sdk/oxa/adapters/module5/fjelk_device_ids.h"
#include "sdk/oxa/adapters/module5/fjelk_i.h"
#include "sdk/oxa/adapters/module5/fjelk_nvm.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicegen_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicenvm_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"

// Checks that registers hold what is written to them, that the EEPROM checksum is good, that a
// Shadow RAM commit switches banks, and that registers match the NVM after a reset. This table
// drives the mapped register pass: FjelkDiagRegisterTest walks it until a row whose first is zero
// and runs the shared patterns on each register, while the AQ pass borrows one row.
// _VoskFjelkTestEeprom and _VoskFjelkTestAdapterRegisters stop the adapter before touching the
// hardware and do not restart it. RowCount and kAqRow refer to rows by index, so they must follow
// when a row is inserted or moved.
const FJELK_DIAG_REGISTER_TEST_ENTRY kFjelkDiagRegisterTable[FJELK_DIAG_REGISTER_ROWS + 1] = {
    {0x104000, 0x0000FFBF, 1, 0x4},   // transmit queue control, one per queue pair
    {0x038000, 0x00000FFF, 3, 0x80},
    {0x030000, 0x00000FFF, 1, 0x4},   // rows 2-4, 8, 9: one per vector after the first
    {0x030800, 0x00000FFF, 1, 0x4},
    {0x031000, 0x00000FFF, 1, 0x4},
    {0x038400, 0x0000000C, 1, 0},
    {0x038500, 0x00001FFF, 1, 0},
    {0x035000, 0x000007FF, 1, 0x4},
    {0x03C000, 0x000000FF, 1, 0x4},
    {0x03A000, 0x000000FF, 1, 0x4},
    {0x038800, 0xF7F20000, 1, 0},
    {0, 0, 0, 0},
};

namespace {

// The first two are complements and the last two are all zeros and all ones, so a tested bit has
// to take both values twice.
constexpr std::uint32_t kPatterns[] = {0x5A5A5A5A, 0xA5A5A5A5, 0x00000000, 0xFFFFFFFF};
// Index of the 0x038000 row, which holds three registers 0x80 apart.
constexpr std::uint32_t kAqRow = 1;
// Equal to the mask of the kAqRow row; the two have to change together.
constexpr std::uint32_t kAqMask = 0xFFF;
// Capacity of the stack array in _VoskFjelkTestPhyRegisters. The copper table fills 8 places and
// the retimer 1, and kCopperPhyEntries must not grow past this number.
constexpr std::uint32_t kPhyEntries = 20;

// The Shadow RAM control word is valid when bits 7:6 are 01.
bool BankValid(std::uint16_t control) { return (control & 0xC0) == 0x40; }

OXA_STATUS Code(std::uint32_t code, const char* text) {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, code, text);
}
OXA_STATUS RegisterTestFailed() { return Code(0x8001, "Register test failed"); }
OXA_STATUS EepromTestFailed() { return Code(0x8006, "EEPROM test failed"); }
OXA_STATUS FlashTestFailed() { return Code(0x8015, "The flash test failed"); }
OXA_STATUS AutoLoadFailed() { return Code(0x8032, "NVM Auto-load test failed"); }

// The rows of rows 0, 2-4, 8 and 9 follow the function's counts.
std::uint32_t RowCount(const FJELK_HW* hw, std::uint32_t row, std::uint32_t count) {
  // A capability count of zero falls back to the table's own count. With 16 queue pairs row 0
  // covers 0x104000 to 0x10403C.
  if (row == 0 && hw->func_caps.num_tx_qp != 0) return hw->func_caps.num_tx_qp;
  const bool per_vector = row == 2 || row == 3 || row == 4 || row == 8 || row == 9;
  // The zero check keeps the unsigned subtraction from wrapping. Five vectors give 4 registers,
  // 0x030000 to 0x03000C for row 2; a single vector gives 0, and the caller's loop then skips the
  // row.
  if (per_vector && hw->func_caps.num_msix_vectors != 0) return hw->func_caps.num_msix_vectors - 1;
  return count;
}

std::uint16_t DeviceIdOf(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterStructure(handle)->DeviceId; }

void SetPhyEntry(std::uint8_t device, std::uint16_t reg, std::uint16_t expected, std::uint16_t mask,
                 std::uint16_t pattern, std::uint8_t write, VOSK_PHY_REGISTER_TEST_ENTRY* entry) {
  // The device goes in the upper half and the register in the lower, so device 30 with register
  // 0x0103 becomes 0x001E0103.
  entry->Address = std::uint32_t{device} << 16 | reg;
  entry->ExpectedValue = expected;
  entry->Mask = mask;
  entry->TestValue = pattern;
  entry->WriteFirst = write;
}

// The copper PHY's entries: each written, read back under its mask.
struct PhyEntry {
  // The field order here is pattern, mask, expected, while SetPhyEntry takes expected, mask,
  // pattern. All three are 16 bits wide, so a swap would compile without complaint.
  std::uint8_t device;
  std::uint16_t reg;
  std::uint16_t pattern;
  std::uint16_t mask;
  std::uint16_t expected;
};
// The expected value is the pattern under the mask: 0xAAAA & 0x2FFF is 0x2AAA and 0x5555 & 0x2FFF
// is 0x0555. Each register appears twice with opposite patterns, so every masked bit is seen as 0
// and as 1.
constexpr PhyEntry kCopperPhyEntries[] = {
    {1, 0x0009, 0xAAAA, 0x001F, 0x000A},  {1, 0x0009, 0x5555, 0x001F, 0x0015},
    {4, 0xD401, 0xAAAA, 0x2FFF, 0x2AAA},  {4, 0xD401, 0x5555, 0x2FFF, 0x0555},
    {30, 0x0103, 0xAAAA, 0xFFFF, 0xAAAA}, {30, 0x0103, 0x5555, 0xFFFF, 0x5555},
    {30, 0x0105, 0xAAAA, 0xFFFF, 0xAAAA}, {30, 0x0105, 0x5555, 0xFFFF, 0x5555},
};

// Auto-load records: the register stride of a type 2 array and the value
// multiplier of the skipped blocks.
constexpr std::uint32_t kArrayStride[] = {4, 0x20, 0x80, 0};
constexpr std::uint32_t kSkipMultiplier[] = {4, 0x20, 0x80, 0, 2, 4, 8, 0x10};
// Counted over a whole module: 24 differing values still pass, 25 fail.
constexpr std::uint32_t kMismatchesTolerated = 24;

}  // namespace

// Takes the tools AQ first and flash ownership second, and releases them in the reverse order. A
// failure at any stage comes back as the one EEPROM code, so the detailed status of the check is
// not passed on.
OXA_STATUS _VoskFjelkTestEeprom(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(FJELK_DIAG_DEBUG_ENTRY, "Entering %s\n", "_VoskFjelkTestEeprom");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaStopAdapter(handle);
  // Nothing is held yet at this point, so leaving directly needs no release.
  if (_OxaFjelkAcquireToolsAq(handle, 1) != OXA_SUCCESS) return EepromTestFailed();
  // Starts as a failure and turns into success only when both the ownership call and the check
  // succeed.
  OXA_STATUS status = EepromTestFailed();
  if (OxaAcquireFlashOwnership(handle, FALSE) == OXA_SUCCESS) {
    const FJELK_STATUS checked = fjelk_diag_nvm_test(_OxaFjelkHw(handle));
    (void)OxaReleaseFlashOwnership(handle);
    if (checked == FJELK_SUCCESS) status = OXA_SUCCESS;
  }
  (void)_OxaFjelkReleaseToolsAq(handle);
  return status;
}

FJELK_STATUS fjelk_diag_nvm_test(FJELK_HW* hw) {
  std::uint16_t control = 0;
  // The control word is looked at only after a successful read. A value such as 0x0040 passes,
  // while 0x0000 and 0x00C0 are refused before the checksum is computed.
  if (fjelk_read_nvm_word(hw, 0, &control) != FJELK_SUCCESS || !BankValid(control)) return FJELK_DIAG_TEST_FAILED;
  return fjelk_validate_nvm_checksum(hw, nullptr);
}

// Writes each pattern under the mask and compares only the masked bits; the bits outside the mask
// are written as zero until the saved value goes back. With mask 0x0000000C the register receives
// 0x8, 0x4, 0x0 and 0xC in turn. The test disturbs live settings, so the callers stop the adapter
// first.
FJELK_STATUS fjelk_diag_register_pattern_test(FJELK_HW* hw, std::uint32_t reg, std::uint32_t mask) {
  OXA_ADAPTER_HANDLE handle = hw->back;
  const std::uint32_t saved = OxaReadMacRegister32Value(handle, reg);
  FJELK_STATUS status = FJELK_SUCCESS;
  for (std::uint32_t pattern : kPatterns) {
    (void)OxaWriteMacRegister32(handle, reg, pattern & mask);
    const std::uint32_t read = OxaReadMacRegister32Value(handle, reg);
    if ((read & mask) != (pattern & mask)) {
      status = FJELK_DIAG_TEST_FAILED;
      break;
    }
  }
  // The register gets its value back, after a failing pattern too.
  (void)OxaWriteMacRegister32(handle, reg, saved);
  // The restored value is compared in full, without the mask, so a register that changes by itself
  // in any bit fails here. After a pattern failure the second read is skipped, as the result is
  // already settled.
  if (status == FJELK_SUCCESS && OxaReadMacRegister32Value(handle, reg) != saved) status = FJELK_DIAG_TEST_FAILED;
  return status;
}

FJELK_STATUS fjelk_diag_register_test(FJELK_HW* hw) { return FjelkDiagRegisterTest(hw, nullptr); }

// Stops at the first register that fails and writes its address to failed_register, which may be
// null. On success failed_register is left untouched, so the caller has to initialise it.
FJELK_STATUS FjelkDiagRegisterTest(FJELK_HW* hw, std::uint32_t* failed_register) {
  for (std::uint32_t row = 0; kFjelkDiagRegisterTable[row].first != 0; ++row) {
    const FJELK_DIAG_REGISTER_TEST_ENTRY& entry = kFjelkDiagRegisterTable[row];
    const std::uint32_t count = RowCount(hw, row, entry.count);
    for (std::uint32_t j = 0; j < count; ++j) {
      // Row 1 gives 0x038000, 0x038080 and 0x038100. A stride of 0 is used only with a count of 1.
      const std::uint32_t reg = entry.first + j * entry.stride;
      if (fjelk_diag_register_pattern_test(hw, reg, entry.mask) != FJELK_SUCCESS) {
        if (failed_register != nullptr) *failed_register = reg;
        return FJELK_DIAG_TEST_FAILED;
      }
    }
  }
  return FJELK_SUCCESS;
}

// Repeats the pattern test on one table row, this time through admin queue commands, so it needs a
// running queue; the caller checks aq_running before coming here. It ends at the first register
// that fails.
OXA_STATUS _VoskFjelkTestRegistersViaAq(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Entering fjelk register test via AQ command\n");
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Stopping the adapter\n");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaStopAdapter(handle);
  FJELK_HW* hw = _OxaFjelkHw(handle);
  const FJELK_DIAG_REGISTER_TEST_ENTRY& row = kFjelkDiagRegisterTable[kAqRow];
  for (std::uint32_t j = 0; j < row.count; ++j) {
    const std::uint32_t reg = row.first + j * row.stride;
    // Each function has its own 4-byte slot in the AQ address: for pf_id 2 the register 0x038080
    // is addressed as 0x038088.
    const std::uint32_t address = reg + 4u * hw->pf_id;
    std::uint32_t saved = 0;
    (void)OxaReadMacRegister32(handle, reg, &saved);
    // A failure leaves only the pattern loop, so the saved value is still written back before the
    // status is returned.
    OXA_STATUS status = OXA_SUCCESS;
    for (std::uint32_t pattern : kPatterns) {
      if (fjelk_aq_debug_write_register(hw, address, pattern & kAqMask, nullptr) != FJELK_SUCCESS) {
        status = RegisterTestFailed();
        break;
      }
      std::uint64_t read = 0;
      // The value is compared only when the command succeeded, and only its low 12 bits count out
      // of the 64 returned.
      if (fjelk_aq_debug_read_register(hw, address, &read, nullptr) != FJELK_SUCCESS ||
          (read & kAqMask) != (pattern & kAqMask)) {
        status = RegisterTestFailed();
        break;
      }
    }
    (void)OxaWriteMacRegister32(handle, reg, saved);
    if (status != OXA_SUCCESS) return status;
  }
  return OXA_SUCCESS;
}

OXA_STATUS _VoskFjelkTestPhyRegisters(VOSK_ADAPTER_NODE* node, std::int32_t* stop) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint16_t device = DeviceIdOf(handle);
  const bool retimer = FjelkDeviceInGroup(FJELK_DEVICES_DIAG_RETIMER, device);
  const bool copper = FjelkDeviceInGroup(FJELK_DEVICES_DIAG_COPPER_PHY_REGISTERS, device);
  // A device in neither group has nothing to check here and passes without its PHY being touched.
  if (!retimer && !copper) return OXA_SUCCESS;
  OxaDebugPrint(0x110000, "Entering %s\n", "_VoskFjelkTestPhyRegisters");
  VOSK_PHY_REGISTER_TEST_ENTRY entries[kPhyEntries];
  std::memset(entries, 0, sizeof entries);
  std::uint32_t count = 0;
  // The retimer takes precedence if a device is in both groups.
  if (retimer) {
    // The retimer's identity, read only.
    SetPhyEntry(1, 0x0002, 0x002B, 0xFFFF, 0, 0, &entries[count++]);
  } else {
    for (const PhyEntry& e : kCopperPhyEntries) SetPhyEntry(e.device, e.reg, e.expected, e.mask, e.pattern, 1, &entries[count++]);
  }
  OXA_STATUS status = OXA_SUCCESS;
  if (OxaAcquirePhyInterfaceOwnership(handle) != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Can't disable link manageability for PHY registers test.\n");
    status = RegisterTestFailed();
  } else {
    // Runs while this function holds the PHY interface, and stop is handed on so that the generic
    // test can end early.
    status = _VoskGenericTestPhyRegisters(node, entries, count, stop);
    if (status != OXA_SUCCESS) OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "PHY registers test failed.\n");
  }
  (void)OxaReleasePhyInterfaceOwnership(handle);
  return status;
}

// Runs the mapped, AQ and PHY passes in that order. A mapped failure does not keep the later
// passes from running, but an AQ failure skips the PHY pass. When several fail, the status of the
// last one is returned. The address in result comes from the mapped pass alone; if only a later
// pass fails, result keeps the caller's value.
OXA_STATUS _VoskFjelkTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* result, std::int32_t* stop) {
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Entering fjelk register test\n");
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Stopping the adapter\n");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  (void)OxaStopAdapter(handle);
  OXA_STATUS status = OXA_SUCCESS;
  // The caller learns which register failed the mapped pass.
  std::uint32_t failed_register = 0;
  if (FjelkDiagRegisterTest(_OxaFjelkHw(handle), &failed_register) != FJELK_SUCCESS) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, "Registers test via mapped BAR failed.\n");
    status = RegisterTestFailed();
    if (result != nullptr) *result = failed_register;
  }
  const FJELK_FAMILY_RECORD* family = _OxaFjelkFamily(handle);
  bool phy_pass = true;
  // The AQ pass is skipped, without counting as a failure, when there is no family record or its
  // queue is not running.
  if (family != nullptr && family->aq_running != 0) {
    const OXA_STATUS aq = _VoskFjelkTestRegistersViaAq(node);
    if (aq != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, "Registers test via AQ failed.\n");
      status = aq;
      phy_pass = false;
    }
  }
  if (phy_pass) {
    const OXA_STATUS phy = _VoskFjelkTestPhyRegisters(node, stop);
    if (phy != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_PASS_FAILURE, "PHY registers test failed.\n");
      status = phy;
    }
  }
  // All ones tells the caller that no register failed, and is written only when every pass that
  // ran succeeded.
  if (status == OXA_SUCCESS && result != nullptr) *result = 0xFFFFFFFF;
  return status;
}

OXA_STATUS _VoskFjelkTestShadowRam(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "Shadow RAM test: Verifying firmware status.");
  std::uint32_t firmware = 0;
  // Anything but a zero firmware status ends the test before the first commit.
  if (OxaGetFirmwareStatus(handle, &firmware) != OXA_SUCCESS || firmware != 0) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Shadow RAM test failed: Flash not present or not valid!\n");
    return FlashTestFailed();
  }
  // Whether the first bank is not the valid one, before and after each commit.
  bool banks[3] = {};
  // Step 0 only records the starting bank; steps 1 and 2 each commit through a checksum update and
  // read the control word again. Starting with 0x40 in the first bank, banks must become false,
  // true, false. Two commits are needed so that the bank in use at the start is in use again at
  // the end.
  for (int step = 0; step < 3; ++step) {
    if (step > 0 && OxaUpdateEepromChecksum(handle) != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Shadow RAM test failed: Update SW XSum failed!\n");
      return FlashTestFailed();
    }
    std::uint16_t control = 0;
    if (OxaReadFlash16(handle, 0, &control) != OXA_SUCCESS) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE,
                    step == 0 ? "ERROR - failed to read first basic bank control word\n"
                              : "Shadow RAM test failed: Update SW XSum failed!\n");
      return FlashTestFailed();
    }
    banks[step] = !BankValid(control);
    // The first commit must move the valid bank, the second move it back.
    const bool moved = step == 0 || (step == 1 ? banks[1] != banks[0] : banks[2] == banks[0]);
    if (!moved) {
      OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "Shadow RAM test failed: ShadowRAM commit failed!\n");
      return FlashTestFailed();
    }
  }
  return OXA_SUCCESS;
}

// Walks the module's records and compares the values stored in them with the registers they name.
// Types 1 and 2 carry values that are compared; other types are only stepped over. It relies on a
// reset just before, because registers changed since then would count as mismatches.
OXA_STATUS _VoskFjelkVerifyNvmAutoLoadModule(OXA_ADAPTER_HANDLE handle, std::uint16_t pointer_word) {
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "%s: for module offset 0x%X\n", "_VoskFjelkVerifyNvmAutoLoadModule",
                pointer_word);
  std::uint16_t start = 0;
  const OXA_STATUS pointer = OxaReadEeprom16(handle, pointer_word, &start);
  if (pointer != OXA_SUCCESS) return pointer;
  std::uint16_t length = 0;
  (void)OxaReadEeprom16(handle, start, &length);
  // A record must lie within the module and within the Shadow RAM.
  std::uint32_t words = 0;
  // With an unknown size the limit becomes zero, so the first record counts as an overrun and the
  // module fails.
  if (OxaGetEepromSize(handle, &words) != OXA_SUCCESS) words = 0;
  // The end is exclusive and the length counts its own word: start 0x100 with length 5 leaves one
  // 4-word record at 0x101 to 0x104. The sum is formed in 32 bits so that it cannot wrap at
  // 0xFFFF.
  const std::uint32_t end = std::uint32_t{start} + length;
  const auto word = [&](std::uint32_t at) {
    std::uint16_t value = 0;
    (void)OxaReadEeprom16(handle, at, &value);
    return value;
  };

  std::uint32_t mismatches = 0;
  std::uint32_t last_position = 0, last_register_value = 0, last_nvm_value = 0;
  bool overrun = false;
  for (std::uint32_t at = std::uint32_t{start} + 1; at < end;) {
    // The three header words must fit before they are read. One or two words left over at the end
    // count as an overrun as well.
    if (at + 3 > end || at + 3 > words) {
      overrun = true;
      break;
    }
    const std::uint16_t w0 = word(at), w1 = word(at + 1), w2 = word(at + 2);
    const std::uint32_t type = w0 & 0xF;
    // The low 4 bits are the type and the 28 bits above them the register address. Words 0x0001
    // and 0x0038 make 0x00380001, which is type 1 for register 0x038000.
    const std::uint32_t reg = ((std::uint32_t{w1} << 16) | w0) >> 4;
    // Three words is the shortest record and the size assumed for types not handled below, so the
    // walk moves forward on every turn.
    std::uint32_t record = 3;
    if (type == 1) {
      record = 4;
    } else if (type == 2) {
      // Bits 15:5 of the third word count the values, at two words each. For 0x0048 that is 2
      // values and a record of 7 words.
      record = 3 + (std::uint32_t{w2} >> 5) * 2;
    } else if (type == 3 || type == 4) {
      const std::uint32_t n = (std::uint32_t{w2} >> 5) * 2;
      // With a third word of 0x0020 n is 2 and the multiplier 4, so type 3 spans 3 + 8 = 11 words
      // and type 4 adds another 4 to make 15.
      record = 3 + n * kSkipMultiplier[w2 & 7] + (type == 4 ? 2 * n : 0);
    }
    // The whole record is checked before its data words are read or its length is used to advance.
    if (at + record > end || at + record > words) {
      overrun = true;
      break;
    }
    if (type == 1) {
      // In a type 1 record the third word is not a count but the low half of the value; the fourth
      // word is the high half.
      const std::uint32_t nvm = std::uint32_t{word(at + 3)} << 16 | w2;
      std::uint32_t csr = 0;
      (void)OxaReadMacRegister32(handle, reg, &csr);
      if (csr != nvm) {
        ++mismatches;
        last_position = at + 2;
        last_register_value = csr;
        last_nvm_value = nvm;
      }
    } else if (type == 2) {
      const std::uint32_t values = (std::uint32_t{w2} >> 5) * 2;
      // Bits 4:3 choose the stride. A third word of 0x0048 selects 0x20, so its two values belong
      // to reg and reg + 0x20.
      const std::uint32_t stride = kArrayStride[(w2 >> 3) & 3];
      // k counts words, two for each value, so k / 2 is the index of the value. A count of zero
      // runs no turn.
      for (std::uint32_t k = 0; k + 1 < values; k += 2) {
        const std::uint32_t position = at + 3 + k;
        const std::uint32_t nvm = std::uint32_t{word(position + 1)} << 16 | word(position);
        const std::uint32_t target = reg + (k / 2) * stride;
        std::uint32_t csr = 0;
        (void)OxaReadMacRegister32(handle, target, &csr);
        if (csr != nvm) {
          ++mismatches;
          OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE,
                        "ERROR: auto load (%d) structure offset 0x%X to reg 0x%X. CSR: 0x%X != NVM: 0x%X\n", k / 2,
                        position, target, csr, nvm);
          last_position = position;
          last_register_value = csr;
          last_nvm_value = nvm;
        }
      }
    }
    at += record;
  }
  // An overrun fails the module however few mismatches there were. The message then shows the last
  // mismatch, or zeros if none was found.
  if (!overrun && mismatches <= kMismatchesTolerated) return OXA_SUCCESS;
  OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "ERROR: auto load structure offset 0x%X. CSR: 0x%X != NVM: 0x%X\n",
                last_position, last_register_value, last_nvm_value);
  return AutoLoadFailed();
}

// Each supported reset type has its own pointer word in the EEPROM: type 5 uses 0x3B and type 6
// uses 0x3C. Any other type is refused without reading anything.
OXA_STATUS _VoskFjelkVerifyNvmAutoLoad(OXA_ADAPTER_HANDLE handle, std::uint32_t reset_type) {
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "%s: for reset type 0x%X\n", "_VoskFjelkVerifyNvmAutoLoad", reset_type);
  if (reset_type == 5) return _VoskFjelkVerifyNvmAutoLoadModule(handle, 0x3B);
  if (reset_type == 6) return _VoskFjelkVerifyNvmAutoLoadModule(handle, 0x3C);
  return OXA_INVALID_PARAMETER;
}

OXA_STATUS _VoskFjelkTestResetAndCheckNvmAutoLoad(VOSK_ADAPTER_NODE* node) {
  OxaDebugPrint(FJELK_DIAG_DEBUG_PROGRESS, "%s", "_VoskFjelkTestResetAndCheckNvmAutoLoad");
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // The reset has to come first, since it is what makes the device load the registers that are
  // compared next. Its type must be the same as the one passed to the verification, or the wrong
  // module would be checked.
  const OXA_STATUS reset = OxaResetAdapterEx(handle, 5);
  if (reset != OXA_SUCCESS) {
    OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "ERROR: Reset (0x%X) falied.\n", 5);
    return reset;
  }
  const OXA_STATUS verified = _VoskFjelkVerifyNvmAutoLoad(handle, 5);
  if (verified != OXA_SUCCESS) OxaDebugPrint(FJELK_DIAG_DEBUG_FAILURE, "ERROR: Autoload verification failed.\n");
  return verified;
}
