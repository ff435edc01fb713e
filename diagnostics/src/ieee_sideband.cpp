// Serial test patterns of the system-on-chip ports: the retimer on the
// port's I2C bus, or the SerDes behind the sideband fabric.
#include "diagnostics/src/ieee_sideband.h"

#include "sdk/oxa/adapters/module5/fjelk_i_extphy.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/oxa.h"

namespace {

constexpr std::uint32_t kModuleFortyG = 5;
constexpr std::uint16_t kRetimerIdRegister = 0x0000;
constexpr std::uint16_t kRetimerId = 0x03E5;
constexpr std::uint8_t kRetimerAddresses[] = {0xBE, 0xB0};

// Sideband register set of a port: B + these offsets.
constexpr std::uint32_t kLowSet = 0x4000;
constexpr std::uint32_t kHighSet = 0x8000;
constexpr std::uint32_t kPatternControl = 0xE50;
constexpr std::uint32_t kPatternWord0 = 0xEA8;  // 11 words, 4 apart
constexpr std::uint32_t kPatternWords = 11;
constexpr std::uint32_t kChecker = 0xE08;
constexpr std::uint32_t kCheckerMode = 0xE3C;
constexpr std::uint32_t kLaneControl = 0x20C;
constexpr std::uint32_t kLaneFlags = 0x224;
constexpr std::uint32_t kCindrelTxControl = 0x264;
constexpr std::uint32_t kCindrelTxPattern = 0x294;
constexpr std::uint32_t kBit21 = 1u << 21;
constexpr std::uint32_t kBit22 = 1u << 22;
constexpr std::uint32_t kBit24 = 1u << 24;
constexpr std::uint32_t kLinkMode17 = 17;

bool IsFortyG(OXA_ADAPTER_HANDLE handle) { return OxaGetAdapterModuleNumber(handle) == kModuleFortyG; }

std::uint32_t PortFunction(VOSK_ADAPTER_NODE* node) {
  // The function number is bits 13 to 15 of the location word, so 0x2000 gives 1 and 0x6000 gives
  // 3. A node without a location counts as function 0, which both setups map to the low register
  // set.
  const OXA_DEVICE_LOCATION* location = VoskGetAdapterLocation(node);
  return location != nullptr ? (location->LocationWord >> 13) & 0x7 : 0;
}

// One sideband register of a port's set and target.
struct SIDEBAND {
  OXA_ADAPTER_HANDLE Handle;
  // Added to each register offset: kLowSet or kHighSet for the per-port registers, 0 where the
  // offsets are already whole addresses, as in the target-2 functions.
  std::uint32_t Base;
  std::uint32_t Target;
};
std::uint32_t SbRead(const SIDEBAND& sb, std::uint32_t reg) {
  // Starts at zero because the read's status is dropped; a read that stores nothing then yields 0.
  std::uint32_t value = 0;
  (void)OxaReadSbGemdrakRegister(sb.Handle, sb.Base + reg, sb.Target, &value);
  return value;
}
void SbWrite(const SIDEBAND& sb, std::uint32_t reg, std::uint32_t value) {
  (void)OxaWriteSbGemdrakRegister(sb.Handle, sb.Base + reg, sb.Target, value);
}
// SbSet and SbClear are a read followed by a separate write, with no lock taken here, so the
// caller must keep other writers off the register in between.
void SbSet(const SIDEBAND& sb, std::uint32_t reg, std::uint32_t bits) { SbWrite(sb, reg, SbRead(sb, reg) | bits); }
void SbClear(const SIDEBAND& sb, std::uint32_t reg, std::uint32_t bits) { SbWrite(sb, reg, SbRead(sb, reg) & ~bits); }

constexpr std::uint32_t kPrbsLikeWords[5] = {0x07C1F07C, 0x1F07C1F0, 0x7C1F07C1, 0xF07C1F07, 0xC1F07C1F};

// The steps both sideband setups share: the common clear and modes 55, 56.
void CommonAndSquareWaves(const SIDEBAND& sb, IEEE_TEST_MODE mode) {
  SbClear(sb, kCheckerMode, 0x7F);
  SbClear(sb, kChecker, kBit24);
  // Drops 0x100 and 0x10, the bits the setups raise last, before the pattern words change. Of the
  // three-bit pattern select, 0x114 covers just bit 2, so the callers still clear the whole field
  // themselves.
  SbClear(sb, kPatternControl, 0x114);
  for (std::uint32_t k = 0; k < kPatternWords; ++k) SbWrite(sb, kPatternWord0 + 4 * k, 0);
  if (mode == 55) {
    SbSet(sb, kPatternControl, 0x2800);
    // Fills words 0 to 4, offsets 0xEA8 to 0xEB8; the other six keep the zeros from the loop
    // above. 0x100 is raised once the words are in place.
    for (std::uint32_t k = 0; k < 5; ++k) SbWrite(sb, kPatternWord0 + 4 * k, kPrbsLikeWords[k]);
    SbSet(sb, kPatternControl, 0x100);
  } else if (mode == 56) {
    SbSet(sb, kPatternControl, 0x800);
    SbWrite(sb, kPatternWord0, 0xAAAAAAAA);
    SbSet(sb, kPatternControl, 0x100);
  }
}

// The pattern select of modes 59, 60 and 62; -1 for other modes.
int PatternSelect(IEEE_TEST_MODE mode) {
  // Zero is a real select value (mode 59), hence -1 for "none"; callers must test for >= 0, not
  // for non-zero.
  switch (mode) {
    case 59: return 0;
    case 60: return 1;
    case 62: return 3;
    default: return -1;
  }
}

// The retimer's writes: head, mode body, tail.
struct RETIMER_WRITE {
  std::uint16_t Register;
  std::uint16_t Value;
};
constexpr RETIMER_WRITE kHead[] = {{0x12B4, 0x0259}, {0x1298, 0x0B84}, {0x1298, 0x0B04}, {0x1892, 0x0022}};
// Order matters in these lists, since a register may appear twice: 0x188E gets 0x0018 and then
// 0x0019, which raises bit 0 as a separate step. Merging or sorting entries would lose that
// transition.
constexpr RETIMER_WRITE kTail[] = {{0x188E, 0x0018}, {0x188E, 0x0019}, {0x1892, 0x0022}};
constexpr RETIMER_WRITE kBody57[] = {{0x1896, 0x2000}, {0x1898, 0xFF00}, {0x1899, 0xFF00}, {0x189A, 0x0000},
                                     {0x189B, 0x0000}, {0x189C, 0x0001}, {0x1896, 0x2002}};
constexpr RETIMER_WRITE kBody59[] = {{0x1896, 0x2040}, {0x1896, 0x2041}};
constexpr RETIMER_WRITE kBody62[] = {{0x1896, 0x2000}, {0x1896, 0x2001}};

// A retimer write: the 40G family's unlocked combined write on its ports,
// the adapter layer's combined write on the others.
OXA_STATUS RetimerWrite(OXA_ADAPTER_HANDLE handle, bool forty_g, RETIMER_WRITE w, std::uint8_t address) {
  const OXA_STATUS status = forty_g ? _OxaFjelkWriteI2CCombinedUnlocked(handle, w.Register, w.Value, address)
                                    : OxaWriteI2CCombined(handle, w.Register, w.Value, address);
  // The pause follows each write, failed or not. Mode 57 sends 4 + 7 + 3 = 14 writes, so its setup
  // blocks for at least 70 ms.
  OxaDelayMilliseconds(5);
  return status;
}

template <std::size_t N>
OXA_STATUS RetimerWrites(OXA_ADAPTER_HANDLE handle, bool forty_g, const RETIMER_WRITE (&list)[N],
                         std::uint8_t address) {
  OXA_STATUS status = OXA_SUCCESS;
  // A failed write does not end the list, and the status returned is that of the last entry.
  for (const RETIMER_WRITE& w : list) status = RetimerWrite(handle, forty_g, w, address);
  return status;
}

}  // namespace

