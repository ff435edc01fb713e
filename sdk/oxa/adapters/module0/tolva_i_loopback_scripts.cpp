// The register scripts behind the loopback dispatcher: one per PHY for PHY
// loopback, the transceiver (SerDes) scripts per MAC generation, and the PHY
// line loopback. Each is a fixed sequence of writes and waits; the scripts
// do not read the writes back.
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback_access.h"
#include "sdk/oxa/src/devicelink_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

using namespace tolva_script;

namespace {

constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kStatus = 0x0008;
constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kSerdesControl = 0x0024;
constexpr std::uint32_t kConnectionControl = 0x0034;
constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kTxConfigWord = 0x0178;
constexpr std::uint32_t kPcsConfig = 0x4200;
constexpr std::uint32_t kPcsLinkControl = 0x4208;
constexpr std::uint32_t kPcsLinkStatus = 0x420C;
constexpr std::uint32_t kMdiConfig = 0x0E04;
constexpr std::uint32_t kSerdesLoopbackOn = 0x410;
// Two-bit speed field of CTRL. The forced words carry 0x000 for 10, 0x100 for 100 and 0x200 for
// 1000 Mb/s, so the old field has to be cleared before a new one is ORed in.
constexpr std::uint32_t kCtrlSpeedBits = 0x300;
constexpr std::uint32_t kCtrlIlos = 0x80;
constexpr std::uint32_t kRctlTransceiverLoopback = 0xC0;
constexpr std::uint32_t kZorpaSpeedRegister = 0x10004;  // device 1, register 4

constexpr char kInvalidSpeed[] = "Invalid speed value loopback mode \"%d\"\n";

// The listed Marvell PHYs of the M88 script (page register cleared, no reset
// sequence).
constexpr std::uint32_t kM88ListedPhyIds[] = {0x01410DC0, 0x01410DF0, 0x01410C00, 0x01410EA0, 0x01410DD0};

// The modify helpers take the bits to set before the bits to clear; swapping the last two
// arguments turns a set into a clear without a compile error.
void SetBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits) {
  _OxaTolvaModifyMacRegister(handle, offset, bits, 0);
}
void ClearBits(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t bits) {
  _OxaTolvaModifyMacRegister(handle, offset, 0, bits);
}
// Read-modify-write in two PHY accesses. A failed read counts as 0 here, so the write then carries
// just the bits given.
void PhySetBits(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t bits) {
  PhyWr(handle, reg, static_cast<std::uint16_t>(PhyRd(handle, reg) | bits));
}
void PhyClearBits(OXA_ADAPTER_HANDLE handle, std::uint32_t reg, std::uint16_t bits) {
  PhyWr(handle, reg, static_cast<std::uint16_t>(PhyRd(handle, reg) & ~bits));
}
// CTRL without its speed bits, with the bits given.
std::uint32_t ForcedCtrl(OXA_ADAPTER_HANDLE handle, std::uint32_t bits) {
  // Computes the word and leaves the write to the caller. With CTRL at 0x0341 and bits 0x1901, the
  // speed field drops out (0x0041) and the result is 0x1941.
  return (Rd(handle, kCtrl) & ~kCtrlSpeedBits) | bits;
}

// Both steps OR bits in, so repeating the call does no more than restore them. The Kelfi script
// calls it again after its PHY reset, which can put registers back to their defaults, and at the
// end checks register 20 for exactly 0x70.
void ResetPhyClockAndCrs(OXA_ADAPTER_HANDLE handle) {
  PhySetBits(handle, 20, 0x70);
  PhySetBits(handle, 16, 0x800);
}

// Two pairs of writes, register 29 before register 30 in each; keep the pairs together and in
// order. The last value left in register 29, 0x1A, is what the Kelfi script reads back as proof
// that the sequence ran.
void DisablePhyReceiver(OXA_ADAPTER_HANDLE handle) {
  PhyWr(handle, 29, 0x1F);
  PhyWr(handle, 30, 0x8FFC);
  PhyWr(handle, 29, 0x1A);
  PhyWr(handle, 30, 0x8FF0);
}

}  // namespace

// ---- PHY loopback per PHY ----

BOOLEAN _OxaTolvaSetVorrexPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  std::uint32_t ctrl = 0;
  // Puts the PHY in loopback first, then builds the matching CTRL word, which is written once
  // after the switch. The register 0 words follow the standard MII control layout: 0x4000 is
  // loopback, 0x0100 full duplex, 0x2000 selects 100 and 0x0040 selects 1000 Mb/s. The Morbane and
  // Glandor scripts end in this routine and pass on its result.
  switch (speed) {
    case 10:
      Log("Setting Vorrex PHY into loopback at 10 Mbps\n");
      PhyWr(handle, 0, 0x4100);
      PhySetBits(handle, 0x10, 0x4000);
      ctrl = ForcedCtrl(handle, 0x1801);
      break;
    case 100:
      Log("Setting Vorrex PHY into loopback at 100 Mbps\n");
      PhyWr(handle, 0, 0x6100);
      ctrl = ForcedCtrl(handle, 0x1901);
      break;
    case 1000:
      Log("Setting Vorrex PHY into loopback at 1000 Mbps\n");
      PhyWr(handle, 0, 0x4140);
      // The PHY gets its settling time before CTRL is read, so the forced word is built from the
      // register as it stands after the wait.
      OxaDelayMilliseconds(250);
      ctrl = ForcedCtrl(handle, 0x1A01);
      break;
    // An unknown speed leaves PHY and CTRL untouched here, but a calling script may already have
    // made its own writes before it gets this FALSE.
    default:
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, kInvalidSpeed, static_cast<int>(speed));
      OxaDelayMicroseconds(500);
      return FALSE;
  }
  if (TolvaIsChipsetId(MacId(adapter))) ctrl |= 0x40;
  Wr(handle, kCtrl, ctrl);
  // STATUS is read after CTRL has been written, so it reflects the forced setting. If bit 0 is
  // still clear on a port that is not copper, CTRL is written a second time with 0x40 and
  // kCtrlIlos added, for instance 0x1A01 becoming 0x1AC1.
  if (!IsCopper(adapter) && (Rd(handle, kStatus) & 0x1) == 0) {
    ctrl |= 0xC0;
    Wr(handle, kCtrl, ctrl);
  }
  OxaDelayMicroseconds(500);
  return TRUE;
}

namespace {

struct VintrelSpeed {
  std::uint16_t speed;
  const char* message;
  std::uint16_t speed_word;     // PHY 0x55
  std::uint16_t reset_control;  // PHY 0 before the loopback word (0: none)
  std::uint16_t control;
};

// Each reset word is the loopback word with bit 14 (loopback) replaced by bit 15 (reset): 0x6100
// becomes 0xA100, keeping speed and duplex. The 1000 row has no reset step.
constexpr VintrelSpeed kVintrelSpeeds[] = {
    {10, "Setting Vintrel PHY into loopback at 10 Mbps\n", 0x1044, 0x8100, 0x4100},
    {100, "Setting Vintrel PHY into loopback at 100 Mbps\n", 0x1045, 0xA100, 0x6100},
    {1000, "Setting Vintrel PHY into loopback at 1000 Mbps\n", 0x1046, 0, 0x4140},
};

}  // namespace

BOOLEAN _OxaTolvaSetVintrelPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  // Autonegotiation would compete with a forced speed. This and the next write come before the
  // speed lookup, so they also take effect when the speed has no row and the call returns FALSE.
  HwOf(adapter)->mac.autoneg_enabled = false;
  PhyWr(handle, 0x1830, 0x01CC);
  const VintrelSpeed* s = nullptr;
  for (const VintrelSpeed& row : kVintrelSpeeds) {
    if (row.speed == speed) s = &row;
  }
  if (s == nullptr) {
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK, kInvalidSpeed, static_cast<int>(speed));
    return FALSE;
  }
  Log(s->message);
  PhyWr(handle, 0x55, s->speed_word);
  // The reset word must go first: each write replaces the whole register, so in the other order
  // the loopback bit would be lost.
  if (s->reset_control != 0) PhyWr(handle, 0, s->reset_control);
  PhyWr(handle, 0, s->control);
  (void)PhyRd(handle, 0);
  return TRUE;
}

