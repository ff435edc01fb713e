// The generic MAC link check, the port LEDs and the dual-rate fibre link
// set-up, driven through the SDK against the simulated controller, its link
// partner and the module in its cage.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_frandle.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"

namespace varn_test {
namespace {

// Offset of the LED control register. It holds one byte per LED, LED 0 in the lowest, so a value
// such as 0x040E0201 reads from LED 3 on the left to LED 0 on the right.
constexpr std::uint32_t kLed = 0x200;

// Builds the rig's "link_partner" entry. The speed is passed as text and must be a spelling the
// simulator knows, such as "2.5G".
nlohmann::json LinkPartner(const char* speed, bool autoneg = false, bool up = true) {
  return {{"up", up}, {"speed", speed}, {"pause", "both"}, {"autoneg", autoneg}};
}

// ---- LINKS decoding ----

struct SpeedCase {
  std::uint16_t device_id;
  const char* partner_speed;
  // Bit 30 is link up, bits 28 and 29 hold the speed code (3 for 10G, 2 for 1G, 1 for 100M, 0 for
  // 10M) and bit 27 marks the in-between rates.
  std::uint32_t links;  // what the controller shows
  std::uint32_t speed;  // what the check reports
};

// The same register value can mean different speeds on different devices. 0x58000000 has link up,
// speed code 1 and bit 27 set: Mendo reports 5G, while MendoEM_A ignores bit 27 for that code and
// reports 100M. Code 0 gives 10M only on the two 1G copper ids; Yarvel reports speed 0 with the
// link still up.
TEST(VarnMacLink, SpeedFromLinksPerGeneration) {
  const SpeedCase cases[] = {
      {VARN_DEV_ID_FRANDLE_SFP, "10G", 0x70000000, VARN_LINK_SPEED_10GB},
      {VARN_DEV_ID_MENDO_COPPER, "2.5G", 0x78000000, VARN_LINK_SPEED_2_5GB},
      {VARN_DEV_ID_MENDO_COPPER, "5G", 0x58000000, VARN_LINK_SPEED_5GB},
      {VARN_DEV_ID_MENDO_COPPER, "10G", 0x70000000, VARN_LINK_SPEED_10GB},
      {VARN_DEV_ID_MENDOEM_A_SFP, "2.5G", 0x78000000, VARN_LINK_SPEED_2_5GB},   // the family: 2.5G too
      {VARN_DEV_ID_MENDOEM_A_SFP, "5G", 0x58000000, VARN_LINK_SPEED_100MB},     // 5G only on Mendo
      {VARN_DEV_ID_YARVEL_COPPER, "2.5G", 0x78000000, VARN_LINK_SPEED_10GB},   // before Mendo: no bit 27
      {VARN_DEV_ID_FRANDLE_SFP, "1G", 0x60000000, VARN_LINK_SPEED_1GB},
      {VARN_DEV_ID_YARVEL_COPPER, "100M", 0x50000000, VARN_LINK_SPEED_100MB},
      {VARN_DEV_ID_YARVEL_COPPER, "10M", 0x40000000, 0},
      {VARN_DEV_ID_MENDOEM_A_COPPER_1G_A, "10M", 0x40000000, VARN_LINK_SPEED_10MB},
      {VARN_DEV_ID_MENDOEM_A_COPPER_1G_B, "10M", 0x40000000, VARN_LINK_SPEED_10MB},
  };
  for (const SpeedCase& c : cases) {
    PortRig rig(c.device_id, {{"link_partner", LinkPartner(c.partner_speed)}});
    // Pins the raw register before the decoding is judged, so a simulator that shows another value
    // is not mistaken for a decoding error. Being an ASSERT, it also ends the remaining cases.
    ASSERT_EQ(rig.Rd(kLinks), c.links) << std::hex << c.device_id << " " << c.partner_speed;
    // Neither start value is a valid result, so the check has to write both outputs; the Yarvel
    // 10M row, which expects 0, depends on this.
    std::uint32_t speed = 0xDEAD;
    bool up = false;
    EXPECT_EQ(varn_check_mac_link_generic(&rig.hw, &speed, &up, false), VARN_SUCCESS);
    EXPECT_TRUE(up);
    EXPECT_EQ(speed, c.speed) << std::hex << c.device_id << " " << c.partner_speed;
  }
}

// The checks split by MAC type: blinking changes from Yarvel onwards, which relies on the order of
// the MAC type enumerators, while the autoneg register access differs for Frandle alone.
TEST(VarnMacLink, GenerationSetUpsInstallTheGenericCheck) {
  for (std::uint16_t id : {VARN_DEV_ID_FRANDLE_SFP, VARN_DEV_ID_YARVEL_COPPER, VARN_DEV_ID_MENDO_COPPER}) {
    PortRig rig(id);
    EXPECT_EQ(rig.hw.mac.ops.check_link, varn_check_mac_link_generic) << std::hex << id;
    EXPECT_EQ(rig.hw.mac.ops.led_on, varn_led_on_generic);
    // Yarvel and its successors blink with their own routine (forced link through 0x4330).
    if (rig.hw.mac.type >= VARN_MAC_YARVEL) EXPECT_EQ(rig.hw.mac.ops.blink_led_start, varn_blink_led_start_Yarvel);
    else EXPECT_EQ(rig.hw.mac.ops.blink_led_start, varn_blink_led_start_generic);
    // Frandle guards the register with its own pair (semaphore, pipeline restart).
    if (rig.hw.mac.type == VARN_MAC_FRANDLE) {
      EXPECT_EQ(rig.hw.mac.ops.read_autoneg_control, varn_read_autoneg_control_frandle);
      EXPECT_EQ(rig.hw.mac.ops.write_autoneg_control, varn_write_autoneg_control_frandle);
    } else {
      EXPECT_EQ(rig.hw.mac.ops.read_autoneg_control, varn_read_autoc_generic);
    }
    EXPECT_EQ(rig.hw.mac.ops.init_led_link_act, varn_init_led_link_act_generic);
  }
}

TEST(VarnMacLink, WaitWithoutLinkTakesTheWaitStepsAndOneThatComesInTimeIsSeen) {
  std::uint32_t speed = 0;
  // Starts as true so that the false expected after the wait must have been written by the check.
  bool up = true;
  std::uint64_t start = 0;
  {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP);
  // The time limits below follow from this count: 90 steps of 100 ms make 9 s. A change to the
  // default must move them too.
  ASSERT_EQ(rig.hw.mac.link_wait_steps, 90u);
  start = rig.device().NowUs();
  EXPECT_EQ(varn_check_link(&rig.hw, &speed, &up, true), VARN_SUCCESS);
  EXPECT_FALSE(up);
  const std::uint64_t waited = rig.device().NowUs() - start;
  EXPECT_GE(waited, 9'000'000u);
  EXPECT_LT(waited, 9'100'000u);
  }

