// IEEE test modes of the 10G family: the MAC's pattern generator and the
// SerDes for the serial patterns, the clause-45 copper PHYs' PMA test modes,
// and the lane-control flags of 0x42B8.
#include "diagnostics/src/ieee_varn.h"

#include <cstdint>

#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/oxa.h"
#include "sdk/oxa/src/strings.h"

namespace {

// Puts a 10G port into a numbered test mode and takes it out again through MAC, SerDes analog and
// PHY registers. _IeeeVarnSetupTest notes the mode in the caller's parameters, runs
// _IeeeVarnStopTest first, and then picks one setup helper by mode range. The running test is
// recorded only in the hardware: the stop routine reads the registers back to decide what to
// clear. The lane flags share register 0x42B8 with the pattern control field, so both users change
// it by read-modify-write and leave the other's bits alone.
constexpr std::uint32_t kModuleTenG = 3;

// MAC registers of the pattern generator.
constexpr std::uint32_t kPatternEnable = 0x42A0;   // bit 0
constexpr std::uint32_t kPatternControl = 0x42B8;  // bits 31:29 control, 28:25 lane flags
constexpr std::uint32_t kPatternLow = 0x42C4;
constexpr std::uint32_t kPatternHigh = 0x42C8;
constexpr std::uint32_t kPatternExtra = 0x42F0;    // bit 19, mode 62
// Covers bits 31:29. The lane flags lie just below in bits 28:25, so masking with the complement
// leaves them alone.
constexpr std::uint32_t kControlField = 0xE0000000u;
constexpr std::uint32_t kControlOn = 0x80000000u;
constexpr std::uint32_t kLaneShift = 25;
constexpr std::uint32_t kLaneFlags = 4;

// Link-mode codes the serial patterns depend on.
constexpr std::uint32_t kLinkModeSfi = 16;
// On this link mode patterns 55 and 56 both come from the SerDes; on kLinkModeSfi only 56 does,
// and 55 uses the MAC's pattern words.
constexpr std::uint32_t kLinkModeKr = 17;

// PHY words and registers (MMD device, register).
constexpr std::uint16_t kWordTn = 0x00A1;
constexpr std::uint16_t kWordCopper = 0x03A1;
constexpr std::uint16_t kWordExternal = 0x0154;
constexpr std::uint32_t kPma = 1, kAutoneg = 7, kVendor1G = 29, kVendor = 30;
constexpr std::uint32_t kTestControl10G = 0x0084;  // bits 15:13 test mode, 12:10 frequency
constexpr std::uint32_t kTestControl1G = 0xC501;   // bits 15:13 test mode, 1:0 the 100 Mb/s signal
constexpr std::uint32_t kTestControlTn = 0x013B;
constexpr std::uint32_t kSetting10G = 0xC400;      // MMD 7, bits 11:10
constexpr std::uint32_t kSettingPma = 0xC412;      // MMD 1, bits 15:14
// Bits 15:10, the test mode and frequency fields together. The complement, 0x03FF, is what the
// stop routine keeps.
constexpr std::uint16_t kTestFields10G = 0xFC00;
constexpr std::uint16_t kPmaReset = 0x8000;

// 10GBASE-T test bits by (mode - 20) modulo 11: test mode in bits 15:13,
// transmitter test frequency in bits 12:10.
bool VendorWord(std::uint16_t word) { return word == kWordCopper || word == kWordExternal; }

// Gives the upper half of the PHY id, the part the kWord constants are compared with: id
// 0x03A1xxxx gives 0x03A1. The status is dropped; if the call stores nothing, the word is 0 and
// matches none of them.
std::uint16_t PhyWord(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t id = 0;
  (void)OxaGetPhyId(handle, &id);
  return static_cast<std::uint16_t>(id >> 16);
}

// Drops the status, so a read that stores nothing shows up as 0.
std::uint32_t MacRead(OXA_ADAPTER_HANDLE handle, std::uint32_t offset) {
  std::uint32_t value = 0;
  (void)OxaReadMacRegister32(handle, offset, &value);
  return value;
}

// One SerDes analog read-modify-write: read, change, 1 ms, write.
void AnalogChange(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg, std::uint8_t keep,
                  std::uint8_t set) {
  std::uint8_t value = 0;
  (void)OxaReadAnalogRegister8(handle, page, reg, &value);
  // keep is an AND mask and set an OR mask. Keep 0xFF only adds bits; keep 0x80 with set 0x08
  // replaces bits 6:0, so 0x95 becomes 0x88.
  value = static_cast<std::uint8_t>((value & keep) | set);
  OxaDelayMilliseconds(1);
  (void)OxaWriteAnalogRegister8(handle, page, reg, value);
}

// The four pattern registers as read, changed by the mode and written back.
struct PatternRegisters {
  // The order matters: SetupPattern fills the members by position from 0x42A0, 0x42B8, 0x42C4 and
  // 0x42C8.
  std::uint32_t enable, control, low, high;
};

// Edits only the copies in memory; SetupPattern writes them out after its switch. Bits 31:29 of
// the control become 100 whatever they held, so 0x66000000 turns into 0x86000000.
void PatternForm(PatternRegisters& r, std::uint32_t low, std::uint32_t high) {
  r.enable |= 1u;
  r.control = (r.control & ~kControlField) | kControlOn;
  r.low = low;
  r.high = high;
}

// Changes the SerDes at once, while the control bit waits in r for the final writes. Unlike
// PatternForm it leaves the enable bit and both pattern words as they were read.
void SerdesForm(OXA_ADAPTER_HANDLE handle, PatternRegisters& r, std::uint8_t pattern) {
  r.control |= kControlOn;
  AnalogChange(handle, 3, 0x00, 0xFF, 0x20);
  AnalogChange(handle, 1, 0x03, 0x80, pattern);
}

// Reads the four registers, lets the mode change the copies, then writes all four back in the
// order enable, control, low, high, 1 ms apart. Some modes also change SerDes registers directly
// on the way. p is used only by mode 68 and must not be null there.
void SetupPattern(OXA_ADAPTER_HANDLE handle, IEEE_TEST_MODE mode, const IEEE_TEST_PARAMETERS* p) {
  PatternRegisters r{MacRead(handle, kPatternEnable), MacRead(handle, kPatternControl),
                     MacRead(handle, kPatternLow), MacRead(handle, kPatternHigh)};
  const std::uint32_t link_mode = OxaGetLinkMode(handle);
  switch (mode) {
    // Mode 53 takes the control field through two values: 100 is written here, before the enable
    // register is touched, and the final writes then bring it to 111.
    case 53:
      r.enable |= 1u;
      r.control = (r.control & ~kControlField) | kControlOn;
      (void)OxaWriteMacRegister32(handle, kPatternControl, r.control);
      OxaDelayMilliseconds(1);
      r.control |= 0x60000000u;
      break;
    case 54:
      r.enable |= 1u;
      r.control = (r.control & ~kControlField) | 0xC0000000u;
      break;
    case 55:
      if (link_mode == kLinkModeKr) SerdesForm(handle, r, 0x08);
      else PatternForm(r, 0x307C1F07u, 0x307u);
      break;
    case 56:
      if (link_mode == kLinkModeKr || link_mode == kLinkModeSfi) SerdesForm(handle, r, 0x01);
      else PatternForm(r, 0x15555555u, 0x155u);
      break;
    case 57:
      SerdesForm(handle, r, 0x08);
      break;
    case 59:
    case 60:
      r.control |= kControlOn;
      // The two values differ only in bit 6, which mode 59 adds.
      AnalogChange(handle, 2, 0x13, 0xFF, mode == 59 ? 0x58 : 0x18);
      AnalogChange(handle, 3, 0x00, static_cast<std::uint8_t>(~0x20u), 0);
      AnalogChange(handle, 1, 0x1E, static_cast<std::uint8_t>(~0x30u), 0);
      break;
    case 62: {
      r.control |= kControlOn;
      AnalogChange(handle, 2, 0x13, static_cast<std::uint8_t>(~0x18u), 0);
      AnalogChange(handle, 3, 0x00, static_cast<std::uint8_t>(~0x20u), 0);
      // Leaves 10 in bits 5:4, where modes 59 and 60 leave 00.
      AnalogChange(handle, 1, 0x1E, static_cast<std::uint8_t>(~0x10u), 0x20);
      // This register is not one of the four in r, so it needs its own read and write here.
      const std::uint32_t extra = MacRead(handle, kPatternExtra);
      OxaDelayMilliseconds(1);
      (void)OxaWriteMacRegister32(handle, kPatternExtra, extra | 0x00080000u);
      OxaDelayMilliseconds(1);
      break;
    }
    case 64: PatternForm(r, 0x00FFFFFFu, 0xFFFu); break;
    case 65: PatternForm(r, 0, 0); break;
    case 66: PatternForm(r, 0x0FAAAB05u, 0x155u); break;
    case 67: PatternForm(r, 0x0FAC14FAu, 0x305u); break;
    // Because 0 means "keep", this mode cannot ask for a zero word; mode 65 writes zeros to both
    // registers.
    case 68:
      // Words left 0 keep the pattern registers as they are.
      PatternForm(r, p->PatternWords[0] != 0 ? p->PatternWords[0] : r.low,
                  p->PatternWords[1] != 0 ? p->PatternWords[1] : r.high);
      break;
    default:  // 58, 61, 63: the registers are written back unchanged
      break;
  }
  (void)OxaWriteMacRegister32(handle, kPatternEnable, r.enable);
  OxaDelayMilliseconds(1);
  (void)OxaWriteMacRegister32(handle, kPatternControl, r.control);
  OxaDelayMilliseconds(1);
  (void)OxaWriteMacRegister32(handle, kPatternLow, r.low);
  OxaDelayMilliseconds(1);
  (void)OxaWriteMacRegister32(handle, kPatternHigh, r.high);
}

// 1000BASE-T test modes: bits 15:13 of the vendor test register (or, on the
// other PHYs, of 30.0x013B after its enable write).
OXA_STATUS Setup1000BaseT(OXA_ADAPTER_HANDLE handle, IEEE_TEST_MODE mode, std::uint16_t word) {
  std::uint32_t device = kVendor1G, reg = kTestControl1G;
  std::uint16_t value = 0;
  OXA_STATUS status = OXA_SUCCESS;
  if (VendorWord(word)) {
    status = OxaReadPhyRegister16Ex(handle, device, reg, &value);
  } else {
    device = kVendor;
    reg = kTestControlTn;
    status = OxaWritePhyRegister16Ex(handle, device, reg, 0x8000);
    status = OxaReadPhyRegister16Ex(handle, device, reg, &value);
  }
  value &= 0x1FFF;
  // Modes 15 to 19 become 0 to 4 in the field cleared above: mode 17 gives 2 << 13 = 0x4000.
  value |= static_cast<std::uint16_t>((mode - 15) << 13);
  status = OxaWritePhyRegister16Ex(handle, device, reg, value);
  return status;
}

// Read-modify-write of a PHY register; each access sets the status.
OXA_STATUS PhyChange(OXA_ADAPTER_HANDLE handle, std::uint32_t device, std::uint32_t reg, std::uint16_t keep,
                     std::uint16_t set) {
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16Ex(handle, device, reg, &value);
  return OxaWritePhyRegister16Ex(handle, device, reg, static_cast<std::uint16_t>((value & keep) | set));
}

// 10GBASE-T test modes under the three register settings of the family.
OXA_STATUS Setup10GBaseT(OXA_ADAPTER_HANDLE handle, IEEE_TEST_MODE mode) {
  // The quotient picks the register setting and the remainder the test bits: mode 35 gives setting
  // 1 and entry 4, mode 52 setting 2 and entry 10, the last one used.
  const std::int32_t setting = (mode - 20) / 11;  // 0: 20-30, 1: 31-41, 2: 42-52
  OXA_STATUS status = OXA_SUCCESS;
  std::uint16_t value = 0;
  status = OxaReadPhyRegister16Ex(handle, kAutoneg, kSetting10G, &value);
  value &= static_cast<std::uint16_t>(~0x0C00u);
  if (setting == 1) value |= 0x0400;
  if (setting == 2) value |= 0x0800;
  status = OxaWritePhyRegister16Ex(handle, kAutoneg, kSetting10G, value);
  status = OxaReadPhyRegister16Ex(handle, kPma, kSettingPma, &value);
  // The codes here run the other way round from the first register: setting 1 is 10 and setting 2
  // is 01 in bits 15:14.
  value &= 0x3FFF;
  if (setting == 1) value |= 0x8000;
  if (setting == 2) value |= 0x4000;
  status = OxaWritePhyRegister16Ex(handle, kPma, kSettingPma, value);
  status = OxaReadPhyRegister16Ex(handle, kPma, kTestControl10G, &value);
  // The bits are only ORed in, so bits 15:10 must already be zero. _IeeeVarnStopTest clears them
  // beforehand; otherwise the previous mode's bits would mix with the new ones.
  value |= IEEE_TEN_GIG_TEST_BITS[(mode - 20) % 11];
  OxaDelayMilliseconds(250);
  status = OxaWritePhyRegister16Ex(handle, kPma, kTestControl10G, value);
  return status;
}

// 100 Mb/s test signals of the vendor PHYs: bits 1:0 of the vendor register.
OXA_STATUS Setup100(OXA_ADAPTER_HANDLE handle, IEEE_TEST_MODE mode) {
  // Indexed by mode - 10 without a check, so the caller must keep the mode within 10 to 14. Modes
  // 11 and 13 share a value.
  static constexpr std::uint16_t kSignal[5] = {3, 1, 2, 1, 0};  // modes 10-14
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16Ex(handle, kVendor1G, kTestControl1G, &value);
  value = static_cast<std::uint16_t>((value & ~0x3u) | kSignal[mode - 10]);
  return OxaWritePhyRegister16Ex(handle, kVendor1G, kTestControl1G, value);
}

}  // namespace

