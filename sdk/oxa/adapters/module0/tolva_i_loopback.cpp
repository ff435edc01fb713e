// The loopback dispatcher of a 1G adapter: leaving loopback, MAC loopback,
// PHY loopback through the PHY's own script, transceiver loopback and
// external loopback through a cable or plug. The family record keeps the
// mode of the last successful request; GetLinkState reports it when the
// hardware shows no loopback bit.
#include <cstdint>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback_access.h"
#include "sdk/oxa/src/devicefilter_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxadebug.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"

namespace {

// Switches an adapter between loopback modes by rewriting its MAC and PHY registers. The
// dispatcher, _OxaTolvaSetLoopbackMode, picks a path from the mode in the link settings. PHY
// loopback goes on to ombel_set_phy_loopback, which finds a script in a table by MAC id and PHY
// type; external loopback chooses its register writes by forced speed and PHY. Some paths rewrite
// the caller's settings when another mode stands in for the one asked for. The family record's
// LoopbackMode is the shared state: the MAC, PHY and external paths store their mode there once
// they have succeeded, and leaving loopback sets it back to none.
constexpr std::uint32_t kCtrl = 0x0000;
constexpr std::uint32_t kCtrlExt = 0x0018;
constexpr std::uint32_t kSerdesControl = 0x0024;
constexpr std::uint32_t kConnectionControl = 0x0034;
constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kPcsLinkControl = 0x4208;
// Leaving loopback clears both bits of this field, although MAC loopback sets just the 0x40 one.
constexpr std::uint32_t kRctlLoopbackBits = 0xC0;
constexpr std::uint32_t kRctlMacLoopback = 0x40;
// The speed field of CTRL as the values below use it: 0 is 10 Mb/s, 0x100 is 100 Mb/s and 0x200 is
// 1000 Mb/s.
constexpr std::uint32_t kCtrlSpeedBits = 0x300;
constexpr std::uint16_t kPhyLoopbackBit = 0x4000;
constexpr std::uint32_t kSerdesLoopbackOff = 0x400;
constexpr std::uint32_t kDebugScripts = 4;  // the mask the scripts run under

// Speed/duplex values of ForcedSpeedDuplex.
constexpr std::uint32_t k10Full = 0x2;
constexpr std::uint32_t k100Full = 0x8;
constexpr std::uint32_t k1000Full = 0x20;
constexpr std::uint32_t k2500Full = 0x400;
// Asks for the highest speed the part can loop at. External loopback handles it in ExternalGig;
// PHY loopback has no row for it in kPhySpeeds and so falls to its default speed.
constexpr std::uint32_t kMaxSpeed = 0x8000;

// PHYs with the copper-side external-loopback enable on page 6.
constexpr std::uint32_t kGaspoMarvellPhyId = 0x01410C90;
constexpr std::uint32_t kPage6Reg18PhyIds[] = {0x01410DC0, 0x01410DD0, 0x01410DF0, 0x01410EA0};

using namespace tolva_script;

// Compares the whole 32-bit id, so an id that differs in its low bits does not match.
bool IsPage6Reg18Phy(std::uint32_t id) {
  for (std::uint32_t listed : kPage6Reg18PhyIds) {
    if (listed == id) return true;
  }
  return false;
}

// Id 67 returns its mPHY to GbE mode before any loopback change.
void GaspoGbeMode(OXA_ADAPTER_STRUCTURE* adapter) {
  // The status is dropped: a failed mPHY switch does not stop the loopback change that the caller
  // is making.
  if (MacId(adapter) == TOLVA_OXA_MAC_GASPO) (void)_OxaTolvaSetMphyGbeMode(HandleOf(adapter));
}

// Undoes what the loopback paths set, in the MAC first and then on the SerDes or copper side. It
// has no failure path: the record is set to none at the start and the result is TRUE even if the
// PHY reset fails.
BOOLEAN LeaveLoopback(OXA_ADAPTER_STRUCTURE* adapter) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  OMBEL_HW* hw = HwOf(adapter);
  const std::uint64_t id = MacId(adapter);
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Ensuring loopback mode is not set.\n");
  FamilyOf(adapter)->LoopbackMode = TOLVA_LOOPBACK_NONE;
  _OxaTolvaModifyMacRegister(handle, kRctl, 0, kRctlLoopbackBits);
  if (!IsCopper(adapter)) {
    if (id == TOLVA_OXA_MAC_FADDO || id >= TOLVA_OXA_MAC_HOSMI) Wr(handle, kSerdesControl, kSerdesLoopbackOff);
    // MAC loopback clears bits 22 and 23 of CTRL_EXT on this id; writing the saved value puts the
    // whole register back. With no saved value the register is left alone.
    if (id == TOLVA_OXA_MAC_QUENZAL && adapter->SavedRegister != nullptr) {
      const std::uint32_t saved = *static_cast<std::uint32_t*>(adapter->SavedRegister);
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Writing 0x%08x to CTRL_EXT\n", saved);
      Wr(handle, kCtrlExt, saved);
    }
  } else {
    // These two clears are the counterpart of the bits that ExternalGig sets on the same PHYs;
    // each PHY id must be treated alike in both places.
    if (hw->phy.id == kGaspoMarvellPhyId) _OxaTolvaModifyPhyRegister(handle, 6, 16, 0, 0x20);
    if (IsPage6Reg18Phy(hw->phy.id)) _OxaTolvaModifyPhyRegister(handle, 6, 18, 0, 0x8);
    const std::uint16_t control = PhyRd(handle, 0);
    // The PHY is reset just when it was found in loopback, so leaving a MAC loopback, or calling
    // this with no loopback active, does not drop the link through a reset.
    if ((control & kPhyLoopbackBit) != 0) {
      PhyWr(handle, 0, static_cast<std::uint16_t>(control & ~kPhyLoopbackBit));
      if (id == TOLVA_OXA_MAC_ZORPA) {
        std::uint16_t value = 0;
        // The write depends on a good read; otherwise the register would be replaced by 0x2000
        // alone. It is done before the reset below.
        if (ombel_read_phy_reg_sarvid(hw, 0x10004, &value) == OMBEL_SUCCESS) {
          (void)ombel_write_phy_reg_sarvid(hw, 0x10004, static_cast<std::uint16_t>(value | 0x2000));
        }
      }
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Resetting PHY via shared code\n");
      (void)ombel_phy_hw_reset(hw);
    }
  }
  GaspoGbeMode(adapter);
  return TRUE;
}

