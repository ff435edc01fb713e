// The Hosmi family on the simulated 1G controller: set-up of every type,
// SW_FW_SYNC ownership, NVM geometry, media detection, per-port checksums
// and the resets.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_hosmi.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/tests/ombel_model_config.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"
#include "sim/devices/tolva_model.h"

namespace ombel_test {
namespace {

// Runs the adapter's Hosmi-family routines against a simulated controller and checks their results
// from three sides: status codes, fields of the hardware structure, and the register accesses the
// simulated device recorded. Each test builds its device through Bench, then either runs
// ombel_setup_init_funcs or fills in the few fields a routine needs by hand and calls that routine
// directly. Where accesses are counted after other work on the same device, the log is cleared
// just before the call under test. Waits are measured with NowUs, and the parameterized suites
// feed one test body from a table of controller types, modules or reset requests.
constexpr std::uint32_t kCtrlMacReset = 1u << 26;
constexpr std::uint32_t kCtrlDeviceReset = 1u << 29;

class HosmiTest : public LoggedTest {
 protected:
  // May be called several times in one test. The old record goes first because it was built on the
  // device that the next line replaces. The new record has a fresh hardware structure, so fields
  // set by hand before the call must be set again.
  void Bench(const sim::TolvaModelConfig& config) {
    record.reset();
    device = std::make_unique<ModelDevice>(config);
    record = std::make_unique<Record>(*device, config.device_id);
  }
  OMBEL_HW& hw() { return record->hw; }
  sim::TolvaModel& model() { return device->model(); }
  // Reads the register directly, without taking ownership of anything. Callers mask with 0xFFFF
  // when only the software-owned half matters.
  std::uint32_t SwFwSync() { return ombel_rd32(&hw(), kSwFwSync); }
  // Declared before record so that teardown destroys record first, while the device it refers to
  // still exists.
  std::unique_ptr<ModelDevice> device;
  std::unique_ptr<Record> record;
};

// ---- every type sets up on its row ----

struct SetupCase {
  const char* name;
  std::uint16_t device_id;
  // Given to the model as the identifier its PHY reports, and on copper rows also expected back in
  // phy.id. The SerDes row uses 0 and expects ombel_phy_none.
  std::uint32_t phy_id;
  bool sgmii_mdio;
  std::uint32_t media;
  std::uint32_t phy_type;
};

class HosmiSetupTest : public HosmiTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(HosmiSetupTest, SetsUpOnItsRow) {
  const SetupCase& c = GetParam();
  sim::TolvaModelConfig config = ModelConfig(c.device_id, c.phy_id);
  config.hosmi.sgmii_mdio = c.sgmii_mdio;
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  EXPECT_EQ(hw().phy.media_type, c.media);
  EXPECT_EQ(hw().phy.type, c.phy_type);
  if (c.media == OMBEL_MEDIA_TYPE_COPPER) {
    EXPECT_EQ(hw().phy.id, c.phy_id);
  }
  // These checks hold for every row, whatever its type or media: an SPI part and the Hosmi
  // ownership routine in the function table.
  EXPECT_EQ(hw().nvm.type, static_cast<std::uint32_t>(OMBEL_NVM_SPI));
  EXPECT_EQ(hw().mac.ops.acquire_swfw_sync, &ombel_acquire_swfw_sync_hosmi);
  // No resource stays held after the set-up.
  EXPECT_EQ(SwFwSync() & 0xFFFF, 0u);
  // A read through the installed NVM functions shows that the set-up left them usable, not merely
  // assigned. The expected word comes from the image the model has by default, as the test sets
  // none.
  std::uint16_t word = 0;
  ASSERT_EQ(ombel_read_nvm(&hw(), 0, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(word, 0xA000);
}

INSTANTIATE_TEST_SUITE_P(
    Types, HosmiSetupTest,
    ::testing::Values(
        SetupCase{"Hosmi", OMBEL_DEV_ID_HOSMI_COPPER, OMBEL_PANDREL_3_PHY_ID, false, OMBEL_MEDIA_TYPE_COPPER,
                  ombel_phy_pandrel_3},
        SetupCase{"Jarnel", OMBEL_DEV_ID_JARNEL_COPPER, 0x01410CC0, false, OMBEL_MEDIA_TYPE_COPPER, ombel_phy_m88},
        SetupCase{"JarnelSerdes", OMBEL_DEV_ID_JARNEL_SERDES, 0, false, OMBEL_MEDIA_TYPE_INTERNAL_SERDES,
                  ombel_phy_none},
        SetupCase{"Lottu", OMBEL_DEV_ID_LOTTU_COPPER, OMBEL_LOTTU_PHY_ID, false, OMBEL_MEDIA_TYPE_COPPER,
                  ombel_phy_lottu},
        SetupCase{"Fennet", OMBEL_DEV_ID_FENNET_COPPER, OMBEL_LOTTU_PHY_ID_B, false, OMBEL_MEDIA_TYPE_COPPER,
                  ombel_phy_lottu},
        SetupCase{"GaspoSgmii", OMBEL_DEV_ID_GASPO_SGMII, 0x01410DD0, true, OMBEL_MEDIA_TYPE_COPPER,
                  ombel_phy_m88}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

TEST_P(HosmiSetupTest, ResetAndInitHwBringTheLinkUp) {
  const SetupCase& c = GetParam();
  sim::TolvaModelConfig config = ModelConfig(c.device_id, c.phy_id);
  config.hosmi.sgmii_mdio = c.sgmii_mdio;
  // Set for all rows because the table mixes copper with a SerDes type, and the same link result
  // is expected from each.
  config.fiber_link = true;
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  // The link settings are the caller's to supply: they go in after the set-up and before
  // ombel_init_hw, which is expected to start the link with them.
  hw().mac.autoneg_enabled = true;
  hw().phy.autoneg_advertised = 0x2F;
  hw().fc.configured_mode = OMBEL_FC_DEFAULT;
  ASSERT_EQ(ombel_reset_hw(&hw()), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_init_hw(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(SwFwSync() & 0xFFFF, 0u);
  // Raised by hand so that ombel_check_for_link has a check to do. The loop takes the flag going
  // false as the sign that a link was found.
  hw().mac.link_check_pending = true;
  std::uint16_t speed = 0, duplex = 0;
  // Up to 50 rounds with 100 ms between them, so about 5 s for the link to come up. Speed doubles
  // as the loop's exit condition: it stays 0 until link information is read, and if that never
  // happens the check for 1000 below fails.
  for (int i = 0; i < 50 && speed == 0; ++i) {
    (void)ombel_check_for_link(&hw());
    if (!hw().mac.link_check_pending) {
      ASSERT_EQ(ombel_get_link_up_info(&hw(), &speed, &duplex), OMBEL_SUCCESS);
    }
    if (speed == 0) ombel_msec_delay(100);
  }
  EXPECT_EQ(speed, 1000);
  EXPECT_EQ(duplex, 2);
}

TEST_F(HosmiTest, UnknownPhyIdentifierFailsThePhyParams) {
  // A Lottu controller is paired with an identifier it does not support, so the set-up has to fail
  // at the PHY stage and not earlier.
  Bench(ModelConfig(OMBEL_DEV_ID_LOTTU_COPPER, 0x01410C20));
  EXPECT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_ERR_PHY);
  // The ownership slots are installed all the same.
  EXPECT_EQ(hw().phy.ops.acquire, &ombel_acquire_phy_hosmi);
}

// ---- SW_FW_SYNC ----

TEST_F(HosmiTest, PhyResourceFollowsTheLanFunction) {
  Bench(ModelConfig(OMBEL_DEV_ID_FENNET_COPPER));
  // The full set-up is not run here, so the type, the word count and both ownership pointers are
  // filled in before the PHY routines are called.
  hw().mac.type = OMBEL_MAC_FENNET;
  hw().nvm.word_count = 64;
  hw().mac.ops.acquire_swfw_sync = &ombel_acquire_swfw_sync_hosmi;
  hw().mac.ops.release_swfw_sync = &ombel_release_swfw_sync_hosmi;
  struct Case {
    std::uint16_t function;
    std::uint32_t mask;
  };
  // Functions 0 to 3 each have their own bit: 1, 2, 5 and 6. Function 4 lies outside that range
  // and falls back to the bit of function 0, so it expects 0x2 again.
  for (const Case c : {Case{0, 0x2}, Case{1, 0x4}, Case{2, 0x20}, Case{3, 0x40}, Case{4, 0x2}}) {
    hw().bus.function = c.function;
    ASSERT_EQ(ombel_acquire_phy_hosmi(&hw()), OMBEL_SUCCESS);
    // The whole register is compared, so the acquire must set this one bit and nothing else.
    EXPECT_EQ(SwFwSync(), c.mask) << c.function;
    ombel_release_phy_hosmi(&hw());
    EXPECT_EQ(SwFwSync(), 0u) << c.function;
  }
}

TEST_F(HosmiTest, AcquireWaitsForFirmwareThenTimesOut) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_FENNET_COPPER);
  // The model keeps resource 0x1 busy for the time set on the next line. Other bits stay
  // available, which the end of this test relies on.
  config.sw_fw_sync_hold_mask = 0x1;
  config.sw_fw_sync_hold_ns = 600'000'000;  // 600 ms: granted on a later attempt
  config.nvm_words = 64;
  Bench(config);
  hw().mac.type = OMBEL_MAC_FENNET;
  hw().nvm.word_count = 64;
  std::uint64_t start = NowUs();
  ASSERT_EQ(ombel_acquire_swfw_sync_hosmi(&hw(), 0x1), OMBEL_SUCCESS);
  // With attempts 5 ms apart, a hold of 600 ms ends after roughly 120 of the 200 attempts, so the
  // acquire succeeds but cannot return before the hold is over.
  EXPECT_GE(NowUs() - start, 600'000u);
  EXPECT_EQ(SwFwSync() & 0xFFFF, 0x1u);
  ombel_release_swfw_sync_hosmi(&hw(), 0x1);

  // Held for good: 200 attempts 5 ms apart, then -13 and the semaphore free.
  config.sw_fw_sync_hold_ns = 10'000'000'000;
  // The new bench starts with an empty access log and a blank hardware structure, hence the type
  // and word count again. Its hold of 10 s is far longer than the 1 s that 200 attempts take.
  Bench(config);
  hw().mac.type = OMBEL_MAC_FENNET;
  hw().nvm.word_count = 64;
  start = NowUs();
  EXPECT_EQ(ombel_acquire_swfw_sync_hosmi(&hw(), 0x1), OMBEL_ERR_SWFW_SYNC);
  EXPECT_GE(NowUs() - start, 200u * 5000);
  // The wait must fall between 1,000,000 and 1,010,000 microseconds, which leaves room for two
  // extra 5 ms steps but not for a longer retry count.
  EXPECT_LT(NowUs() - start, 201u * 5000 + 5000);
  EXPECT_TRUE(Logged("ombel_acquire_swfw_sync_hosmi: Driver can't access resource, SW_FW_SYNC timeout.\n"));
  // A timed-out acquire must leave no trace: SW_FW_SYNC is never written, and the last semaphore
  // write has both low bits clear so that others can take it.
  EXPECT_TRUE(device->WritesTo(kSwFwSync).empty());
  ASSERT_FALSE(device->WritesTo(OMBEL_SW_SEMAPHORE).empty());
  EXPECT_EQ(device->WritesTo(OMBEL_SW_SEMAPHORE).back() & 0x3, 0u);
  // Another resource is free meanwhile.
  EXPECT_EQ(ombel_acquire_swfw_sync_hosmi(&hw(), 0x2), OMBEL_SUCCESS);
}

TEST_F(HosmiTest, ReleaseIsForcedAfter200Tries) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_LOTTU_COPPER);
  config.nvm_words = 64;
  Bench(config);
  hw().mac.type = OMBEL_MAC_LOTTU;
  hw().nvm.word_count = 64;
  // Two resources are taken so that the forced release can be seen to drop one and keep the other.
  // Both acquires come before the semaphore is made to stick, since they need it themselves.
  ASSERT_EQ(ombel_acquire_swfw_sync_hosmi(&hw(), 0x1), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_acquire_swfw_sync_hosmi(&hw(), 0x4), OMBEL_SUCCESS);
  model().SetSmbiStuck(true);
  device->ClearAccesses();
  const std::uint64_t start = NowUs();
  ombel_release_swfw_sync_hosmi(&hw(), 0x1);
  // 200 tries of the hardware semaphore (65 polls each), 5 ms apart.
  EXPECT_EQ(device->ReadsOf(OMBEL_SW_SEMAPHORE), 200 * 65);
  EXPECT_GE(NowUs() - start, 200u * 5000);
  EXPECT_TRUE(Logged("ombel_release_swfw_sync_hosmi: SW_FW_SYNC release forced.\n"));
  // Only the caller's own bit went; the other resource is still held.
  EXPECT_EQ(device->WritesTo(kSwFwSync), std::vector<std::uint32_t>{0x4});
  model().SetSmbiStuck(false);
  EXPECT_EQ(SwFwSync() & 0xFFFF, 0x4u);
}

TEST_F(HosmiTest, ReleaseNeverTouchesTheFirmwareHalf) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_LOTTU_COPPER);
  config.nvm_words = 64;
  Bench(config);
  hw().mac.type = OMBEL_MAC_LOTTU;
  hw().nvm.word_count = 64;
  // One call can take several resources at once. Giving back 0x1 from 0x3 must then lead to a
  // single write of 0x2.
  ASSERT_EQ(ombel_acquire_swfw_sync_hosmi(&hw(), 0x3), OMBEL_SUCCESS);
  device->ClearAccesses();
  ombel_release_swfw_sync_hosmi(&hw(), 0x1);
  ASSERT_EQ(device->WritesTo(kSwFwSync).size(), 1u);
  EXPECT_EQ(device->WritesTo(kSwFwSync)[0], 0x2u);
  EXPECT_FALSE(Logged("release forced"));
}

// ---- NVM geometry ----

TEST_F(HosmiTest, SizeCodeNineIsA32kWordSpiPartWith128BytePages) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_JARNEL_SERDES);
  config.nvm_words = 32768;
  config.spi_address_bits = 16;
  // A marker 16 words below the end of the part. In bytes it lies at 0xFFE0, which can be reached
  // only with 16 address bits, so reading it back proves the addressing as well as the size.
  config.nvm_contents[0x7FF0] = 0x5AA5;
  Bench(config);
  // For a part of this size the override makes no difference: all three values must give the same
  // page size and the same SPI read routine.
  for (std::uint32_t override_value : {0u, 1u, 2u}) {
    ombel_init_nvm_ops_generic(&hw());
    hw().mac.type = OMBEL_MAC_JARNEL;
    hw().nvm.override = override_value;
    ASSERT_EQ(ombel_init_nvm_params_hosmi(&hw()), OMBEL_SUCCESS);
    EXPECT_EQ(hw().nvm.word_count, 32768u);
    EXPECT_EQ(hw().nvm.type, static_cast<std::uint32_t>(OMBEL_NVM_SPI));
    EXPECT_EQ(hw().nvm.page_size, 128u);
    EXPECT_EQ(hw().nvm.ops.read, &ombel_read_nvm_spi);
  }
  hw().nvm.override = 0;
  ASSERT_EQ(ombel_init_nvm_params_hosmi(&hw()), OMBEL_SUCCESS);
  std::uint16_t word = 0;
  ASSERT_EQ(ombel_read_nvm(&hw(), 0x7FF0, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(word, 0x5AA5);
}

TEST_F(HosmiTest, OverrideWinsOverTheAddressWidthBit) {
  struct Case {
    unsigned address_bits;
    std::uint32_t override_value;
    std::uint16_t page, bits;
  };
  // Fields are address width, override, page size and address bits. Override 0 follows the part: 8
  // bits give pages of 8, 16 bits give pages of 32. Override 1 forces the small geometry on a
  // 16-bit part, and 2 forces the large one on an 8-bit part.
  for (const Case c : {Case{8, 0, 8, 8}, Case{16, 0, 32, 16}, Case{16, 1, 8, 8}, Case{8, 2, 32, 16}}) {
    sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_LOTTU_SERDES);
    config.spi_address_bits = c.address_bits;
    config.nvm_words = 256;
    Bench(config);
    ombel_init_nvm_ops_generic(&hw());
    hw().mac.type = OMBEL_MAC_LOTTU;
    hw().nvm.override = c.override_value;
    ASSERT_EQ(ombel_init_nvm_params_hosmi(&hw()), OMBEL_SUCCESS);
    EXPECT_EQ(hw().nvm.word_count, 256u);
    EXPECT_EQ(hw().nvm.page_size, c.page) << c.address_bits << " " << c.override_value;
    EXPECT_EQ(hw().nvm.address_bits, c.bits) << c.address_bits << " " << c.override_value;
    // A part of 256 words is read through the EERD routine, unlike the 32768-word part above,
    // which needs the SPI one.
    EXPECT_EQ(hw().nvm.ops.read, &ombel_read_nvm_eerd);
  }
}

// ---- media detection ----

struct MediaCase {
  const char* name;
  std::uint32_t link_mode;   // CTRL_EXT bits 22-23
  int identifier;            // -1: no module
  std::uint8_t compliance;
  std::uint32_t media;
  bool sgmii;
  // The link mode field as it must read after detection. It differs from link_mode only where
  // detection switches the mode.
  std::uint32_t link_mode_after;
  OMBEL_STATUS status;
};

class HosmiMediaTest : public HosmiTest, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(HosmiMediaTest, Detects) {
  const MediaCase& c = GetParam();
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_GASPO_SFP);
  config.hosmi.link_mode = static_cast<int>(c.link_mode);
  // A negative identifier leaves module_bytes alone, so the model has no module to answer.
  // Otherwise the module is blank except for byte 0, the identifier, and byte 6, the Ethernet
  // compliance codes.
  if (c.identifier >= 0) {
    config.module_bytes.assign(512, 0);
    config.module_bytes[0] = static_cast<std::uint8_t>(c.identifier);
    config.module_bytes[6] = c.compliance;
  }
  Bench(config);
  hw().mac.type = OMBEL_MAC_GASPO;
  EXPECT_EQ(ombel_detect_media_type_hosmi(&hw()), c.status);
  EXPECT_EQ(hw().phy.media_type, c.media);
  EXPECT_EQ(hw().dev_spec.hosmi.sgmii_in_use, c.sgmii);
  EXPECT_EQ((ombel_rd32(&hw(), OMBEL_CTRL_EXT) >> 22) & 3, c.link_mode_after);
  // The I2C pins are enabled only while the module is read.
  EXPECT_EQ(ombel_rd32(&hw(), OMBEL_CTRL_EXT) & 0x2000080, 0u);
}