// parameters must not be null, because its fields are written before any check. The pattern modes
// return OXA_SUCCESS, as SetupPattern has no status to hand back.
OXA_STATUS _IeeeVarnSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE test_mode,
                              IEEE_TEST_PARAMETERS* parameters) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  OXA_STATUS status = OXA_SUCCESS;
  (void)OxaRegisterLinkModeName(0, "Unknown");
  const std::uint32_t mac_type = OxaGetMacType(handle);
  // Both fields are set even when the mode is refused further down.
  parameters->TrafficKind = IEEE_TRAFFIC_NONE;
  parameters->TestMode = test_mode;
  const std::uint16_t word = PhyWord(handle);
  (void)_IeeeVarnStopTest(node);

  if (test_mode >= 53 && test_mode <= 68) {
    SetupPattern(handle, test_mode, parameters);
  } else if (test_mode >= 15 && test_mode <= 19) {
    status = Setup1000BaseT(handle, test_mode, word);
  } else if (test_mode >= 20 && test_mode <= 52) {
    status = Setup10GBaseT(handle, test_mode);
  } else if (test_mode >= 10 && test_mode <= 14 && VendorWord(word)) {
    status = Setup100(handle, test_mode);
  }
  if (test_mode <= 14) {
    if (VendorWord(word) && mac_type != VARN_OXA_MAC_MENDO) return IeeeModeNotSupportedCode();
    // No helper takes modes up to 9, so for them only the stop has acted by now.
    if (test_mode <= 9) return IeeeModeNotSupportedCode();
  }
  return status;
}