  // A partner negotiating for 0.35 s is found on the fourth look.
  PortRig slow(VARN_DEV_ID_FRANDLE_SFP, {{"link_partner", LinkPartner("10G")}, {"link", {{"negotiation_us", 350000}}}});
  // Setting 0x1000 restarts negotiation, so the 350 ms run from here and the clock is read
  // straight afterwards. With looks 100 ms apart, the first one past 350 ms comes at about 400 ms,
  // inside the 500 ms limit.
  slow.Wr(kAutoc, slow.Rd(kAutoc) | 0x1000);
  start = slow.device().NowUs();
  EXPECT_EQ(varn_check_link(&slow.hw, &speed, &up, true), VARN_SUCCESS);
  EXPECT_TRUE(up);
  EXPECT_EQ(speed, VARN_LINK_SPEED_10GB);
  EXPECT_GE(slow.device().NowUs() - start, 350'000u);
  EXPECT_LT(slow.device().NowUs() - start, 500'000u);

  // Without the wait flag: one look.
  slow.Wr(kAutoc, slow.Rd(kAutoc) | 0x1000);
  // The restart just above has dropped the link that was up a moment ago. The 1 ms limit is far
  // below one 100 ms step, so even a single wait would fail the test.
  start = slow.device().NowUs();
  EXPECT_EQ(varn_check_link(&slow.hw, &speed, &up, false), VARN_SUCCESS);
  EXPECT_FALSE(up);
  EXPECT_LT(slow.device().NowUs() - start, 1'000u);
}

TEST(VarnMacLink, WithoutAModuleThePresencePinDecides) {
  // The neighbouring port's light must not count as a link.
  std::uint32_t speed = 0xDEAD;
  // Both outputs start with values that the empty cage must overwrite: the link with false and the
  // speed with 0.
  bool up = true;
  {
  // The partner sends 10G although no module is present, so the link register alone would report a
  // link. The three calls on this rig change one condition at a time.
  PortRig empty(VARN_DEV_ID_FRANDLE_SFP, {{"link_partner", LinkPartner("10G")}, {"module_present", false}});
  empty.hw.presence_pin_check = true;
  empty.hw.phy.media_type = 1;
  EXPECT_EQ(varn_check_mac_link_generic(&empty.hw, &speed, &up, false), VARN_SUCCESS);
  EXPECT_FALSE(up);
  EXPECT_EQ(speed, 0u);
  // With the pin check still on, the media type by itself brings the register's answer back.
  empty.hw.phy.media_type = 4;  // copper has no cage
  EXPECT_EQ(varn_check_mac_link_generic(&empty.hw, &speed, &up, false), VARN_SUCCESS);
  EXPECT_TRUE(up);
  // Back to the first media type but with the pin check off: the missing module is then ignored
  // and the link counts.
  empty.hw.phy.media_type = 1;
  empty.hw.presence_pin_check = false;
  EXPECT_EQ(varn_check_mac_link_generic(&empty.hw, &speed, &up, false), VARN_SUCCESS);
  EXPECT_TRUE(up);
  }

  PortRig plugged(VARN_DEV_ID_FRANDLE_SFP, {{"link_partner", LinkPartner("10G")}, {"module_present", true}});
  plugged.hw.presence_pin_check = true;
  // Another media type that is subject to the pin; here the module is present, so the link and its
  // speed pass through.
  plugged.hw.phy.media_type = 3;
  EXPECT_EQ(varn_check_mac_link_generic(&plugged.hw, &speed, &up, false), VARN_SUCCESS);
  EXPECT_TRUE(up);
  EXPECT_EQ(speed, VARN_LINK_SPEED_10GB);
}

// ---- LEDs ----

TEST(VarnLeds, OnOffRefuseIndexFourAndKeepTheOtherLeds) {
  // Each LED starts with a different byte, so a write that disturbs a neighbour shows up. Turning
  // LED 2 on changes 03 to 0E, then turning LED 3 off changes 04 to 0F, and the low bytes 02 and
  // 01 stay.
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"link", {{"led_control", 0x04030201}}}});
  sim::VarnLink& link = rig.device().model().link();
  EXPECT_EQ(varn_led_on(&rig.hw, 2), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(kLed), 0x040E0201u);
  EXPECT_TRUE(link.LedLit(2));
  EXPECT_EQ(varn_led_off(&rig.hw, 3), VARN_SUCCESS);
  EXPECT_EQ(rig.Rd(kLed), 0x0F0E0201u);
  EXPECT_FALSE(link.LedLit(3));
  // Clears the recorded writes of the two calls above, so the count of zero covers only the
  // refused ones. Index 4 would lie one byte beyond the 32-bit register.
  rig.Forget();
  for (auto op : {varn_led_on, varn_led_off, varn_blink_led_start, varn_blink_led_stop})
    EXPECT_EQ(op(&rig.hw, 4), VARN_ERR_PARAM);
  EXPECT_EQ(rig.WriteCount(), 0u);
}

struct ActivityCase {
  std::uint16_t device_id;
  std::uint32_t leds;
  std::uint8_t activity;
};

// The search runs from LED 0 upwards: 0x04040000 has mode 4 in LEDs 2 and 3, and 2 wins. When no
// byte is in mode 4 the MAC type decides, giving 2 for Frandle and Yarvel and 1 for the MendoEM
// devices.
TEST(VarnLeds, LinkActivityLedIsTheFirstInModeFourElseByMacType) {
  const ActivityCase cases[] = {
      {VARN_DEV_ID_FRANDLE_SFP, 0x04040000, 2},
      {VARN_DEV_ID_FRANDLE_SFP, 0x04000000, 3},
      {VARN_DEV_ID_FRANDLE_SFP, 0x00000004, 0},
      {VARN_DEV_ID_FRANDLE_SFP, 0x94000000, 3},   // the blink bit is not part of the mode
      {VARN_DEV_ID_FRANDLE_SFP, 0x00000000, 2},
      {VARN_DEV_ID_YARVEL_COPPER, 0x0E0E0E0E, 2},
      {VARN_DEV_ID_MENDOEM_X_SFP, 0x00000000, 1},
      {VARN_DEV_ID_MENDOEM_A_SFP, 0x0F0F0F0F, 1},
  };
  for (const ActivityCase& c : cases) {
    PortRig rig(c.device_id, {{"link", {{"led_control", c.leds}}}});
    // 9 is no LED index, so a routine that leaves the field alone fails every row.
    rig.hw.mac.activity_led = 9;
    EXPECT_EQ(varn_init_led_link_act_generic(&rig.hw), VARN_SUCCESS);
    EXPECT_EQ(rig.hw.mac.activity_led, c.activity) << std::hex << c.device_id << " " << c.leds;
  }
}

TEST(VarnLeds, BlinkForcesALinkWhileThereIsNoneAndStopLeavesLinkActivity) {
  // LED 2 starts in mode 0x0E, plain on, and no partner is given, so the link is down. Both
  // matter: the first shows that stopping does not restore the old mode, the second makes the
  // start routine force a link.
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"link", {{"led_control", 0x000E0000}}}});
  sim::VarnLink& link = rig.device().model().link();
  ASSERT_FALSE(link.LinkUp());
  EXPECT_EQ(varn_blink_led_start(&rig.hw, 2), VARN_SUCCESS);
  EXPECT_TRUE(link.LinkUp());  // forced
  // Bit 0 of the register is the forced link; the stop routine has to clear it again, or the port
  // would go on showing a link that does not exist.
  EXPECT_NE(rig.Rd(kAutoc) & 0x1u, 0u);
  EXPECT_TRUE(link.LedBlinking(2));
  EXPECT_EQ(link.LedMode(2), 0u);
  // Each Frandle write of the register is followed by the pipeline restart
  // (two more restarts).
  EXPECT_EQ(link.restarts(), 3u);

  EXPECT_EQ(varn_blink_led_stop(&rig.hw, 2), VARN_SUCCESS);
  EXPECT_FALSE(link.LinkUp());
  EXPECT_EQ(rig.Rd(kAutoc) & 0x1u, 0u);
  EXPECT_FALSE(link.LedBlinking(2));
  EXPECT_EQ(link.LedMode(2), 4u);  // link activity, not the former "on"
  EXPECT_FALSE(link.LedLit(2));
  // The counter runs on from the start call: three restarts for setting the forced link and three
  // more for clearing it.
  EXPECT_EQ(link.restarts(), 6u);
}

