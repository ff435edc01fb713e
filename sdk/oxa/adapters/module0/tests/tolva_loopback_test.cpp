// Loopback modes of the 1G module on the simulated controller (PHY, MAC and
// transceiver loopback through ResetLink, reported by GetLinkState and by
// the model's loopback view), the paged PHY, wake-up and mPHY access, and
// the link modes with the small queries of the operation table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/tests/tolva_module_rig.h"
#include "sdk/oxa/adapters/module0/tolva_i.h"
#include "sdk/oxa/adapters/module0/tolva_i_loopback.h"
#include "sdk/oxa/adapters/module0/tolva_i_ops.h"
#include "sdk/oxa/src/device_i.h"
#include "sdk/oxa/src/devicenames_i.h"
#include "sdk/oxa/src/devicequeue_i.h"
#include "sdk/oxa/src/devicestats_i.h"
#include "sdk/oxa/src/winnt_wdm/library/winoxatiming.h"
#include "sim/devices/tolva_model.h"

namespace {

using tolva_test::kEepromFlag;
using tolva_test::kInvalidHandle;
using tolva_test::kLinkDown;
using tolva_test::kNotImplemented;
// Status the link-mode functions give on a Faddo port. It is distinct from kNotImplemented, which
// the line loopback and mPHY refusals return, so the tests keep the two apart.
constexpr OXA_STATUS kFeatureUnsupported = 0xC86A2026;
using tolva_test::kCtrl;
using tolva_test::kCtrlExt;
// Reads 0x410 with the lane looped and 0x400 once out of loopback, so bit 4 is the loop switch. On
// the Gaspo the mPHY accesses go through this same offset, which is why those tests search its
// recorded writes.
constexpr std::uint32_t kSerdesControl = 0x0024;
constexpr std::uint32_t kConnectionControl = 0x0034;
// Bits 7:6 hold the receive side's loopback selection: 0x40 for MAC loopback, 0xC0 for the SerDes
// scripts that use it, 0 when out of loopback.
constexpr std::uint32_t kRctl = 0x0100;
constexpr std::uint32_t kPcsConfig = 0x4200;
constexpr std::uint32_t kPcsLinkControl = 0x4208;

// An open, started adapter whose PHY is known.
void OpenStarted(tolva_test::ModuleRig& rig) {
  // A failed ASSERT leaves only this helper, not the calling test, so a caller still runs on after
  // a failed open.
  ASSERT_EQ(rig.Open(kEepromFlag), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaStartAdapter(rig.handle()), OXA_SUCCESS);
  std::uint32_t id = 0;
  (void)_OxaTolvaGetPhyId(rig.handle(), &id);
}

// Starts from the adapter's current settings and changes two fields, so the reset differs from the
// present state only in loopback mode and forced speed. The returned status also reflects the
// link: it can be kLinkDown although the loopback was set, so callers that only want the mode
// change discard it.
OXA_STATUS ResetLinkWith(tolva_test::ModuleRig& rig, std::uint32_t loopback, std::uint32_t forced,
                         OXA_LINK_STATE* state) {
  OXA_LINK_SETTINGS settings{};
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(OxaGetLinkSettings(rig.handle(), &settings), OXA_SUCCESS);
  settings.LoopbackMode = loopback;
  settings.ForcedSpeedDuplex = forced;
  // The structure's Size is filled in by the caller before the call.
  state->Size = sizeof(*state);
  return OxaResetLink(rig.handle(), &settings, state);
}

// Asks for the mode in a separate query, so a test can tell that the mode lasts beyond the state
// filled in by the reset itself.
std::uint32_t LinkStateLoopback(tolva_test::ModuleRig& rig) {
  OXA_LINK_STATE state{};
  state.Size = sizeof(state);
  EXPECT_EQ(OxaGetLinkState(rig.handle(), &state), OXA_SUCCESS);
  return state.LoopbackMode;
}

using tolva_test::WritesTo;

// ---- PHY loopback ----

struct PhyLoopbackCase {
  const char* name;
  std::uint16_t device_id;
  // 0xFFFF stands for no forced speed.
  std::uint32_t forced;        // ForcedSpeedDuplex
  // Standard MII control bits: 14 loopback, 13 and 6 speed, 8 full duplex. So 0x6100 is 0x4000 +
  // 0x2000 + 0x0100, 100 full in loopback, and 0x4140 is 0x4000 + 0x0100 + 0x0040, 1000 full in
  // loopback.
  std::uint16_t control;       // PHY register 0 in loopback
  std::uint32_t speed_duplex;  // what GetLinkState reports
  unsigned speed;
};

// The plain TESTs below use the same suite name without clashing: the parameterised runs are
// registered under the Cases/ prefix, and the plain ones do not use this fixture.
class TolvaPhyLoopbackTest : public ::testing::TestWithParam<PhyLoopbackCase> {};

// Sets PHY loopback through ResetLink and compares four views of it: the PHY register, the
// returned link state, the module's own LoopbackMode and the model's loopback view. Mode 0 must
// then undo it in the register, the module, the model and a fresh GetLinkState.
TEST_P(TolvaPhyLoopbackTest, PhyLoopsAtTheForcedSpeedAndModeZeroRestores) {
  const PhyLoopbackCase& c = GetParam();
  tolva_test::ModuleRig rig(c.device_id);
  OpenStarted(rig);
  sim::TolvaPhy* phy = rig.model().phy();
  ASSERT_NE(phy, nullptr);

  OXA_LINK_STATE state{};
  EXPECT_EQ(ResetLinkWith(rig, TOLVA_LOOPBACK_PHY, c.forced, &state), OXA_SUCCESS) << rig.Log();
  // Peek looks into the model directly, while the read that follows goes through the adapter's PHY
  // access. Both must agree, so a fault in the read path cannot hide a wrong register.
  EXPECT_EQ(phy->Peek(0, 0), c.control);
  std::uint16_t control = 0;
  ASSERT_EQ(OxaReadPhyRegister16(rig.handle(), 0, &control), OXA_SUCCESS);
  EXPECT_EQ(control, c.control);
  EXPECT_EQ(state.LoopbackMode, TOLVA_LOOPBACK_PHY);
  EXPECT_EQ(state.LinkEstablished, 1);
  EXPECT_EQ(state.LinkSpeedDuplex, c.speed_duplex);
  EXPECT_EQ(rig.family()->LoopbackMode, TOLVA_LOOPBACK_PHY);
  const sim::TolvaLoopbackState looped = rig.model().loopback();
  EXPECT_TRUE(looped.phy);
  EXPECT_EQ(looped.phy_speed, c.speed);
  EXPECT_TRUE(looped.phy_full_duplex);
  EXPECT_FALSE(looped.mac);
  if (c.device_id == OMBEL_DEV_ID_PEMBRIX_COPPER) {
    // The PHY's own speed code on page 2 register 21, with its enable bit.
    const std::uint16_t code = c.speed == 10 ? 4 : c.speed == 100 ? 5 : 6;
    // The mask keeps enable bit 14 and the three code bits, so 100 must read 0x4005 whatever the
    // other bits hold.
    EXPECT_EQ(phy->Peek(2, 21) & 0x4007, 0x4000 | code);
  }

  // Mode 0 takes the PHY out of loopback.
  (void)ResetLinkWith(rig, TOLVA_LOOPBACK_NONE, 0xFFFF, &state);
  // Only loopback bit 14 is checked here, because the rest of the control word belongs to the
  // normal link setup that follows.
  EXPECT_EQ(phy->Peek(0, 0) & 0x4000, 0);
  EXPECT_FALSE(rig.model().loopback().phy);
  EXPECT_EQ(rig.family()->LoopbackMode, TOLVA_LOOPBACK_NONE);
  EXPECT_EQ(LinkStateLoopback(rig), TOLVA_LOOPBACK_NONE);
}

// The lambda turns each case's name into the test's suffix, so the names must be unique and
// limited to characters gtest accepts in test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvaPhyLoopbackTest,
    ::testing::Values(PhyLoopbackCase{"Hosmi1000", OMBEL_DEV_ID_HOSMI_COPPER, 0x20, 0x4140, 0x20, 1000},
                      PhyLoopbackCase{"Hosmi100", OMBEL_DEV_ID_HOSMI_COPPER, 0x08, 0x6100, 0x08, 100},
                      PhyLoopbackCase{"Hosmi10", OMBEL_DEV_ID_HOSMI_COPPER, 0x02, 0x4100, 0x02, 10},
                      // No speed asked for: 1000.
                      PhyLoopbackCase{"HosmiDefault", OMBEL_DEV_ID_HOSMI_COPPER, 0xFFFF, 0x4140, 0x20, 1000},
                      PhyLoopbackCase{"Pembrix1000", OMBEL_DEV_ID_PEMBRIX_COPPER, 0x20, 0x4140, 0x20, 1000},
                      PhyLoopbackCase{"Pembrix100", OMBEL_DEV_ID_PEMBRIX_COPPER, 0x08, 0x6100, 0x08, 100},
                      PhyLoopbackCase{"Pembrix10", OMBEL_DEV_ID_PEMBRIX_COPPER, 0x02, 0x4100, 0x02, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TolvaPhyLoopbackTest, PembrixScriptRefusesOtherSpeedsWithoutTouchingTheHardware) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER);
  OpenStarted(rig);
  // Recording starts after the adapter is up, so the writes of the start do not count against the
  // refusals.
  rig.model().RecordWrites(true);
  EXPECT_EQ(_OxaTolvaSetPembrixPhyLoopback(rig.handle(), 2500), FALSE);
  EXPECT_TRUE(rig.model().writes().empty());
  // The write record is not cleared between the two calls, so the last check covers both refusals.
  EXPECT_EQ(_OxaTolvaSetZorpaPhyLoopback(rig.handle(), 5000), FALSE);
  EXPECT_TRUE(rig.model().writes().empty());
}

