// The 1G family's register tests: write/read-back pattern tables for the
// controllers before id 60, the reset-value table from id 60 on, and the PHY
// register test both run afterwards on copper ports.
#include <cstring>

#include "diagnostics/src/voskdiag_registers.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tolva_d.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxaflash.h"
#include "sdk/oxa/src/strings.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// {offset, read mask, write mask, register count} of a pattern row.
struct PatternRow {
  // For a row that covers a block, this is the offset of its first register.
  std::uint32_t offset;
  std::uint32_t read_mask;
  std::uint32_t write_mask;
  // Greater than 1 only for the block at 0x5200, which holds 128 registers in tables A and B and
  // 32 in table C.
  std::uint32_t count;
};

// Table A: ids below 3.
constexpr PatternRow kTableA[] = {
    {0x0038, 0x0000FFFF, 0xFFFFFFFF, 1},   {0x2800, 0xFFFFF000, 0xFFFFFFFF, 1},
    {0x2900, 0xFFFFF000, 0xFFFFFFFF, 1},   {0x2804, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x2904, 0xFFFFFFFF, 0xFFFFF000, 1},   {0x2808, 0x000FFF80, 0x000FFFFF, 1},
    {0x2908, 0x000FFF80, 0x000FFFFF, 1},   {0x2810, 0x0000FFFF, 0x0000FFFF, 1},
    {0x2910, 0x0000FFFF, 0x0000FFFF, 1},   {0x2818, 0x0000FFFF, 0x0000FFFF, 1},
    {0x2918, 0x0000FFFF, 0x0000FFFF, 1},   {0x5200, 0xFFFFFFFF, 0xFFFFFFFF, 128},
    {0x2168, 0x0000FFF8, 0x00000FFF, 1},   {0x2160, 0x8000FFF8, 0x8000FFF8, 1},
    {0x0170, 0x0000FFFF, 0x0000FFFF, 1},   {0x0178, 0xC000FFFF, 0xC000FFFF, 1},
    {0x0408, 0xFFFFFFC0, 0x0FFFFFFF, 1},   {0x040C, 0xFFFFFFFF, 0x0FFFFFFF, 1},
    {0x0410, 0x3FFFFFFF, 0x3FFFFFFF, 1},   {0x3800, 0xFFFFF000, 0x0FFFFFFF, 1},
    {0x3804, 0xFFFFFFFF, 0x0FFFFFFF, 1},   {0x3808, 0x000FFF80, 0x000FFFFF, 1},
    {0x3810, 0x0000FFFF, 0x0000FFFF, 1},   {0x3818, 0x0000FFFF, 0x0000FFFF, 1},
    {0x3820, 0x0000FFFF, 0x0000FFFF, 1},
};

// Table B: ids 3 to 49.
constexpr PatternRow kTableB[] = {
    {0x0038, 0x0000FFFF, 0xFFFFFFFF, 1}, {0x2820, 0x0000FFFF, 0xFFFFFFFF, 1},
    {0x2800, 0xFFFFFFF0, 0xFFFFFFFF, 1}, {0x2804, 0xFFFFFFFF, 0xFFFFFFFF, 1},
    {0x2808, 0x000FFF80, 0x000FFFFF, 1}, {0x2810, 0x0000FFFF, 0x0000FFFF, 1},
    {0x2818, 0x0000FFFF, 0x0000FFFF, 1}, {0x5200, 0xFFFFFFFF, 0xFFFFFFFF, 128},
    {0x2168, 0x0000FFF8, 0x0000FFF8, 1}, {0x2160, 0x8000FFF8, 0x8000FFF8, 1},
    {0x0170, 0x0000FFFF, 0x0000FFFF, 1}, {0x0178, 0xC000FFFF, 0xC000FFFF, 1},
    {0x0410, 0x3FFFFFFF, 0x3FFFFFFF, 1}, {0x3800, 0xFFFFFFF0, 0xFFFFFFFF, 1},
    {0x3804, 0xFFFFFFFF, 0xFFFFFFFF, 1}, {0x3808, 0x000FFF80, 0x000FFFFF, 1},
    {0x3810, 0x0000FFFF, 0x0000FFFF, 1}, {0x3818, 0x0000FFFF, 0x0000FFFF, 1},
    {0x3820, 0x0000FFFF, 0x0000FFFF, 1},
};