// With a real link present the autoneg register must not be written at all, since on Frandle each
// write restarts the pipeline and would disturb the link.
TEST(VarnLeds, BlinkWithALinkForcesNothing) {
  PortRig linked(VARN_DEV_ID_FRANDLE_SFP, {{"link_partner", LinkPartner("10G")}});
  EXPECT_EQ(varn_blink_led_start(&linked.hw, 1), VARN_SUCCESS);
  EXPECT_TRUE(linked.WritesTo(kAutoc).empty());
  EXPECT_TRUE(linked.device().model().link().LedBlinking(1));
}

// ---- dual-rate fibre ----

// The MAC side of the link and the laser as the Frandle link code would do
// them: here a record of the speeds asked for, with the partner answering
// only at its own speed.
struct Multispeed {
  // The hooks are plain function pointers and cannot carry a context, so their state is static and
  // shared by the tests. Prepare has to run for each new rig: it clears the record and replaces
  // the pointer, which would otherwise refer to a rig already destroyed.
  static inline std::vector<std::uint32_t> mac_speeds;
  static inline PortRig* rig = nullptr;
  static inline const char* partner_speed = nullptr;
  // Offers 10G and 1G only, which bounds what the multispeed set-up may try.
  static VARN_STATUS Capabilities(VARN_HW*, std::uint32_t* speed, bool* autoneg) {
    *speed = VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB;
    *autoneg = false;
    return VARN_SUCCESS;
  }
  // Records the speed, then raises or drops the partner before returning, so the link check that
  // follows sees a link only when the speeds match. It reports success either way: a missing link
  // is not a set-up failure.
  static VARN_STATUS SetupMac(VARN_HW*, std::uint32_t speed, bool) {
    mac_speeds.push_back(speed);
    const bool match = partner_speed != nullptr &&
                       ((speed == VARN_LINK_SPEED_10GB && std::string(partner_speed) == "10G") ||
                        (speed == VARN_LINK_SPEED_1GB && std::string(partner_speed) == "1G"));
    sim::VarnLinkPartner p = rig->tables().link_partner();
    p.up = match;
    p.speed_code = speed == VARN_LINK_SPEED_10GB ? 3 : 2;
    rig->tables().SetLinkPartner(p);
    return VARN_SUCCESS;
  }
  // Installs the PHY operations first and then the hooks, so the rate select really goes over I2C
  // to the simulated module while the MAC set-up is only recorded. A null partner means that no
  // speed ever gets a link.
  static void Prepare(PortRig& r, const char* partner) {
    mac_speeds.clear();
    rig = &r;
    partner_speed = partner;
    (void)varn_init_phy_ops_generic(&r.hw);
    r.hw.phy.media_type = 2;
    r.hw.mac.ops.get_link_capabilities = Capabilities;
    r.hw.mac.ops.setup_mac_link = SetupMac;
    r.hw.mac.ops.setup_link = varn_setup_mac_link_multispeed_fiber;
    r.hw.mac.ops.set_rate_select_speed = varn_set_soft_rate_select_speed;
    r.hw.mac.ops.flap_tx_laser = nullptr;
  }
  // Reads back from the module at address 0xA2. Bit 0x08 of bytes 110 and 118 is the rate select:
  // set for 10G, clear for 1G.
  static std::uint8_t RateByte(PortRig& r, std::uint8_t offset) {
    std::uint8_t value = 0xEE;
    EXPECT_EQ(varn_read_i2c_byte(&r.hw, offset, 0xA2, &value), VARN_SUCCESS);
    return value;
  }
};