namespace {

// Ids are compared whole, without masking low bits; an id that differs in a single bit counts as
// not listed and takes the reset sequence instead.
bool IsM88ListedPhy(std::uint32_t id) {
  for (std::uint32_t listed : kM88ListedPhyIds) {
    if (listed == id) return true;
  }
  return false;
}

// The PHY's reset sequence before a forced speed.
void M88ResetSequence(OXA_ADAPTER_HANDLE handle) {
  PhyWr(handle, 0x10, 0x0808);
  // Both words have the reset bit; the second differs just in bit 12, which turns autonegotiation
  // off (0x9140 against 0x8140).
  PhyWr(handle, 0, 0x9140);
  PhyWr(handle, 0, 0x8140);
}

struct M88Speed {
  std::uint16_t speed;
  const char* message;
  std::uint32_t pcs_speed;      // low 6 bits of PCS link control in SGMII mode
  std::uint16_t control;        // PHY 0
  std::uint16_t extended;       // PHY 0x14 of the reset sequence (0: none)
  std::uint16_t reset_control;  // PHY 0 after the extended write
  std::uint32_t ctrl;
};

// The PCS words differ in bits 1 and 2, which count 0, 1, 2 for the three speeds (0x39, 0x3B,
// 0x3D). The 10 and 100 CTRL words already include 0xC0; the 1000 word leaves it out because the
// script decides on those bits from media type and STATUS.
constexpr M88Speed kM88Speeds[] = {
    {10, "Setting M88E1000 PHY into loopback at 10 Mbps\n", 0x39, 0x4100, 0x0C04, 0x8100, 0x18C1},
    {100, "Setting M88E1000 PHY into loopback at 100 Mbps\n", 0x3B, 0x6100, 0x0C14, 0xE100, 0x19C1},
    {1000, "Setting M88E1000 PHY into loopback at 1000 Mbps\n", 0x3D, 0x4140, 0, 0, 0x1A01},
};

}  // namespace

// Works from one table row in three stages: PCS speed if the link mode is SGMII, the PHY registers
// by PHY id, then CTRL. At 1000 Mb/s the PHY control word and the extra CTRL bits are handled in a
// later block shared by listed and unlisted PHYs. Autonegotiation is switched off in the hardware
// record even if the speed is then rejected.
BOOLEAN _OxaTolvaSetM88PhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  OMBEL_HW* hw = HwOf(adapter);
  hw->mac.autoneg_enabled = false;
  const M88Speed* s = nullptr;
  for (const M88Speed& row : kM88Speeds) {
    if (row.speed == speed) s = &row;
  }
  if (s == nullptr) {
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK, kInvalidSpeed, static_cast<int>(speed));
    return FALSE;
  }
  Log(s->message);
  if (OxaGetLinkMode(handle) == OxaRegisterLinkModeName(3, "SGMII")) {
    // The clear mask 0x3F covers the very bits being set, so this depends on the helper clearing
    // before it sets.
    _OxaTolvaModifyMacRegister(handle, kPcsLinkControl, s->pcs_speed, 0x3F);
  }
  if (IsM88ListedPhy(hw->phy.id)) {
    PhyWr(handle, 0x16, 0);
    // At 1000 the same control word is written further down for both kinds of PHY, so it is left
    // out here.
    if (speed != 1000) PhyWr(handle, 0, s->control);
  } else {
    M88ResetSequence(handle);
    // A zero extended word marks the 1000 row. For 100 Mb/s the writes are 0x8100 to register 0,
    // 0x0C14 to 0x14, then 0xE100 and 0x6100 to register 0: the extended setting is followed by a
    // reset, and the word without the reset bit comes last.
    if (s->extended != 0) {
      PhyWr(handle, 0, 0x8100);
      PhyWr(handle, 0x14, s->extended);
      PhyWr(handle, 0, s->reset_control);
      PhyWr(handle, 0, s->control);
    }
  }
  std::uint32_t ctrl = ForcedCtrl(handle, s->ctrl);
  if (speed == 1000) {
    PhyWr(handle, 0, s->control);
    // Internal SerDes gets the forced word early and 100 ms to react. CTRL is then read again so
    // that the bits added below go on top of what the hardware now holds.
    if (hw->phy.media_type == OMBEL_MEDIA_TYPE_INTERNAL_SERDES) {
      Wr(handle, kCtrl, ctrl);
      OxaDelayMilliseconds(100);
      ctrl = Rd(handle, kCtrl);
    }
    // Copper ports get kCtrlIlos for one PHY type and nothing for others; the remaining media are
    // judged by STATUS bit 0, as in the Vorrex script.
    if (IsCopper(adapter)) {
      if (hw->phy.type == ombel_phy_m88) ctrl |= kCtrlIlos;
    } else if ((Rd(handle, kStatus) & 0x1) == 0) {
      Log("Link seems unstable in PHY Loopback setup\n");
      ctrl |= 0xC0;
    }
  }
  Wr(handle, kCtrl, ctrl);
  (void)PhyRd(handle, 0);
  DisablePhyReceiver(handle);
  OxaDelayMicroseconds(500);
  (void)PhyRd(handle, 0x10);
  (void)PhyRd(handle, 0x14);
  return TRUE;
}

BOOLEAN _OxaTolvaSetZulmoPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  HwOf(adapter)->mac.autoneg_enabled = false;
  if (speed == 10) {
    Log("Setting ZULMO PHY into loopback at 10 Mbps\n");
    PhyWr(handle, 0, 0x4100);
    // The mask 0x1B01 is the speed field plus 0x1801, so stale speed bits go and all other bits
    // stay. A CTRL of 0x0200 ends as 0x1841.
    Wr(handle, kCtrl, (Rd(handle, kCtrl) & ~0x1B01u) | 0x1801 | 0x40);
  } else {
    // The PHY has no 1000 Mb/s: 1000 loops at 100.
    Log("Setting ZULMO PHY into loopback at 100 Mbps\n");
    PhyWr(handle, 0, 0x6100);
    Wr(handle, kCtrl, (Rd(handle, kCtrl) & ~0x1B01u) | 0x1901 | 0x40);
  }
  OxaDelayMicroseconds(500);
  return TRUE;
}

BOOLEAN _OxaTolvaSetMorbanePhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  // Selects the speed code in the PHY, resets it, applies extra paged settings on MACs other than
  // this one, and hands over to the Vorrex script for the loopback itself. A speed other than 10,
  // 100 or 1000 gets code 4 here and is refused only by that last call.
  const bool cuvat = MacId(adapter) == TOLVA_OXA_MAC_CUVAT;
  if (cuvat) SetBits(handle, kCtrl, kCtrlIlos);
  std::uint16_t mode = 4;
  if (speed == 1000) {
    mode = 6;
    Log("Setting Morbane PHY into loopback at 1000 Mbps\n");
  } else if (speed == 100) {
    mode = 5;
    Log("Setting Morbane PHY into loopback at 100 Mbps\n");
  } else {
    Log("Setting Morbane PHY into loopback at 10 Mbps\n");
  }
  // Replaces the three-bit speed code in page 2, register 21: 4, 5 or 6 for 10, 100 or 1000 Mb/s,
  // the same codes as in the Pembrix table. It is written before the reset on the next line.
  _OxaTolvaModifyPhyRegister(handle, 2, 21, mode, 0x7);
  PhySetBits(handle, 0, 0x8000);
  OxaDelayMilliseconds(1);
  if (!cuvat) {
    _OxaTolvaModifyPhyRegister(handle, 769, 16, 0x0C, 0);
    _OxaTolvaModifyPhyRegister(handle, 776, 16, 0x40, 0);
    _OxaTolvaModifyPhyRegister(handle, 769, 16, 0x40, 0);
    _OxaTolvaModifyPhyRegister(handle, 769, 20, 0x400, 0);
  }
  return _OxaTolvaSetVorrexPhyLoopback(adapter, speed);
}

BOOLEAN _OxaTolvaSetGlandorPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  // There is no branch for 10 because the Vorrex script called next writes register 0 for each
  // speed it accepts, 0x4100 in that case.
  if (speed == 1000) {
    Log("Setting Glandor PHY into loopback at 1000 Mbps\n");
    PhyWr(handle, 0, 0x4140);
  } else if (speed == 100) {
    Log("Setting Glandor PHY into loopback at 100 Mbps\n");
    PhyWr(handle, 0, 0x6100);
  }
  const BOOLEAN result = _OxaTolvaSetVorrexPhyLoopback(adapter, speed);
  // Wait for the loopback link at the asked speed; the answer stays the
  // script's whatever the wait finds.
  constexpr std::uint32_t kPollMs = 10;
  constexpr std::uint32_t kLimitMs = 5000;
  // At most 500 polls of 10 ms. The count advances in milliseconds, so the number in the messages
  // is 20 on the third poll, not 2. The loop also runs when the Vorrex script returned FALSE, and
  // a speed that matches none of the tests below waits the full five seconds.
  for (std::uint32_t elapsed = 0; elapsed < kLimitMs; elapsed += kPollMs) {
    const std::uint32_t status = Rd(handle, kStatus);
    // Either of the two low bits lets the speed tests run. 1000 and 100 also need their own speed
    // bit, 0x80 or 0x40, and otherwise polling goes on; 10 is satisfied by the low bits alone.
    if ((status & 0x3) != 0) {
      (void)OxaDebugPrint(0x101000, "Glandor link up indication after %d iterations\n", static_cast<int>(elapsed));
      if (speed == 1000 && (status & 0x80) != 0) {
        (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Glandor 1gb loopback link detected after %d iterations\n",
                            static_cast<int>(elapsed));
        break;
      }
      if (speed == 100 && (status & 0x40) != 0) {
        (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Glandor 100mbit loopback link detected after %d iterations\n",
                            static_cast<int>(elapsed));
        break;
      }
      if (speed == 10) {
        (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Glandor 10mbit loopback link detected after %d iterations\n",
                            static_cast<int>(elapsed));
        break;
      }
    }
    OxaDelayMilliseconds(kPollMs);
  }
  return result;
}

BOOLEAN _OxaTolvaSetLorvashPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  OMBEL_HW* hw = HwOf(adapter);
  const std::uint32_t type = hw->phy.type;
  // These two PHY types are prepared here and then go through the Glandor script, which in turn
  // calls the Vorrex one and polls for link. The Zulmo type goes straight to its own script; any
  // other type returns FALSE with no register written.
  const bool belvane_phy = type == ombel_phy_pandrel_3 || type == ombel_phy_trunsel;
  if (belvane_phy) {
    Log("Enabling Lorvash Belvane phy loopback mode.\n");
    const std::uint16_t speed_word = speed == 1000 ? 0x2590 : speed == 100 ? 0x2390 : 0x2190;
    (void)ombel_write_fusko_reg(hw, 0x1F, speed_word);
    std::uint16_t value = 0;
    // Unlike the PHY bit helpers, this writes back only after a successful read, so a failed read
    // leaves the register as it was rather than overwriting it from a zero value.
    if (ombel_read_fusko_reg(hw, 2, &value) == OMBEL_SUCCESS) {
      (void)ombel_write_fusko_reg(hw, 2, static_cast<std::uint16_t>(value & ~0x2u));
    }
    if (ombel_read_fusko_reg(hw, 3, &value) == OMBEL_SUCCESS) {
      (void)ombel_write_fusko_reg(hw, 3, static_cast<std::uint16_t>(value & ~0x1000u));
    }
    if (speed < 1000) PhySetBits(handle, 16, 0x4000);
  }
  BOOLEAN result = FALSE;
  if (belvane_phy) {
    result = _OxaTolvaSetGlandorPhyLoopback(adapter, speed);
  } else if (type == ombel_phy_zulmo) {
    result = _OxaTolvaSetZulmoPhyLoopback(adapter, speed);
  }
  // Runs last and only on success, so a refused speed or PHY type leaves the extended control
  // register unchanged.
  if (result != FALSE) _OxaTolvaModifyMacRegister(handle, kCtrlExt, 1u << 15, 1u << 19);
  return result;
}

BOOLEAN _OxaTolvaSetKelfiPhyLoopback(OXA_ADAPTER_STRUCTURE* adapter) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  // Takes no speed: 0x1A81 is the 0x1A01 of the 1000 Mb/s scripts plus kCtrlIlos. The PHY is then
  // committed, reset and given its loopback bit, with the clock and carrier settings put back
  // after each of these steps.
  SetBits(handle, kCtrl, 0x1A81);
  PhyClearBits(handle, 16, 0x60);
  (void)ombel_phy_commit(HwOf(adapter));
  ResetPhyClockAndCrs(handle);
  PhyWr(handle, 0, 0x8100);
  OxaDelayMicroseconds(500);
  ResetPhyClockAndCrs(handle);
  DisablePhyReceiver(handle);
  PhySetBits(handle, 0, 0x4000);
  ResetPhyClockAndCrs(handle);
  // This script does check its outcome. Register 0 was written as 0x8100; once the reset bit
  // clears itself 0x0100 remains, and the loopback bit makes it 0x4100. A failed read gives 0 and
  // so ends in FALSE.
  return PhyRd(handle, 0) == 0x4100 && PhyRd(handle, 20) == 0x0070 && PhyRd(handle, 29) == 0x001A ? TRUE : FALSE;
}

// ---- transceiver (SerDes) loopback ----

namespace {

// Leaves everything alone if the PCS reports link (bit 4). Otherwise it forces the PCS with 0x3D,
// the word the M88 table uses for 1000 Mb/s, and then sets kCtrlIlos. Callers run it before
// switching the SerDes to loopback.
void PcsLinkCheck(OXA_ADAPTER_HANDLE handle, bool clear_bit_16) {
  const std::uint32_t status = Rd(handle, kPcsLinkStatus);
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "_OxaTolvaSetSerdesLoopback: OMBEL_PCS_LSTAT reads 0x%08x\n", status);
  if ((status & 0x10) != 0) {
    Log("_OxaTolvaSetSerdesLoopback: Link is up\n");
    return;
  }
  Log("_OxaTolvaSetSerdesLoopback: Link is down\n");
  _OxaTolvaModifyMacRegister(handle, kPcsLinkControl, 0x3D, clear_bit_16 ? 1u << 16 : 0);
  Log("_OxaTolvaSetSerdesLoopback: setting ILOS\n");
  SetBits(handle, kCtrl, kCtrlIlos);
}

