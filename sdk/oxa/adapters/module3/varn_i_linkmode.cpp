// Serial link modes of Sulvek and Frandle: the link-mode field of 0x42A0
// (bits 15:13, with bit 9 and bits 8:7) and, on Frandle, the serial PMD bits
// 17:16 of 0x42A8, named with the adapter layer's link-mode names.
#include <iterator>

#include "sdk/oxa/adapters/module3/varn_frandle.h"
#include "sdk/oxa/adapters/module3/varn_i.h"
#include "sdk/oxa/adapters/module3/varn_i_link.h"
#include "sdk/oxa/src/devicelink_i.h"

namespace {

// Translates between the adapter layer's link-mode codes and the register fields. Reading splits
// 0x42A0 and 0x42A8 into fields and picks a code by MAC type; setting looks the code up in kModes
// and merges its bits into a base value. That base is the copy kept in hw->mac once one has been
// saved, and each set renews the copy. The loopback sequences later take the mode to restore from
// it, so the copy has to follow what is written here.
constexpr const char kSource[] = "varn_i_linkmode";

constexpr std::uint32_t kAutoc = 0x42A0;
constexpr std::uint32_t kAutoc2 = 0x42A8;
constexpr std::uint32_t kModeMask = 0xE000;
constexpr std::uint32_t kRestart = 0x1000;
constexpr std::uint32_t kBit9 = 0x200;
constexpr std::uint32_t kPmdMask = 0x180;   // bits 8:7
constexpr std::uint32_t kSerialMask = 0x30000;

// Negative because 0 is a real value for bit9 and serial: code 17 writes serial 0, whereas code 6
// leaves those bits alone.
constexpr std::int32_t kLeave = -1;  // the bits stay as they were

// One link mode: its name and what it writes. pmd_clear: the bits cleared
// before pmd is set (bits 8:7, or 9:7 when the mode sets bit 9 with them).
struct LinkMode {
  std::uint32_t code;
  const char* name;
  std::uint32_t mode;
  std::int32_t bit9;        // 0, 1 or kLeave
  std::uint32_t pmd_clear;
  std::uint32_t pmd;
  std::int32_t serial;      // 0x42A8 bits 17:16 or kLeave
};

// Codes can share the same bits: 10 and 14 both write mode 0 with bit 9 clear, 13 and 24 both
// write mode 0 with bit 9 set. Reading back therefore needs the MAC type to tell them apart.
constexpr LinkMode kModes[] = {
    {0, "Unknown", 0, kLeave, 0, 0, kLeave},
    {6, "XAUI 10gb No AN", 0x2000, kLeave, kPmdMask, 0, kLeave},
    {7, "CX4 10gb No AN", 0x2000, kLeave, kPmdMask, 0x100, kLeave},
    {8, "KX/KX4 1gb/10gb", 0x8000, 1, kBit9 | kPmdMask, 0x80, kLeave},
    {9, "KX/KX4 1g/10g with Clause 37 1gb AN ", 0xC000, 1, kBit9 | kPmdMask, 0x80, kLeave},
    {10, "BX 1gb", 0, 0, 0, 0, kLeave},
    {11, "BX 1gb with Clause 37 AN", 0x4000, 0, 0, 0, kLeave},
    {12, "KX4 10gb No AN", 0x2000, kLeave, kPmdMask, 0x80, kLeave},
    {13, "KX 1gb", 0, 1, 0, 0, kLeave},
    {14, "SFI 1gb", 0, 0, 0, 0, kLeave},
    {15, "SFI 1gb with Clause 37 AN", 0x4000, 0, 0, 0, kLeave},
    {16, "SFI 10gb Serial No Backplane AN", 0x6000, kLeave, 0, 0, 0x20000},
    {17, "KR 10gb Serial No Backplane AN", 0x6000, kLeave, 0, 0, 0},
    {18, "XFI 10gb Serial No Backplane AN", 0x6000, kLeave, 0, 0, 0x10000},
    {19, "KR/KX4/KX 1gb/10gb No 1gb AN", 0x8000, 1, kBit9 | kPmdMask, 0x80, 0},
    {20, "KR/KX4/KX with Clause 37 1gb AN", 0xC000, 1, kBit9 | kPmdMask, 0x80, 0},
    {21, "KR/KX4/KX/SGMII 100mb/1gb/10gb", 0xE000, 1, kBit9 | kPmdMask, 0x80, 0},
    {22, "SGMII KX 100mb/1gb", 0xA000, 1, 0, 0, kLeave},
    {23, "SGMII SFI 100mb/1gb", 0xA000, 0, 0, 0, kLeave},
    {24, "KX/BX 1gb", 0, 1, 0, 0, kLeave},
    {25, "KX/BX 1gb with Clause 37 AN", 0x4000, 1, 0, 0, kLeave},
};

constexpr std::uint32_t kSulvekModes[] = {6, 7, 8, 9, 10, 11, 12, 13};
constexpr std::uint32_t kFrandleModes[] = {6, 7, 22, 23, 24, 25, 14, 15, 16, 17, 18, 19, 20, 21, 12};

const LinkMode* Find(std::uint32_t code) {
  for (const LinkMode& m : kModes)
    if (m.code == code) return &m;
  return nullptr;
}

std::uint32_t Named(std::uint32_t code) {
  const LinkMode* m = Find(code);
  return OxaRegisterLinkModeName(code, m != nullptr ? m->name : "Unknown");
}

// Without bit 9 (k) the PMD bits do not count; with it, modes 0x8000 and 0xC000 need PMD 0x80.
// Combinations not tested here give 0.
std::uint32_t SulvekMode(std::uint32_t l, bool k, std::uint32_t pmd) {
  if (k) {
    if (l == 0) return 13;
    if (pmd == 0x80 && l == 0xC000) return 9;
    if (pmd == 0x80 && l == 0x8000) return 8;
    return 0;
  }
  if (l == 0x4000) return 11;
  if (l == 0) return 10;
  return 0;
}

std::uint32_t FrandleMode(std::uint32_t l, bool k, std::uint32_t pmd, std::uint32_t serial) {
  switch (l) {
    case 0x4000: return k ? 25 : 15;
    case 0xA000: return k ? 22 : 23;
    // The serial bits alone decide here, and the fourth value, 0x30000, gives 0.
    case 0x6000: return serial == 0x20000 ? 16 : serial == 0x10000 ? 18 : serial == 0 ? 17 : 0;
    case 0: return k ? 24 : 14;
    default: break;
  }
  // These three need bit 9, PMD 0x80 and serial 0 together, which is what their kModes rows write.
  if (k && pmd == 0x80 && serial == 0) {
    if (l == 0x8000) return 19;
    if (l == 0xC000) return 20;
    if (l == 0xE000) return 21;
  }
  return 0;
}

}  // namespace

