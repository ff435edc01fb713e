// The Sulvek generation's operations over the simulated Sulvek controller:
// the two resets, the link on the auto-negotiation control register and
// LINKS, pool bits, the VLAN table with its pool nibbles, flow control,
// packet buffers, media and physical layers, and module bytes through the
// external PHY.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_module_id.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/adapters/module3/varn_sulvek.h"

namespace varn_test {
namespace {

// The resets clear bits 6, 9, 18 and 21 here; the reset test seeds it with all ones so that the
// cleared bits stand out.
constexpr std::uint32_t kCleanup = 0x110B0;
// Bit 26 (0x04000000) starts a MAC reset and bit 2 (0x4) asks for the master disable. Trace tells
// the CTRL writes apart by these two bits.
constexpr std::uint32_t kCtrlReset = 1u << 26, kCtrlMasterDisable = 1u << 2;

nlohmann::json SulvekPartner(const char* speed, bool autoneg = true, bool up = true) {
  return {{"up", up}, {"speed", speed}, {"pause", "both"}, {"autoneg", autoneg}};
}

// Builds the simulator's settings: the AUTOC value the port powers up with and, if a speed is
// given, a partner at that speed. Without a partner the link stays down, which the timeout tests
// rely on.
nlohmann::json Model(std::uint32_t autoc, const char* partner_speed = nullptr) {
  nlohmann::json m = {{"link", {{"autoc", autoc}}}};
  if (partner_speed != nullptr) m["link_partner"] = SulvekPartner(partner_speed);
  return m;
}

// ---- set-up ----

TEST(VarnSulvek, SetUpInstallsTheSulvekOperationsAndLimits) {
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
  const VARN_MAC_OPERATIONS& mac = rig.hw.mac.ops;
  EXPECT_EQ(mac.reset_hw, varn_reset_hw_sulvek);
  EXPECT_EQ(mac.start_hw, varn_start_hw_sulvek);
  EXPECT_EQ(mac.check_link, varn_check_mac_link_sulvek);
  EXPECT_EQ(mac.setup_link, varn_setup_mac_link_sulvek);
  EXPECT_EQ(mac.get_link_capabilities, varn_get_link_capabilities_sulvek);
  EXPECT_EQ(mac.set_vfta, varn_set_vfta_sulvek);
  // Null slots are part of what is checked: these operations have no Sulvek routine, so filling
  // one would change what callers find.
  EXPECT_EQ(mac.set_vlvf, nullptr);
  EXPECT_EQ(mac.fc_enable, varn_fc_enable_sulvek);
  EXPECT_EQ(mac.flap_tx_laser, nullptr);
  EXPECT_EQ(mac.set_fw_drv_ver, nullptr);
  EXPECT_EQ(mac.get_up_to_tc_map, nullptr);
  EXPECT_EQ(rig.hw.phy.ops.init, varn_init_phy_ops_sulvek);
  EXPECT_EQ(rig.hw.phy.ops.read_i2c_eeprom, varn_read_i2c_eeprom_sulvek);
  EXPECT_EQ(rig.hw.mbx.ops.init_params, nullptr);  // no mailbox on Sulvek
  EXPECT_EQ(rig.hw.mac.rar_count, 16u);
  EXPECT_EQ(rig.hw.mac.max_tx_queues, 32u);
  // The reset routine is chosen while the operations are installed, so a new revision takes effect
  // through another call of varn_init_ops_sulvek, not through the field alone.
  rig.hw.revision_id = 0;
  EXPECT_EQ(varn_init_ops_sulvek(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.hw.mac.ops.reset_hw, varn_reset_hw_rev_0_sulvek);
}

// ---- resets ----

// MAC resets in the CTRL writes, and whether each came after a master disable.
struct ResetTrace {
  unsigned resets = 0;
  unsigned resets_after_master_disable = 0;
};
// Walks the writes in order and remembers a master disable until the next reset uses it up. The
// writes 0x4, 0x04000000, 0x04000000 therefore give two resets, one of them after a master
// disable.
ResetTrace Trace(const std::vector<std::uint32_t>& ctrl_writes) {
  ResetTrace t;
  bool disabled = false;
  for (std::uint32_t v : ctrl_writes) {
    // Reset is tested first, so a write carrying both bits counts as a reset and not as a disable
    // that preceded it.
    if ((v & kCtrlReset) != 0) {
      ++t.resets;
      if (disabled) ++t.resets_after_master_disable;
      // One disable vouches for one reset; without this line, a single disable at the start would
      // cover every later reset.
      disabled = false;
    } else if ((v & kCtrlMasterDisable) != 0) {
      disabled = true;
    }
  }
  return t;
}

// Ten resets each follow their own master disable. The double-reset flag adds an eleventh without
// one, so the total grows to 11 while the count after a disable stays at 10.
TEST(VarnSulvekReset, RevisionZeroResetsTenTimesEachAfterAMasterDisable) {
  for (bool double_reset : {false, true}) {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, {{"link", {{"reset_us", 3}}}});
    rig.hw.revision_id = 0;
    ASSERT_EQ(varn_init_ops_sulvek(&rig.hw), VARN_SUCCESS);
    rig.hw.mac.flags = double_reset ? VARN_FLAGS_DOUBLE_RESET_REQUIRED : 0;
    // Drops the writes recorded during set-up, so that Trace sees those of varn_reset_hw alone.
    rig.Forget();
    EXPECT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
    const ResetTrace t = Trace(rig.WritesTo(kCtrl));
    EXPECT_EQ(t.resets, double_reset ? 11u : 10u);
    EXPECT_EQ(t.resets_after_master_disable, 10u);
    // The simulated controller's own count must match the CTRL writes, which shows that each write
    // really started a reset.
    EXPECT_EQ(rig.device().model().mac_resets(), double_reset ? 11u : 10u);
    // The request is used up by the reset; a flag left set would double the next reset too.
    EXPECT_EQ(rig.hw.mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED, 0);
  }
}

TEST(VarnSulvekReset, OtherRevisionsResetOnceOrTwiceWithTheFlag) {
  for (bool double_reset : {false, true}) {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, {{"link", {{"reset_us", 3}}}});
    rig.hw.mac.flags = double_reset ? VARN_FLAGS_DOUBLE_RESET_REQUIRED : 0;
    // All ones before the reset must read 0xFFDBFDBF afterwards: the mask of bits 6, 9, 18 and 21
    // is 0x00240240, and the remaining bits have to be kept.
    rig.Wr(kCleanup, 0xFFFFFFFF);
    rig.Forget();
    EXPECT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(rig.device().model().mac_resets(), double_reset ? 2u : 1u);
    EXPECT_EQ(rig.Rd(kCleanup), 0xFFFFFFFFu & ~((1u << 6) | (1u << 9) | (1u << 18) | (1u << 21)));
    // The permanent address is the one the controller loaded into entry 0.
    const std::uint32_t ral = rig.Rd(0x5400), rah = rig.Rd(0x5404);
    // The address lies low byte first: four bytes in RAL, two in the low half of RAH. RAL
    // 0x44332211 would give 11 22 33 44; the casts drop the upper half of RAH, which is not
    // address.
    const std::uint8_t expected[6] = {static_cast<std::uint8_t>(ral), static_cast<std::uint8_t>(ral >> 8),
                                      static_cast<std::uint8_t>(ral >> 16), static_cast<std::uint8_t>(ral >> 24),
                                      static_cast<std::uint8_t>(rah), static_cast<std::uint8_t>(rah >> 8)};
    EXPECT_EQ(0, std::memcmp(rig.hw.mac.permanent_addr, expected, 6));
  }
}

// How long the simulated reset bit stays set, whether it stays set for good, and the status the
// reset must then return.
struct SulvekPollCase {
  std::uint32_t reset_us;
  bool stuck;
  VARN_STATUS status;
};

TEST(VarnSulvekReset, ResetPollingLastsTenMicrosecondsAndFailureStillFinishes) {
  // The limit is inclusive: a reset that takes 10 us still passes and one of 11 us fails with the
  // same status as one that does not end.
  const SulvekPollCase cases[] = {{0, false, VARN_SUCCESS},
                            {10, false, VARN_SUCCESS},
                            {11, false, VARN_ERR_RESET_FAILED},
                            {0, true, VARN_ERR_RESET_FAILED}};
  for (const SulvekPollCase& c : cases) {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, {{"link", {{"reset_us", c.reset_us}, {"reset_stuck", c.stuck}}}});
    // Cleared beforehand so that finding it true afterwards proves the steps behind the polling
    // ran, even when the reset returned an error.
    rig.hw.mac.link_settings_saved = false;
    EXPECT_EQ(varn_reset_hw(&rig.hw), c.status) << c.reset_us << " " << c.stuck;
    // The steps after the reset ran in any case.
    EXPECT_TRUE(rig.hw.mac.link_settings_saved);
  }
}