struct PhySpeed {
  std::uint32_t forced;  // ForcedSpeedDuplex
  std::uint16_t mbps;
  const char* message;
};

// PhyLoopback picks its default by position, index 2 for 1000 and index 3 for 2500, so a new row
// must not shift these two.
constexpr PhySpeed kPhySpeeds[] = {
    {k10Full, 10, "Setting PHY loopback mode at 10mbit.\n"},
    {k100Full, 100, "Setting PHY loopback mode at 100mbit.\n"},
    {k1000Full, 1000, "Setting PHY loopback mode at 1gb.\n"},
    {k2500Full, 2500, "Setting PHY loopback mode at 2.5gb.\n"},
};

// Translates the forced speed of the settings into Mb/s and passes it to ombel_set_phy_loopback,
// which runs the script and records the mode. On most FPGA boards it turns the request into an
// external loopback instead.
BOOLEAN PhyLoopback(OXA_ADAPTER_STRUCTURE* adapter, VOSK_LINK_SETTINGS* settings) {
  OMBEL_HW* hw = HwOf(adapter);
  GaspoGbeMode(adapter);
  if (hw->fpga_platform && adapter->DeviceId != TOLVA_DEV_ID_FPGA_LOOPBACK_EXEMPT) {
    // The FPGA boards have no PHY to loop in: a plug at 10 (or 100) full.
    settings->ForcedSpeedDuplex = adapter->DeviceId == TOLVA_DEV_ID_FPGA_LOOPBACK_100M ? k100Full : k10Full;
    // The caller's settings are changed in place, so after the call they show external loopback at
    // a forced speed and not the PHY loopback that was requested.
    settings->AutoNegotiation = 0;
    settings->LoopbackMode = TOLVA_LOOPBACK_EXTERNAL;
    return _OxaTolvaSetExternalLoopback(adapter, settings);
  }
  const PhySpeed* chosen = nullptr;
  for (const PhySpeed& s : kPhySpeeds) {
    if (s.forced == settings->ForcedSpeedDuplex) chosen = &s;
  }
  // A forced speed without a row, such as 0 or kMaxSpeed, is not an error: it becomes 2500 on the
  // Zorpa MAC and 1000 elsewhere.
  if (chosen == nullptr) chosen = MacId(adapter) == TOLVA_OXA_MAC_ZORPA ? &kPhySpeeds[3] : &kPhySpeeds[2];
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "%s", chosen->message);
  return ombel_set_phy_loopback(adapter, chosen->mbps);
}