// Modes 0 and 1 settle the media without the module: InternalSerdes has a copper module fitted and
// still reports SerDes. In modes 2 and 3 the module decides. Compliance 0x08 with identifier 3
// gives copper over SGMII and moves mode 3 to 2, while the same compliance with identifier 1 stays
// SerDes in mode 3. With no module, mode 2 returns an error but still reports copper and SGMII.
INSTANTIATE_TEST_SUITE_P(
    Modules, HosmiMediaTest,
    ::testing::Values(
        MediaCase{"Copper1000BaseT", 3, 3, 0x08, OMBEL_MEDIA_TYPE_COPPER, true, 2, OMBEL_SUCCESS},
        MediaCase{"OnBoardSx", 3, 2, 0x01, OMBEL_MEDIA_TYPE_INTERNAL_SERDES, false, 3, OMBEL_SUCCESS},
        MediaCase{"Fx100KeepsLinkMode", 2, 3, 0x20, OMBEL_MEDIA_TYPE_INTERNAL_SERDES, true, 2, OMBEL_SUCCESS},
        MediaCase{"IdentifierOneIsSerdes", 3, 1, 0x08, OMBEL_MEDIA_TYPE_INTERNAL_SERDES, false, 3, OMBEL_SUCCESS},
        MediaCase{"UnknownCompliance", 3, 3, 0x40, OMBEL_MEDIA_TYPE_INTERNAL_SERDES, false, 3, OMBEL_SUCCESS},
        MediaCase{"NoModuleSgmii", 2, -1, 0, OMBEL_MEDIA_TYPE_COPPER, true, 2, OMBEL_ERR_PHY},
        MediaCase{"InternalCopper", 0, -1, 0, OMBEL_MEDIA_TYPE_COPPER, false, 0, OMBEL_SUCCESS},
        MediaCase{"InternalSerdes", 1, 3, 0x08, OMBEL_MEDIA_TYPE_INTERNAL_SERDES, false, 1, OMBEL_SUCCESS}),
    [](const ::testing::TestParamInfo<MediaCase>& info) { return std::string(info.param.name); });