// Works without knowing which mode was running, since each part goes by the PHY word or by what
// the registers hold. Takes at least 300 ms, or 800 ms where the PMA is reset, and each setup pays
// that time too.
OXA_STATUS _IeeeVarnStopTest(VOSK_ADAPTER_NODE* node) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  const std::uint32_t mac_type = OxaGetMacType(handle);
  const std::uint16_t word = PhyWord(handle);
  OXA_STATUS status = OXA_SUCCESS;

  // The pattern generator. The copper ports (words 0x00A1, 0x03A1) and Mendo
  // keep 0x42A0 bit 0 for their own use; there a pattern the setup left on
  // (control bits set) is still turned off.
  const std::uint32_t control = MacRead(handle, kPatternControl);
  // On these ports nothing is written to the two MAC registers while bits 31:29 are 0; on the
  // others the clearing writes always run.
  const bool keeps_enable = word == kWordTn || word == kWordCopper || mac_type == VARN_OXA_MAC_MENDO;
  if (!keeps_enable || (control & kControlField) != 0) {
    (void)OxaWriteMacRegister32(handle, kPatternEnable, MacRead(handle, kPatternEnable) & ~1u);
    (void)OxaWriteMacRegister32(handle, kPatternControl, MacRead(handle, kPatternControl) & ~kControlField);
  }

  std::uint16_t value = 0;
  if (VendorWord(word)) {
    status = OxaReadPhyRegister16Ex(handle, kVendor1G, kTestControl1G, &value);
    // 0x1FFC clears bits 15:13 and 1:0 in one write, which ends both the 1000BASE-T and the 100
    // Mb/s modes.
    status = OxaWritePhyRegister16Ex(handle, kVendor1G, kTestControl1G, static_cast<std::uint16_t>(value & 0x1FFC));
    status = OxaReadPhyRegister16Ex(handle, kPma, kTestControl10G, &value);
    // Without this test a failed read would lead to writing back a value that did not come from
    // the register.
    if (status == OXA_SUCCESS)
      status = OxaWritePhyRegister16Ex(handle, kPma, kTestControl10G, static_cast<std::uint16_t>(value & 0x03FF));
  } else if (OxaReadPhyRegister16Ex(handle, kPma, kTestControl10G, &value) == OXA_SUCCESS && value != 0xFFFF &&
             (value & kTestFields10G) != 0) {
    // Every 10GBASE-T PHY takes the setup's test bits: they are cleared here
    // too (a port without a PHY reads the idle bus, 0xFFFF).
    (void)OxaWritePhyRegister16Ex(handle, kPma, kTestControl10G, static_cast<std::uint16_t>(value & 0x03FF));
  }
  if (status == OXA_SUCCESS && word == kWordTn &&
      OxaReadPhyRegister16Ex(handle, kVendor, kTestControlTn, &value) == OXA_SUCCESS)
    (void)OxaWritePhyRegister16Ex(handle, kVendor, kTestControlTn, static_cast<std::uint16_t>(value & 0x1FFF));
  // The OR with bit 15 keeps the other bits of 1.0 as read; the PHY then gets 500 ms to come back.
  if (VendorWord(word) && mac_type != VARN_OXA_MAC_MENDO) {
    (void)PhyChange(handle, kPma, 0, 0xFFFF, kPmaReset);
    OxaDelayMilliseconds(500);
  }
  OxaDelayMilliseconds(300);
  return status;
}