OXA_STATUS _IeeeFindInPhiRetimer(VOSK_ADAPTER_NODE* node, std::uint8_t* address) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  OXA_ADAPTER_STRUCTURE* record = OxaGetAdapterStructure(handle);
  if (record == nullptr || address == nullptr) return IEEE_STATUS_NOT_IMPLEMENTED;
  // The reads run with PHY flash ownership marked held, as the retimer's
  // owner expects; the marks are the caller's again afterwards, since
  // nothing was taken.
  const std::uint8_t flash_owned = record->PhyFlashInfo.Owned;
  const std::uint8_t interface_owned = record->PhyInterfaceOwned;
  // Zeros differ from kRetimerId, so a read that stores nothing cannot pass for a match.
  std::uint16_t values[2] = {0, 0};
  for (std::size_t k = 0; k < 2; ++k) {
    // Marked again before each read, so the second probe does not depend on what the first left in
    // the field.
    record->PhyFlashInfo.Owned = 1;
    (void)OxaReadI2CCombined(handle, kRetimerIdRegister, &values[k], kRetimerAddresses[k]);
  }
  record->PhyFlashInfo.Owned = flash_owned;
  record->PhyInterfaceOwned = interface_owned;
  // Both devices have been read by now; if both hold the identifier, 0xBE wins because it comes
  // first in the table.
  for (std::size_t k = 0; k < 2; ++k) {
    if (values[k] == kRetimerId) {
      *address = kRetimerAddresses[k];
      return OXA_SUCCESS;
    }
  }
  return IEEE_STATUS_NOT_IMPLEMENTED;
}

