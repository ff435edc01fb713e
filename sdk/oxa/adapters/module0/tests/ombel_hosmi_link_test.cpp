// The Hosmi family's PCS link set-up and check, the software I2C bus with
// the thermal sensors, and EEE on Fennet, on the simulated 1G controller.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/tests/ombel_model_config.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/devices/tolva_model.h"

namespace ombel_test {
namespace {

// Drives the PCS link code, the software I2C bus with its thermal sensors, and energy-efficient
// Ethernet on a simulated controller. Bench builds the model and the driver record and installs
// the function pointers; a test then adjusts hw() and calls the driver. Results are read back from
// the registers, from the sensor bytes and transaction count behind the I2C pins, and from the
// log. Since Bench replaces both objects, changes to hw() or to the model's pins must come after
// it, whereas NVM words and timing go into the configuration beforehand.
constexpr std::uint32_t kPcsLctl = 0x4208;
constexpr std::uint32_t kPcsAnAdvert = 0x4218;
constexpr std::uint32_t kPcsConfig = 0x4200;

class HosmiLinkTest : public LoggedTest {
 protected:
  void Bench(const sim::TolvaModelConfig& config) {
    // The record is built on the device, so the old record goes before its device is replaced.
    record.reset();
    device = std::make_unique<ModelDevice>(config);
    record = std::make_unique<Record>(*device, config.device_id);
    // A failed ASSERT in a helper returns from the helper only, so the calling test goes on after
    // it.
    ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  }
  OMBEL_HW& hw() { return record->hw; }
  sim::TolvaModel& model() { return device->model(); }
  // Declared before record, so that at the end of a test the record is destroyed first.
  std::unique_ptr<ModelDevice> device;
  std::unique_ptr<Record> record;
};

// ---- PCS set-up ----

struct PcsCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::uint16_t device_id;
  // 1 is internal SerDes, 2 is SGMII and 3 is the module lane.
  int link_mode;
  bool autoneg_enabled;
  std::uint16_t nvm_word3;
  // 0 is no pause, 1 receive only, 2 transmit only and 3 both.
  std::uint32_t fc_mode;
  bool autoneg;            // the PCS autonegotiates
  // Receive-only advertises the same 0x180 as full; transmit-only advertises just 0x100.
  std::uint32_t advert;    // pause bits advertised (autonegotiation only)
};

class HosmiPcsTest : public HosmiLinkTest, public ::testing::WithParamInterface<PcsCase> {};

TEST_P(HosmiPcsTest, SetsUpThePcs) {
  const PcsCase& c = GetParam();
  sim::TolvaModelConfig config = ModelConfig(c.device_id);
  config.hosmi.link_mode = c.link_mode;
  config.nvm_contents[3] = c.nvm_word3;
  // SGMII: the PHY of the board on MDIO; otherwise no PHY.
  config.phy_present = c.link_mode == 2;
  config.phy.id = OMBEL_LOTTU_PHY_ID;
  config.hosmi.sgmii_mdio = c.link_mode == 2;
  if (c.link_mode == 3) {
    // A fibre module in the cage.
    config.module_bytes.assign(512, 0);
    config.module_bytes[0] = 3;
    config.module_bytes[6] = 0x01;
  }
  Bench(config);
  // Set after Bench, which creates a new record, and before the set-up call, which takes its
  // decision from these fields.
  hw().mac.autoneg_enabled = c.autoneg_enabled;
  hw().fc.configured_mode = c.fc_mode;
  device->ClearAccesses();
  ASSERT_EQ(ombel_setup_serdes_link_hosmi(&hw()), OMBEL_SUCCESS);
  const std::uint32_t lctl = ombel_rd32(&hw(), kPcsLctl);
  // Bits 16 and 17 must both be set when the PCS negotiates, and bits 4 and 7 when the link is
  // forced. Checking both masks in each case catches a set-up that mixes the two modes.
  EXPECT_EQ((lctl & 0x30000) == 0x30000, c.autoneg) << std::hex << lctl;
  EXPECT_EQ((lctl & 0x90) == 0x90, !c.autoneg) << std::hex << lctl;
  EXPECT_EQ(lctl & 0x1, 0u);
  const std::uint32_t ctrl = ombel_rd32(&hw(), OMBEL_CTRL);
  // Bits 0, 9, 11 and 12 force the MAC's side for SerDes and module links; with SGMII they must
  // not all be set.
  EXPECT_EQ((ctrl & 0x1A01) == 0x1A01, c.link_mode != 2) << std::hex << ctrl;
  if (c.autoneg) {
    EXPECT_EQ(ombel_rd32(&hw(), kPcsAnAdvert) & 0x180, c.advert);
    EXPECT_TRUE(Logged("ombel_setup_serdes_link_hosmi: Configuring Autoneg:PCS_LCTL="));
  } else {
    EXPECT_TRUE(device->WritesTo(kPcsAnAdvert).empty());
    EXPECT_TRUE(Logged("ombel_setup_serdes_link_hosmi: Configuring Forced Link:PCS_LCTL="));
  }
  // Comparing the whole vector demands exactly one write in every mode, forced or negotiated.
  EXPECT_EQ(device->WritesTo(0x0024), std::vector<std::uint32_t>{0x400});
}

// ModuleForcedByNvm and ModuleFennetIgnoresNvm differ only in the device, which pins the NVM
// override to Hosmi: the same 0x4000 in word 3 forces one and leaves the other negotiating.
INSTANTIATE_TEST_SUITE_P(
    Modes, HosmiPcsTest,
    ::testing::Values(
        // Internal SerDes is always forced.
        PcsCase{"SerdesForced", OMBEL_DEV_ID_LOTTU_SERDES, 1, true, 0, 3, false, 0},
        // SGMII autonegotiates whatever autoneg_enabled says.
        PcsCase{"SgmiiAutonegFull", OMBEL_DEV_ID_LOTTU_SGMII, 2, false, 0, 3, true, 0x180},
        PcsCase{"SgmiiAutonegRx", OMBEL_DEV_ID_LOTTU_SGMII, 2, false, 0, 1, true, 0x180},
        PcsCase{"SgmiiAutonegTx", OMBEL_DEV_ID_LOTTU_SGMII, 2, false, 0, 2, true, 0x100},
        PcsCase{"SgmiiAutonegNone", OMBEL_DEV_ID_LOTTU_SGMII, 2, false, 0, 0, true, 0},
        // Module lane: autoneg_enabled decides, but on Hosmi word 3 bit 14 forces.
        PcsCase{"ModuleAutoneg", OMBEL_DEV_ID_HOSMI_FIBER, 3, true, 0x0000, 3, true, 0x180},
        PcsCase{"ModuleForcedByNvm", OMBEL_DEV_ID_HOSMI_FIBER, 3, true, 0x4000, 3, false, 0},
        PcsCase{"ModuleFennetIgnoresNvm", OMBEL_DEV_ID_FENNET_FIBER, 3, true, 0x4000, 3, true, 0x180}),
    [](const ::testing::TestParamInfo<PcsCase>& info) { return std::string(info.param.name); });

TEST_F(HosmiLinkTest, CopperWithoutSgmiiLeavesThePcsAlone) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_LOTTU_COPPER);
  config.phy.id = OMBEL_LOTTU_PHY_ID;
  Bench(config);
  device->ClearAccesses();
  EXPECT_EQ(ombel_setup_serdes_link_hosmi(&hw()), OMBEL_SUCCESS);
  // Reads are recorded as well, so the early return has to rest on software state alone.
  EXPECT_TRUE(device->accesses().empty());
}