// Table C: ids 50-52 and 55-59: table B without 0x0038 and 0x0178, and 32
// multicast-table registers.
constexpr PatternRow kTableC[] = {
    {0x2820, 0x0000FFFF, 0xFFFFFFFF, 1}, {0x2800, 0xFFFFFFF0, 0xFFFFFFFF, 1},
    {0x2804, 0xFFFFFFFF, 0xFFFFFFFF, 1}, {0x2808, 0x000FFF80, 0x000FFFFF, 1},
    {0x2810, 0x0000FFFF, 0x0000FFFF, 1}, {0x2818, 0x0000FFFF, 0x0000FFFF, 1},
    {0x5200, 0xFFFFFFFF, 0xFFFFFFFF, 32},  {0x2168, 0x0000FFF8, 0x0000FFF8, 1},
    {0x2160, 0x8000FFF8, 0x8000FFF8, 1}, {0x0170, 0x0000FFFF, 0x0000FFFF, 1},
    {0x0410, 0x3FFFFFFF, 0x3FFFFFFF, 1}, {0x3800, 0xFFFFFFF0, 0xFFFFFFFF, 1},
    {0x3804, 0xFFFFFFFF, 0xFFFFFFFF, 1}, {0x3808, 0x000FFF80, 0x000FFFFF, 1},
    {0x3810, 0x0000FFFF, 0x0000FFFF, 1}, {0x3818, 0x0000FFFF, 0x0000FFFF, 1},
    {0x3820, 0x0000FFFF, 0x0000FFFF, 1},
};
// Stops the build if a row is lost or added by accident, since a missing row would simply leave a
// register untested.
static_assert(sizeof kTableA / sizeof kTableA[0] == 25 && sizeof kTableB / sizeof kTableB[0] == 19 &&
              sizeof kTableC / sizeof kTableC[0] == 17);

// Table D: {offset, mask, expected, skipped}; rows 12-18 only where a rule
// enables them.
struct ResetRow {
  std::uint32_t offset;
  std::uint32_t mask;
  std::uint32_t expected;
  bool skipped;
};
// BuildTableD changes rows by their index, so the order matters: a row inserted in the middle
// would shift its adjustments onto the wrong registers.
constexpr ResetRow kTableD[] = {
    {0x00000, 0xE403F706, 0x00000200, false}, {0x00018, 0xE923B03F, 0x00000000, false},
    {0x00010, 0xFFFF80F0, 0x00000010, false}, {0x00014, 0x00000001, 0x00000000, false},
    {0x0001C, 0xFFFFFFB0, 0x00000000, false}, {0x00028, 0xFFFFFFFF, 0x00C28001, false},
    {0x0002C, 0xFFFFFFFF, 0x00000100, false}, {0x00030, 0xFFFFFFFF, 0x00008808, false},
    {0x00038, 0xFFFFFFFF, 0x81008100, false}, {0x00170, 0xFFFFFFFF, 0x00000000, false},
    {0x00178, 0x7FFF0000, 0x00000000, false}, {0x0103C, 0xFFFF0000, 0x00000000, false},
    {0x05800, 0xFFFFFFFF, 0x00000000, true},  {0x05B00, 0xFFFFFFFF, 0x00041804, true},
    {0x04200, 0xFFFFFFFF, 0x00000008, true},  {0x00100, 0xFFFFFFFF, 0x00400000, true},
    {0x00400, 0xFFFFFFFF, 0xA40400F8, true},  {0x05CB0, 0xFFFFFFFF, 0x00000000, true},
    {0x05820, 0xFFFFFFFF, 0x62004003, true},
};
constexpr std::uint32_t kTableDRows = sizeof kTableD / sizeof kTableD[0];
// Tied to the indexes used in BuildTableD, which reach up to row 17.
static_assert(kTableDRows == 19);