// Bit 13 of register 4 in MMD device 1 follows the speed: 0x0001 becomes 0x2001 at 2500 and
// returns to 0x0001 at 1000. Bit 0 is set beforehand to show that the script changes its own bit
// and keeps the rest.
TEST(TolvaPhyLoopbackTest, ZorpaSpeedBitFollowsTheLoopbackSpeed) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_ZORPA_COPPER);
  OpenStarted(rig);
  sim::TolvaPhy* phy = rig.model().phy();
  ASSERT_NE(phy, nullptr);
  phy->PokeMmd(1, 4, 0x0001);
  ASSERT_EQ(_OxaTolvaSetZorpaPhyLoopback(rig.handle(), 2500), TRUE) << rig.Log();
  EXPECT_EQ(phy->PeekMmd(1, 4), 0x2001);
  // Register 0 keeps the last word written to it, so this checks the order of the script's writes
  // as well as the value: 0x01BC at 2500, 0x00BC at 1000.
  EXPECT_EQ(phy->Peek(0, 0), 0x01BC);  // the second speed word last
  EXPECT_EQ(rig.Register(0x0E04), 0u);
  ASSERT_EQ(_OxaTolvaSetZorpaPhyLoopback(rig.handle(), 1000), TRUE);
  EXPECT_EQ(phy->PeekMmd(1, 4), 0x0001);
  EXPECT_EQ(phy->Peek(0, 0), 0x00BC);
}