BOOLEAN MphyLoopback(OXA_ADAPTER_STRUCTURE* adapter) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Setting mPHY loopback mode.\n");
  // 0x1A41 contains 0x200, which lies inside the cleared speed field. Since the helper clears
  // before it sets, CTRL ends with 1000 Mb/s selected whatever speed was there before.
  _OxaTolvaModifyMacRegister(handle, kCtrl, 0x1A41, kCtrlSpeedBits);
  _OxaTolvaModifyMacRegister(handle, kPcsLinkControl, 0x39, 1u << 16);
  const bool done = _OxaTolvaSetMphySapisLoopbackMode(handle) == OXA_SUCCESS;
  // A failure here overwrites the record with none, whereas a failed PHY or external loopback
  // leaves the earlier mode in it.
  FamilyOf(adapter)->LoopbackMode = done ? TOLVA_LOOPBACK_MPHY : TOLVA_LOOPBACK_NONE;
  return done ? TRUE : FALSE;
}

}  // namespace

// Clears first and sets second, so a bit given in both masks ends up set. Callers use this to
// replace a field: the clear mask covers the field and the set mask holds its new value.
void _OxaTolvaModifyMacRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t offset, std::uint32_t set,
                                std::uint32_t clear) {
  Wr(handle, offset, (Rd(handle, offset) & ~clear) | set);
}

// Same order as the MAC helper: a bit in both masks ends up set. The page is passed with each
// access, so callers need not select it beforehand.
void _OxaTolvaModifyPhyRegister(OXA_ADAPTER_HANDLE handle, std::uint32_t page, std::uint32_t reg,
                                std::uint16_t set, std::uint16_t clear) {
  std::uint16_t value = 0;
  (void)OxaReadPhyRegister16Ex(handle, page, reg, &value);
  PagedWr(handle, page, reg, static_cast<std::uint16_t>((value & ~clear) | set));
}

// The null checks here cover the helpers below, which use the adapter, settings and family record
// without testing them again.
BOOLEAN _OxaTolvaSetLoopbackMode(OXA_ADAPTER_STRUCTURE* adapter, VOSK_LINK_SETTINGS* settings) {
  if (adapter == nullptr || settings == nullptr || adapter->FamilyRecord == nullptr) return FALSE;
  std::uint32_t level = 0;
  (void)OxaPushDebugPrintMask(TOLVA_DEBUG_LINK, kDebugScripts, &level, TRUE);
  // Each case stores its result and breaks instead of returning, because the debug mask pushed
  // above has to be popped at the end.
  BOOLEAN result = FALSE;
  const std::uint64_t id = MacId(adapter);
  switch (settings->LoopbackMode) {
    case TOLVA_LOOPBACK_NONE:
      result = LeaveLoopback(adapter);
      break;
    case TOLVA_LOOPBACK_MAC:
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Setting MAC loopback mode.\n");
      GaspoGbeMode(adapter);
      result = _OxaTolvaSetMacLoopback(adapter);
      break;
    case TOLVA_LOOPBACK_PHY:
      result = PhyLoopback(adapter, settings);
      break;
    case TOLVA_LOOPBACK_TRANSCEIVER:
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Setting transceiver loopback mode.\n");
      GaspoGbeMode(adapter);
      // The range includes both ends. The settings are changed to PHY mode, so the caller sees the
      // mode really used, and the family record gets PHY as well.
      if (id >= TOLVA_OXA_MAC_SORVO && id <= TOLVA_OXA_MAC_PLINDE) {
        // These parts loop their transceiver through the PHY.
        settings->LoopbackMode = TOLVA_LOOPBACK_PHY;
        result = PhyLoopback(adapter, settings);
      } else {
        // A copper adapter outside that range has no transceiver to loop, so the request fails
        // with nothing written to the SerDes.
        result = IsCopper(adapter) ? FALSE : _OxaTolvaSetSerdesLoopback(HandleOf(adapter));
      }
      break;
    case TOLVA_LOOPBACK_EXTERNAL:
      GaspoGbeMode(adapter);
      result = _OxaTolvaSetExternalLoopback(adapter, settings);
      break;
    case TOLVA_LOOPBACK_MPHY:
      result = MphyLoopback(adapter);
      break;
    default:
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Invalid Loopback Mode %x specified - not setting loopback.\n",
                          settings->LoopbackMode);
      GaspoGbeMode(adapter);
      // An unknown mode clears both the record and the caller's settings but does not touch the
      // loopback bits; it is not a way to leave loopback.
      FamilyOf(adapter)->LoopbackMode = TOLVA_LOOPBACK_NONE;
      settings->LoopbackMode = TOLVA_LOOPBACK_NONE;
      result = FALSE;
      break;
  }
  (void)OxaPopDebugPrintMask(TOLVA_DEBUG_LINK, level);
  return result;
}