// Three resets over one port. With nothing saved, the register is stored and not written. With
// 0x80008000 saved, the reset brings back 0xC0008000 and the difference is written back. With
// 0xC0008000 saved, both agree and no write follows.
TEST(VarnSulvekReset, AutonegControlIsSavedOnceAndWrittenBackWhenAResetChangedIt) {
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, Model(0xC0008000));
  rig.hw.mac.link_settings_saved = false;
  rig.Forget();
  ASSERT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
  EXPECT_TRUE(rig.hw.mac.link_settings_saved);
  EXPECT_EQ(rig.hw.mac.saved_autoneg_control, 0xC0008000u);
  EXPECT_TRUE(rig.WritesTo(kAutoc).empty());

  // Software's own setting survives the reset, which restores the power-up value.
  rig.hw.mac.saved_autoneg_control = 0x80008000;
  // Written before Forget, so the one AUTOC write found later is the driver's restore and not this
  // line's.
  rig.Wr(kAutoc, 0x80008000);
  rig.Forget();
  ASSERT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.WritesTo(kAutoc), std::vector<std::uint32_t>{0x80008000u});
  EXPECT_EQ(rig.Rd(kAutoc), 0x80008000u);
  // Unchanged by the reset: nothing written.
  rig.hw.mac.saved_autoneg_control = 0xC0008000;
  // AUTOC still holds 0x80008000 at this point. The reset itself returns it to 0xC0008000, which
  // is why it then equals the saved value.
  rig.Forget();
  ASSERT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
  EXPECT_TRUE(rig.WritesTo(kAutoc).empty());
}

// ---- link ----

struct CapabilityCase {
  // An AUTOC value and what must be read out of it; speed and autoneg are compared for the rows
  // that succeed.
  std::uint32_t autoc;
  VARN_STATUS status;
  std::uint32_t speed;
  bool autoneg;
};