// Management frames of the Kelfi writing the value to PHY register 0.
std::size_t ControlWrites(const std::vector<std::uint32_t>& frames, std::uint16_t value) {
  std::size_t n = 0;
  for (std::uint32_t f : frames) {
    // Splits a clause 22 frame: the top four bits are start 01 and write opcode 01, bits 22:18 the
    // register, the low 16 bits the data. The PHY address in bits 27:23 is ignored. For example
    // 0x50828100 addresses PHY 1, register 0, with 0x8100, and counts when value is 0x8100.
    if ((f >> 28) == 0x5 && ((f >> 18) & 0x1F) == 0 && (f & 0xFFFF) == value) ++n;
  }
  return n;
}

// Each attempt of the script writes 0x8100 to register 0 once, so counting those frames counts the
// attempts. A stray bit in register 20 spoils the read-back and drives the script to its limit;
// with the bit gone, one attempt is enough.
TEST(TolvaPhyLoopbackTest, KelfiScriptIsTriedAtMostTenTimes) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_KELFI_COPPER);
  OpenStarted(rig);
  sim::TolvaPhy* phy = rig.model().phy();
  phy->Poke(0, 20, 0x0100);  // the clock bits never read back alone
  // Baseline count, so that any such frames sent while the adapter started are left out.
  const std::size_t before = ControlWrites(rig.model().mdio_frames(), 0x8100);
  EXPECT_EQ(ombel_set_phy_loopback(rig.record(), 1000), FALSE);
  EXPECT_EQ(ControlWrites(rig.model().mdio_frames(), 0x8100) - before, 10u);
  // A script that gives up must not leave the port marked as looped.
  EXPECT_EQ(rig.family()->LoopbackMode, TOLVA_LOOPBACK_NONE);
  phy->Poke(0, 20, 0);
  EXPECT_EQ(ombel_set_phy_loopback(rig.record(), 1000), TRUE);
  // The ten failed attempts plus one that succeeds at once.
  EXPECT_EQ(ControlWrites(rig.model().mdio_frames(), 0x8100) - before, 11u);
  // Loopback and full duplex only: the speed bits 13 and 6 are clear in register 0 although 1000
  // was asked for.
  EXPECT_EQ(phy->Peek(0, 0), 0x4100);
  EXPECT_EQ(rig.family()->LoopbackMode, TOLVA_LOOPBACK_PHY);

  tolva_test::ModuleRig fiber(OMBEL_DEV_ID_KELFI_FIBER);
  OpenStarted(fiber);
  // Empties the log so that the message found below can only come from this call.
  fiber.ClearLog();
  EXPECT_EQ(ombel_set_phy_loopback(fiber.record(), 1000), FALSE);
  EXPECT_NE(fiber.Log().find("ombel_set_phy_loopback called on non-supported adapter.  No action."),
            std::string::npos);
}

// ---- MAC loopback and the dispatcher's edges ----

TEST(TolvaMacLoopbackTest, RctlBitsLoopTheMacAndIlosFollowsThePhyLink) {
  // MAC loopback is entered twice, first without and then with a PHY link, because the link
  // decides both the returned status and CTRL bit 7, the inversion of the loss of signal.
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  OpenStarted(rig);
  OXA_LINK_STATE state{};
  // The PHY has no link yet: the MAC ignores the loss of signal.
  EXPECT_EQ(ResetLinkWith(rig, TOLVA_LOOPBACK_MAC, 0xFFFF, &state), kLinkDown);
  EXPECT_EQ(rig.Register(kRctl) & 0xC0, 0x40u);
  const std::uint32_t ctrl = rig.Register(kCtrl);
  // Bit 8 is in the mask but not in the expected value: the speed field in bits 9:8 must be
  // exactly 2, so 0x200 set with 0x100 left over would fail.
  EXPECT_EQ(ctrl & 0x1B41, 0x1A41u);  // 1000, forced speed and duplex, link up, full duplex
  EXPECT_NE(ctrl & 0x80, 0u);
  EXPECT_EQ(state.LoopbackMode, TOLVA_LOOPBACK_MAC);
  EXPECT_TRUE(rig.model().loopback().mac);
  EXPECT_EQ(LinkStateLoopback(rig), TOLVA_LOOPBACK_MAC);

  // Out of loopback, the link comes up against the partner; back in MAC
  // loopback with the link up no loss of signal is forced.
  (void)ResetLinkWith(rig, TOLVA_LOOPBACK_NONE, 0xFFFF, &state);
  EXPECT_EQ(rig.Register(kRctl) & 0xC0, 0u);
  EXPECT_FALSE(rig.model().loopback().mac);
  // Gives the link time to come up; the second reset then returns success where the first returned
  // kLinkDown.
  OxaDelayMilliseconds(4000);
  // Clears the bit left by the first round, so that it can only be found set below if the second
  // entry sets it again.
  rig.SetRegister(kCtrl, rig.Register(kCtrl) & ~0x80u);
  EXPECT_EQ(ResetLinkWith(rig, TOLVA_LOOPBACK_MAC, 0xFFFF, &state), OXA_SUCCESS);
  EXPECT_EQ(rig.Register(kCtrl) & 0x80, 0u);
  EXPECT_EQ(state.LoopbackMode, TOLVA_LOOPBACK_MAC);
}