// Builds the new CTRL value in a local and writes it once, then turns on the loopback bit in RCTL.
// Chipset ids differ: they loop through the script at the start and get no RCTL bit. The adapter
// must be valid, as it is not checked here, and there is no failure path.
BOOLEAN _OxaTolvaSetMacLoopback(OXA_ADAPTER_STRUCTURE* adapter) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  OMBEL_HW* hw = HwOf(adapter);
  const std::uint64_t id = MacId(adapter);
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "_OxaTolvaSetMacLoopback\n");
  if (id == TOLVA_OXA_MAC_STELP2 || id == TOLVA_OXA_MAC_GARVO || id == TOLVA_OXA_MAC_HINDRAK ||
      id == TOLVA_OXA_MAC_HINDRAK2) {
    (void)OxaSetJumboFrameWorkaround(handle, FALSE);
  }
  const bool chipset = TolvaIsChipsetId(id);
  if (chipset) {
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Starting Belvane loopback script.\n");
    std::uint32_t level = 0;
    (void)OxaPushDebugPrintMask(TOLVA_DEBUG_LINK, kDebugScripts, &level, TRUE);
    (void)ombel_write_fusko_reg(hw, 2, 0x05CC);
    (void)ombel_write_fusko_reg(hw, 3, 0x1000);
    if (hw->fpga_platform) {
      (void)ombel_write_fusko_reg(hw, 0x1F, 0x2110);
      (void)ombel_write_fusko_reg(hw, 0x1F, 0x2190);
    } else {
      (void)ombel_write_fusko_reg(hw, 0x1F, 0x2590);
    }
    (void)OxaPopDebugPrintMask(TOLVA_DEBUG_LINK, level);
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Ending Belvane loopback script.\n");
    // The wait sits before the CTRL read below, so the value changed there is the one found after
    // the script has taken effect.
    OxaDelayMilliseconds(500);
  }

  std::uint32_t ctrl = Rd(handle, kCtrl);
  if (IsCopper(adapter)) {
    (void)PhyRd(handle, 1);  // the link bit latches low: the second read is current
    // Bit 2 of PHY register 1 is the link status. Without a link the loss-of-signal bit is set in
    // the CTRL value; chipset ids skip this.
    if ((PhyRd(handle, 1) & 0x4) == 0 && !chipset) {
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Setting I_LOS because link is down.\n");
      ctrl |= 0x80;
    }
  } else if (id == TOLVA_OXA_MAC_QUENZAL) {
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK,
                        "NUVVEL2 Fiber/SerDes MAC Loopback - clearing bits 22 & 23 of EXT CTRL\n");
    _OxaTolvaModifyMacRegister(handle, kCtrlExt, 0, 0xC00000);
  }
  // The speed field must be empty before the OR below. With 0x100 left in it, adding 0x1A41 would
  // give 0x1B41, with both speed bits set. Chipset ids keep whatever speed bits they had.
  if (!chipset) ctrl &= ~kCtrlSpeedBits;
  // The two values differ in speed alone: 0x1941 forces 100 Mb/s for the zulmo PHY and 0x1A41
  // forces 1000 Mb/s for the others.
  ctrl |= hw->phy.type == ombel_phy_zulmo ? 0x1941u : 0x1A41u;
  if (hw->fpga_platform && hw->mac.type == OMBEL_MAC_FENNET) {
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "FPGA detected, using 10mb speed\n");
    // Clearing the field again turns 0x1A41 into 0x1841, which is 10 Mb/s. This has to follow the
    // OR above, which would otherwise put the speed back.
    ctrl &= ~kCtrlSpeedBits;
  }
  Wr(handle, kCtrl, ctrl);
  if (!chipset) _OxaTolvaModifyMacRegister(handle, kRctl, kRctlMacLoopback, 0);

  if (!IsCopper(adapter) && id == TOLVA_OXA_MAC_QUENZAL) {
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Writing 0x1F0582 to TABBIT CTRL\n");
    Wr(handle, kConnectionControl, 0x1F0582);
  }
  if (id == TOLVA_OXA_MAC_CUVAT) {
    // The second write is the same value with bit 15, the PHY reset bit, added, so the reset is
    // issued with the mode bits unchanged.
    PhyWr(handle, 0, 0x2140);
    PhyWr(handle, 0, 0xA140);
  }
  // Bit 12 of PHY register 0 enables auto-negotiation; clearing it keeps the PHY from negotiating
  // against the speed forced in CTRL.
  if (id == TOLVA_OXA_MAC_JARNEL) PhyWr(handle, 0, static_cast<std::uint16_t>(PhyRd(handle, 0) & ~0x1000u));
  (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "MAC Loop Back Set\n");
  FamilyOf(adapter)->LoopbackMode = TOLVA_LOOPBACK_MAC;
  return TRUE;
}

// ---- PHY loopback: the PHY's script by MAC id and PHY type ----