TEST_F(HosmiLinkTest, SerdesLinkCheckFollowsThePcs) {
  for (bool partner : {true, false}) {
    sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_FENNET_SERDES);
    config.hosmi.pcs_partner = partner;
    Bench(config);
    hw().mac.link_check_pending = true;
    EXPECT_EQ(ombel_check_for_link(&hw()), OMBEL_SUCCESS);
    EXPECT_EQ(hw().mac.serdes_link_up, partner);
    // The pending flag is cleared only once the link is up; without a partner it stays set, so
    // that a later check looks again.
    EXPECT_EQ(hw().mac.link_check_pending, !partner);
    // Starting from 1 shows that the call really writes zeros when the link is down.
    std::uint16_t speed = 1, duplex = 1;
    EXPECT_EQ(ombel_get_link_up_info(&hw(), &speed, &duplex), OMBEL_SUCCESS);
    EXPECT_EQ(speed, partner ? 1000 : 0);
    EXPECT_EQ(duplex, partner ? 2 : 0);
  }
}

TEST_F(HosmiLinkTest, SerdesPowerSwitch) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_FENNET_SERDES);
  Bench(config);
  ombel_shutdown_serdes_link(&hw());
  EXPECT_EQ(ombel_rd32(&hw(), kPcsConfig) & 0x8, 0u);
  EXPECT_NE(ombel_rd32(&hw(), OMBEL_CTRL_EXT) & 0x80, 0u);
  std::uint16_t speed = 0, duplex = 0;
  // The link flag changes as a side effect of this query, which is why it comes before each check
  // of serdes_link_up.
  ASSERT_EQ(ombel_get_pcs_speed_and_duplex_hosmi(&hw(), &speed, &duplex), OMBEL_SUCCESS);
  EXPECT_FALSE(hw().mac.serdes_link_up);
  ombel_power_up_serdes_link(&hw());
  EXPECT_NE(ombel_rd32(&hw(), kPcsConfig) & 0x8, 0u);
  EXPECT_EQ(ombel_rd32(&hw(), OMBEL_CTRL_EXT) & 0x80, 0u);
  ASSERT_EQ(ombel_get_pcs_speed_and_duplex_hosmi(&hw(), &speed, &duplex), OMBEL_SUCCESS);
  EXPECT_TRUE(hw().mac.serdes_link_up);
  EXPECT_EQ(speed, 1000);
}