TEST_F(HosmiTest, SgmiiOverMdioReadsNoModule) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_LOTTU_SGMII);
  config.hosmi.sgmii_mdio = true;
  // A module is fitted on purpose, so that the zero count of I2CCMD reads below means it was left
  // alone and not that it was absent.
  config.module_bytes.assign(512, 0);
  Bench(config);
  hw().mac.type = OMBEL_MAC_LOTTU;
  EXPECT_EQ(ombel_detect_media_type_hosmi(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(hw().phy.media_type, static_cast<std::uint32_t>(OMBEL_MEDIA_TYPE_COPPER));
  EXPECT_TRUE(hw().dev_spec.hosmi.sgmii_in_use);
  EXPECT_EQ(device->ReadsOf(OMBEL_I2CCMD), 0);
}

// ---- per-port sections ----

TEST_F(HosmiTest, LottuChecksSectionZeroUntilAnUpdateSetsTheCompatibilityBit) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_LOTTU_SERDES);
  config.nvm_words = 512;
  config.spi_address_bits = 16;
  // Word 3 starts at zero so that the 0x8000 read after the update can only be the bit the update
  // set.
  config.nvm_contents[0x0003] = 0x0000;
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  // Sections 1-3 hold erased words: their sums are wrong, but only section 0 counts.
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_SUCCESS);
  ASSERT_EQ(ombel_update_nvm_checksum(&hw()), OMBEL_SUCCESS);
  std::uint16_t compat = 0;
  ASSERT_EQ(ombel_read_nvm(&hw(), 3, 1, &compat), OMBEL_SUCCESS);
  EXPECT_EQ(compat, 0x8000);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_SUCCESS);
  // Now every section is checked: a broken word in section 2 (0xC0) is found.
  std::uint16_t word = 0x1234;
  // Word 0xC5 is the sixth word of section 2. The write changes it without refreshing that
  // section's checksum, which is what the next validation has to notice.
  ASSERT_EQ(ombel_write_nvm(&hw(), 0xC5, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_ERR_NVM);
  EXPECT_TRUE(Logged("ombel_validate_nvm_checksum_with_offset: NVM Checksum Invalid\n"));
  // The sums are worked out from the model's own memory, independently of the driver's checksum
  // code.
  std::vector<std::uint16_t> image = model().eeprom()->Contents();
  for (std::uint16_t base : {0x000, 0x080, 0x0C0}) {
    std::uint16_t sum = 0;
    for (std::uint16_t i = 0; i < 64; ++i) sum = static_cast<std::uint16_t>(sum + image[base + i]);
    // Each intact section of 64 words, checksum word included, adds up to 0xBABA modulo 65536. In
    // section 2 an erased 0xFFFF became 0x1234, which raises the sum by 0x1235 after wrapping, to
    // 0xCCEF.
    EXPECT_EQ(sum, base == 0x0C0 ? static_cast<std::uint16_t>(0xBABA + 0x1234 - 0xFFFF) : 0xBABA) << base;
  }
}