namespace {

using PhyScript = BOOLEAN (*)(OXA_ADAPTER_STRUCTURE*, std::uint16_t);

// This wrapper and the next three adapt scripts that take a handle to the PhyScript signature, so
// that the table can hold them beside those that take the adapter.
BOOLEAN Tazzard(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  return _OxaTolvaSetupTazzardPhyLoopback(HandleOf(adapter), speed);
}
BOOLEAN Ath(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  return _OxaTolvaSetupAthPhyLoopback(HandleOf(adapter), speed);
}
BOOLEAN Pembrix(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  return _OxaTolvaSetPembrixPhyLoopback(HandleOf(adapter), speed);
}
BOOLEAN Zorpa(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  return _OxaTolvaSetZorpaPhyLoopback(HandleOf(adapter), speed);
}
// Each call is one try that succeeds when the PHY reads back in loopback, so up to ten are made
// before giving up. The speed is ignored because the script takes none.
BOOLEAN Kelfi(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t /*speed*/) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (_OxaTolvaSetKelfiPhyLoopback(adapter) != FALSE) return TRUE;
  }
  return FALSE;
}

constexpr char kM88Message[] = "Enabling M88E1000 loopback mode.\n";
constexpr char kLumbrakMessage[] = "Enabling Lumbrak loopback mode.\n";

// One row per MAC id range; a row whose PHY type is not 0 applies to that
// PHY type only. The first matching row decides.
struct PhyLoopbackRow {
  std::uint64_t first, last;
  std::uint32_t phy_type;  // 0: any
  bool copper_only;
  const char* message;
  PhyScript script;
};

// Order matters where ranges overlap: rows for one PHY type must stand before the row with type 0
// for the same ids. For id 52, the nirpo PHY reaches Ath, while a type without its own row falls
// through to Lorvash. A new typed row placed after the type 0 row would not be reached.
constexpr PhyLoopbackRow kPhyLoopbackRows[] = {
    {3, 3, 0, true, "Enabling Kelfi-{GC,PC} PHYloopback workaround\n", Kelfi},
    {6, 6, 0, true, kM88Message, _OxaTolvaSetM88PhyLoopback},
    {7, 8, 0, false, kM88Message, _OxaTolvaSetM88PhyLoopback},
    {30, 30, 0, false, kM88Message, _OxaTolvaSetM88PhyLoopback},
    {11, 11, 0, false, kLumbrakMessage, _OxaTolvaSetVorrexPhyLoopback},
    {13, 13, 0, false, kLumbrakMessage, _OxaTolvaSetVorrexPhyLoopback},
    {20, 20, 0, false, kLumbrakMessage, _OxaTolvaSetVorrexPhyLoopback},
    {31, 31, 0, false, "Enabling Morbane for Colbrin loopback mode.\n", _OxaTolvaSetMorbanePhyLoopback},
    {40, 40, ombel_phy_pandrel_3, false, kLumbrakMessage, _OxaTolvaSetVorrexPhyLoopback},
    {40, 40, 0, false, kM88Message, _OxaTolvaSetVintrelPhyLoopback},
    {50, 58, ombel_phy_trunsel, false, nullptr, _OxaTolvaSetMorbanePhyLoopback},
    {50, 58, ombel_phy_moskel, false, nullptr, Tazzard},
    {50, 58, ombel_phy_ebbard, false, nullptr, Tazzard},
    {50, 58, ombel_phy_namri, false, nullptr, Tazzard},
    {50, 58, ombel_phy_lottu, false, nullptr, Tazzard},
    {50, 58, ombel_phy_nirpo, false, nullptr, Ath},
    {50, 58, 0, false, nullptr, _OxaTolvaSetLorvashPhyLoopback},
    {60, 60, 0, false, "Enabling Tredo/Poskarn/DrummetHills/Glandor loopback mode.\n",
     _OxaTolvaSetGlandorPhyLoopback},
    {62, 62, 0, false, "Enabling Tredo/Poskarn/DrummetHills/Glandor loopback mode.\n",
     _OxaTolvaSetGlandorPhyLoopback},
    {68, 69, 0, false, "Enabling Ostrolle/Dunhaver loopback mode.\n", Pembrix},
    {70, 70, 0, false, "Enabling Brumholt loopback mode.\n", Zorpa},
};

// Returns null when no row fits, as for id 67; the caller then chooses a script by PHY type alone.
const PhyLoopbackRow* FindPhyLoopbackRow(std::uint64_t id, std::uint32_t phy_type) {
  for (const PhyLoopbackRow& row : kPhyLoopbackRows) {
    if (id >= row.first && id <= row.last && (row.phy_type == 0 || row.phy_type == phy_type)) return &row;
  }
  return nullptr;
}

}  // namespace