TEST(TolvaMacLoopbackTest, UnknownModeIsRefusedAndClearsTheMode) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  OpenStarted(rig);
  OxaDelayMilliseconds(4000);  // link up: the status is the dispatcher's
  // Plants a mode in the module, so that finding 0 afterwards proves the refusal cleared it and
  // not that it was never set.
  rig.family()->LoopbackMode = TOLVA_LOOPBACK_MAC;
  OXA_LINK_SETTINGS settings{};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &settings), OXA_SUCCESS);
  settings.LoopbackMode = 7;
  rig.ClearLog();
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), kInvalidHandle);
  // The refusal also writes 0 into the caller's settings, so the mode has to be filled in again
  // before the next call.
  EXPECT_EQ(settings.LoopbackMode, 0u);
  EXPECT_EQ(rig.family()->LoopbackMode, 0u);
  EXPECT_NE(rig.Log().find("Invalid Loopback Mode 7 specified - not setting loopback."), std::string::npos);
  // Transceiver loopback of a copper port is refused too.
  settings.LoopbackMode = TOLVA_LOOPBACK_TRANSCEIVER;
  EXPECT_EQ(OxaResetLink(rig.handle(), &settings, nullptr), kInvalidHandle);
  // Still 0, so the copper port was refused before the SerDes script wrote its 0x410.
  EXPECT_EQ(rig.Register(kSerdesControl), 0u);
}

// ---- external loopback ----

TEST(TolvaExternalLoopbackTest, ScriptsBySpeedAndPhyType) {
  // External loopback forces the speed but sets no loop bit in the MAC, PHY or SerDes. The mode is
  // therefore visible only in the module's LoopbackMode and in the link state taken from it.
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  OpenStarted(rig);
  sim::TolvaPhy* phy = rig.model().phy();
  OXA_LINK_STATE state{};
  // 100 full: a forced plug, the PHY reset first.
  rig.model().RecordWrites(true);
  (void)ResetLinkWith(rig, TOLVA_LOOPBACK_EXTERNAL, 0x08, &state);
  // 0x1941 is 0x1000 forced duplex, 0x0800 forced speed, 0x0100 for 100, 0x0040 link up and 0x0001
  // full duplex.
  EXPECT_EQ(rig.Register(kCtrl), 0x1941u);
  EXPECT_EQ(phy->Peek(0, 0), 0x2100);
  EXPECT_EQ(state.LoopbackMode, TOLVA_LOOPBACK_EXTERNAL);  // the family's mode: no loopback bit shows
  EXPECT_EQ(rig.family()->LoopbackMode, TOLVA_LOOPBACK_EXTERNAL);
  EXPECT_FALSE(rig.model().loopback().any());  // the frames leave through the port

  // 1000 full on the Hosmi's PHY type: its own register script.
  (void)ResetLinkWith(rig, TOLVA_LOOPBACK_EXTERNAL, 0x20, &state);
  // 1000 full with bit 14 clear, unlike the 0x4140 that PHY loopback leaves at the same speed.
  EXPECT_EQ(phy->Peek(0, 0), 0x0140);
  EXPECT_EQ(phy->Peek(0, 9), 0x1B00);
  EXPECT_EQ(phy->Peek(0, 18), 0x1610);
  // The address packs page and register into one word: 0x1F37 >> 5 is page 249 and 0x1F37 & 0x1F
  // is register 23.
  EXPECT_EQ(phy->Peek(0x1F37 >> 5, 0x1F37 & 0x1F), 0x3F1C);

  // An unknown speed is refused and leaves the mode alone.
  rig.family()->LoopbackMode = TOLVA_LOOPBACK_NONE;
  OXA_LINK_SETTINGS settings{};
  ASSERT_EQ(OxaGetLinkSettings(rig.handle(), &settings), OXA_SUCCESS);
  settings.LoopbackMode = TOLVA_LOOPBACK_EXTERNAL;
  settings.ForcedSpeedDuplex = 0x400;
  // Called directly rather than through ResetLink, so the FALSE and the untouched mode are this
  // function's own and not the dispatcher's.
  EXPECT_EQ(_OxaTolvaSetExternalLoopback(rig.record(), &settings), FALSE);
  EXPECT_EQ(rig.family()->LoopbackMode, TOLVA_LOOPBACK_NONE);
}

// ---- transceiver (SerDes) loopback ----

struct SerdesCase {
  const char* name;
  std::uint16_t device_id;
  // Without a partner the lane has no link before the loop is set, which selects the link-down
  // variant of the script.
  bool partner;            // a partner on the SerDes lane
  std::uint32_t rctl_bits;  // RCTL bits 7:6 the script sets
  bool ilos;               // CTRL bit 7 afterwards
  bool pcs_enable_write;   // PCS configuration bit 0 written
  // Zero or more is passed to the model as its link_mode; the Pembrix case uses 3.
  int link_mode;           // the model's link-mode bits (-1: the device id's)
};

class TolvaSerdesLoopbackTest : public ::testing::TestWithParam<SerdesCase> {};