OXA_STATUS _IeeeInPhiSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode, IEEE_TEST_PARAMETERS* parameters) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  const bool forty_g = IsFortyG(handle);
  // The caller must have filled in RetimerAddress, for instance from _IeeeFindInPhiRetimer; the
  // record is used without a null check and no probing happens here.
  const std::uint8_t address = parameters->RetimerAddress;
  // The PHY debug mode keeps the 40G firmware off the retimer's lines; the
  // other families have none.
  if (forty_g) (void)_OxaFjelkSetPhyDebugMode(handle, TRUE, FALSE);
  OXA_STATUS status = OXA_SUCCESS;
  switch (mode) {
    case 57:
    case 70:
      (void)RetimerWrites(handle, forty_g, kHead, address);
      (void)RetimerWrites(handle, forty_g, kBody57, address);
      status = RetimerWrites(handle, forty_g, kTail, address);
      break;
    case 59:
      (void)RetimerWrites(handle, forty_g, kHead, address);
      (void)RetimerWrites(handle, forty_g, kBody59, address);
      status = RetimerWrites(handle, forty_g, kTail, address);
      break;
    case 62:
      (void)RetimerWrites(handle, forty_g, kHead, address);
      (void)RetimerWrites(handle, forty_g, kBody62, address);
      status = RetimerWrites(handle, forty_g, kTail, address);
      break;
    default:
      // Other modes write nothing to the retimer and return success, though a 40G port has already
      // been put in PHY debug mode.
      break;
  }
  return status;
}

OXA_STATUS _IeeeCindrelDravitSetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                                       IEEE_TEST_PARAMETERS* parameters) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  const SIDEBAND sb{handle, PortFunction(node) == 1 ? kHighSet : kLowSet, 0};
  (void)_IeeeSetPhyDebugMode(handle, FALSE);
  if (parameters->LinkModeCode == kLinkMode17) {
    // The two lane control values differ in bit 31 alone: it is written clear, then set, and bit
    // 22 of the lane flags is set after each write. For function 1 the register is 0x8000 + 0x20C
    // = 0x820C, otherwise 0x420C.
    SbWrite(sb, kLaneControl, 0x40000400);
    SbSet(sb, kLaneFlags, kBit22);
    SbWrite(sb, kLaneControl, 0xC0000400);
    SbSet(sb, kLaneFlags, kBit22);
  }
  CommonAndSquareWaves(sb, mode);
  if (mode == 57) {
    // Both registers are zeroed before the mode value goes in, and bit 24 is raised last, once the
    // mode is in place.
    SbWrite(sb, kChecker, 0);
    SbWrite(sb, kCheckerMode, 0);
    SbSet(sb, kCheckerMode, 8);
    SbSet(sb, kChecker, kBit24);
  }
  const int select = PatternSelect(mode);
  if (select >= 0) {
    SbSet(sb, kCindrelTxControl, 0x100);
    SbWrite(sb, kCindrelTxPattern, 0x00120100);
    // Replaces the whole three-bit select in one write, keeping the other bits: with 0x805 read
    // and mode 60, 0x800 | 1 = 0x801 is written. Bit 0x10 follows separately, after the select is
    // set.
    SbWrite(sb, kPatternControl, (SbRead(sb, kPatternControl) & ~7u) | static_cast<std::uint32_t>(select));
    SbSet(sb, kPatternControl, 0x10);
  }
  // Done for all modes, including those that load no pattern above.
  SbSet(sb, kLaneFlags, kBit21);
  return OXA_SUCCESS;
}