// Runs one script, from the table or from the default below, and records PHY mode if it succeeds.
// The speed is passed on unchecked, so each script decides what it accepts.
BOOLEAN ombel_set_phy_loopback(OXA_ADAPTER_STRUCTURE* adapter, std::uint16_t speed) {
  if (adapter == nullptr || adapter->FamilyRecord == nullptr) return FALSE;
  OMBEL_HW* hw = HwOf(adapter);
  const std::uint64_t id = MacId(adapter);
  // The stopped flag is held at 0 while the script runs and put back afterwards. Any new exit
  // after this point must restore it too.
  const std::uint8_t stopped = adapter->Stopped;
  adapter->Stopped = 0;
  BOOLEAN result = FALSE;
  const PhyLoopbackRow* row = FindPhyLoopbackRow(id, hw->phy.type);
  // A copper-only row on a non-copper adapter ends the search with FALSE; it does not go on to the
  // default scripts.
  if (row != nullptr && row->copper_only && !IsCopper(adapter)) {
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK,
                        "ombel_set_phy_loopback called on non-supported adapter.  No action.\n");
  } else if (row != nullptr) {
    if (row->message != nullptr) {
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "%s", row->message);
    } else {
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Enabling Lorvash loopback mode for phy %d.\n",
                          static_cast<int>(hw->phy.type));
    }
    result = row->script(adapter, speed);
  } else {
    (void)OxaDebugPrint(TOLVA_DEBUG_LINK, "Falling to DEFAULT PHY LB enable\n");
    if (hw->phy.type == ombel_phy_m88) {
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, kM88Message);
      result = _OxaTolvaSetM88PhyLoopback(adapter, speed);
    } else {
      (void)OxaDebugPrint(TOLVA_DEBUG_LINK, kLumbrakMessage);
      result = _OxaTolvaSetVorrexPhyLoopback(adapter, speed);
    }
  }
  adapter->Stopped = stopped;
  // On failure the record keeps its earlier mode.
  if (result != FALSE) FamilyOf(adapter)->LoopbackMode = TOLVA_LOOPBACK_PHY;
  return result;
}

// ---- external loopback ----