void EnterSerdesLoopback(OXA_ADAPTER_HANDLE handle) {
  Log("_OxaTolvaSetSerdesLoopback: setting SerDes loopback mode\n");
  Wr(handle, kSerdesControl, kSerdesLoopbackOn);
  OxaDelayMilliseconds(10);
}

}  // namespace

// Picks a script by MAC id and returns TRUE on every path, even without a family record, so the
// result does not show whether loopback took hold. The mode is stored in the family record before
// any register is touched. Exact ids are tested before the range, so an id with its own script
// does not fall into the general one.
BOOLEAN _OxaTolvaSetSerdesLoopback(OXA_ADAPTER_HANDLE handle) {
  TOLVA_FAMILY_RECORD* family = _OxaTolvaFamily(handle);
  if (family == nullptr) return TRUE;
  family->LoopbackMode = TOLVA_LOOPBACK_TRANSCEIVER;
  const std::uint64_t id = _OxaTolvaMacId(handle);
  if (id == TOLVA_OXA_MAC_FADDO) {
    Log("Fiber/SerDes Nelbo script running.\n");
    SetBits(handle, kCtrl, 0x40);
    ClearBits(handle, kTxConfigWord, 1u << 31);
    // kCtrlIlos is added only while STATUS bit 1 is clear.
    if ((Rd(handle, kStatus) & 0x2) == 0) SetBits(handle, kCtrl, kCtrlIlos);
    Wr(handle, kSerdesControl, kSerdesLoopbackOn);
    OxaDelayMilliseconds(10);
  } else if (id == TOLVA_OXA_MAC_JARNEL) {
    Log("Fiber/SerDes Poskarn script running.\n");
    SetBits(handle, kRctl, kRctlTransceiverLoopback);
    Wr(handle, kSerdesControl, kSerdesLoopbackOn);
    // The inverted mask clears bits 3, 27 and 28 (0x18000008) while 0x41 is set; the branch for
    // the id range clears bit 7 in place of bit 3.
    _OxaTolvaModifyMacRegister(handle, kCtrl, 0x41, ~0xE7FFFFF7u);
    ClearBits(handle, kConnectionControl, 0x4);
    _OxaTolvaModifyMacRegister(handle, kPcsLinkControl, 0x3D, 1u << 16);
  } else if (id == TOLVA_OXA_MAC_HOSMI || id == 61) {
    Log("Fiber/SerDes Tredo script running.\n");
    // Starts from a cleared kCtrlIlos so that the link check decides afresh; it sets the bit again
    // if the link is down.
    ClearBits(handle, kCtrl, kCtrlIlos);
    PcsLinkCheck(handle, false);
    EnterSerdesLoopback(handle);
  } else if (id >= TOLVA_OXA_MAC_LOTTU) {
    Log("Fiber/SerDes Drummet Hills script running.\n");
    _OxaTolvaModifyMacRegister(handle, kCtrl, 0x41, kCtrlIlos | (1u << 27) | (1u << 28));
    SetBits(handle, kRctl, kRctlTransceiverLoopback);
    ClearBits(handle, kConnectionControl, 0x4);
    if (id <= TOLVA_OXA_MAC_GASPO) SetBits(handle, kPcsConfig, 0x1);
    PcsLinkCheck(handle, true);
    EnterSerdesLoopback(handle);
  } else {
    // The remaining MACs need just the loopback bits in the receive control register, with no
    // SerDes write and no wait.
    SetBits(handle, kRctl, kRctlTransceiverLoopback);
  }
  return TRUE;
}

// ---- the newer PHYs ----

namespace {

// Every speed other than 10 and 100 gets the 1000 Mb/s word, so the two scripts that use this
// reject no speed.
std::uint16_t ControlFor(std::uint16_t speed) {
  return speed == 10 ? 0x4100 : speed == 100 ? 0x6100 : 0x4140;
}

}  // namespace

BOOLEAN _OxaTolvaSetupTazzardPhyLoopback(OXA_ADAPTER_HANDLE handle, std::uint16_t speed) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  // A missing hardware record only skips the extra setup for this PHY type; the control word is
  // still written and the result is still TRUE.
  if (hw != nullptr && hw->phy.type == ombel_phy_ebbard) {
    Log("Entering Tazzard special PHY setup\n");
    PhyClearBits(handle, 21, 0x8);
    _OxaTolvaModifyPhyRegister(handle, 776, 18, 0x1, 0);
    (void)OxaWritePhyRegister16Ex(handle, 0, 19, 0x8001);
  }
  PhyWr(handle, 0, ControlFor(speed));
  OxaDelayMilliseconds(500);
  return TRUE;
}