// After both speeds fail, the set-up goes back to the highest one for a last round and still
// returns success. The rate bits are therefore set again, and both speeds stay advertised (0xA0).
TEST(VarnMultispeedFiber, NoLinkAtEitherSpeedEndsAtTenGigabit) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module_present", true}});
  Multispeed::Prepare(rig, nullptr);
  const std::uint64_t start = rig.device().NowUs();
  EXPECT_EQ(varn_setup_link(&rig.hw, VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB, false), VARN_SUCCESS);
  EXPECT_EQ(Multispeed::mac_speeds,
            (std::vector<std::uint32_t>{VARN_LINK_SPEED_10GB, VARN_LINK_SPEED_1GB, VARN_LINK_SPEED_10GB}));
  EXPECT_EQ(rig.hw.phy.advertised_speeds, 0xA0u);
  EXPECT_EQ(Multispeed::RateByte(rig, 110) & 0x08, 0x08);
  EXPECT_EQ(Multispeed::RateByte(rig, 118) & 0x08, 0x08);
  // 10G: 40 + 5 x 100 ms; 1G: 40 + 100 ms; 10G again: 40 + 5 x 100 ms.
  const std::uint64_t waited = rig.device().NowUs() - start;
  // 540 + 140 + 540 ms gives the lower limit of 1220 ms. The two I2C reads above also fall within
  // the measured time, so the upper limit leaves room for them.
  EXPECT_GE(waited, 1'220'000u);
  EXPECT_LT(waited, 1'400'000u);
}