namespace {

constexpr std::uint32_t kExternalMessages = 0x101000;

// A link reset with auto-negotiation of one speed, waiting for the link.
void AutonegOnly(OXA_ADAPTER_HANDLE handle, std::uint32_t speed_duplex) {
  VOSK_LINK_SETTINGS settings{};
  settings.Size = sizeof(VOSK_LINK_SETTINGS);
  settings.AutoNegotiation = 1;
  settings.AdvertisedSpeedDuplex = speed_duplex;
  settings.Reserved[0] = 1;  // wait for the link
  (void)OxaResetLink(handle, &settings, nullptr);
}

// PHY 0 reset at the forced speed, then the speed without reset; CTRL forced.
void ForcedPlug(OXA_ADAPTER_HANDLE handle, std::uint16_t reset_control, std::uint32_t ctrl) {
  PhyWr(handle, 0, reset_control);
  OxaDelayMilliseconds(10);
  PhyWr(handle, 0, static_cast<std::uint16_t>(reset_control & ~0x8000u));
  OxaDelayMilliseconds(10);
  Wr(handle, kCtrl, ctrl);
}

// The start both Pandrel generations share: 1000 full forced, master.
void PandrelGigStart(OXA_ADAPTER_HANDLE handle) {
  // 0x140 is 1000 Mb/s full duplex with the auto-negotiation bit clear.
  PhyWr(handle, 0, 0x140);
  OxaDelayMilliseconds(10);
  // Bits 12 and 11 force the master role by hand and bit 9 advertises 1000 full. With a plug there
  // is no partner to settle the role with.
  PhyWr(handle, 9, 0x1A00);
  PhyWr(handle, 18, 0x0C10);
  PhyWr(handle, 18, 0x1C10);
}

void ExternalLoopbackPhyType3(OXA_ADAPTER_HANDLE handle) {
  // These three are whole-register writes, so earlier contents are lost; 0x803E also has both RCTL
  // loopback bits clear, since the loop is outside the MAC.
  Wr(handle, kCtrl, 0x40);
  Wr(handle, kRctl, 0x803E);
  Wr(handle, kCtrlExt, 0xDD0);
  PandrelGigStart(handle);
  PhyWr(handle, 0x1F37, 0x76);
  PhyWr(handle, 0x1F33, 1);
  PhyWr(handle, 0x1F33, 0);
  OxaDelayMilliseconds(50);
}

void ExternalLoopbackPhyType4(OXA_ADAPTER_HANDLE handle) {
  PandrelGigStart(handle);
  constexpr std::uint16_t kWrites[][2] = {
      {0x1F35, 0x65}, {0x1837, 0x3F7C}, {0x1437, 0x3FDC}, {0x1237, 0x3F7C}, {0x1137, 0x3FDC}};
  // Written in the order listed, with the wait after the last one.
  for (const auto& w : kWrites) PhyWr(handle, w[0], w[1]);
  OxaDelayMilliseconds(50);
}

bool IsAutonegGigPhy(std::uint32_t type) {
  return type == ombel_phy_m88 || type == ombel_phy_moskel || type == ombel_phy_ebbard ||
         type == ombel_phy_namri || type == ombel_phy_lottu || type == ombel_phy_pembrix;
}

// A debug-port update: register 29 selects, register 30 gains the bits.
void DebugPortSet(OXA_ADAPTER_HANDLE handle, std::uint16_t reg, std::uint16_t bits) {
  // Register 29 must be written first, as it decides what both the read and the write of register
  // 30 reach.
  PhyWr(handle, 29, reg);
  PhyWr(handle, 30, static_cast<std::uint16_t>(PhyRd(handle, 30) | bits));
}

// Sets up 1000 Mb/s through a plug; the first matching branch wins. The tests mix PHY type, device
// id and MAC id, so their order matters: a CUVAT adapter with an m88 PHY takes the
// auto-negotiation branch and not the later one that names its MAC. TRUE means a branch was run,
// not that a link was seen.
BOOLEAN ExternalGig(OXA_ADAPTER_STRUCTURE* adapter, std::uint32_t forced) {
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  OMBEL_HW* hw = HwOf(adapter);
  const std::uint64_t id = MacId(adapter);
  const std::uint32_t type = hw->phy.type;
  if (type == ombel_phy_pandrel) {
    ExternalLoopbackPhyType3(handle);
  } else if (type == ombel_phy_pandrel_2) {
    ExternalLoopbackPhyType4(handle);
  } else if (adapter->DeviceId == TOLVA_DEV_ID_EXTERNAL_LOOPBACK_1G) {
    (void)OxaDebugPrint(kExternalMessages, "Setting up 1gb external loopback\n");
    AutonegOnly(handle, k1000Full);
    OxaDelayMilliseconds(1000);
  } else if (IsAutonegGigPhy(type)) {
    if (id < TOLVA_OXA_MAC_PEMBRIX) {
      AutonegOnly(handle, k1000Full);
      // These enable bits are set after the link reset, and LeaveLoopback clears them again.
      if (hw->phy.id == kGaspoMarvellPhyId) _OxaTolvaModifyPhyRegister(handle, 6, 16, 0x20, 0);
      if (IsPage6Reg18Phy(hw->phy.id)) _OxaTolvaModifyPhyRegister(handle, 6, 18, 0x8, 0);
      _OxaTolvaModifyPhyRegister(handle, 0, 19, 0x80, 0);
    } else {
      PagedWr(handle, 6, 18, 8);
      _OxaTolvaModifyMacRegister(handle, kCtrlExt, 0, 0xC00000);
      std::uint16_t control = 0;
      (void)OxaReadPhyRegister16Ex(handle, 0, 0, &control);
      // Drops the PHY loopback bit and sets full duplex and auto-negotiation. From 0x4140 this
      // gives 0x1140; the next writes add the restart bit for 0x1340 and then the reset bit for
      // 0x9340.
      control = static_cast<std::uint16_t>((control & ~0x4100u) | 0x100 | 0x1000);
      PagedWr(handle, 0, 0, control);
      control = static_cast<std::uint16_t>(control | 0x200);
      PagedWr(handle, 0, 0, control);
      PagedWr(handle, 0, 0, static_cast<std::uint16_t>(control | 0x8000));
      AutonegOnly(handle, k1000Full);
    }
    OxaDelayMilliseconds(100);
  } else if (type == ombel_phy_nirpo) {
    Wr(handle, kCtrl, 0x1A41);
    OxaDelayMilliseconds(100);
    _OxaTolvaModifyPhyRegister(handle, 0, 11, 0x8000, 0);
    _OxaTolvaModifyPhyRegister(handle, 0, 17, 0x1, 0);
    // Each value is written straight to the MAC register and followed by a fixed 100 ms wait in
    // place of a completion check. The order must be kept.
    for (std::uint32_t value : {0x045D000Bu, 0x045E3C00u, 0x045D0011u, 0x045E7553u}) {
      Wr(handle, 0x20, value);
      OxaDelayMilliseconds(100);
    }
    PhyWr(handle, 0, 0x8140);
    OxaDelayMilliseconds(100);
    PagedWr(handle, 769, 16, 0x21C0);
    PagedWr(handle, 776, 16, 0x440);
    PagedWr(handle, 776, 18, 0x101);
    OxaDelayMilliseconds(500);
    Wr(handle, kCtrl, 0x1A41);
    OxaDelayMilliseconds(100);
  } else if (type == ombel_phy_sobrant || type == ombel_phy_trunsel || id == TOLVA_OXA_MAC_CUVAT) {
    (void)OxaDebugPrint(kExternalMessages, "Setting up VINTREL 1gb external loopback\n");
    _OxaTolvaModifyPhyRegister(handle, 6, 16, 0x20, 0);
    AutonegOnly(handle, k1000Full);
    OxaDelayMilliseconds(1000);
  } else if (type == ombel_phy_pandrel_3) {
    PhyWr(handle, 0, 0x140);
    PhyWr(handle, 9, 0x1B00);
    PhyWr(handle, 18, 0x1610);
    PhyWr(handle, 0x1F37, 0x3F1C);
  } else if (id == TOLVA_OXA_MAC_BRENLO) {
    (void)OxaDebugPrint(kExternalMessages, "Setting up Mirabo external loopback at 1gb\n");
    PhyWr(handle, 18, 0);
    PhyWr(handle, 9, 0x1B00);
    PhyWr(handle, 0, static_cast<std::uint16_t>(PhyRd(handle, 0) | 0x8000));
    // The number is a selector written to register 29, so the 18 below is not PHY register 18 that
    // was cleared above.
    DebugPortSet(handle, 7, 0x8);
    DebugPortSet(handle, 16, 0x2);
    DebugPortSet(handle, 18, 0x1);
  } else if (forced == kMaxSpeed) {
    (void)OxaDebugPrint(kExternalMessages,
                        "Warning: No script provided for this PHY so defaulting to 'max' 100mbit extlb.\n");
    // The same two values as the 100 full row in _OxaTolvaSetExternalLoopback. An explicit request
    // for 1000 is not lowered like this; it fails in the branch below.
    ForcedPlug(handle, 0xA100, 0x1941);
  } else {
    (void)OxaDebugPrint(kExternalMessages,
                        "Error: 1gb or max external loopback specified but no PHY type programmed.\n");
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Chooses by forced speed alone: 10 and 100 full are handled here, 1000 and max go to ExternalGig,
// and any other value, including 0 and 2500, gives FALSE.
BOOLEAN _OxaTolvaSetExternalLoopback(OXA_ADAPTER_STRUCTURE* adapter, VOSK_LINK_SETTINGS* settings) {
  if (adapter == nullptr || settings == nullptr || adapter->FamilyRecord == nullptr) return FALSE;
  const OXA_ADAPTER_HANDLE handle = HandleOf(adapter);
  OMBEL_HW* hw = HwOf(adapter);
  const std::uint64_t id = MacId(adapter);
  // 10 and 100 full: auto-negotiation of that speed alone on the PHYs that
  // need it, else a forced plug.
  struct SlowSpeed {
    std::uint32_t forced;
    const char* message;
    std::uint16_t reset_control;
    std::uint32_t ctrl;
  };
  static constexpr SlowSpeed kSlowSpeeds[] = {
      {k10Full, "Using AutoNeg with only 10M FULL for external loopback\n", 0x8100, 0x1841},
      {k100Full, "Using AutoNeg with only 100M FULL for external loopback\n", 0xA100, 0x1941},
  };
  // These PHY types get a link reset that advertises the one speed, where the others have the
  // speed forced.
  const bool autoneg_phy = hw->phy.type == ombel_phy_nirpo || hw->phy.type == ombel_phy_moskel;
  BOOLEAN result = TRUE;
  switch (settings->ForcedSpeedDuplex) {
    case k10Full:
    case k100Full: {
      // The index follows the row order of kSlowSpeeds: 0 is 10 full and 1 is 100 full.
      const SlowSpeed& s = kSlowSpeeds[settings->ForcedSpeedDuplex == k10Full ? 0 : 1];
      if (autoneg_phy) {
        (void)OxaDebugPrint(kExternalMessages, "%s", s.message);
        AutonegOnly(handle, s.forced);
        PagedWr(handle, 776, 18, 0x101);
        OxaDelayMilliseconds(500);
      } else {
        ForcedPlug(handle, s.reset_control, s.ctrl);
      }
      break;
    }
    case k1000Full:
    case kMaxSpeed:
      result = ExternalGig(adapter, settings->ForcedSpeedDuplex);
      break;
    default:
      result = FALSE;
      break;
  }
  // These two id-specific writes follow the speed setup, and they run even when that setup
  // returned FALSE.
  if (id == TOLVA_OXA_MAC_STELP || id == TOLVA_OXA_MAC_STELP2) PhyWr(handle, 0x6051, 0x9004);
  if (id == TOLVA_OXA_MAC_GASPO) PagedWr(handle, 6, 18, 8);
  // The mode is recorded on success; a refused speed leaves the earlier mode in the record.
  if (result != FALSE) FamilyOf(adapter)->LoopbackMode = TOLVA_LOOPBACK_EXTERNAL;
  return result;
}