BOOLEAN _OxaTolvaSetupAthPhyLoopback(OXA_ADAPTER_HANDLE handle, std::uint16_t speed) {
  Log("Enabling Ath PHY Loopback\n");
  if (speed != 10 && speed != 100) PhyWr(handle, 20, 0x2C);
  PhyWr(handle, 0, ControlFor(speed));
  // Pairs of a register 29 value and the register 30 value that goes with it, written in that
  // order as in DisablePhyReceiver.
  constexpr std::uint16_t kDebugPort[][2] = {{0x29, 0}, {0x11, 0}, {0x0B, 0}, {0x03, 0x3FF}};
  for (const auto& pair : kDebugPort) {
    PhyWr(handle, 29, pair[0]);
    PhyWr(handle, 30, pair[1]);
  }
  OxaDelayMilliseconds(250);
  (void)OxaWritePhyRegister16Ex(handle, 769, 16, 0x21C0);
  (void)OxaWritePhyRegister16Ex(handle, 776, 16, 0x0440);
  (void)OxaWritePhyRegister16Ex(handle, 776, 18, 0x0101);
  OxaDelayMilliseconds(500);
  return TRUE;
}

namespace {

struct PembrixSpeed {
  std::uint16_t speed;
  const char* message;
  std::uint16_t control;
  std::uint16_t phy_speed_code;
  std::uint32_t ctrl_speed;
};

constexpr PembrixSpeed kPembrixSpeeds[] = {
    {10, "Setting Pembrix PHY into loopback at 10 Mbps\n", 0x4100, 4, 0x000},
    {100, "Setting Pembrix PHY into loopback at 100 Mbps\n", 0x6100, 5, 0x100},
    {1000, "Setting Pembrix PHY into loopback at 1000 Mbps\n", 0x4140, 6, 0x200},
};

struct ZorpaSpeed {
  std::uint16_t speed;
  const char* message;
  std::uint16_t control;
  std::uint16_t first, second;
};

constexpr ZorpaSpeed kZorpaSpeeds[] = {
    {10, "Setting Zorpa PHY into loopback at 10 Mbps\n", 0x4100, 0x2C, 0x3C},
    {100, "Setting Zorpa PHY into loopback at 100 Mbps\n", 0x6100, 0x6C, 0x7C},
    {1000, "Setting Zorpa PHY into loopback at 1000 Mbps\n", 0x4140, 0xAC, 0xBC},
    {2500, "Setting Zorpa PHY into loopback at 2500 Mbps\n", 0x6140, 0x1AC, 0x1BC},
};

// The row count comes from the array type, so a table can grow without other changes. The pointer
// refers to a table that lives as long as the program; nullptr means the speed has no row.
template <typename Row, std::size_t N>
const Row* FindSpeed(const Row (&rows)[N], std::uint16_t speed) {
  for (const Row& row : rows) {
    if (row.speed == speed) return &row;
  }
  return nullptr;
}

}  // namespace

BOOLEAN _OxaTolvaSetPembrixPhyLoopback(OXA_ADAPTER_HANDLE handle, std::uint16_t speed) {
  const PembrixSpeed* s = FindSpeed(kPembrixSpeeds, speed);
  if (s != nullptr) {
    Log(s->message);
    ClearBits(handle, kCtrlExt, 0xC00000);
    // For 1000 Mb/s this sets 0x200 | 0x1801 = 0x1A01, the Vorrex word. The cleared speed field
    // overlaps the bits being set, so the clear has to be applied first.
    _OxaTolvaModifyMacRegister(handle, kCtrl, s->ctrl_speed | 0x1801, kCtrlSpeedBits);
    // Sets the speed code together with 0x4000, the bit that _OxaTolvaSetPhyLineLoopbackBit
    // switches when it is given this page and register. For 1000 Mb/s the bits set are 0x4006.
    _OxaTolvaModifyPhyRegister(handle, 2, 21, static_cast<std::uint16_t>(s->phy_speed_code | 0x4000), 0x7);
    (void)OxaWritePhyRegister16Ex(handle, 0, 0, static_cast<std::uint16_t>(s->control | 0x8000));
    // Separates the control word with the reset bit from the same word without it: 0xC140, 250 ms,
    // then 0x4140 for 1000 Mb/s.
    OxaDelayMilliseconds(250);
    (void)OxaWritePhyRegister16Ex(handle, 0, 0, s->control);
    OxaDelayMilliseconds(250);
  }
  OxaDelayMicroseconds(500);
  return s != nullptr ? TRUE : FALSE;
}