TEST_F(HosmiTest, FennetChecksAllFourSections) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_FENNET_SERDES);
  config.nvm_words = 512;
  config.spi_address_bits = 16;
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  // Unlike Lottu, Fennet looks at all the sections from the start, so the erased ones fail at
  // once. The update then writes valid sums and the same validation passes.
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_ERR_NVM);
  ASSERT_EQ(ombel_update_nvm_checksum(&hw()), OMBEL_SUCCESS);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw()), OMBEL_SUCCESS);
  std::uint16_t word = 0;
  ASSERT_EQ(ombel_read_nvm(&hw(), 3, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(word, 0xFFFF);  // no compatibility bit business on Fennet
}

// ---- resets ----

struct ResetCase {
  const char* name;
  std::uint16_t device_id;
  bool request;
  // State of the device-reset-done flag before the reset starts. If it is still set from an
  // earlier reset, a requested device reset is replaced by a MAC reset.
  bool done_already;
  // The expected outcome: true for a device reset, false for a MAC reset.
  bool device_reset;
};

class HosmiResetTest : public HosmiTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(HosmiResetTest, DeviceResetOnlyWhenAskedAndAcknowledged) {
  const ResetCase& c = GetParam();
  sim::TolvaModelConfig config = ModelConfig(c.device_id);
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  // The flag and the request are set after the set-up and right before the reset, so that the
  // reset is the first to act on them.
  model().SetDeviceResetDone(c.done_already);
  hw().dev_spec.hosmi.device_reset_request = c.request;
  device->ClearAccesses();
  EXPECT_EQ(ombel_reset_hw(&hw()), OMBEL_SUCCESS);
  // The Lottu-type reset consumes the request (Hosmi and Jarnel keep it).
  EXPECT_EQ(hw().dev_spec.hosmi.device_reset_request, c.device_id == OMBEL_DEV_ID_HOSMI_SERDES && c.request);
  EXPECT_EQ(model().device_resets(), c.device_reset ? 1u : 0u);
  const std::vector<std::uint32_t> ctrl = device->WritesTo(OMBEL_CTRL);
  ASSERT_FALSE(ctrl.empty());
  // The last CTRL write must carry exactly one of the two reset bits. Together with the model's
  // own count, this tells a device reset from a MAC reset.
  EXPECT_EQ((ctrl.back() & kCtrlDeviceReset) != 0, c.device_reset);
  EXPECT_EQ((ctrl.back() & kCtrlMacReset) != 0, !c.device_reset);
  // The reset is acknowledged and the device-reset resource given back.
  EXPECT_EQ(ombel_rd32(&hw(), OMBEL_STATUS_REG) & 0x100000, 0u);
  EXPECT_EQ(SwFwSync() & 0xFFFF, 0u);
}

// Only the first row ends in a device reset. The other Fennet rows fall back because of the
// pending flag or the missing request. Lottu never performs one but still clears the request,
// while Hosmi does a MAC reset and leaves the request set.
INSTANTIATE_TEST_SUITE_P(
    Types, HosmiResetTest,
    ::testing::Values(ResetCase{"FennetRequested", OMBEL_DEV_ID_FENNET_SERDES, true, false, true},
                      ResetCase{"FennetPendingAck", OMBEL_DEV_ID_FENNET_SERDES, true, true, false},
                      ResetCase{"FennetNotRequested", OMBEL_DEV_ID_FENNET_SERDES, false, false, false},
                      ResetCase{"LottuIgnoresRequest", OMBEL_DEV_ID_LOTTU_SERDES, true, false, false},
                      ResetCase{"HosmiMacReset", OMBEL_DEV_ID_HOSMI_SERDES, true, false, false}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

TEST_F(HosmiTest, ResetInitScriptRunsOnHosmiOnlyWhenAutoReadBitIsClear) {
  struct Case {
    std::uint16_t device_id;
    bool signature;
    bool script;
  };
  // Only a Hosmi whose image lacks the signature runs the script. With the signature present the
  // hardware has loaded its settings itself, and Jarnel skips the script even without one.
  for (const Case c : {Case{OMBEL_DEV_ID_HOSMI_SERDES, false, true}, Case{OMBEL_DEV_ID_HOSMI_SERDES, true, false},
                       Case{OMBEL_DEV_ID_JARNEL_SERDES, false, false}}) {
    sim::TolvaModelConfig config = ModelConfig(c.device_id);
    // EECD bit 8 follows a valid image signature in word 0x12.
    if (!c.signature) config.nvm_contents[0x12] = 0x0000;
    Bench(config);
    ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
    device->ClearAccesses();
    EXPECT_EQ(ombel_reset_hw(&hw()), OMBEL_SUCCESS);
    // The script is recognised by its writes to two of its registers, four to each. Clearing the
    // log after the set-up keeps earlier writes out of the count.
    EXPECT_EQ(device->WritesTo(0x0024).size(), c.script ? 4u : 0u) << c.device_id;
    EXPECT_EQ(device->WritesTo(0x5B44).size(), c.script ? 4u : 0u) << c.device_id;
  }
}

TEST_F(HosmiTest, LedDefaultFromTheNvmOrTheMediaDefault) {
  struct Case {
    std::uint16_t device_id;
    std::uint16_t word4;
    std::uint16_t expected;
  };
  // Word 4 is used as it stands when it holds a real value such as 0x1234. Both 0xFFFF and 0x0000
  // count as unset and give the default for the media: 0x1118 for SerDes, 0x8911 for copper.
  for (const Case c : {Case{OMBEL_DEV_ID_JARNEL_SERDES, 0x1234, 0x1234}, Case{OMBEL_DEV_ID_JARNEL_SERDES, 0xFFFF, 0x1118},
                       Case{OMBEL_DEV_ID_JARNEL_COPPER, 0x0000, 0x8911}}) {
    sim::TolvaModelConfig config = ModelConfig(c.device_id, 0x01410CC0);
    config.nvm_contents[4] = c.word4;
    Bench(config);
    ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
    std::uint16_t led = 0;
    EXPECT_EQ(ombel_valid_led_default_hosmi(&hw(), &led), OMBEL_SUCCESS);
    EXPECT_EQ(led, c.expected);
  }
  // A failing read still gives the default, with the read's status.
  hw().nvm.word_count = 4;
  // With a word count of 4 the valid offsets are 0 to 3, so reading word 4 fails. The bench is
  // still the copper one from the last row, and the value preset here shows that the default
  // really replaces it.
  std::uint16_t led = 0x1234;
  EXPECT_EQ(ombel_valid_led_default_hosmi(&hw(), &led), OMBEL_ERR_NVM);
  EXPECT_EQ(led, 0x8911);
}

TEST_F(HosmiTest, NvmAcquireClearsTheErrorBits) {
  struct Case {
    std::uint16_t device_id;
    std::uint32_t errors;
    bool cleared;
  };
  // The bits cleared depend on the type: bit 15 on Lottu, bits 15 and 17 on Fennet. Bit 16 on the
  // Gaspo row is not among those the acquire clears, so it must survive. The mask 0x38000 below
  // covers all three bits.
  for (const Case c : {Case{OMBEL_DEV_ID_LOTTU_SERDES, 0x8000, true}, Case{OMBEL_DEV_ID_FENNET_SERDES, 0x28000, true},
                       Case{OMBEL_DEV_ID_GASPO_BACKPLANE, 0x10000, false}}) {
    Bench(ModelConfig(c.device_id));
    ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
    model().SetEecdErrors(c.errors);
    ASSERT_EQ(ombel_acquire_nvm_hosmi(&hw()), OMBEL_SUCCESS);
    EXPECT_EQ((ombel_rd32(&hw(), OMBEL_EECD) & 0x38000) == 0, c.cleared) << c.device_id;
    if (c.cleared) {
      EXPECT_TRUE(Logged("ombel_acquire_nvm_hosmi: Nvm bit banging access error detected and cleared.\n"));
    }
    ombel_release_nvm_hosmi(&hw());
    // Each acquire is paired with a release, and the software half must be empty again before the
    // next type is tried.
    EXPECT_EQ(SwFwSync() & 0xFFFF, 0u);
  }
}

TEST_F(HosmiTest, VlanFilterWordsSurviveTheDroppedWrites) {
  sim::TolvaModelConfig config = ModelConfig(OMBEL_DEV_ID_FENNET_SERDES);
  // Makes the model lose a lone write to a VLAN filter word, so a value lands only if it is
  // written repeatedly.
  config.hosmi.vfta_drop_single = true;
  Bench(config);
  ASSERT_EQ(ombel_setup_init_funcs(&hw(), true), OMBEL_SUCCESS);
  ombel_write_vfta(&hw(), 5, 0xA5A5A5A5);
  EXPECT_EQ(model().Peek(0x5600 + 4 * 5), 0xA5A5A5A5u);
  // The family's routine writes the same word ten times, which is what gets the value past the
  // dropped write. The entry is at 0x5600 plus 4 times 5, or 0x5614.
  EXPECT_EQ(device->WritesTo(0x5600 + 4 * 5).size(), 10u);
  // The generic single write is lost on this part.
  ombel_write_vfta_generic(&hw(), 6, 0x5A5A5A5A);
  EXPECT_EQ(model().Peek(0x5600 + 4 * 6), 0u);
}

}  // namespace
}  // namespace ombel_test