constexpr std::uint32_t kCtrl = 0x0;
constexpr std::uint32_t kCtrlDeviceReset = 0x04000000;
constexpr std::uint32_t kResetSettleMs = 100;
constexpr std::uint32_t kNvmPathStatus = 0x5B78;
constexpr std::uint32_t kNvmPathBit = 0x80;
// A JEDEC id of all ones is taken to mean that no flash part is fitted.
constexpr std::uint16_t kNoFlash = 0xFFFF;
constexpr std::uint32_t kRegisterTrace = 0x2 | 0x4;
constexpr std::uint32_t kCtrlReadTries = 3;

// PHY register test.
constexpr std::uint32_t kPhyAttempts = 3;
constexpr std::uint32_t kPhyControl = 0;
constexpr std::uint32_t kPhyAdvertise = 4;
constexpr std::uint16_t kPhySoftReset = 0x8000;
// Bits 5 to 8, which must all be set after a reset for the PHY to count as reset.
constexpr std::uint16_t kAdvertiseAtReset = 0x1E0;
// Differs from the reset bits in both directions: it clears bits 7 and 8 and sets bits 0, 10 and
// 11, so a write that had no effect shows up on reading back.
constexpr std::uint16_t kAdvertisePattern = 0x0C61;
// Equals the test pattern combined with the four reset bits: 0x0C61 | 0x01E0 is 0x0DE1.
constexpr std::uint16_t kRestoreSoftReset = 0x0DE1;
constexpr std::uint16_t kRestoreFullReset = 0x01E0;
constexpr std::uint32_t kPhySettleMs = 1000;
constexpr std::uint32_t kWobraPhySettleMs = 500;

OXA_STATUS RegisterTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8001, "Register test failed");
}
// Reported when the advertisement register lacks its reset bits; a pattern that does not read back
// gets PhyWriteFailed instead.
OXA_STATUS PhyRegisterTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8011, "PHY register test failed");
}
OXA_STATUS PhyWriteFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8013, "PHY write failed");
}

// Decides whether the PHY register test follows the MAC test.
bool Copper(OXA_ADAPTER_HANDLE handle) { return OxaGetMediaType(handle) == OXA_MEDIA_TYPE_COPPER; }

std::uint32_t Read(OXA_ADAPTER_HANDLE handle, std::uint32_t reg) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, reg, &value);
  return value;
}