// ---- software I2C bus and thermal sensors ----

// A Fennet with a sensor on the bus and a thermal table at word 0x50: three
// sensors (delta 5), the third without a record.
sim::TolvaModelConfig ThermalConfig() {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_FENNET_SERDES);
  config.hosmi.thermal_sensor = true;
  // Word 0x3E points to the table.
  config.nvm_contents[0x3E] = 0x50;
  // The header keeps the sensor count in its low three bits, the table type above them from bit 3,
  // and the delta from bit 6: 5 << 6 | 3 is 0x143, meaning three sensors of type 0 with delta 5.
  config.nvm_contents[0x50] = 5 << 6 | 3;
  // The low byte is the high threshold, and bits 10 and up are the location kept in the record.
  // Bits 8 and 9 choose the sensor's threshold register: 0 gives 0x20, 1 gives 0x19, 2 gives 0x1A
  // and 3 gives 0x30.
  config.nvm_contents[0x51] = 1 << 10 | 0 << 8 | 0x50;
  config.nvm_contents[0x52] = 2 << 10 | 2 << 8 | 0x03;  // threshold below the delta
  config.nvm_contents[0x53] = 3 << 10 | 3 << 8 | 0x60;
  return config;
}

TEST_F(HosmiLinkTest, ThermalThresholdsProgramEverySensorButRecordTwo) {
  Bench(ThermalConfig());
  ASSERT_EQ(ombel_init_thermal_sensor_thresh(&hw()), OMBEL_SUCCESS);
  const auto& sensor = model().i2c_pins().sensor;
  EXPECT_EQ(sensor[0x20], 0x50);
  EXPECT_EQ(sensor[0x1A], 0x03);
  EXPECT_EQ(sensor[0x30], 0x60);
  const OMBEL_THERMAL_SENSOR* r = hw().mac.thermal_sensors;
  // Record 0 doesn't come from the table, whose entries fill records 1 and 2. A low threshold
  // there is the high one minus the delta: 0x50 - 5 = 0x4B, and 3 - 5 = -2, stored as 0xFE.
  EXPECT_EQ(r[0].location, 1);
  EXPECT_EQ(r[0].high_threshold, 0x64);
  EXPECT_EQ(r[0].low_threshold, 0x5A);
  EXPECT_EQ(r[1].location, 1);
  EXPECT_EQ(r[1].high_threshold, 0x50);
  EXPECT_EQ(r[1].low_threshold, 0x4B);
  EXPECT_EQ(r[2].location, 2);
  EXPECT_EQ(r[2].low_threshold, 0xFE);  // wraps in 8 bits
  // The third sensor gets no record: nothing after the three records is written.
  EXPECT_EQ(hw().fc.high_watermark, 0u);
  EXPECT_EQ(model().i2c_pins().transactions, 3u);
  EXPECT_EQ(ombel_rd32(&hw(), kSwFwSync) & 0xFFFF, 0u);
}