// The link mode is bits 13 to 15. Modes 0, 1 and 2 give a fixed answer; in modes 4 and 6 bit 31
// offers 10G and bit 30 offers 1G. So 0x4000C000 is mode 6 with bit 30, hence 1G, and 0x00006000
// is mode 3, which is refused.
TEST(VarnSulvekLink, CapabilitiesFollowTheLinkMode) {
  const CapabilityCase cases[] = {
      {0x00000000, VARN_SUCCESS, VARN_LINK_SPEED_1GB, false},
      {0x00002000, VARN_SUCCESS, VARN_LINK_SPEED_10GB, false},
      {0x00004000, VARN_SUCCESS, VARN_LINK_SPEED_1GB, true},
      {0xC0008000, VARN_SUCCESS, VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB, true},
      {0x4000C000, VARN_SUCCESS, VARN_LINK_SPEED_1GB, true},
      {0x80008000, VARN_SUCCESS, VARN_LINK_SPEED_10GB, true},
      {0x00006000, VARN_ERR_LINK_SETUP, 0, false},
      {0xC000A000, VARN_ERR_LINK_SETUP, 0, false},
      {0xC000E000, VARN_ERR_LINK_SETUP, 0, false},
  };
  for (const CapabilityCase& c : cases) {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, Model(c.autoc));
    // Makes the first query decode the register; a saved value would hide the row under test.
    rig.hw.mac.link_settings_saved = false;
    std::uint32_t speed = 0;
    // Starts as the opposite of the expected answer, so a routine that leaves the output alone
    // fails the test.
    bool autoneg = !c.autoneg;
    ASSERT_EQ(varn_get_link_capabilities(&rig.hw, &speed, &autoneg), c.status) << std::hex << c.autoc;
    if (c.status != VARN_SUCCESS) continue;
    EXPECT_EQ(speed, c.speed) << std::hex << c.autoc;
    EXPECT_EQ(autoneg, c.autoneg) << std::hex << c.autoc;
    // A saved value is preferred to the register.
    rig.hw.mac.link_settings_saved = true;
    // Mode 1 means 10G without negotiation, whatever the register says: in the row with AUTOC 0
    // the register alone would give 1G.
    rig.hw.mac.saved_autoneg_control = 0x00002000;
    ASSERT_EQ(varn_get_link_capabilities(&rig.hw, &speed, &autoneg), VARN_SUCCESS);
    EXPECT_EQ(speed, VARN_LINK_SPEED_10GB);
  }
}

TEST(VarnSulvekLink, SetUpRewritesTheSpeedBitsAndTheControllerFollows) {
  // The partner runs at 1G while the port offers both speeds, so narrowing the port to 10G must
  // take the link down. That shows the model acts on the rewritten bits.
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, Model(0xC0008000, "1G"));
  rig.hw.mac.link_settings_saved = false;
  std::uint32_t speed = 0;
  bool up = false;
  ASSERT_EQ(varn_check_link(&rig.hw, &speed, &up, false), VARN_SUCCESS);
  EXPECT_TRUE(up);
  EXPECT_EQ(speed, VARN_LINK_SPEED_1GB);

  // 10G only: the 1G partner is no longer taken.
  EXPECT_EQ(varn_setup_link(&rig.hw, VARN_LINK_SPEED_10GB, false), VARN_SUCCESS);
  // Of the two speed bits, 31 (10G) stays and 30 (1G) goes. Bit 12, checked next, is the restart
  // without which the new speeds would not be negotiated; the model counts one.
  EXPECT_EQ(rig.Rd(kAutoc) & 0xC0000000u, 0x80000000u);
  EXPECT_NE(rig.Rd(kAutoc) & 0x1000u, 0u);
  EXPECT_EQ(rig.device().model().link().restarts(), 1u);
  ASSERT_EQ(varn_check_link(&rig.hw, &speed, &up, false), VARN_SUCCESS);
  EXPECT_FALSE(up);

  // The same speeds again: only the restart is written.
  rig.Forget();
  EXPECT_EQ(varn_setup_link(&rig.hw, VARN_LINK_SPEED_10GB, false), VARN_SUCCESS);
  EXPECT_EQ(rig.WritesTo(kAutoc).size(), 1u);

  // A speed the mode cannot give: -8 and no write.
  rig.Forget();
  EXPECT_EQ(varn_setup_link(&rig.hw, VARN_LINK_SPEED_100MB, false), VARN_ERR_LINK_SETUP);
  EXPECT_TRUE(rig.WritesTo(kAutoc).empty());
}

// The wait argument is true in all three cases, so the differences come from the link mode and the
// partner. Mode 4 without a partner runs into the timeout, mode 4 with a partner completes, and
// mode 1 has no negotiation to wait for.
TEST(VarnSulvekLink, StartWaitsForNegotiationOnlyInModesFourAndSix) {
  std::uint64_t start = 0;
  {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, Model(0xC0008000));
    start = rig.device().NowUs();
    EXPECT_EQ(varn_start_mac_link_sulvek(&rig.hw, true), VARN_ERR_AUTONEG_NOT_COMPLETE);
    const std::uint64_t waited = rig.device().NowUs() - start;
    EXPECT_GE(waited, 4'550'000u);  // 45 x 100 ms and 50 ms
    EXPECT_LT(waited, 4'600'000u);
  }
  {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, Model(0xC0008000, "10G"));
    EXPECT_EQ(varn_start_mac_link_sulvek(&rig.hw, true), VARN_SUCCESS);
    // Bits 31, 30 and 29 are all set; bit 29 is the one that the link check turns into 10G.
    EXPECT_EQ(rig.Rd(kLinks), 0xE0000000u);
  }
  {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, Model(0x00002000));
    start = rig.device().NowUs();
    EXPECT_EQ(varn_start_mac_link_sulvek(&rig.hw, true), VARN_SUCCESS);
    // Under 60 ms leaves room for the closing 50 ms delay but not for one 100 ms polling step.
    EXPECT_LT(rig.device().NowUs() - start, 60'000u);
  }
}