TEST(VarnMultispeedFiber, FallsBackToOneGigabitWhereThePartnerIs) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module_present", true}});
  Multispeed::Prepare(rig, "1G");
  // 100M is outside what Capabilities offers, so it is neither tried nor advertised.
  EXPECT_EQ(varn_setup_link(&rig.hw, VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB | VARN_LINK_SPEED_100MB, false),
            VARN_SUCCESS);
  EXPECT_EQ(Multispeed::mac_speeds, (std::vector<std::uint32_t>{VARN_LINK_SPEED_10GB, VARN_LINK_SPEED_1GB}));
  EXPECT_EQ(rig.hw.phy.advertised_speeds, 0xA0u);
  EXPECT_EQ(Multispeed::RateByte(rig, 110) & 0x08, 0);
  EXPECT_EQ(Multispeed::RateByte(rig, 118) & 0x08, 0);
  std::uint32_t speed = 0;
  bool up = false;
  // The check reads the controller, not the record, so it confirms that the link left behind by
  // the second round really runs at 1G.
  EXPECT_EQ(varn_check_link(&rig.hw, &speed, &up, false), VARN_SUCCESS);
  EXPECT_TRUE(up);
  EXPECT_EQ(speed, VARN_LINK_SPEED_1GB);
}

TEST(VarnMultispeedFiber, TenGigabitHoldsAndOneGigabitAloneIsTriedOnce) {
  {
  // A 10G partner: the first speed holds, 1G is never tried.
  PortRig ten(VARN_DEV_ID_FRANDLE_SFP, {{"module_present", true}});
  Multispeed::Prepare(ten, "10G");
  EXPECT_EQ(varn_setup_link(&ten.hw, VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB, false), VARN_SUCCESS);
  EXPECT_EQ(Multispeed::mac_speeds, (std::vector<std::uint32_t>{VARN_LINK_SPEED_10GB}));
  }

  // Only 1G asked for and no link: no second round.
  PortRig one(VARN_DEV_ID_FRANDLE_SFP, {{"module_present", true}});
  // Needed again although the partner differs only in being absent: the static rig pointer still
  // refers to the rig of the closed scope.
  Multispeed::Prepare(one, nullptr);
  EXPECT_EQ(varn_setup_link(&one.hw, VARN_LINK_SPEED_1GB, false), VARN_SUCCESS);
  // The return to the highest speed happens only when more than one speed was asked for.
  EXPECT_EQ(Multispeed::mac_speeds, (std::vector<std::uint32_t>{VARN_LINK_SPEED_1GB}));
  EXPECT_EQ(one.hw.phy.advertised_speeds, VARN_LINK_SPEED_1GB);
}