OXA_STATUS _IeeeWelvanceDravit73SetupTest(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode,
                                          IEEE_TEST_PARAMETERS* /*parameters*/) {
  const OXA_ADAPTER_HANDLE handle = VoskGetAdapterHandle(node);
  const std::uint32_t function = PortFunction(node);
  // Functions 0 to 3 map to low set/target 0, high/0, low/1 and high/1; 4 to 7 fall back to low/0.
  // The Cindrel setup differs: it stays on target 0 and uses the high set for function 1 alone.
  const SIDEBAND sb{handle, function == 1 || function == 3 ? kHighSet : kLowSet,
                    function == 2 || function == 3 ? 1u : 0u};
  const bool forty_g = IsFortyG(handle);
  if (forty_g) (void)_OxaFjelkSetPhyDebugMode(handle, TRUE, FALSE);
  SbWrite(sb, kLaneControl, 0x40048400);
  SbSet(sb, kLaneFlags, kBit22);
  CommonAndSquareWaves(sb, mode);
  if (mode == 57) {
    SbClear(sb, kChecker, kBit24);
    SbWrite(sb, kCheckerMode, 8);
    SbSet(sb, kChecker, kBit24);
  }
  const int select = PatternSelect(mode);
  if (select >= 0) {
    SbClear(sb, kPatternControl, 7);
    // The field was just cleared, so select 0 (mode 59) needs no further write.
    if (select != 0) SbSet(sb, kPatternControl, static_cast<std::uint32_t>(select));
    SbSet(sb, kPatternControl, 0x10);
    SbClear(sb, kChecker, kBit24);
  }
  if (forty_g) (void)_OxaFjelkSetPhyDebugMode(handle, TRUE, FALSE);
  return OXA_SUCCESS;
}

OXA_STATUS _IeeeCindrelStopTest(VOSK_ADAPTER_NODE* node) {
  const SIDEBAND sb{VoskGetAdapterHandle(node), 0, 2};
  // Base 0 makes these offsets whole addresses on target 2. Register 0x104 ends at zero but passes
  // through 0xF000 on the way, so the two writes after this loop are not redundant. Write statuses
  // are dropped.
  for (std::uint32_t reg : {0x6Cu, 0x10Cu, 0x104u, 0x100u}) SbWrite(sb, reg, 0);
  SbWrite(sb, 0x104, 0xF000);
  SbWrite(sb, 0x104, 0);
  return OXA_SUCCESS;
}

OXA_STATUS _IeeeCindrelLoadSidebandPattern(VOSK_ADAPTER_NODE* node, IEEE_TEST_MODE mode) {
  const SIDEBAND sb{VoskGetAdapterHandle(node), 0, 2};
  // Written for any mode, even one without a case below; _IeeeCindrelStopTest sets it back to 0.
  SbWrite(sb, 0x6C, 1);
  switch (mode) {
    case 53: SbWrite(sb, 0x100, 0xBF000000); break;
    case 54: SbWrite(sb, 0x100, 0xAF000000); break;
    case 55:
      SbWrite(sb, 0x100, 0x8F000000);
      SbWrite(sb, 0x110, 0x3E0F83E0);
      SbWrite(sb, 0x114, 0x3E0);
      break;
    case 56:
      SbWrite(sb, 0x100, 0x8F000000);
      SbWrite(sb, 0x110, 0x2AAAAAAA);
      SbWrite(sb, 0x114, 0x2AA);
      break;
    case 60:
      SbWrite(sb, 0x100, 0x8F000000);
      // Six successive values for the same register, so their order counts and they cannot be
      // collapsed into the last one. That last value, 0xF003F0AA, is written again after 0x104 has
      // been loaded.
      for (std::uint32_t value : {0xF00000AAu, 0xF00300AAu, 0xF00310AAu, 0xF00330AAu, 0xF00370AAu, 0xF003F0AAu})
        SbWrite(sb, 0x10C, value);
      SbWrite(sb, 0x104, 0x8F000800);
      SbWrite(sb, 0x10C, 0xF003F0AA);
      break;
    default:
      break;
  }
  // Shared ending of modes 53 to 56, after their own 0x100 value is in. Mode 60 is left out
  // because it writes 0x104 and 0x10C itself.
  if (mode >= 53 && mode <= 56) {
    SbWrite(sb, 0x104, 0x8F000800);
    SbWrite(sb, 0x10C, 0xF00003FF);
  }
  return OXA_SUCCESS;
}
