// The Yarvel operation set over the simulated controller: the MAC reset and
// what it restores (receive buffer, SAN address entry, sensor presence), the
// fixed-link model, LED blinking with the forced link, the integrated PHY's
// thermal sensor and physical layers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sdk/oxa/adapters/module3/tests/varn_port_rig.h"
#include "sdk/oxa/adapters/module3/tests/varn_test_values.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_phy.h"
#include "sdk/oxa/adapters/module3/varn_yarvel.h"

namespace varn_test {
namespace {

// MacResets looks for this bit in the values written to kCtrl, so a write to that register without
// it does not count as a reset.
constexpr std::uint32_t kMacReset = 1u << 26;
constexpr std::uint32_t kLedCtl = 0x200;
constexpr std::uint32_t kYarvelMacControl = 0x4330;
// Bits 0 and 16 to 18 are compared as one group. The LED test requires every other bit of
// kYarvelMacControl to survive a blink stop.
constexpr std::uint32_t kForcedLinkUp = 0x70001;
constexpr std::uint16_t kSanPointerWord = 0x28;
constexpr std::uint16_t kSanBlock = 0x3A0;

// A copper PHY answering 10GBASE-T, 1000BASE-T and 100BASE-TX in 1.11.
nlohmann::json YarvelCopperModel(nlohmann::json extra = nlohmann::json::object()) {
  // The default PHY goes in only when the caller passes no "phys" key, so a test can swap the PHY
  // model while other keys are simply merged beside the default.
  if (!extra.contains("phys")) extra["phys"] = nlohmann::json::array({{{"model", "external_copper"}, {"address", 0}}});
  return extra;
}

struct YarvelPort : PortRig {
  explicit YarvelPort(std::uint16_t id = VARN_DEV_ID_YARVEL_COPPER, nlohmann::json model = YarvelCopperModel())
      : PortRig(id, std::move(model)) {
    // Fills in a PHY mask only if none is set yet. The refusal test writes this mask into the sync
    // register to play another owner, and with a zero mask it would hold nothing.
    if (hw.phy.semaphore_mask == 0) hw.phy.semaphore_mask = VARN_SYNC_PHY0;
  }
  // The SAN block of the NVM holds `mac` for port 0.
  void San(const Mac& mac) {
    auto& a = device().model().adapter();
    a.WriteNvmWord(kSanPointerWord, kSanBlock);
    // Two address bytes go into each word, the first in the low half: 02 11 22 33 44 55 is stored
    // as 0x1102, 0x3322, 0x5544.
    for (unsigned i = 0; i < 3; ++i)
      a.WriteNvmWord(kSanBlock + i, static_cast<std::uint16_t>(mac[2 * i] | mac[2 * i + 1] << 8));
  }
  // Counts requests in the write log, not completed resets. Forget empties the log, so a test
  // calls it to count from zero again.
  unsigned MacResets() const {
    unsigned n = 0;
    for (std::uint32_t v : WritesTo(kCtrl))
      if ((v & kMacReset) != 0) ++n;
    return n;
  }
};

TEST(VarnYarvelSetUp, FixedLinkModelKeepsTheGenericLinkSetUpAndAnswersOneGigabit) {
  // One simulated machine at a time: each port lives in its own scope.
  std::uint32_t speed = 0;
  bool autoneg = false;
  {
  YarvelPort copper;
  EXPECT_FALSE(copper.hw.mac.fixed_link_model);
  EXPECT_EQ(copper.hw.mac.ops.setup_link, &varn_setup_mac_link_Yarvel);
  EXPECT_EQ(copper.hw.mac.ops.reset_hw, &varn_reset_hw_Yarvel);
  EXPECT_EQ(copper.hw.mac.ops.get_media_type(&copper.hw), 4u);
  ASSERT_EQ(varn_get_link_capabilities(&copper.hw, &speed, &autoneg), VARN_SUCCESS);
  EXPECT_TRUE(autoneg);
  // The copper part may report several speeds, so only the 10 Gb bit is tested here, while the
  // fixed-link part below must report exactly one speed.
  EXPECT_EQ(speed & VARN_LINK_SPEED_10GB, VARN_LINK_SPEED_10GB);
  }
  YarvelPort fixed(VARN_DEV_ID_YARVEL_FIXED_LINK);
  EXPECT_TRUE(fixed.hw.mac.fixed_link_model);
  EXPECT_NE(fixed.hw.mac.ops.setup_link, &varn_setup_mac_link_Yarvel);
  // Preset to the opposite of the expected answer, so the check below passes only if the call
  // really writes the flag.
  autoneg = true;
  ASSERT_EQ(varn_get_link_capabilities(&fixed.hw, &speed, &autoneg), VARN_SUCCESS);
  EXPECT_EQ(speed, VARN_LINK_SPEED_1GB);
  EXPECT_FALSE(autoneg);
}

// An accepted SAN address takes entry 127, the last of 128, and rar_count drops to 127 so that
// ordinary addresses cannot claim it. For a zero, multicast or broadcast address the count stays
// 128 and the entry stays disabled, yet san_addr still shows what the NVM held.
TEST(VarnYarvelReset, SanAddressTakesTheLastReceiveAddressOnlyWhenValid) {
  struct Case {
    Mac san;
    std::uint32_t rar_count;
  } cases[] = {
      {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, 127},
      {{0, 0, 0, 0, 0, 0}, 128},
      {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 128},  // multicast
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 128},
  };
  for (const Case& c : cases) {
    YarvelPort port;
    port.San(c.san);
    ASSERT_EQ(varn_reset_hw(&port.hw), VARN_SUCCESS);
    EXPECT_EQ(port.hw.mac.rar_count, c.rar_count);
    EXPECT_EQ(std::memcmp(port.hw.mac.san_addr, c.san.data(), 6), 0);
    // Each receive address entry is a low and a high register, 8 bytes in total, so entry 127
    // starts at 0xA200 + 0x3F8 = 0xA5F8 and its high half is at 0xA5FC.
    const std::uint32_t high = port.Rd(0xA200 + 8 * 127 + 4);
    if (c.rar_count == 127) {
      EXPECT_EQ(port.hw.mac.san_rar_index, 127);
      EXPECT_EQ(port.Rd(0xA200 + 8 * 127), 0x33221102u);
      // The high register carries address bytes 4 and 5 (0x44, 0x55) in its low half, and bit 31
      // marks the entry as in use.
      EXPECT_EQ(high, 0x80005544u);
    } else {
      EXPECT_EQ(high & 0x80000000u, 0u);
    }
  }
}

TEST(VarnYarvelReset, RestoresTheBufferReadsTheAddressesAndNotesTheSensor) {
  YarvelPort port(VARN_DEV_ID_YARVEL_COPPER, YarvelCopperModel({{"fwsm", 0x1}}));
  port.hw.mac.rar_count = 5;
  // A value that differs from the one expected after the reset, so a buffer register left alone
  // would be noticed.
  port.Wr(0x3C00, 0x20000);
  ASSERT_EQ(varn_reset_hw(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.Rd(0x3C00), 0x60000u);
  EXPECT_EQ(port.MacResets(), 1u);
  EXPECT_TRUE(port.hw.mac.thermal_sensors_present);
  const std::uint32_t low = port.Rd(0xA200);
  EXPECT_EQ(port.hw.mac.permanent_addr[0], low & 0xFF);
  EXPECT_EQ(port.hw.mac.permanent_addr[3], low >> 24);
}

TEST(VarnYarvelReset, NoSensorWithoutTheFirmwareBit) {
  YarvelPort plain;
  ASSERT_EQ(varn_reset_hw(&plain.hw), VARN_SUCCESS);
  EXPECT_FALSE(plain.hw.mac.thermal_sensors_present);
}

TEST(VarnYarvelReset, SecondResetOnlyWhenFlaggedAndOnlyOnce) {
  YarvelPort port;
  // The reset clears this flag itself once it has repeated the MAC reset, which is why the second
  // call below writes the reset bit only once.
  port.hw.mac.flags |= VARN_FLAGS_DOUBLE_RESET_REQUIRED;
  ASSERT_EQ(varn_reset_hw(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.MacResets(), 2u);
  EXPECT_EQ(port.hw.mac.flags & VARN_FLAGS_DOUBLE_RESET_REQUIRED, 0);
  port.Forget();
  ASSERT_EQ(varn_reset_hw(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(port.MacResets(), 1u);
}

TEST(VarnYarvelReset, StuckResetFailsButStillReadsTheAddresses) {
  YarvelPort port(VARN_DEV_ID_YARVEL_COPPER, YarvelCopperModel({{"link", {{"reset_stuck", true}}}}));
  // Zeroed first so that the match below comes from this reset and not from an earlier read. The
  // failure status is returned only after the buffer and the addresses have been handled.
  std::memset(port.hw.mac.permanent_addr, 0, 6);
  EXPECT_EQ(varn_reset_hw(&port.hw), VARN_ERR_RESET_FAILED);
  EXPECT_EQ(port.Rd(0x3C00), 0x60000u);
  const std::uint32_t low = port.Rd(0xA200);
  EXPECT_EQ(port.hw.mac.permanent_addr[0], low & 0xFF);
  EXPECT_EQ(port.hw.mac.rar_count, 128u);
}

TEST(VarnYarvelReset, RefusalsStopBeforeTheMacReset) {
  {
  // Another driver holds the PHY's software bit: the PHY sync is refused.
  YarvelPort refused;
  const std::uint32_t sync = varn_reg(&refused.hw, VARN_REG_SWFW_SYNC);
  (void)refused.Rd(sync);  // the read takes the register semaphore, the write gives it back
  // Sets the PHY's own bit as though someone else had taken it. The Forget that follows drops this
  // write from the log before the reset is judged.
  refused.Wr(sync, refused.hw.phy.semaphore_mask);
  refused.Forget();
  EXPECT_EQ(varn_reset_hw(&refused.hw), VARN_ERR_SWFW_SYNC);
  EXPECT_EQ(refused.MacResets(), 0u);
  }
  // Bus mastering never stops: the stop's status comes back unchanged.
  YarvelPort stuck(VARN_DEV_ID_YARVEL_COPPER, YarvelCopperModel({{"master_stuck", true}, {"transactions_pending", true}}));
  // The stop is run alone first to learn its status, since the reset must hand back that same
  // value rather than one of its own.
  const VARN_STATUS stop = varn_stop_adapter_generic(&stuck.hw);
  ASSERT_NE(stop, VARN_SUCCESS);
  stuck.Forget();
  EXPECT_EQ(varn_reset_hw(&stuck.hw), stop);
  EXPECT_EQ(stuck.MacResets(), 0u);
  // An early return also skips the restore step: the buffer register is not written at all.
  EXPECT_TRUE(stuck.WritesTo(0x3C00).empty());
}

TEST(VarnYarvelReset, FixedLinkModelWaitsASecondMore) {
  std::uint64_t plain_us = 0;
  std::uint64_t start = 0;
  {
  YarvelPort plain;
  start = plain.device().NowUs();
  ASSERT_EQ(varn_reset_hw(&plain.hw), VARN_SUCCESS);
  plain_us = plain.device().NowUs() - start;
  // Keeps the plain reset under a second of simulated time, so the extra second measured below
  // stands out clearly.
  EXPECT_LT(plain_us, 1'000'000u);
  }

  YarvelPort fixed(VARN_DEV_ID_YARVEL_FIXED_LINK);
  start = fixed.device().NowUs();
  ASSERT_EQ(varn_reset_hw(&fixed.hw), VARN_SUCCESS);
  EXPECT_GE(fixed.device().NowUs() - start, plain_us + 1'000'000u);
}

TEST(VarnYarvelLed, BlinkForcesLinkOnlyWhenDownAndStopAlwaysClearsIt) {
  for (bool partner_up : {false, true}) {
    nlohmann::json model = YarvelCopperModel();
    model["link_partner"] = {{"up", partner_up}};
    YarvelPort port(VARN_DEV_ID_YARVEL_COPPER, model);
    for (std::uint32_t led = 0; led < 4; ++led) {
      SCOPED_TRACE(testing::Message() << "partner up " << partner_up << " led " << led);
      std::uint32_t speed = 0;
      bool up = false;
      ASSERT_EQ(varn_check_link(&port.hw, &speed, &up, false), VARN_SUCCESS);
      ASSERT_EQ(up, partner_up);
      // Starting from zero, any forced-link bit seen after the start was set by it. With the
      // partner up the group must stay clear.
      port.Wr(kYarvelMacControl, 0);
      port.Wr(kLedCtl, 0x0F0F0F0F);
      ASSERT_EQ(varn_blink_led_start(&port.hw, led), VARN_SUCCESS);
      EXPECT_EQ(port.Rd(kYarvelMacControl) & kForcedLinkUp, partner_up ? 0u : kForcedLinkUp);
      // Bits 0 to 3 and bit 7 of this LED's byte. For led 2 the field is 0x8F0000: start must
      // leave 0x800000 there, stop 0x040000, and the remaining bits must read 0x0F000F0F both
      // times.
      const std::uint32_t field = 0x8Fu << (8 * led);
      EXPECT_EQ(port.Rd(kLedCtl) & field, 0x80u << (8 * led));
      EXPECT_EQ(port.Rd(kLedCtl) & ~field, 0x0F0F0F0Fu & ~field);

      // All bits set, so the stop must clear exactly the forced-link group, giving 0xFFF8FFFE,
      // whether or not the partner is up.
      port.Wr(kYarvelMacControl, 0xFFFFFFFF);
      ASSERT_EQ(varn_blink_led_stop(&port.hw, led), VARN_SUCCESS);
      EXPECT_EQ(port.Rd(kYarvelMacControl), 0xFFFFFFFFu & ~kForcedLinkUp);
      EXPECT_EQ(port.Rd(kLedCtl) & field, 4u << (8 * led));
      EXPECT_EQ(port.Rd(kLedCtl) & ~field, 0x0F0F0F0Fu & ~field);
    }
  }
}

TEST(VarnYarvelLed, IndexAboveThreeIsRefusedUntouched) {
  YarvelPort port;
  port.Forget();
  // Each LED owns 8 bits of a 32-bit register, so index 4 would shift past its end. It must be
  // refused before any register write.
  EXPECT_EQ(varn_blink_led_start_Yarvel(&port.hw, 4), VARN_ERR_PARAM);
  EXPECT_EQ(varn_blink_led_stop_Yarvel(&port.hw, 4), VARN_ERR_PARAM);
  EXPECT_EQ(port.WriteCount(), 0u);
}

struct ThermalPort : YarvelPort {
  explicit ThermalPort(nlohmann::json model = YarvelCopperModel({{"fwsm", 0x1}}))
      : YarvelPort(VARN_DEV_ID_YARVEL_COPPER, std::move(model)) {
    // Takes sensor presence from the same firmware bit the reset uses, so the thermal tests need
    // no reset first.
    hw.mac.thermal_sensors_present = (Rd(varn_reg(&hw, VARN_REG_FWSM)) & 1) != 0;
  }
  // Fills the sensor data with a nonzero pattern; Clear can then hold only if the call under test
  // wiped it.
  void Scribble() { std::memset(hw.mac.thermal_sensors, 0xA5, sizeof hw.mac.thermal_sensors); }
  bool Clear() const {
    for (const auto& s : hw.mac.thermal_sensors)
      if (s.location || s.temperature || s.caution_threshold || s.max_threshold) return false;
    return true;
  }
};

TEST(VarnYarvelThermal, LimitsAndTemperatureAreTheHighBytesOfThePhyRegisters) {
  ThermalPort port;
  // The low bytes (0x12, 0x34, 0x99) are nonzero on purpose: a result that mixed them in would not
  // match.
  ASSERT_EQ(varn_write_phy_reg(&port.hw, 0xC421, 30, 0x5A12), VARN_SUCCESS);
  ASSERT_EQ(varn_write_phy_reg(&port.hw, 0xC423, 30, 0x6E34), VARN_SUCCESS);
  ASSERT_EQ(varn_write_phy_reg(&port.hw, 0xC820, 30, 0x2F99), VARN_SUCCESS);
  port.Scribble();
  ASSERT_EQ(varn_init_thermal_sensor_thresh(&port.hw), VARN_SUCCESS);
  const VARN_THERMAL_SENSOR& s = port.hw.mac.thermal_sensors[0];
  EXPECT_EQ(s.location, 1);
  EXPECT_EQ(s.caution_threshold, 0x5A);
  EXPECT_EQ(s.max_threshold, 0x6E);
  // Init reads only the limits and leaves the temperature at zero; the later data call fills it in
  // and keeps the limits. Since s is a reference, it shows both states.
  EXPECT_EQ(s.temperature, 0);
  EXPECT_EQ(port.hw.mac.thermal_sensors[1].location, 0);
  ASSERT_EQ(varn_get_thermal_sensor_data(&port.hw), VARN_SUCCESS);
  EXPECT_EQ(s.temperature, 0x2F);
  EXPECT_EQ(s.max_threshold, 0x6E);
}

TEST(VarnYarvelThermal, PortsAndGenerationsWithoutTheSensor) {
  struct Case {
    const char* name;
    nlohmann::json model;
    // VARN_SUCCESS here stands for "the sensor is supported but the PHY read fails", and the loop
    // then accepts any negative status.
    VARN_STATUS expected;
  } cases[] = {
      {"second port, sensor reported", YarvelCopperModel({{"fwsm", 0x1}, {"lan_id", 1}}), VARN_NOT_IMPLEMENTED},
      {"first port, no sensor reported", YarvelCopperModel(), VARN_ERR_NO_THERMAL_SENSOR},
      {"PHY silent", YarvelCopperModel({{"fwsm", 0x1}, {"phy_silent", true}}), VARN_SUCCESS},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThermalPort port(c.model);
    port.hw.phy.id = 0;
    port.Scribble();
    const VARN_STATUS init = varn_init_thermal_sensor_thresh_Yarvel(&port.hw);
    const VARN_STATUS get = varn_get_thermal_sensor_data_Yarvel(&port.hw);
    if (c.expected == VARN_SUCCESS) {
      // A failing PHY read is the answer; the data was cleared first.
      EXPECT_LT(init, 0);
      EXPECT_LT(get, 0);
    } else {
      EXPECT_EQ(init, c.expected);
      EXPECT_EQ(get, c.expected);
    }
    // Holds for the refusals as well as the failed reads, so stale readings do not outlive an
    // error.
    EXPECT_TRUE(port.Clear());
  }
}

TEST(VarnYarvelThermal, GenerationsBeforeYarvelHaveNoIntegratedSensor) {
  PortRig frandle(VARN_DEV_ID_FRANDLE_COPPER, YarvelCopperModel({{"fwsm", 0x1}}));
  // Presence is forced on so that the refusal comes from the controller generation; a missing
  // sensor would answer VARN_ERR_NO_THERMAL_SENSOR instead.
  frandle.hw.mac.thermal_sensors_present = true;
  EXPECT_EQ(varn_init_thermal_sensor_thresh_Yarvel(&frandle.hw), VARN_NOT_IMPLEMENTED);
  EXPECT_EQ(varn_get_thermal_sensor_data_Yarvel(&frandle.hw), VARN_NOT_IMPLEMENTED);
}

TEST(VarnYarvelPhysicalLayer, FollowsThePhyAbilitiesAndAddsMidSpeedsOnMendo) {
  struct Case {
    std::uint16_t device_id;
    const char* phy;
    // The layers add up per ability bit: 0x04 gives 0x1 and 0x20 gives 0x2, so 0xA4, which also
    // has 0x80, gives 0x7. Mendo adds 0x60000 to the 0x1 of the same "tn" PHY.
    std::uint64_t layers;
  } cases[] = {
      {VARN_DEV_ID_YARVEL_COPPER, "external_copper", 0x7},  // ability 0xA4
      {VARN_DEV_ID_YARVEL_COPPER, "copper_1g", 0x2},       // 0x20
      {VARN_DEV_ID_YARVEL_COPPER, "tn", 0x1},              // 0x04
      {VARN_DEV_ID_MENDO_COPPER, "tn", 0x60001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phy);
    YarvelPort port(c.device_id, YarvelCopperModel({{"phys", nlohmann::json::array({{{"model", c.phy}, {"address", 0}}})}}));
    EXPECT_EQ(varn_get_supported_physical_layer_Yarvel(&port.hw), c.layers);
  }
}

TEST(VarnYarvelProtectedBlocks, CountIsRequired) {
  YarvelPort port;
  // A usable array is passed, so the refusal cannot be put down to a missing output buffer.
  VARN_PROTECTED_BLOCK blocks[20] = {};
  EXPECT_EQ(varn_get_protected_blocks_Yarvel(&port.hw, blocks, nullptr, 0xFFFFFFFF, nullptr, 0),
            VARN_ERR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace varn_test