// Table D with the MAC type's adjustments, in the test's row format.
void BuildTableD(VOSK_ADAPTER_NODE* node, VOSK_REGISTER_TEST_ENTRY table[kTableDRows]) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint64_t m = OxaGetMacType(handle);
  std::memset(table, 0, sizeof(VOSK_REGISTER_TEST_ENTRY) * kTableDRows);
  for (std::uint32_t i = 0; i < kTableDRows; ++i) {
    table[i].Offset = kTableD[i].offset;
    table[i].ReadMask = kTableD[i].mask;
    table[i].Expected = kTableD[i].expected;
    // A row to be skipped is marked as passed in advance; the rules below skip a row by setting
    // this field and enable one by clearing it.
    table[i].Passed = kTableD[i].skipped ? 1 : 0;
  }
  // Row 2 is the register at 0x00010, whose reset value on these two types also has bit 19 set.
  if (m == TOLVA_OXA_MAC_FENNET || m == TOLVA_OXA_MAC_GASPO) table[2].Expected = 0x00080010;
  if (m == TOLVA_OXA_MAC_GASPO) table[4].Passed = table[11].Passed = 1;
  // The new mask leaves bit 24 of the register at 0x00018 out of the comparison.
  if (m >= TOLVA_OXA_MAC_FENNET) table[1].ReadMask = 0xE823B03F;
  if (m >= TOLVA_OXA_MAC_PEMBRIX) {
    table[2].Passed = table[11].Passed = 1;
    // Bits 0 and 1 of the register at 0x00014 are now both compared and expected to be set.
    table[3].ReadMask = table[3].Expected = 3;
    // A zero mask with a zero expected value leaves no bit of this row to compare.
    table[4].ReadMask = table[4].Expected = 0;
    OXA_FLASH_INFO flash{};
    // Flash counts as absent only when the query succeeds and returns 0xFFFF; a failed query is
    // treated like a fitted part.
    const bool flashless = OxaGetFlashInfoStructure(handle, &flash) == OXA_SUCCESS && flash.JedecId == kNoFlash;
    if (m == TOLVA_OXA_MAC_SIBBEL || (m == TOLVA_OXA_MAC_PEMBRIX && flashless)) {
      // Copies the whole of row 2, its skip mark included, so the register at 0x00014 is no longer
      // checked on these adapters.
      table[3] = table[2];
      const std::uint16_t device = OxaGetAdapterStructure(handle)->DeviceId;
      // The first device id counts only together with a Pembrix without flash and with bit 7 set
      // in the NVM path register. The second id, tested below, enables rows 12 to 14 without those
      // conditions.
      const bool first = m == TOLVA_OXA_MAC_PEMBRIX && flashless && (Read(handle, kNvmPathStatus) & kNvmPathBit) != 0 &&
                         device == TOLVA_DEV_ID_DIAG_FLASHLESS_FIRST;
      if (first || device == TOLVA_DEV_ID_DIAG_FLASHLESS_SECOND) table[12].Passed = table[13].Passed = table[14].Passed = 0;
    }
  }
  // Placed last so that these values replace whatever the range rules above have set. The mask
  // leaves bit 7 of the first register out, and rows 15 to 17 are switched on.
  if (m == TOLVA_OXA_MAC_ZORPA) {
    table[0].ReadMask = 0xFFFFFF7F;
    table[0].Expected = 0x081C0641;
    table[2].Expected = 0x04082B40;
    table[15].Passed = table[16].Passed = table[17].Passed = 0;
  }
}

}  // namespace

