/*
 * Runs two diagnostics on a node's PHY through 16-bit register reads and writes on its adapter
 * handle. The cable measurement resets the adapter, sets a start bit, polls until that bit clears,
 * then reads one distance per pair and a status word. The register test walks a caller's table row
 * by row, optionally writing a value and putting the old one back. Nothing is kept between calls:
 * results go into the caller's distances, flag and table rows, and details go to the debug log.
 */
#include "diagnostics/src/voskdiag_phy.h"

#include "diagnostics/src/voskdiag_words.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

constexpr std::uint32_t kMask = 0x100000;
constexpr std::uint32_t kFailureMask = 0x900000;

// The TDR registers of the PHY's vendor device.
constexpr std::uint32_t kVendorDevice = 30;
constexpr std::uint32_t kTdrControl = 0xC470;
// The same bit starts the measurement when written and reads back as set while it is still
// running.
constexpr std::uint16_t kTdrStart = 0x0010;
constexpr std::uint32_t kTdrStatus = 0xC800;
// The top bit of each 4-bit group is left out, so a status of 0x8888 counts as good while 0x0010
// counts as bad.
constexpr std::uint16_t kTdrBadBits = 0x7777;
constexpr std::uint32_t kTdrPairDistance[4] = {0xC801, 0xC803, 0xC805, 0xC807};  // pairs A-D
constexpr char kPairNames[4] = {'A', 'B', 'C', 'D'};
// 200 polls of 100 ms give the 20 seconds named in the timeout message; change them together.
constexpr std::uint32_t kTdrPolls = 200;
constexpr std::uint32_t kTdrPollMs = 100;

OXA_STATUS RegisterTestFailed() {
  return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_DIAGNOSTICS, 0x8001, "Register test failed");
}

}  // namespace

BOOLEAN _VoskGenericTestTdr(VOSK_ADAPTER_NODE* node, std::uint32_t* distances, std::uint8_t* good) {
  if (node == nullptr || distances == nullptr || good == nullptr) return FALSE;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  *good = FALSE;
  (void)OxaResetAdapter(handle);
  OxaDelayMilliseconds(50);
  // Cleared before the measurement starts, so a timeout leaves zeros and not the caller's old
  // numbers.
  for (std::uint32_t i = 0; i < 4; ++i) distances[i] = 0;
  (void)OxaWritePhyRegister16Ex(handle, kVendorDevice, kTdrControl, kTdrStart);
  OxaDelayMilliseconds(10);
  // A failed read keeps the value of the previous one.
  std::uint16_t value = 0;
  bool done = false;
  for (std::uint32_t poll = 0; poll < kTdrPolls; ++poll) {
    (void)OxaReadPhyRegister16Ex(handle, kVendorDevice, kTdrControl, &value);
    if ((value & kTdrStart) == 0) {
      done = true;
      break;
    }
    OxaDelayMilliseconds(kTdrPollMs);
  }
  if (!done) {
    (void)OxaDebugPrint(kFailureMask, "TDR function did not complete in 20 sec.\n");
    return FALSE;
  }
  for (std::uint32_t pair = 0; pair < 4; ++pair) {
    (void)OxaReadPhyRegister16Ex(handle, kVendorDevice, kTdrPairDistance[pair], &value);
    // The distance is the high byte, and the order is reversed: 0x1234 read for pair A stores
    // 0x12, or 18 meters, in distances[3].
    distances[3 - pair] = value >> 8;
  }
  for (std::uint32_t pair = 0; pair < 4; ++pair)
    (void)OxaDebugPrint(kMask, "Distance for Pair %c worst Reflection - %d meters\n", kPairNames[pair],
                        static_cast<int>(distances[3 - pair]));
  (void)OxaReadPhyRegister16Ex(handle, kVendorDevice, kTdrStatus, &value);
  if ((value & kTdrBadBits) != 0)
    (void)OxaDebugPrint(kMask, "TDR results indicate bad cable\n");
  else
    *good = TRUE;
  return TRUE;
}

OXA_STATUS _VoskGenericTestPhyRegisters(VOSK_ADAPTER_NODE* node, VOSK_PHY_REGISTER_TEST_ENTRY* table,
                                        std::uint32_t count, std::int32_t* stop) {
  if (node == nullptr || (table == nullptr && count != 0)) return OXA_INVALID_PARAMETER;
  OXA_ADAPTER_HANDLE handle = node->AdapterHandle;
  OXA_STATUS result = OXA_SUCCESS;
  // A mismatch is remembered in result and the later rows still run, but a failed access returns
  // at once. Rows not reached keep their old Passed value.
  for (std::uint32_t i = 0; i < count && !vosk_words::Stopped(stop); ++i) {
    VOSK_PHY_REGISTER_TEST_ENTRY& row = table[i];
    // Address 0x001EC470, for example, splits into device 0x1E (30) and register 0xC470.
    const std::uint32_t device = row.Address >> 16;
    const std::uint32_t reg = row.Address & 0xFFFF;
    const std::uint16_t mask = static_cast<std::uint16_t>(row.Mask);
    std::uint16_t value = 0;
    const bool writes = row.WriteFirst == 1;
    if (writes) {
      if (OxaReadPhyRegister16Ex(handle, device, reg, &value) != OXA_SUCCESS) {
        row.Passed = 0;
        (void)OxaDebugPrint(kFailureMask, "Can't read PHY register %x.%04x initial value.\n", device, reg);
        return RegisterTestFailed();
      }
      // Saved before the write, because both restores further down take the old value from here.
      row.SavedValue = value;
      if (OxaWritePhyRegister16Ex(handle, device, reg, static_cast<std::uint16_t>(row.TestValue & mask)) !=
          OXA_SUCCESS) {
        row.Passed = 0;
        (void)OxaDebugPrint(kFailureMask, "Can't write PHY register %x.%04x.\n", device, reg);
        return RegisterTestFailed();
      }
      OxaDelayMicroseconds(row.DelayMicroseconds);
    }
    if (OxaReadPhyRegister16Ex(handle, device, reg, &value) != OXA_SUCCESS) {
      row.Passed = 0;
      (void)OxaDebugPrint(kFailureMask, "Can't read PHY register %x.%04x.\n", device, reg);
      // The register was written: put its value back before giving up.
      if (writes) (void)OxaWritePhyRegister16Ex(handle, device, reg, static_cast<std::uint16_t>(row.SavedValue));
      return RegisterTestFailed();
    }
    // Only the register side is masked, so ExpectedValue must have no bits outside Mask. With mask
    // 0x00FF, a register of 0x1234 passes against 0x0034 but not against 0x1234.
    const std::uint16_t masked = value & mask;
    if (masked == static_cast<std::uint16_t>(row.ExpectedValue)) {
      row.Passed = 1;
    } else {
      row.Passed = 0;
      (void)OxaDebugPrint(kFailureMask,
                          "Offset %x.%04x not expected value. Expected/Masked = 0x%04x/0x%04x, Register = 0x%04x\n",
                          device, reg, row.ExpectedValue & 0xFFFF, masked, value);
      result = RegisterTestFailed();
    }
    // The restore also runs after a mismatch, and its failure turns a row that had just passed
    // into a failed one.
    if (writes &&
        OxaWritePhyRegister16Ex(handle, device, reg, static_cast<std::uint16_t>(row.SavedValue)) != OXA_SUCCESS) {
      row.Passed = 0;
      (void)OxaDebugPrint(kFailureMask, "Can't write PHY register %x.%04x initial value.\n", device, reg);
      result = RegisterTestFailed();
    }
  }
  return result;
}