// Runs the transceiver loopback script for several controllers and checks the registers in which
// they differ: the RCTL bits, CTRL bit 7 and the PCS configuration write. The SerDes control
// values, 0x410 in and 0x400 out, are common to the cases.
TEST_P(TolvaSerdesLoopbackTest, ScriptOfTheGenerationLoopsTheLane) {
  const SerdesCase& c = GetParam();
  nlohmann::json hosmi = {{"pcs_partner", c.partner}};
  if (c.link_mode >= 0) hosmi["link_mode"] = c.link_mode;
  tolva_test::ModuleRig rig(c.device_id, {{"hosmi", hosmi}});
  OpenStarted(rig);
  // CTRL bit 7 starts out clear, so finding it set afterwards is the script's doing.
  rig.SetRegister(kCtrl, rig.Register(kCtrl) & ~0x80u);
  rig.model().RecordWrites(true);
  OXA_LINK_STATE state{};
  (void)ResetLinkWith(rig, TOLVA_LOOPBACK_TRANSCEIVER, 0xFFFF, &state);
  EXPECT_EQ(rig.Register(kSerdesControl), 0x410u);
  EXPECT_EQ(rig.Register(kRctl) & 0xC0, c.rctl_bits);
  EXPECT_EQ((rig.Register(kCtrl) & 0x80) != 0, c.ilos);
  const std::vector<sim::TolvaWrite> writes = rig.model().writes();
  bool pcs_enable = false;
  // Looks through the recorded writes instead of the final register, so an enable bit that is
  // written and later cleared still counts.
  for (std::uint32_t v : WritesTo(writes, kPcsConfig)) pcs_enable = pcs_enable || (v & 1) != 0;
  EXPECT_EQ(pcs_enable, c.pcs_enable_write);
  EXPECT_EQ(state.LoopbackMode, TOLVA_LOOPBACK_TRANSCEIVER);
  EXPECT_EQ(rig.family()->LoopbackMode, TOLVA_LOOPBACK_TRANSCEIVER);
  EXPECT_TRUE(rig.model().loopback().serdes);
  // Holds for the cases without a partner too: the lane hears itself.
  EXPECT_EQ(state.LinkEstablished, 1);  // the looped lane has link

  (void)ResetLinkWith(rig, TOLVA_LOOPBACK_NONE, 0xFFFF, &state);
  EXPECT_EQ(rig.Register(kSerdesControl), 0x400u);
  EXPECT_EQ(rig.Register(kRctl) & 0xC0, 0u);
  EXPECT_FALSE(rig.model().loopback().serdes);
}

// A missing partner alone does not decide CTRL bit 7: Hosmi and Lottu set it without a partner,
// Jarnel does not. Of these cases only Lottu expects the PCS enable write.
INSTANTIATE_TEST_SUITE_P(
    Cases, TolvaSerdesLoopbackTest,
    ::testing::Values(SerdesCase{"HosmiLinkUp", OMBEL_DEV_ID_HOSMI_SERDES, true, 0, false, false, -1},
                      SerdesCase{"HosmiLinkDown", OMBEL_DEV_ID_HOSMI_SERDES, false, 0, true, false, -1},
                      SerdesCase{"Jarnel", OMBEL_DEV_ID_JARNEL_SERDES, false, 0xC0, false, false, -1},
                      SerdesCase{"LottuLinkDown", OMBEL_DEV_ID_LOTTU_SERDES, false, 0xC0, true, true, -1},
                      SerdesCase{"Pembrix", OMBEL_DEV_ID_PEMBRIX_SERDES, true, 0xC0, false, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TolvaSerdesLoopbackTest, LinkDownScriptsSetThePcsSpeedBeforeTheLoop) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_LOTTU_SERDES, {{"hosmi", {{"pcs_partner", false}}}});
  OpenStarted(rig);
  // Bit 16 is planted so that its clearing shows in the result.
  rig.SetRegister(kPcsLinkControl, 0x10000);
  ASSERT_EQ(_OxaTolvaSetSerdesLoopback(rig.handle()), TRUE);
  EXPECT_EQ(rig.Register(kPcsLinkControl), 0x3Du);  // bit 16 cleared, forced 1000 full
  EXPECT_EQ(rig.Register(kConnectionControl) & 0x4, 0u);
}

// Runs the same script with and without fiber link. CTRL bit 6, link up, is set both times, bit 7
// only without link. RCTL stays out of it, so the SerDes register alone makes the loop.
TEST(TolvaSerdesLoopbackTest, FaddoFiberSetsIlosOnlyWithoutLink) {
  for (const bool link : {true, false}) {
    tolva_test::ModuleRig rig(OMBEL_DEV_ID_FADDO_FIBER, {{"phy", {{"present", false}}}, {"fiber_link", link}});
    OpenStarted(rig);
    // Both bits start clear, so 0x40 or 0xC0 below comes from the script.
    rig.SetRegister(kCtrl, rig.Register(kCtrl) & ~0xC0u);
    // Bit 31 is planted for the script to clear.
    rig.SetRegister(0x0178, 0x80000000u);
    ASSERT_EQ(_OxaTolvaSetSerdesLoopback(rig.handle()), TRUE);
    EXPECT_EQ(rig.Register(kSerdesControl), 0x410u);
    EXPECT_EQ(rig.Register(kCtrl) & 0xC0, link ? 0x40u : 0xC0u) << "link " << link;
    EXPECT_EQ(rig.Register(0x0178) & 0x80000000u, 0u);
    EXPECT_EQ(rig.Register(kRctl) & 0xC0, 0u);
    EXPECT_TRUE(rig.model().loopback().serdes);
    EXPECT_EQ(rig.family()->LoopbackMode, TOLVA_LOOPBACK_TRANSCEIVER);
  }
}

// ---- line loopback ----

TEST(TolvaLineLoopbackTest, BrenloMarvellPhyBit14OfRegister20) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_BRENLO_COPPER);
  OpenStarted(rig);
  // The line loopback bit belongs to this PHY type, so another type would make the rest of the
  // test meaningless.
  ASSERT_EQ(rig.hw()->phy.type, static_cast<std::uint32_t>(ombel_phy_m88));
  sim::TolvaPhy* phy = rig.model().phy();
  // Other bits are set beforehand to show a read-modify-write: 0x0C60 becomes 0x4C60 and returns
  // to 0x0C60, with bit 14 alone changing.
  phy->Poke(0, 20, 0x0C60);
  ASSERT_EQ(OxaSetLineLoopback(rig.handle(), TRUE), OXA_SUCCESS) << rig.Log();
  EXPECT_EQ(phy->Peek(0, 20), 0x4C60);
  ASSERT_EQ(OxaSetLineLoopback(rig.handle(), FALSE), OXA_SUCCESS);
  EXPECT_EQ(phy->Peek(0, 20), 0x0C60);
  // Not while the port is in another loopback.
  rig.family()->LoopbackMode = TOLVA_LOOPBACK_EXTERNAL;
  EXPECT_EQ(OxaSetLineLoopback(rig.handle(), TRUE), kNotImplemented);
  EXPECT_EQ(phy->Peek(0, 20), 0x0C60);
  EXPECT_EQ(OxaSetLineLoopback(rig.handle(), FALSE), OXA_SUCCESS);  // leaving is always allowed
}