// Resets the PHY, checks that the advertisement register shows its reset bits, then writes a
// pattern and reads it back. Up to three full attempts are made, each with its own reset, and one
// good attempt is enough. The code returned after three failures is that of the last one.
OXA_STATUS _VoskTolvaTestPhyRegisters(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_ADAPTER_STRUCTURE* adapter = OxaGetAdapterStructure(handle);
  const std::uint64_t m = OxaGetMacType(handle);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Testing PHY registers\n");
  // This MAC type gets an extra adapter reset and half a second of rest before the attempts start.
  if (m == TOLVA_OXA_MAC_WOBRA8) {
    (void)OxaResetAdapter(handle);
    (void)OxaStopAdapter(handle);
    OxaDelayMilliseconds(kWobraPhySettleMs);
  }
  const OMBEL_HW* hw = _OxaTolvaHw(handle);
  // Without a hardware structure the type is taken as 0.
  const std::uint32_t phy = hw != nullptr ? hw->phy.type : 0;
  const bool soft_reset =
      phy == ombel_phy_pandrel || phy == ombel_phy_pandrel_2 || phy == ombel_phy_pandrel_3 || phy == ombel_phy_trunsel;
  OXA_STATUS result = PhyRegisterTestFailed();
  for (std::uint32_t attempt = 0; attempt < kPhyAttempts; ++attempt) {
    // The value written back at the end depends on the reset used: 0x01E0 after an adapter reset,
    // 0x0DE1 after a soft reset.
    std::uint16_t restore = kRestoreFullReset;
    if (soft_reset) {
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Soft reset the PHY\n");
      restore = kRestoreSoftReset;
      // The control register is read first so that the reset bit is added to its current settings
      // instead of replacing them.
      std::uint16_t control = 0;
      (void)OxaReadPhyRegister16(handle, kPhyControl, &control);
      (void)OxaWritePhyRegister16(handle, kPhyControl, static_cast<std::uint16_t>(control | kPhySoftReset));
    } else {
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Perform full adapter RESET to reset PHY\n");
      (void)OxaResetAdapter(handle);
      (void)OxaStopAdapter(handle);
    }
    // Both kinds of reset need this second before the PHY registers are read; reading sooner could
    // find the register without its reset value.
    OxaDelayMilliseconds(kPhySettleMs);
    _OxaTolvaInitPhyParamsIfNeeded(adapter);
    std::uint16_t value = 0;
    (void)OxaReadPhyRegister16(handle, kPhyAdvertise, &value);
    // All four bits are required, and other bits are ignored: 0x0DE1 passes, 0x01A0 fails because
    // bit 6 is missing.
    if ((value & kAdvertiseAtReset) != kAdvertiseAtReset) {
      result = PhyRegisterTestFailed();
      OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "PHY Reset Test FAILED - PHY reg %d read 0x%04x after reset\n",
                    static_cast<int>(kPhyAdvertise), value);
      // Starts the next attempt with a new reset; the write test makes sense only on a PHY that
      // came out of reset properly.
      continue;
    }
    (void)OxaWritePhyRegister16(handle, kPhyAdvertise, kAdvertisePattern);
    // Cleared so that a read which stores nothing cannot be mistaken for a successful read-back.
    value = 0;
    (void)OxaReadPhyRegister16(handle, kPhyAdvertise, &value);
    if (value == kAdvertisePattern) {
      // The pattern is replaced by the restore value before leaving, so the test's advertisement
      // does not stay in the PHY.
      result = OXA_SUCCESS;
      (void)OxaWritePhyRegister16(handle, kPhyAdvertise, restore);
      break;
    }
    // The reset bits were there but the pattern did not hold, so this attempt counts as a write
    // failure and the loop goes round again.
    result = PhyWriteFailed();
    OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "PHY Read/Write Test FAILED - PHY reg %d wrote 0x%04x but read 0x%04x\n",
                  static_cast<int>(kPhyAdvertise), kAdvertisePattern, value);
  }
  return result;
}