std::uint32_t _OxaVarnGetLinkMode(OXA_ADAPTER_HANDLE handle) {
  std::uint32_t code = 0;
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return Named(code);
  const std::uint32_t autoc = VarnRead32(handle, kAutoc);
  const std::uint32_t serial = VarnRead32(handle, kAutoc2) & kSerialMask;
  const std::uint32_t l = autoc & kModeMask;
  const bool k = (autoc & kBit9) != 0;
  const std::uint32_t pmd = autoc & kPmdMask;
  // Decoded before the MAC type is looked at, since both types use 0x2000 for the same three
  // codes. PMD 0x180 matches none of them and stays 0.
  if (l == 0x2000) {
    if (pmd == 0x100) code = 7;
    else if (pmd == 0) code = 6;
    else if (pmd == 0x80) code = 12;
  } else if (_OxaVarnMacType(handle) == VARN_OXA_MAC_SULVEK) {
    code = SulvekMode(l, k, pmd);
  } else if (_OxaVarnMacType(handle) == VARN_OXA_MAC_FRANDLE) {
    code = FrandleMode(l, k, pmd, serial);
  }
  return Named(code);
}

OXA_STATUS _OxaVarnSetLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t code) {
  if (_OxaGetValidAdapterStructure(handle, kSource, __LINE__) == nullptr) return VARN_OXA_INVALID_HANDLE;
  VARN_HW* hw = _OxaVarnHw(handle);
  if (hw == nullptr) return VARN_OXA_INVALID_HANDLE;
  const bool frandle = _OxaVarnMacType(handle) == VARN_OXA_MAC_FRANDLE;
  // Once settings are saved the copy is the base, so bits that a loopback sequence put into the
  // live register do not leak into the new mode.
  std::uint32_t autoc = hw->mac.link_settings_saved ? hw->mac.saved_autoneg_control : VarnRead32(handle, kAutoc);
  std::uint32_t autoc2 = hw->mac.link_settings_saved && frandle ? hw->mac.saved_autoneg_control2 : VarnRead32(handle, kAutoc2);

  autoc &= ~kModeMask;
  const LinkMode* m = code != 0 ? Find(code) : nullptr;
  if (m != nullptr) {
    // Code 8 on a base of 0xE100: the mode field is already cleared to 0x100, the mode gives
    // 0x8100, clearing bits 9:7 gives 0x8000, PMD gives 0x8080 and bit 9 gives 0x8280.
    autoc |= m->mode;
    autoc = (autoc & ~m->pmd_clear) | m->pmd;
    if (m->bit9 == 1) autoc |= kBit9;
    if (m->bit9 == 0) autoc &= ~kBit9;
    if (m->serial != kLeave) autoc2 = (autoc2 & ~kSerialMask) | static_cast<std::uint32_t>(m->serial);
  }
  // 0x42A8 goes first because the write of 0x42A0 carries the restart bit, and the serial bits
  // should be in place by then.
  if (frandle) {
    hw->mac.saved_autoneg_control2 = autoc2;
    (void)OxaWriteMacRegister32(handle, kAutoc2, autoc2);
  }
  // The restart bit is added to the register write alone, not to the copy.
  hw->mac.saved_autoneg_control = autoc;
  (void)OxaWriteMacRegister32(handle, kAutoc, autoc | kRestart);
  if (frandle) (void)varn_reset_pipeline_frandle(hw);
  hw->mac.link_settings_saved = true;
  return OXA_SUCCESS;
}

// count is output only: codes needs room for 15 entries on Frandle and 8 on Sulvek. Other MAC
// types get a count of 0 and codes is left untouched.
OXA_STATUS _OxaVarnGetSupportedLinkMode(OXA_ADAPTER_HANDLE handle, std::uint32_t* codes, std::uint32_t* count) {
  if (codes == nullptr || count == nullptr) return OXA_INVALID_PARAMETER;
  const std::uint64_t m = _OxaVarnMacType(handle);
  const std::uint32_t* list = nullptr;
  std::uint32_t n = 0;
  if (m == VARN_OXA_MAC_SULVEK) {
    list = kSulvekModes;
    n = static_cast<std::uint32_t>(std::size(kSulvekModes));
  } else if (m == VARN_OXA_MAC_FRANDLE) {
    list = kFrandleModes;
    n = static_cast<std::uint32_t>(std::size(kFrandleModes));
  } else {
    *count = 0;
    return 0xC86A2026;
  }
  for (std::uint32_t i = 0; i < n; ++i) codes[i] = Named(list[i]);
  *count = n;
  return OXA_SUCCESS;
}