TEST(TolvaLineLoopbackTest, RefusedOnPortsWithoutTheLineLoopbackRegister) {
  tolva_test::ModuleRig copper(OMBEL_DEV_ID_HOSMI_COPPER);
  OpenStarted(copper);
  EXPECT_EQ(OxaSetLineLoopback(copper.handle(), TRUE), kNotImplemented);  // PHY type without it
  tolva_test::ModuleRig serdes(OMBEL_DEV_ID_HOSMI_SERDES);
  OpenStarted(serdes);
  EXPECT_EQ(OxaSetLineLoopback(serdes.handle(), TRUE), kNotImplemented);  // not copper
}

// ---- paged PHY access ----

TEST(TolvaPagedPhyTest, GenericPagingOfTheHosmiPhy) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  OpenStarted(rig);
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 769, 20, 0x1234), OXA_SUCCESS);
  EXPECT_EQ(rig.model().phy()->Peek(769, 20), 0x1234);
  // Register 20 of page 0 stays 0, so the page selection took effect and the value did not land on
  // the default page.
  EXPECT_EQ(rig.model().phy()->Peek(0, 20), 0);
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadPhyRegister16Ex(rig.handle(), 769, 20, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x1234);
}

TEST(TolvaPagedPhyTest, PembrixPhyTakesPageAndRegisterInOneAddress) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_PEMBRIX_COPPER);
  OpenStarted(rig);
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 2, 21, 0x0ABC), OXA_SUCCESS);
  EXPECT_EQ(rig.model().phy()->Peek(2, 21), 0x0ABC);
  // The same register on page 0 is untouched, so the page part of the address was honoured.
  EXPECT_EQ(rig.model().phy()->Peek(0, 21), 0);
}

TEST(TolvaPagedPhyTest, MarvellPageRegistersAreSetAndRestored) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_JARNEL_COPPER);
  OpenStarted(rig);
  ASSERT_EQ(rig.hw()->phy.type, static_cast<std::uint32_t>(ombel_phy_m88));
  sim::TolvaPhy* phy = rig.model().phy();
  ASSERT_EQ(OxaWritePhyRegister16(rig.handle(), 22, 5), OXA_SUCCESS);  // a page left selected
  // Registers 0-28: page register 22 with the page's low 8 bits.
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 0x103, 16, 0x5A5A), OXA_SUCCESS);
  // Page 0x103 cut to its low 8 bits is 3, which is why the read below can ask for page 3 and find
  // the value.
  EXPECT_EQ(phy->Peek(3, 16), 0x5A5A);
  EXPECT_EQ(phy->Peek(0, 22), 5);  // restored
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadPhyRegister16Ex(rig.handle(), 3, 16, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x5A5A);
  // Registers 29-31: page register 29 with the low 6 bits.
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 0x42, 30, 0x0777), OXA_SUCCESS);
  // 0x42 cut to its low 6 bits is 2, the index where the value arrives.
  EXPECT_EQ(phy->PeekIndirect(2), 0x0777);
  // Beyond register 31: refused without any access.
  rig.model().RecordWrites(true);
  EXPECT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 1, 32, 1), OXA_INVALID_PARAMETER);
  EXPECT_TRUE(rig.model().writes().empty());
}

// Writes one register on pages 800 and 801 with different values, so mixing up the two pages would
// show. The path borrows the port control word on page 769 and must put it back, or the PHY would
// stay switched to its wake-up pages.
TEST(TolvaPagedPhyTest, WakeupPagesGoThroughThePortControlPage) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_HOSMI_COPPER);
  OpenStarted(rig);
  // The wake-up path belongs to PHY type 8; the Hosmi's PHY model has the
  // same wake-up pages behind page 769.
  rig.hw()->phy.type = ombel_phy_trunsel;
  sim::TolvaPhy* phy = rig.model().phy();
  phy->Poke(769, 17, 0x0031);
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 800, 5, 0x1111), OXA_SUCCESS) << rig.Log();
  ASSERT_EQ(OxaWritePhyRegister16Ex(rig.handle(), 801, 5, 0x2222), OXA_SUCCESS);
  // PeekWakeup takes the register first and the page second, the reverse of Peek.
  EXPECT_EQ(phy->PeekWakeup(5, 800), 0x1111);
  EXPECT_EQ(phy->PeekWakeup(5, 801), 0x2222);
  EXPECT_EQ(phy->Peek(769, 17), 0x0031);  // the port control word comes back
  std::uint16_t value = 0;
  ASSERT_EQ(OxaReadPhyRegister16Ex(rig.handle(), 801, 5, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x2222);
  EXPECT_EQ(rig.hw()->phy.addr, 1u);
}

// ---- Gaspo mPHY ----

nlohmann::json GaspoScript(std::uint16_t pointer) {
  // Pointer word 39; at the pointer a length of 12 words and four records:
  // an address with bits 14-15 set (no line override), its data, an address
  // followed by a record of another type (dropped), and a last data record
  // with no address pending (skipped).
  nlohmann::json contents = {{"39", pointer}};
  // 0xFFFF means no script: the NVM then holds the pointer word and nothing for it to point at.
  if (pointer != 0xFFFF) {
    // After the two leading words, records are three words long: a type, then the low and the high
    // half of a value. Type 9 carries an address and 900 data, so 900, 0x5678, 0x1234 is the data
    // 0x12345678.
    const std::uint16_t words[] = {12, 0, 9, 0xC012, 0x0000, 900, 0x5678, 0x1234,
                                   9, 0x0020, 0x0000, 7, 0, 0, 900, 0x1111, 0x2222};
    // Keys are decimal word addresses: with pointer 0x80 the first word is stored under "128".
    for (std::size_t i = 0; i < std::size(words); ++i) contents[std::to_string(pointer + i)] = words[i];
  }
  return {{"nvm", {{"contents", contents}}}};
}