// A link that stays down is not an error: the check returns success with up set to false. Waiting
// takes link_wait_steps rounds of 100 ms, so 7 steps are exactly 700,000 us on the simulated
// clock.
TEST(VarnSulvekLink, CheckReportsSpeedFromBit29AndWaitsTheWaitSteps) {
  {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, Model(0xC0008000, "10G"));
    std::uint32_t speed = 0;
    bool up = false;
    EXPECT_EQ(varn_check_link(&rig.hw, &speed, &up, true), VARN_SUCCESS);
    EXPECT_TRUE(up);
    EXPECT_EQ(speed, VARN_LINK_SPEED_10GB);
  }
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, Model(0xC0008000));
  rig.hw.mac.link_wait_steps = 7;
  std::uint32_t speed = 0;
  // Set to true so that the check has to overwrite it with the real state.
  bool up = true;
  const std::uint64_t start = rig.device().NowUs();
  EXPECT_EQ(varn_check_link(&rig.hw, &speed, &up, true), VARN_SUCCESS);
  EXPECT_FALSE(up);
  EXPECT_EQ(rig.device().NowUs() - start, 700'000u);
}

// The MAC side has a 10G partner and would report the link up, but this device id also asks the
// PHY. Register 7 of device 1 must show bits 5 and 2, and the check polls about 5 s for them
// although its wait argument is false.
TEST(VarnSulvekLink, CheckedCopperIdNeedsThePhyToAgree) {
  nlohmann::json m = Model(0xC0008000, "10G");
  m["phys"] = nlohmann::json::array({{{"model", "tn"}, {"address", 0}}});
  PortRig rig(VARN_DEV_ID_SULVEK_COPPER_CHECKED, m);
  ASSERT_EQ(varn_identify_phy(&rig.hw), VARN_SUCCESS);
  std::uint32_t speed = 0;
  bool up = true;
  std::uint64_t start = rig.device().NowUs();
  EXPECT_EQ(varn_check_link(&rig.hw, &speed, &up, false), VARN_SUCCESS);
  EXPECT_FALSE(up);  // the PHY's 7.1 never showed bits 5 and 2
  EXPECT_GE(rig.device().NowUs() - start, 5'000'000u);
  // 0x0024 is bit 5 plus bit 2. With both present the same check succeeds without a long poll.
  ASSERT_EQ(varn_write_phy_reg(&rig.hw, 1, 7, 0x0024), VARN_SUCCESS);
  start = rig.device().NowUs();
  EXPECT_EQ(varn_check_link(&rig.hw, &speed, &up, false), VARN_SUCCESS);
  EXPECT_TRUE(up);
  EXPECT_LT(rig.device().NowUs() - start, 100'000u);
}

// ---- port identity ----

struct LanCase {
  // NVM word 6 holds the pointer, and the word tested lies 5 behind it: 0x200 + 5 = 0x205.
  std::uint16_t pointer, word;
  std::uint16_t func;
};

// The second port becomes function 0 when bit 1 is set while bits 0 and 3 are clear: 0x0002
// qualifies, 0x0003 and 0x000A do not. The pointers 0x0000 and 0xFFFF count as absent, so the
// 0x0002 at 0x205 has no effect. lan_id stays 1 throughout, since the port itself does not change.
TEST(VarnSulvekLanId, NvmWordCanMakeTheSecondPortFunctionZero) {
  const LanCase cases[] = {
      {0x0200, 0x0002, 0}, {0x0200, 0x0003, 1}, {0x0200, 0x000A, 1}, {0x0200, 0x0000, 1},
      {0xFFFF, 0x0002, 1}, {0x0000, 0x0002, 1},
  };
  for (const LanCase& c : cases) {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, {{"lan_id", 1}});
    ASSERT_EQ(varn_write_eeprom(&rig.hw, 6, c.pointer), VARN_SUCCESS);
    ASSERT_EQ(varn_write_eeprom(&rig.hw, 0x205, c.word), VARN_SUCCESS);
    rig.hw.mac.ops.set_lan_id(&rig.hw);
    EXPECT_EQ(rig.hw.bus.lan_id, 1u);
    EXPECT_EQ(rig.hw.bus.func, c.func) << std::hex << c.pointer << " " << c.word;
  }
}

// ---- pools and VLANs ----