TEST(VarnMultispeedFiber, AMacSetUpFailureIsPassedOn) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module_present", true}});
  Multispeed::Prepare(rig, nullptr);
  // Has to come after Prepare, which would put the recording hook back.
  rig.hw.mac.ops.setup_mac_link = [](VARN_HW*, std::uint32_t, bool) -> VARN_STATUS { return VARN_ERR_LINK_SETUP; };
  // A marker value: the advertised speeds are updated only once the set-up gets through, so an
  // early failure must leave it as it is.
  rig.hw.phy.advertised_speeds = 0x1234;
  EXPECT_EQ(varn_setup_link(&rig.hw, VARN_LINK_SPEED_10GB | VARN_LINK_SPEED_1GB, false), VARN_ERR_LINK_SETUP);
  EXPECT_EQ(rig.hw.phy.advertised_speeds, 0x1234u);
}

TEST(VarnRateSelect, BothBytesFollowTheSpeedAndAnInvalidOneTouchesNothing) {
  PortRig rig(VARN_DEV_ID_FRANDLE_SFP, {{"module_present", true}});
  Multispeed::Prepare(rig, nullptr);
  // Sets the bits first, so that finding them clear after the 1G call shows a real change.
  varn_set_soft_rate_select_speed(&rig.hw, VARN_LINK_SPEED_10GB);
  EXPECT_EQ(Multispeed::RateByte(rig, 110) & 0x08, 0x08);
  auto& i2c = rig.device().model().i2c();
  // Drops the traffic of the write and the read-back above; what is sent from here on can come
  // only from the 100M call.
  i2c.Forget();
  varn_set_soft_rate_select_speed(&rig.hw, VARN_LINK_SPEED_100MB);
  EXPECT_TRUE(i2c.sent().empty());
  varn_set_soft_rate_select_speed(&rig.hw, VARN_LINK_SPEED_1GB);
  EXPECT_EQ(Multispeed::RateByte(rig, 110) & 0x08, 0);
  EXPECT_EQ(Multispeed::RateByte(rig, 118) & 0x08, 0);
}

}  // namespace
}  // namespace varn_test