TEST(TolvaMphyTest, GbeScriptFromTheNvmAndTheSapisModes) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_GASPO_SGMII, GaspoScript(0x80));
  OpenStarted(rig);
  rig.model().RecordWrites(true);
  ASSERT_EQ(OxaSetMphyGbeMode(rig.handle()), OXA_SUCCESS) << rig.Log();
  // The script's address word 0xC012 arrives as 0x0012: bits 14 and 15 are flags and not part of
  // the address.
  EXPECT_EQ(rig.model().PeekMphy(0x0012), 0x12345678u);
  // This address was followed by a record of another type, so nothing may be written to it.
  EXPECT_EQ(rig.model().PeekMphy(0x0020), 0u);
  bool without_override = false;
  for (std::uint32_t v : WritesTo(rig.model().writes(), kSerdesControl)) {
    // Keeps the 16 address bits and bit 29, the override flag: an access to 0x0012 matches only
    // with that flag clear.
    without_override = without_override || (v & 0x2000FFFF) == 0x0012;
  }
  EXPECT_TRUE(without_override);

  // SAPIS loopback loops the lane.
  EXPECT_FALSE(rig.model().loopback().serdes);
  ASSERT_EQ(OxaSetMphySapisLoopbackMode(rig.handle()), OXA_SUCCESS);
  EXPECT_EQ(rig.model().PeekMphy(0x0015), 0x13061A20u);
  EXPECT_EQ(rig.model().PeekMphy(0x0024), 0x1E00001Cu);
  EXPECT_TRUE(rig.model().loopback().serdes);
  std::uint32_t value = 0;
  ASSERT_EQ(OxaReadMphyRegister(rig.handle(), 0x40000004, &value), OXA_SUCCESS);
  EXPECT_EQ(value, 0x00600770u);
}

// The Gaspo's loopback mode reached through ResetLink, with no NVM script present, so what is seen
// comes from the mode's own steps.
TEST(TolvaMphyTest, MphyLoopbackModeThroughTheDispatcher) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_GASPO_SGMII, GaspoScript(0xFFFF));
  OpenStarted(rig);
  // Both speed bits are set beforehand; the expected 0x1A41 has 0x200 without 0x100, so the script
  // has to replace the speed field and not merely add to it.
  rig.SetRegister(kCtrl, rig.Register(kCtrl) | 0x300);
  rig.SetRegister(kPcsLinkControl, 0x10000);
  OXA_LINK_STATE state{};
  (void)ResetLinkWith(rig, TOLVA_LOOPBACK_MPHY, 0xFFFF, &state);
  EXPECT_EQ(rig.family()->LoopbackMode, TOLVA_LOOPBACK_MPHY);
  EXPECT_EQ(rig.Register(kCtrl) & 0x1B41, 0x1A41u);
  // The planted bit 16 is gone. The value differs from the 0x3D of the SerDes script only in bit
  // 2.
  EXPECT_EQ(rig.Register(kPcsLinkControl), 0x39u);
  EXPECT_TRUE(rig.model().loopback().serdes);
}

TEST(TolvaMphyTest, MediaTypeFromThePhyMode) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_JARNEL_COPPER);
  OpenStarted(rig);
  // Bit 10 of page 1 register 17 selects fiber. Clearing it afterwards must bring copper back, so
  // the media type follows the PHY on each call instead of sticking.
  rig.model().phy()->Poke(1, 17, 0x0400);
  ASSERT_EQ(_OxaTolvaSetPhyMediaTypeFromPhy(rig.handle(), 3), OXA_SUCCESS);
  EXPECT_EQ(rig.hw()->phy.media_type, static_cast<std::uint32_t>(OMBEL_MEDIA_TYPE_FIBER));
  rig.model().phy()->Poke(1, 17, 0);
  ASSERT_EQ(_OxaTolvaSetPhyMediaTypeFromPhy(rig.handle(), 3), OXA_SUCCESS);
  EXPECT_EQ(rig.hw()->phy.media_type, static_cast<std::uint32_t>(OMBEL_MEDIA_TYPE_COPPER));
  rig.ClearLog();
  EXPECT_EQ(_OxaTolvaSetPhyMediaTypeFromPhy(rig.handle(), 4), OXA_INVALID_PARAMETER);
  EXPECT_NE(rig.Log().find("Incorrect PHY mode."), std::string::npos);
}

TEST(TolvaMphyTest, NoScriptLeavesTheMphyAloneAndOtherIdsHaveNoMphy) {
  tolva_test::ModuleRig rig(OMBEL_DEV_ID_GASPO_SGMII, GaspoScript(0xFFFF));
  OpenStarted(rig);
  rig.model().RecordWrites(true);
  // An absent script counts as success with nothing to do, not as an error.
  EXPECT_EQ(OxaSetMphyGbeMode(rig.handle()), OXA_SUCCESS);
  EXPECT_TRUE(WritesTo(rig.model().writes(), kSerdesControl).empty());

  tolva_test::ModuleRig hosmi(OMBEL_DEV_ID_HOSMI_COPPER);
  OpenStarted(hosmi);
  std::uint32_t value = 0;
  EXPECT_EQ(OxaReadMphyRegister(hosmi.handle(), 4, &value), kNotImplemented);
}