TEST(VarnSulvekFilters, PlaxenBitsOfSixteenEntries) {
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
  rig.Wr(0x5404 + 8 * 3, 0x8000ABCD);
  // The pool field is four bits wide, bits 18 to 21 of the entry's high word. 0x15 loses its bit 4
  // and becomes 0x5, giving 0x8014ABCD with the address half and bit 31 kept.
  EXPECT_EQ(varn_set_plaxen(&rig.hw, 3, 0x15), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(0x5404 + 8 * 3), 0x8000ABCDu | 0x5u << 18);
  // Clearing empties the whole field: pool 0 is passed, yet both bits of 0x5 go.
  EXPECT_EQ(varn_clear_plaxen(&rig.hw, 3, 0), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(0x5404 + 8 * 3), 0x8000ABCDu);
  rig.Forget();
  EXPECT_EQ(varn_clear_plaxen(&rig.hw, 3, 0), VARN_SUCCESS);  // nothing set: nothing written
  EXPECT_EQ(varn_set_plaxen(&rig.hw, 16, 1), VARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(varn_clear_plaxen(&rig.hw, 16, 1), VARN_ERR_INVALID_ARGUMENT);
  // Covers all three calls since Forget: the clear with nothing to do and the two refusals of
  // index 16, one past the last of 16 entries.
  EXPECT_EQ(rig.WriteCount(), 0u);
}

TEST(VarnSulvekFilters, VlanBitAndPoolNibble) {
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
  EXPECT_EQ(varn_set_vfta(&rig.hw, 4096, 1, true, false), VARN_ERR_PARAM);
  EXPECT_EQ(rig.WriteCount(), 0u);

  // VLAN 100 is word 3 (100 / 32), bit 4. Its pool goes to bank (100 / 8) mod 4 = 0, nibble 100
  // mod 8 = 4, which starts at bit 16.
  EXPECT_EQ(varn_set_vfta(&rig.hw, 100, 3, true, false), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(0xA000 + 4 * 3), 1u << 4);
  EXPECT_EQ(rig.Rd(0xA200 + 4 * 3), 3u << 16);  // bank 0, nibble 4
  // The last valid id reaches the far corner of both tables: word 127, bit 31, and bank 3 (511 mod
  // 4), nibble 7 at bit 28.
  EXPECT_EQ(varn_set_vfta(&rig.hw, 4095, 0xF, true, false), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(0xA000 + 4 * 127), 1u << 31);
  EXPECT_EQ(rig.Rd(0xA200 + 512 * 3 + 4 * 127), 0xFu << 28);
  // VLAN 101 shares the pool word of 100 and takes nibble 5, so the 3 already in nibble 4 must
  // survive the update.
  EXPECT_EQ(varn_set_vfta(&rig.hw, 101, 7, true, false), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(0xA200 + 4 * 3), 3u << 16 | 7u << 20);
  // Switching a VLAN off clears its filter bit but still stores the pool passed in: nibble 4 turns
  // from 3 into 2. Bit 5 and nibble 5 of VLAN 101 stay as they were.
  EXPECT_EQ(varn_set_vfta(&rig.hw, 100, 2, false, false), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(0xA000 + 4 * 3), 1u << 5);
  EXPECT_EQ(rig.Rd(0xA200 + 4 * 3), 2u << 16 | 7u << 20);

  EXPECT_EQ(varn_clear_vfta(&rig.hw), VARN_SUCCESS);
  for (std::uint32_t w : {3u, 127u}) {
    EXPECT_EQ(rig.Rd(0xA000 + 4 * w), 0u);
    for (std::uint32_t bank = 0; bank < 4; ++bank) EXPECT_EQ(rig.Rd(0xA200 + 512 * bank + 4 * w), 0u);
  }
}

// ---- flow control and buffers ----

TEST(VarnSulvekFc, RefusalsComeBeforeAnyWrite) {
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, Model(0xC0008000, "10G"));
  VARN_FC_INFO& fc = rig.hw.flow_control;
  fc.pause_time = 0;
  fc.requested_mode = VARN_FC_FULL;
  fc.current_mode = VARN_FC_FULL;
  EXPECT_EQ(varn_fc_enable(&rig.hw), VARN_ERR_INVALID_LINK_SETTINGS);
  EXPECT_EQ(rig.WriteCount(), 0u);
  // A non-zero pause time gets past the first refusal and lets the water marks be judged. A low
  // mark equal to the high one is refused, and so is a low mark of 0.
  fc.pause_time = 0x680;
  fc.high_water[2] = 100;
  fc.low_water[2] = 100;  // not below the high mark
  EXPECT_EQ(varn_fc_enable(&rig.hw), VARN_ERR_INVALID_LINK_SETTINGS);
  fc.low_water[2] = 0;
  EXPECT_EQ(varn_fc_enable(&rig.hw), VARN_ERR_INVALID_LINK_SETTINGS);
  EXPECT_EQ(rig.WriteCount(), 0u);
  // 9 is not a known mode. The marks of index 2 are still bad, yet the answer is VARN_ERR_CONFIG,
  // so the mark check does not apply to this mode.
  fc.current_mode = 9;
  fc.requested_mode = 9;
  fc.autoneg_disabled = true;
  EXPECT_EQ(varn_fc_enable(&rig.hw), VARN_ERR_CONFIG);
  EXPECT_EQ(rig.WriteCount(), 0u);
}

// The partner's speed and the requested mode, with the two pause directions that must end up
// enabled.
struct FcCase {
  const char* partner;
  std::uint32_t requested;
  bool rx_pause, tx_pause;
};

// At 1G receive pause is dropped: a full request leaves transmit pause alone, and a receive-only
// request leaves nothing. At 10G the request is taken as it stands.
TEST(VarnSulvekFc, ProgramsPauseBitsThresholdsAndTimersNoReceivePauseAtOneGigabit) {
  const FcCase cases[] = {
      {"10G", VARN_FC_FULL, true, true},
      {"10G", VARN_FC_RX_PAUSE, true, false},
      {"10G", VARN_FC_NONE, false, false},
      {"1G", VARN_FC_FULL, false, true},
      {"1G", VARN_FC_RX_PAUSE, false, false},
  };
  for (const FcCase& c : cases) {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, Model(0xC0008000, c.partner));
    // Seeded to show which bits are owned: 15 and 14 are cleared, 13 is set, and bit 0 must pass
    // through. Bit 15 comes back with receive pause, so the result is 0xA001 or 0x2001.
    rig.Wr(0x5080, 0x0000C001);
    VARN_FC_INFO& fc = rig.hw.flow_control;
    fc.autoneg_disabled = true;
    fc.pause_time = 0x680;
    fc.requested_mode = c.requested;
    // Differs from most of the requests, so the expected bits appear only if the requested mode is
    // taken over when negotiation is disabled.
    fc.current_mode = VARN_FC_NONE;
    fc.high_water[1] = 0x30;
    fc.low_water[1] = 0x20;
    ASSERT_EQ(varn_fc_enable(&rig.hw), VARN_SUCCESS) << c.partner << " " << c.requested;
    EXPECT_EQ(rig.Rd(0x5080), 0x2001u | (c.rx_pause ? 0x8000u : 0u)) << c.partner << " " << c.requested;
    EXPECT_EQ(rig.Rd(0x3D00) & 0x18u, c.tx_pause ? 0x8u : 0u);
    // Threshold registers are 8 bytes apart and hold the mark shifted by 10 with bit 31 as enable:
    // 0x20 gives 0x80008000 and 0x30 gives 0x8000C000. Without transmit pause both are 0, as is
    // index 2, which has no marks.
    EXPECT_EQ(rig.Rd(0x3220 + 8), c.tx_pause ? (0x20u << 10 | 0x80000000u) : 0u);
    EXPECT_EQ(rig.Rd(0x3260 + 8), c.tx_pause ? (0x30u << 10 | 0x80000000u) : 0u);
    EXPECT_EQ(rig.Rd(0x3220 + 16), 0u);
    // Each timer register serves two classes, so the pause time 0x680 stands in both halves. The
    // refresh value at 0x32A0 is half of it, 0x340.
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.Rd(0x3200 + 4 * i), 0x06800680u);
    EXPECT_EQ(rig.Rd(0x32A0), 0x340u);
  }
}