// Stops the adapter, runs the pattern table that fits the MAC type and resets the adapter to
// remove what the patterns left behind. On copper ports from TOLVA_OXA_MAC_SORVO on, the PHY test
// follows if the MAC registers passed. *failed_offset, when given, receives the failing row's
// offset, or 0xFFFFFFFF when the MAC registers passed.
OXA_STATUS _VoskTolvaTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* failed_offset, std::int32_t* stop) {
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  const std::uint64_t m = OxaGetMacType(handle);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering Gigabit Wembric register test\n");
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Stopping the adapter\n");
  (void)OxaStopAdapter(handle);
  std::uint32_t errors = 0;
  if (m == TOLVA_OXA_MAC_STELP || m == TOLVA_OXA_MAC_STELP2) {
    // No table: the registers only have to answer.
    for (std::uint32_t i = 0; i < kCtrlReadTries; ++i) {
      const std::uint32_t ctrl = Read(handle, kCtrl);
      if (ctrl != 0 && ctrl != 0xFFFFFFFFu) break;
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "CTRL Reg read: 0x%08x\n", ctrl);
    }
  } else {
    // Table B is the default. The chipset ids are tested before the lower range, so table A is
    // chosen only for a type below TOLVA_OXA_MAC_KELFI that is not a chipset id.
    const PatternRow* rows = kTableB;
    std::uint32_t count = sizeof kTableB / sizeof kTableB[0];
    if (TolvaIsChipsetId(m)) {
      rows = kTableC;
      count = sizeof kTableC / sizeof kTableC[0];
    } else if (m < TOLVA_OXA_MAC_KELFI) {
      rows = kTableA;
      count = sizeof kTableA / sizeof kTableA[0];
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Testing register %08x\n", rows[i].offset);
      // The first controller translates single offsets only: a block row
      // (the multicast table) starts at its translated first register so
      // that the registers after it are that block's too.
      std::uint32_t first = rows[i].offset;
      if (m == TOLVA_OXA_MAC_MOBRY && rows[i].count > 1) first = _OxaTolvaTranslateRegisterMobry(first);
      errors = _VoskPatternTest(&node->AdapterHandle, first, rows[i].read_mask, rows[i].write_mask, rows[i].count,
                                stop);
      if (errors != 0) {
        // Reports the offset as written in the table, even where the block was tested at a
        // translated address; for a block row it is the start of the block, not the single
        // register that failed.
        if (failed_offset != nullptr) *failed_offset = rows[i].offset;
        OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "MAC register test failed with %d errors\n", static_cast<int>(errors));
        OxaDebugPrint(TOLVA_DIAG_DEBUG_FAILURE, "Last register tested CSR offset %08x\n", rows[i].offset);
        // The first failing row ends the test; the rows after it are not tried.
        break;
      }
    }
  }
  OXA_STATUS result = OXA_SUCCESS;
  if (errors != 0) {
    result = RegisterTestFailed();
  } else if (failed_offset != nullptr) {
    *failed_offset = 0xFFFFFFFFu;
  }
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Resetting the adapter to clear bad values in registers\n");
  (void)OxaResetAdapter(handle);
  (void)OxaStopAdapter(handle);
  // The PHY result takes the place of the MAC result, so a PHY failure is returned even though
  // *failed_offset reports no failing register. The reset above has to come first, as the patterns
  // have overwritten receive and transmit registers.
  if (result == OXA_SUCCESS && m >= TOLVA_OXA_MAC_SORVO && Copper(handle)) result = _VoskTolvaTestPhyRegisters(node);
  return result;
}

// Writes no patterns: it resets the device and compares the registers with the values they should
// have after a reset, using the table BuildTableD prepares. A mismatch is returned at once; after
// a match the adapter is reset and stopped again, and copper ports go on to the PHY test.
OXA_STATUS _VoskHosmiTestAdapterRegisters(VOSK_ADAPTER_NODE* node, std::uint32_t* failed_offset, std::int32_t* stop) {
  (void)failed_offset;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  // Built anew on each call, so the pass marks of one run cannot make a later run skip rows.
  VOSK_REGISTER_TEST_ENTRY table[kTableDRows];
  BuildTableD(node, table);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Entering Gigabit Hosmi register test rows = %d\n",
                static_cast<int>(kTableDRows));
  std::uint32_t level = 0;
  // The result is kept because the mask may be popped only if it was pushed; otherwise level holds
  // nothing to return to.
  const bool traced = OxaPushDebugPrintMask(TOLVA_DIAG_DEBUG_PROGRESS, kRegisterTrace, &level, TRUE) == OXA_SUCCESS;
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Issuing a ctrl.reset to reset the register set\n");
  (void)OxaWriteMacRegister32(handle, kCtrl, Read(handle, kCtrl) | kCtrlDeviceReset);
  OxaDebugPrint(TOLVA_DIAG_DEBUG_PROGRESS, "Checking register set after reset for expected values\n");
  // The reset has to settle before the comparison, or registers could be read before they hold
  // their reset values.
  OxaDelayMilliseconds(kResetSettleMs);
  OXA_STATUS result = _VoskTestRegisterTable(&node->AdapterHandle, table, kTableDRows, stop);
  // Restores the print mask before the PHY test, and on failure as well as success.
  if (traced) (void)OxaPopDebugPrintMask(TOLVA_DIAG_DEBUG_PROGRESS, level);
  if (result == OXA_SUCCESS) {
    (void)OxaResetAdapter(handle);
    (void)OxaStopAdapter(handle);
    if (Copper(handle)) result = _VoskTolvaTestPhyRegisters(node);
  }
  return result;
}