// ---- link modes and small queries ----

TEST(TolvaLinkModeTest, ServerControllersListTheirModes) {
  tolva_test::ModuleRig hosmi(OMBEL_DEV_ID_HOSMI_COPPER);
  OpenStarted(hosmi);
  EXPECT_EQ(OxaGetLinkMode(hosmi.handle()), 2u);  // copper
  std::uint32_t modes[4] = {};
  // The count is the array's capacity going in and the number of modes coming out; 3 is just
  // enough for the Hosmi.
  std::uint32_t count = 3;
  ASSERT_EQ(OxaGetSupportedLinkModes(hosmi.handle(), modes, &count), OXA_SUCCESS);
  EXPECT_EQ((std::vector<std::uint32_t>(modes, modes + count)), (std::vector<std::uint32_t>{2, 3, 4}));
  EXPECT_STREQ(OxaGetLinkModeName(3), "SGMII");
  // SerDes needs a later generation: on the Hosmi only the link-mode bits
  // are written, and they say copper.
  hosmi.SetRegister(kCtrlExt, hosmi.Register(kCtrlExt) | 0xC00000);
  hosmi.model().RecordWrites(true);
  EXPECT_EQ(_OxaTolvaSetLinkMode(hosmi.handle(), 4), OXA_SUCCESS);
  const std::vector<sim::TolvaWrite> writes = hosmi.model().writes();
  // Exactly one write shows that the Hosmi skips the further register setup of a SerDes mode.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].offset, kCtrlExt);
  EXPECT_EQ(writes[0].value & 0xC00000, 0u);
  EXPECT_EQ(OxaGetInterruptCauseMask(hosmi.handle()), 0xC0000F0Fu);
  EXPECT_EQ(OxaGetReceiveAddressCount(hosmi.handle()), hosmi.hw()->mac.rx_addr_count);
  // The comparison above would also hold if both counts were 0, so that is ruled out here.
  EXPECT_NE(OxaGetReceiveAddressCount(hosmi.handle()), 0u);

  tolva_test::ModuleRig lottu(OMBEL_DEV_ID_LOTTU_COPPER);
  OpenStarted(lottu);
  // The earlier call left 3 here, too few for the Lottu's four modes.
  count = 4;
  ASSERT_EQ(OxaGetSupportedLinkModes(lottu.handle(), modes, &count), OXA_SUCCESS);
  EXPECT_EQ((std::vector<std::uint32_t>(modes, modes + count)), (std::vector<std::uint32_t>{2, 3, 4, 5}));
  lottu.SetRegister(kConnectionControl, 0x4);
  // Bits 16 and 18 are both planted: switching to SGMII must clear 18 and leave 16 set.
  lottu.SetRegister(kPcsLinkControl, 0x50000);
  ASSERT_EQ(OxaSetLinkMode(lottu.handle(), 3), OXA_SUCCESS);
  // The mode field in bits 23:22 holds 2 for mode 3, so the API's mode numbers are not the
  // register's codes.
  EXPECT_EQ(lottu.Register(kCtrlExt) & 0xC00000, 0x800000u);
  EXPECT_EQ(lottu.Register(kConnectionControl) & 0x4, 0u);
  EXPECT_EQ(lottu.Register(kPcsLinkControl) & 0x50000, 0x10000u);
  EXPECT_EQ(OxaGetLinkMode(lottu.handle()), 3u);
  ASSERT_EQ(OxaSetLinkMode(lottu.handle(), 5), OXA_SUCCESS);
  // Forced speed 0x800, 1000 as 0x200 and link up 0x40 are set together for mode 5.
  EXPECT_EQ(lottu.Register(kCtrl) & 0xA40, 0xA40u);
  EXPECT_EQ(OxaGetLinkMode(lottu.handle()), 5u);
  EXPECT_EQ(OxaGetInterruptCauseMask(lottu.handle()), 0x1FFFFFFu);
}

TEST(TolvaLinkModeTest, OlderControllersAndRefusals) {
  tolva_test::ModuleRig jarnel(OMBEL_DEV_ID_JARNEL_COPPER);
  OpenStarted(jarnel);
  jarnel.model().RecordWrites(true);
  EXPECT_EQ(_OxaTolvaSetLinkMode(jarnel.handle(), 5), OXA_INVALID_PARAMETER);  // no backplane before 64
  // The mode is refused before any register is touched.
  EXPECT_TRUE(jarnel.model().writes().empty());
  EXPECT_EQ(_OxaTolvaSlot322Query(jarnel.handle()), 1u);
  EXPECT_EQ(_OxaTolvaSetLinkMode(nullptr, 2), kInvalidHandle);

  tolva_test::ModuleRig faddo(OMBEL_DEV_ID_FADDO_COPPER);
  OpenStarted(faddo);
  std::uint32_t modes[4] = {};
  std::uint32_t count = 4;
  EXPECT_EQ(_OxaTolvaGetSupportedLinkMode(faddo.handle(), modes, &count), kFeatureUnsupported);
  EXPECT_EQ(_OxaTolvaSetLinkMode(faddo.handle(), 2), kFeatureUnsupported);
  // The query returns a mode and no status, so an unsupported controller answers 0, which is none
  // of the modes listed above.
  EXPECT_EQ(_OxaTolvaGetLinkMode(faddo.handle()), 0u);
  EXPECT_EQ(_OxaTolvaIsSfpModulePlugged(faddo.handle()), 0);
  EXPECT_EQ(OxaGetInterruptCauseMask(faddo.handle()), 0u);
  EXPECT_EQ(_OxaTolvaSlot322Query(faddo.handle()), 0u);
}

}  // namespace