BOOLEAN _OxaTolvaSetZorpaPhyLoopback(OXA_ADAPTER_HANDLE handle, std::uint16_t speed) {
  const ZorpaSpeed* s = FindSpeed(kZorpaSpeeds, speed);
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (s == nullptr || hw == nullptr) return FALSE;
  Log(s->message);
  // Goes the other way from the scripts above, whose forced words (0x1801 and its variants) set
  // bit 11. The transceiver loopback bits are removed as well, so that only the PHY loops.
  ClearBits(handle, kCtrl, 1u << 11);
  ClearBits(handle, kRctl, kRctlTransceiverLoopback);
  OxaDelayMicroseconds(500);
  std::uint16_t value = 0;
  (void)ombel_read_phy_reg_sarvid(hw, kZorpaSpeedRegister, &value);
  OxaDelayMicroseconds(500);
  // Bit 13 is set for 2500 and cleared for all other speeds, so a value left from an earlier 2500
  // run does not survive.
  value = speed == 2500 ? static_cast<std::uint16_t>(value | 0x2000) : static_cast<std::uint16_t>(value & ~0x2000u);
  (void)ombel_write_phy_reg_sarvid(hw, kZorpaSpeedRegister, value);
  OxaDelayMicroseconds(500);
  (void)ombel_write_phy_reg_mdic(hw, 0, s->control);
  OxaDelayMicroseconds(500);
  // Stays in force for the register 31 and register 0 writes below and is set back to 0
  // afterwards; those writes must remain between the two.
  Wr(handle, kMdiConfig, 0x03E00000);
  OxaDelayMicroseconds(500);
  PhyWr(handle, 31, 0xB001);
  OxaDelayMicroseconds(500);
  // The second word is the first with bit 4 added, such as 0xAC then 0xBC, so the order of the two
  // writes matters.
  PhyWr(handle, 0, s->first);
  PhyWr(handle, 0, s->second);
  OxaDelayMicroseconds(500);
  Wr(handle, kMdiConfig, 0);
  OxaDelayMicroseconds(500);
  return TRUE;
}

// ---- line loopback (slot SetLineLoopback) ----

OXA_STATUS _OxaTolvaSetLineLoopback(OXA_ADAPTER_HANDLE handle, BOOLEAN enable) {
  OMBEL_HW* hw = _OxaTolvaHw(handle);
  if (hw == nullptr) return TOLVA_OXA_INVALID_HANDLE;
  if (hw->phy.media_type != OMBEL_MEDIA_TYPE_COPPER) return TOLVA_OXA_NOT_IMPLEMENTED;
  // The PHY type decides where the line loopback bit lives: page 2, register 21 for these two,
  // page 0, register 20 for the M88 type on one MAC. Any other copper PHY is reported as not
  // implemented.
  if (hw->phy.type == ombel_phy_trunsel || hw->phy.type == ombel_phy_sobrant) {
    return _OxaTolvaSetPhyLineLoopbackBit(handle, enable, 2, 21);
  }
  if (_OxaTolvaMacId(handle) == TOLVA_OXA_MAC_BRENLO && hw->phy.type == ombel_phy_m88) {
    return _OxaTolvaSetPhyLineLoopbackBit(handle, enable, 0, 20);
  }
  return TOLVA_OXA_NOT_IMPLEMENTED;
}

// Enabling is refused while the link state reports another loopback mode; disabling skips that
// test so the bit can be cleared at any time. The other bits of the register are kept, for example
// 0x1006 becomes 0x5006 and back. The status returned is that of the final write.
OXA_STATUS _OxaTolvaSetPhyLineLoopbackBit(OXA_ADAPTER_HANDLE handle, BOOLEAN enable, std::uint32_t page,
                                          std::uint32_t reg) {
  OXA_LINK_STATE state{};
  // The size field is filled in before the structure is passed to the link state query.
  state.Size = sizeof(state);
  (void)OxaGetLinkState(handle, &state);
  if (enable != FALSE && state.LoopbackMode != 0) return TOLVA_OXA_NOT_IMPLEMENTED;
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16Ex(handle, page, reg, &value);
  value = enable != FALSE ? static_cast<std::uint16_t>(value | 0x4000) : static_cast<std::uint16_t>(value & ~0x4000u);
  return OxaWritePhyRegister16Ex(handle, page, reg, value);
}