TEST(VarnSulvekBuffers, EqualOrWeightedSplitAndNothingForNoBuffers) {
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
  varn_setup_rx_packet_buffers_sulvek(&rig.hw, 0, 0, VARN_PBA_WEIGHTED);
  EXPECT_EQ(rig.WriteCount(), 0u);
  // Weighting gives the first four buffers 0x14000 and the last four 0xC000. That adds up to
  // 0x80000, the same total as eight equal shares of 0x10000.
  varn_setup_rx_packet_buffers_sulvek(&rig.hw, 8, 0, VARN_PBA_WEIGHTED);
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(rig.Rd(0x3C00 + 4 * i), i < 4 ? 0x14000u : 0xC000u);
    EXPECT_EQ(rig.Rd(0xCC00 + 4 * i), 0xA000u);
  }
  varn_setup_rx_packet_buffers_sulvek(&rig.hw, 8, 0, VARN_PBA_EQUAL);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rig.Rd(0x3C00 + 4 * i), 0x10000u);
}

// ---- media, physical layers, analog window ----

TEST(VarnSulvekMedia, MediaByDeviceIdAndPhyType) {
  const std::pair<std::uint16_t, std::uint32_t> cases[] = {
      {VARN_DEV_ID_SULVEK_BACKPLANE_A, 5}, {VARN_DEV_ID_SULVEK_BACKPLANE_B, 5},  {VARN_DEV_ID_SULVEK_FIBER_A, 1},
      {VARN_DEV_ID_SULVEK_FIBER_E, 1},     {VARN_DEV_ID_SULVEK_FIBER_NO_DA, 1},  {VARN_DEV_ID_SULVEK_COPPER_A, 4},
      {VARN_DEV_ID_SULVEK_COPPER_CHECKED, 4}, {VARN_DEV_ID_SULVEK_OTHER_MEDIA_B, 6}, {0x1234, 0},
  };
  // A bare zeroed structure is enough, because the media type is worked out from the device id and
  // PHY type without touching a register.
  VARN_HW hw{};
  for (const auto& [id, media] : cases) {
    hw.device_id = id;
    hw.phy.type = VARN_PHY_NOT_IDENTIFIED;
    EXPECT_EQ(varn_get_media_type_sulvek(&hw), media) << std::hex << id;
    // A copper PHY overrides the device id, even for 0x1234, which yields media type 0 when no PHY
    // is identified.
    hw.phy.type = VARN_PHY_TN;
    EXPECT_EQ(varn_get_media_type_sulvek(&hw), 4u);
    hw.phy.type = VARN_PHY_UNKNOWN_COPPER;
    EXPECT_EQ(varn_get_media_type_sulvek(&hw), 4u);
  }
}

// The link mode is again bits 13 to 15, refined by lower bits: in mode 1, 0x100 and 0x80 each
// select a layer, while both together give 0. In modes 4 and 6 the speed bits add up, so
// 0xC0008000 gives 0x200 | 0x80 = 0x280.
TEST(VarnSulvekMedia, PhysicalLayerFromTheLinkModeUnlessTheIdForcesIt) {
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {0x00000000, 0x400}, {0x00000200, 0x200}, {0x00004200, 0x200}, {0x00002100, 0x100},
      {0x00002080, 0x80},  {0x00002180, 0},     {0xC0008000, 0x280}, {0x4000C000, 0x200},
      {0x8000C000, 0x80},  {0xC000A000, 0},
  };
  for (const auto& [autoc, layer] : cases) {
    PortRig rig(VARN_DEV_ID_SULVEK_OTHER_MEDIA_A, Model(autoc));
    EXPECT_EQ(varn_get_supported_physical_layer(&rig.hw), layer) << std::hex << autoc;
  }
  // The same AUTOC value gave 0x280 above; on this device id the answer is fixed at 0x40 and the
  // register does not count.
  PortRig forced(VARN_DEV_ID_SULVEK_FIBER_A, Model(0xC0008000));
  EXPECT_EQ(varn_get_supported_physical_layer(&forced.hw), 0x40u);
}