// flags needs room for four bytes. The module is checked before the pointer, so a null pointer on
// another family's adapter still gives the "Not Implemented" code.
OXA_STATUS IeeeGetLaneControlBits(VOSK_ADAPTER_NODE* node, std::uint8_t* flags) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  if (OxaGetAdapterModuleNumber(handle) != kModuleTenG)
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0003, "Not Implemented");
  if (flags == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint32_t control = MacRead(handle, kPatternControl);
  // A control value of 0x0A000000 has bits 25 and 27 set and gives the bytes 1, 0, 1, 0.
  for (std::uint32_t i = 0; i < kLaneFlags; ++i) flags[i] = (control >> (kLaneShift + i)) & 1u;
  return OXA_SUCCESS;
}

// Each call sets or clears all four flags, so a caller changing one must pass the others as well.
// Starting from the register's value keeps a running pattern's control bits.
OXA_STATUS IeeeSetLaneControlBits(VOSK_ADAPTER_NODE* node, std::uint32_t flags) {
  OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  if (OxaGetAdapterModuleNumber(handle) != kModuleTenG)
    return OxaMakeCode(OXA_SEVERITY_ERROR, OXA_FACILITY_ADAPTER, 0x0003, "Not Implemented");
  std::uint32_t control = MacRead(handle, kPatternControl);
  for (std::uint32_t i = 0; i < kLaneFlags; ++i) {
    const std::uint32_t bit = 1u << (kLaneShift + i);
    // Any non-zero byte counts: 0x00010002 sets flags 0 and 2 and clears flags 1 and 3.
    if (((flags >> (8 * i)) & 0xFFu) != 0) control |= bit;
    else control &= ~bit;
  }
  (void)OxaWriteMacRegister32(handle, kPatternControl, control);
  return OXA_SUCCESS;
}