TEST_F(HosmiLinkTest, ThermalDataReadsTheRecordedSensors) {
  Bench(ThermalConfig());
  auto& sensor = model().i2c_pins().sensor;
  sensor[0x00] = 31;
  sensor[0x23] = 47;
  // This is the third sensor's register; it has no record, so its value must not turn up in any of
  // them.
  sensor[0x2A] = 99;
  ASSERT_EQ(ombel_get_thermal_sensor_data(&hw()), OMBEL_SUCCESS);
  // The controller's own temperature, as none of the values planted on the bus is 40.
  EXPECT_EQ(hw().mac.thermal_sensors[0].temperature, 40);
  EXPECT_EQ(hw().mac.thermal_sensors[1].temperature, 31);
  EXPECT_EQ(hw().mac.thermal_sensors[2].temperature, 47);
  EXPECT_EQ(model().i2c_pins().transactions, 4u);  // two reads: write pointer, then read
}

TEST_F(HosmiLinkTest, SensorWithoutIndexIsProgrammedButNeverRead) {
  sim::TolvaModelConfig config = ThermalConfig();
  // Location 0 with register choice 1: the threshold still goes to the sensor at 0x19, but record
  // 1 stays empty, and the data call skips the entry because of that zero location.
  config.nvm_contents[0x51] = 0 << 10 | 1 << 8 | 0x44;
  Bench(config);
  ASSERT_EQ(ombel_init_thermal_sensor_thresh(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(model().i2c_pins().sensor[0x19], 0x44);
  EXPECT_EQ(hw().mac.thermal_sensors[1].location, 0);
  EXPECT_EQ(hw().mac.thermal_sensors[1].high_threshold, 0);
  const unsigned before = model().i2c_pins().transactions;
  model().i2c_pins().sensor[0x01] = 77;
  ASSERT_EQ(ombel_get_thermal_sensor_data(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(model().i2c_pins().transactions - before, 2u);  // sensor 2 only
  EXPECT_EQ(hw().mac.thermal_sensors[1].temperature, 0);
}

TEST_F(HosmiLinkTest, ThermalNeedsFennetFunctionZeroAndATableOfTypeZero) {
  sim::TolvaModelConfig config = ThermalConfig();
  config.nvm_contents[0x50] = 1 << 3 | 3;
  Bench(config);
  EXPECT_EQ(ombel_init_thermal_sensor_thresh(&hw()), OMBEL_HOSMI_THERMAL_NOT_SUPPORTED);
  // Record 0 is filled before the table type is looked at, so it holds values even though the call
  // reports no support.
  EXPECT_EQ(hw().mac.thermal_sensors[0].location, 1);
  hw().bus.function = 1;
  EXPECT_EQ(ombel_get_thermal_sensor_data(&hw()), OMBEL_HOSMI_THERMAL_NOT_SUPPORTED);
  // The table is valid again here, so this refusal comes from the controller type.
  config = ThermalConfig();
  config.device_id = OMBEL_DEV_ID_GASPO_BACKPLANE;
  Bench(config);
  EXPECT_EQ(ombel_init_thermal_sensor_thresh(&hw()), OMBEL_HOSMI_THERMAL_NOT_SUPPORTED);
}

TEST_F(HosmiLinkTest, ThermalTableOutsideTheNvmIsNoTable) {
  // At 0x00FF the header can still be read but its first entry would be word 0x100, past the end;
  // at 0x0100 the header itself is outside; 0xFFFF is the erased value. Each one counts as having
  // no table, which is success without bus traffic.
  for (std::uint16_t pointer : {0x00FF, 0x0100, 0xFFFF}) {
    sim::TolvaModelConfig config = ThermalConfig();
    config.nvm_contents[0x3E] = pointer;
    config.nvm_contents[0xFF] = 5 << 6 | 7;  // the last word: a table whose sensors lie beyond
    Bench(config);
    EXPECT_EQ(ombel_init_thermal_sensor_thresh(&hw()), OMBEL_SUCCESS) << pointer;
    EXPECT_EQ(model().i2c_pins().transactions, 0u) << pointer;
    EXPECT_EQ(hw().mac.thermal_sensors[1].location, 0);
  }
}

TEST_F(HosmiLinkTest, ClockStretchWithinTheAckWindowIsFine) {
  for (std::uint64_t stretch : {5'000ull, 50'000ull}) {
    sim::TolvaModelConfig config = ThermalConfig();
    config.hosmi.clock_stretch_ns = stretch;
    Bench(config);
    model().i2c_pins().sensor[0x23] = 0x42;
    std::uint8_t byte = 0;
    // A stretch of 5 us fits the wait for the acknowledge, 50 us doesn't.
    const OMBEL_STATUS expected = stretch < 10'000 ? OMBEL_SUCCESS : OMBEL_HOSMI_I2C_ERROR;
    EXPECT_EQ(ombel_write_i2c_byte_generic(&hw(), 0x19, 0xF8, 0x77), expected);
    EXPECT_EQ(model().i2c_pins().sensor[0x19], expected == OMBEL_SUCCESS ? 0x77 : 0x00);
    EXPECT_EQ(Logged("ombel_write_i2c_byte_generic: I2C byte write error.\n"), expected != OMBEL_SUCCESS);
    const std::uint64_t start = NowUs();
    EXPECT_EQ(ombel_read_i2c_byte_generic(&hw(), 0x23, 0xF8, &byte), expected);
    if (expected == OMBEL_SUCCESS) {
      EXPECT_EQ(byte, 0x42);
    } else {
      // Ten attempts, 100 ms apart.
      EXPECT_GE(NowUs() - start, 1'000'000u);
    }
    // The bus resource must be given back on the failing path as well as on success.
    EXPECT_EQ(ombel_rd32(&hw(), kSwFwSync) & 0xFFFF, 0u);
  }
}

TEST_F(HosmiLinkTest, ReadOfAnAbsentDeviceRetriesTenTimes) {
  Bench(ThermalConfig());
  std::uint8_t byte = 0;
  device->ClearAccesses();
  EXPECT_EQ(ombel_read_i2c_byte_generic(&hw(), 0x00, 0xA0, &byte), OMBEL_HOSMI_I2C_ERROR);
  EXPECT_TRUE(Logged("ombel_get_i2c_ack: I2C ack was not received.\n"));
  EXPECT_TRUE(Logged("ombel_read_i2c_byte_generic: I2C byte read error - Retrying.\n"));
  EXPECT_TRUE(Logged("ombel_read_i2c_byte_generic: I2C byte read error.\n"));
  // Each attempt takes the bus resource and gives it back.
  int takes = 0;
  // Writes with bit 1 set are takes and those with it clear are releases, so ten takes mean one
  // per attempt.
  for (std::uint32_t v : device->WritesTo(kSwFwSync))
    if ((v & 0x2) != 0) ++takes;
  EXPECT_EQ(takes, 10);
  EXPECT_EQ(ombel_rd32(&hw(), kSwFwSync) & 0xFFFF, 0u);
}

TEST_F(HosmiLinkTest, BusBusyGivesThirteenWithoutTouchingThePins) {
  sim::TolvaModelConfig config = ThermalConfig();
  config.sw_fw_sync_hold_mask = 0x2;
  config.sw_fw_sync_hold_ns = 10'000'000'000;
  // With 64 words the thermal table at 0x50 would lie outside the NVM, so its contents are dropped
  // too.
  config.nvm_words = 64;
  config.nvm_contents.clear();
  Bench(config);
  device->ClearAccesses();
  std::uint8_t byte = 0;
  EXPECT_EQ(ombel_read_i2c_byte_generic(&hw(), 0x00, 0xF8, &byte), OMBEL_HOSMI_I2C_BUSY);
  EXPECT_EQ(ombel_write_i2c_byte_generic(&hw(), 0x00, 0xF8, 1), OMBEL_HOSMI_I2C_BUSY);
  EXPECT_TRUE(device->WritesTo(0x102C).empty());
}

// ---- EEE ----

TEST_F(HosmiLinkTest, FennetEeeAdvertisesOrSwitchesOff) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_FENNET_COPPER);
  config.phy.id = OMBEL_LOTTU_PHY_ID_B;
  Bench(config);
  ASSERT_EQ(ombel_set_eee_fennet(&hw(), true, false), OMBEL_SUCCESS);
  // The first flag controls bit 3 and the second bit 2, so true and false leave 0x8.
  EXPECT_EQ(ombel_rd32(&hw(), 0x0E38) & 0xC, 0x8u);
  EXPECT_EQ(ombel_rd32(&hw(), 0x0E30) & 0x70000, 0x70000u);
  // This switch overrides both arguments: although they are true below, the advertisement and
  // enable bits must all end up clear.
  hw().dev_spec.hosmi.eee_off = true;
  device->ClearAccesses();
  ASSERT_EQ(ombel_set_eee_fennet(&hw(), true, true), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_rd32(&hw(), 0x0E38) & 0xC, 0u);
  EXPECT_EQ(ombel_rd32(&hw(), 0x0E30) & 0x70000, 0u);
  EXPECT_EQ(device->ReadsOf(0x0E34), 0);
}

}  // namespace
}  // namespace ombel_test