TEST(VarnSulvekMedia, AnalogWindowCommands) {
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
  sim::VarnLink& link = rig.device().model().link();
  link.set_analog(0x0B, 0x3C);
  EXPECT_EQ(varn_write_analog_reg8(&rig.hw, 0x24, 0x5A), VARN_SUCCESS);
  std::uint8_t value = 0;
  EXPECT_EQ(varn_read_analog_reg8(&rig.hw, 0x0B, &value), VARN_SUCCESS);
  EXPECT_EQ(value, 0x3Cu);
  EXPECT_EQ(link.analog(0x24), 0x5Au);
  // A command carries the register number in bits 8 to 15 and the data below: 0x24 and 0x5A make
  // 0x245A. Bit 16 marks a read, so reading 0x0B sends 0x10B00.
  EXPECT_EQ(rig.WritesTo(0x4800), (std::vector<std::uint32_t>{0x245Au, 0x10B00u}));
}

// 0x17 is 0x07 with bit 4 set. The reset then clears that bit and the upper nibbles of 0x0B, 0x0C
// and 0x0D, so 0xA5 becomes 0x05. Register 0x0E is the control that must not change, and with bit
// 4 clear the other three stay too.
TEST(VarnSulvekReset, AnalogBitFourOfRegister24ClearsTheHighNibblesOfThree) {
  for (bool set : {true, false}) {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
    sim::VarnLink& link = rig.device().model().link();
    link.set_analog(0x24, set ? 0x17 : 0x07);
    link.set_analog(0x0B, 0xFF);
    link.set_analog(0x0C, 0xA5);
    link.set_analog(0x0D, 0x10);
    link.set_analog(0x0E, 0xF0);
    ASSERT_EQ(varn_reset_hw(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(link.analog(0x24), 0x07u);
    EXPECT_EQ(link.analog(0x0B), set ? 0x0Fu : 0xFFu);
    EXPECT_EQ(link.analog(0x0C), set ? 0x05u : 0xA5u);
    EXPECT_EQ(link.analog(0x0D), set ? 0x00u : 0x10u);
    EXPECT_EQ(link.analog(0x0E), 0xF0u);
  }
}

// ---- module bytes through the external PHY ----

TEST(VarnSulvekModule, OnlyTheNlPhyCarriesModuleBytesAndTheSyncIsGivenBack) {
  {
    PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A);
    rig.hw.phy.type = VARN_PHY_TN;
    std::uint8_t byte = 0;
    EXPECT_EQ(varn_read_i2c_eeprom(&rig.hw, 0, &byte), VARN_ERR_PHY);
    // The sync taken for the PHY is given back on the refusal path as well; a bit left set would
    // block later PHY access.
    EXPECT_EQ(rig.Rd(kSync) & 0x6u, 0u);
  }
  nlohmann::json m = nlohmann::json::object();
  m["phys"] = nlohmann::json::array({{{"model", "nl"}, {"address", 0}}});
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, m);
  ASSERT_EQ(varn_identify_phy(&rig.hw), VARN_SUCCESS);
  ASSERT_EQ(rig.hw.phy.type, VARN_PHY_NL);
  // A PHY whose two-wire engine stays busy: about a second, then -20.
  ASSERT_EQ(varn_write_phy_reg(&rig.hw, 0xC30C, 1, 3), VARN_SUCCESS);
  std::uint8_t byte = 0;
  std::uint64_t start = rig.device().NowUs();
  EXPECT_EQ(varn_read_i2c_eeprom(&rig.hw, 0x14, &byte), VARN_ERR_SFP_NOT_PRESENT);
  EXPECT_GE(rig.device().NowUs() - start, 990'000u);
  EXPECT_LT(rig.device().NowUs() - start, 1'050'000u);
  // The command word is the module's bus address in the upper byte, the offset in the lower, plus
  // 0x100 for a read: 0xA014 becomes 0xA114. The later read through the second address, 0xA2 with
  // offset 0x60, gives 0xA360.
  EXPECT_EQ(rig.device().model().mdio().Peek(0, 1, 0xC30A), 0xA014u | 0x100u);
  EXPECT_EQ(rig.Rd(kSync) & 0x6u, 0u);
  // Passed: the byte is the data register's upper half.
  ASSERT_EQ(varn_write_phy_reg(&rig.hw, 0xC30C, 1, 1), VARN_SUCCESS);
  ASSERT_EQ(varn_write_phy_reg(&rig.hw, 0xC30B, 1, 0xAB12), VARN_SUCCESS);
  EXPECT_EQ(rig.hw.phy.ops.read_i2c_sff8472(&rig.hw, 0x60, &byte), VARN_SUCCESS);
  EXPECT_EQ(byte, 0xABu);
  EXPECT_EQ(rig.device().model().mdio().Peek(0, 1, 0xC30A), 0xA260u | 0x100u);
}

TEST(VarnSulvekModule, PhyInitPassesOnAnUnreadableModuleBehindTheNlPhy) {
  nlohmann::json m = nlohmann::json::object();
  m["phys"] = nlohmann::json::array({{{"model", "nl"}, {"address", 0}}});
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A, m);
  ASSERT_EQ(varn_identify_phy(&rig.hw), VARN_SUCCESS);
  ASSERT_EQ(varn_write_phy_reg(&rig.hw, 0xC30C, 1, 2), VARN_SUCCESS);  // every read fails at once
  EXPECT_EQ(rig.hw.phy.ops.init(&rig.hw), VARN_ERR_SFP_NOT_PRESENT);
  // The failed module read must not undo the identification, since the PHY itself was found.
  EXPECT_EQ(rig.hw.phy.type, VARN_PHY_NL);
  // Other PHYs need no module.
  rig.hw.phy.ops.identify = [](VARN_HW* hw) -> VARN_STATUS {
    hw->phy.type = VARN_PHY_TN;
    return VARN_SUCCESS;
  };
  EXPECT_EQ(rig.hw.phy.ops.init(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(rig.hw.mac.ops.setup_link, varn_setup_copper_link_sulvek);  // type 2 is copper
}

// ---- PHY init: the slots of the PHY found ----

TEST(VarnSulvekPhyInit, ACopperPortTakesTheCopperCapabilitiesAndTheTnRoutines) {
  {
    // The device id makes the port copper and the simulated PHY makes it TN: the first decides the
    // MAC's link slots, the second the PHY's own.
    PortRig rig(VARN_DEV_ID_SULVEK_COPPER_A, {{"phys", nlohmann::json::array({{{"model", "tn"}, {"address", 0}}})}});
    ASSERT_EQ(rig.hw.phy.ops.init(&rig.hw), VARN_SUCCESS);
    ASSERT_EQ(rig.hw.phy.type, VARN_PHY_TN);
    EXPECT_EQ(rig.hw.mac.ops.setup_link, varn_setup_copper_link_sulvek);
    EXPECT_EQ(rig.hw.mac.ops.get_link_capabilities, varn_get_copper_link_capabilities_generic);
    EXPECT_EQ(rig.hw.phy.ops.setup_link, varn_setup_phy_link_tnx);
    EXPECT_EQ(rig.hw.phy.ops.check_link, varn_check_phy_link_tnx);
    EXPECT_EQ(rig.hw.phy.ops.get_firmware_version, varn_get_phy_firmware_version_tnx);
    // The capabilities are the PHY's (10G and 1G), negotiated; the version is the TN register's.
    std::uint32_t speeds = 0;
    bool autoneg = false;
    ASSERT_EQ(varn_get_link_capabilities(&rig.hw, &speeds, &autoneg), VARN_SUCCESS);
    EXPECT_EQ(speeds, VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB);
    EXPECT_TRUE(autoneg);
    std::uint16_t version = 0;
    ASSERT_EQ(varn_get_phy_firmware_version(&rig.hw, &version), VARN_SUCCESS);
    EXPECT_EQ(version, 0x0B07u);
  }
  // A fibre port without a PHY keeps the MAC's own link operations.
  PortRig fibre(VARN_DEV_ID_SULVEK_FIBER_A);
  ASSERT_EQ(fibre.hw.phy.ops.init(&fibre.hw), VARN_SUCCESS);
  EXPECT_EQ(fibre.hw.mac.ops.setup_link, varn_setup_mac_link_sulvek);
  EXPECT_EQ(fibre.hw.mac.ops.get_link_capabilities, varn_get_link_capabilities_sulvek);
  // Without a TN PHY its routines must not be installed, as they would address a PHY that is not
  // there.
  EXPECT_NE(fibre.hw.phy.ops.check_link, varn_check_phy_link_tnx);
}

// An adapter EEPROM whose init-sequence list leads SR/LR modules to an NL
// script: a delay of 5 ms, two data words for 0xC000, the end marker.
VARN_STATUS NlScriptEeprom(VARN_HW*, std::uint16_t offset, std::uint16_t* data) {
  // Word 0x2B leads to the list at 0x40. Its pairs start at 0x41: module type, then script address
  // 0x60; 0xFFFF ends it. In the script 0x0005 is a delay of 5, and 0x1002 announces two data
  // words whose target, 0xC000, follows. Offsets not listed read as 0.
  static const std::map<std::uint16_t, std::uint16_t> words = {
      {0x2B, 0x40}, {0x41, VARN_SFP_SRLR_CORE0}, {0x42, 0x60}, {0x43, 0xFFFF}, {0x60, 0x1234},
      {0x61, 0x0005}, {0x62, 0x1002}, {0x63, 0xC000}, {0x64, 0xAAAA}, {0x65, 0x5555}, {0x66, 0xFFFF}};
  const auto it = words.find(offset);
  *data = it == words.end() ? 0 : it->second;
  return VARN_SUCCESS;
}

TEST(VarnSulvekPhyInit, TheNlPhyIsResetByItsScript) {
  PortRig rig(VARN_DEV_ID_SULVEK_FIBER_A,
              {{"phys", nlohmann::json::array({{{"model", "nl"}, {"address", 0}, {"reset_ms", 30}}})}});
  // The module behind the PHY does not answer: init fails, the reset is chosen all the same.
  EXPECT_EQ(rig.hw.phy.ops.init(&rig.hw), VARN_ERR_SFP_NOT_PRESENT);
  ASSERT_EQ(rig.hw.phy.ops.reset, varn_reset_phy_nl);
  // Swapped in after init, so that the script lookup alone uses this table.
  rig.hw.eeprom.ops.read = NlScriptEeprom;
  // Set by hand because the module did not answer; the lookup compares this type with the entry at
  // word 0x41.
  rig.hw.phy.sfp_type = VARN_SFP_SRLR_CORE0;
  sim::VarnMdio& mdio = rig.device().model().mdio();
  const std::uint64_t start = rig.device().NowUs();
  ASSERT_EQ(varn_reset_phy(&rig.hw), VARN_SUCCESS);
  EXPECT_EQ(mdio.resets(0), 1u);
  // The 30 ms the PHY needs for its reset and the script's 5 ms delay come one after the other, so
  // the sum is the lower bound.
  EXPECT_GE(rig.device().NowUs() - start, 30'000u + 5'000u);
  EXPECT_EQ(mdio.Peek(0, 1, 0xC000), 0xAAAAu);
  // The second data word goes to the next register, 0xC001: the target address advances with each
  // word.
  EXPECT_EQ(mdio.Peek(0, 1, 0xC001), 0x5555u);
}

}  // namespace
}  // namespace varn_test
