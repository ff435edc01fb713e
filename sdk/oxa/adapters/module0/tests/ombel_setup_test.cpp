// Set-up of the hardware record, the wrappers, and the glue's configuration
// and software-flag paths.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_device_ids.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_mobry.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_osdep.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"

namespace ombel_test {
namespace {

class SetupTest : public LoggedTest {
 protected:
  // Being a fixture member, it is built before the test body's Record and outlives it, so the
  // handle the Record keeps stays valid.
  FakeDevice device;
};

// The unknown id ends the set-up before any operation is installed, so the slots keep the null
// pointers of the zero-filled record.
TEST_F(SetupTest, UnknownDeviceIdLeavesTheRecordUntouched) {
  Record r(device, 0x1AFF);
  EXPECT_EQ(ombel_setup_init_funcs(&r.hw, true), OMBEL_ERR_MAC_INIT);
  EXPECT_EQ(r.hw.mac.type, OMBEL_MAC_UNDEFINED);
  EXPECT_EQ(r.hw.mac.ops.init_mac_params, nullptr);
  EXPECT_EQ(r.hw.nvm.ops.read, nullptr);
  EXPECT_EQ(r.hw.phy.ops.read_reg, nullptr);
  EXPECT_TRUE(Logged("ombel_setup_init_funcs: ERROR: MAC type could not be set properly.\n"));
  // Empty slots: reads are refused, writes report success.
  std::uint16_t word = 0x5555;
  // The preset 0x5555 shows that a refused read leaves the caller's buffer alone.
  EXPECT_EQ(ombel_read_nvm(&r.hw, 0, 1, &word), OMBEL_ERR_CONFIG);
  EXPECT_EQ(ombel_write_nvm(&r.hw, 0, 1, &word), OMBEL_SUCCESS);
  EXPECT_EQ(word, 0x5555);
}

// The id is looked up before the mapping is checked: the type is already set when the null hw_addr
// stops the set-up, but no slot is filled yet.
TEST_F(SetupTest, UnmappedRegistersFailAfterTheMacType) {
  Record r(device, OMBEL_DEV_ID_KALLUP_COPPER);
  r.hw.hw_addr = nullptr;
  EXPECT_EQ(ombel_setup_init_funcs(&r.hw, true), OMBEL_ERR_CONFIG);
  EXPECT_EQ(r.hw.mac.type, OMBEL_MAC_KALLUP);
  EXPECT_EQ(r.hw.mac.ops.rar_set, nullptr);
  EXPECT_TRUE(Logged("ombel_setup_init_funcs: ERROR: Registers not mapped\n"));
}

// Only device_id is filled in and the record has no adapter handle, so choosing the type must work
// without touching a register.
TEST_F(SetupTest, EveryIdOfTheTableSelectsItsType) {
  for (const OMBEL_DEVICE_ID_ENTRY& entry : OMBEL_DEVICE_ID_TABLE) {
    OMBEL_HW hw{};
    hw.device_id = entry.device_id;
    ASSERT_EQ(ombel_set_mac_type(&hw), OMBEL_SUCCESS) << std::hex << entry.device_id;
    EXPECT_EQ(hw.mac.type, entry.mac_type);
    EXPECT_EQ(hw.fpga_platform, OmbelDeviceInGroup(OMBEL_DEVICES_FPGA, entry.device_id));
    EXPECT_EQ(hw.flash_path_nvm, OmbelDeviceInGroup(OMBEL_DEVICES_FLASH_PATH, entry.device_id));
  }
}

// With false the slots are filled but no parameter initialiser is called, so the word and address
// counts stay zero.
TEST_F(SetupTest, WithoutParametersOnlyTheOperationsAreInstalled) {
  Record r(device, OMBEL_DEV_ID_MOBRY);
  ASSERT_EQ(ombel_setup_init_funcs(&r.hw, false), OMBEL_SUCCESS);
  EXPECT_EQ(r.hw.mac.type, OMBEL_MAC_MOBRY);
  EXPECT_EQ(r.hw.mac.ops.init_mac_params, &ombel_init_mac_params_mobry);
  EXPECT_EQ(r.hw.nvm.word_count, 0);
  EXPECT_EQ(r.hw.mac.rx_addr_count, 0);
  EXPECT_EQ(r.hw.mac.ops.rar_set, &ombel_rar_set_generic);
  EXPECT_EQ(r.hw.mac.ops.read_mac_addr, &ombel_load_mac_addr_from_rar0);
  EXPECT_EQ(r.hw.mac.ops.id_led_init, nullptr);
}

TEST_F(SetupTest, ParameterInitialisersRunInOrderAndStopAtAFailure) {
  Record r(device, OMBEL_DEV_ID_MOBRY);
  ASSERT_EQ(ombel_setup_init_funcs(&r.hw, true), OMBEL_SUCCESS);
  EXPECT_EQ(r.hw.nvm.word_count, 64);
  EXPECT_EQ(r.hw.nvm.release_delay_ms, 10u);
  EXPECT_EQ(r.hw.mac.rx_addr_count, 15);
  EXPECT_EQ(r.hw.phy.type, ombel_phy_none);

  // A missing initialiser is reported and stops the set-up.
  r.hw.nvm.ops.init_nvm_params = nullptr;
  // The same record is used again with one slot emptied, so the error comes from that slot alone.
  EXPECT_EQ(ombel_init_nvm_params(&r.hw), OMBEL_ERR_CONFIG);
  EXPECT_TRUE(Logged("ombel_init_nvm_params: nvm.init_nvm_params was NULL\n"));
  // A lambda without captures converts to the plain function pointer of the slot. Its status must
  // come back unchanged, with the log line added.
  r.hw.mac.ops.init_mac_params = [](OMBEL_HW*) { return OMBEL_ERR_PHY; };
  EXPECT_EQ(ombel_init_mac_params(&r.hw), OMBEL_ERR_PHY);
  EXPECT_TRUE(Logged("ombel_init_mac_params: MAC Initialization Error\n"));
}

TEST_F(SetupTest, WrappersOfEmptySlotsGiveTheirFixedValues) {
  // No set-up runs on this record, so every slot is null and each wrapper has to choose its own
  // answer.
  Record r(device);
  OMBEL_HW& hw = r.hw;
  std::uint16_t speed = 7;
  std::uint16_t duplex = 7;
  EXPECT_EQ(ombel_check_for_link(&hw), OMBEL_ERR_CONFIG);
  EXPECT_EQ(ombel_reset_hw(&hw), OMBEL_ERR_CONFIG);
  EXPECT_EQ(ombel_init_hw(&hw), OMBEL_ERR_CONFIG);
  EXPECT_EQ(ombel_setup_link(&hw), OMBEL_ERR_CONFIG);
  EXPECT_EQ(ombel_get_link_up_info(&hw, &speed, &duplex), OMBEL_ERR_CONFIG);
  EXPECT_EQ(ombel_update_nvm_checksum(&hw), OMBEL_ERR_CONFIG);
  EXPECT_EQ(ombel_validate_nvm_checksum(&hw), OMBEL_ERR_CONFIG);
  EXPECT_EQ(ombel_get_protected_block_size(&hw, nullptr, nullptr, 0), OMBEL_ERR_CONFIG);
  EXPECT_EQ(ombel_rar_set(&hw, nullptr, 0), OMBEL_SUCCESS);
  // Success is reported although nothing is read; speed, still 7 afterwards, shows that the output
  // was not written.
  EXPECT_EQ(ombel_read_phy_reg(&hw, 0, &speed), OMBEL_SUCCESS);
  EXPECT_FALSE(ombel_check_mng_mode(&hw));
  EXPECT_EQ(speed, 7);
  // Power-up without a power_up slot still sets up the link (and so fails
  // without a setup_link slot).
  EXPECT_EQ(ombel_power_up_phy(&hw), OMBEL_ERR_CONFIG);
  // With this one slot filled the same call succeeds, so the failure before came from the link
  // set-up and not from the empty power_up slot.
  hw.mac.ops.setup_link = [](OMBEL_HW*) { return OMBEL_SUCCESS; };
  EXPECT_EQ(ombel_power_up_phy(&hw), OMBEL_SUCCESS);
}

TEST_F(SetupTest, MacAddressFromReceiveAddressZeroWithoutASlot) {
  Record r(device);
  // The type must be 2 or above here. Type 0 would send 0x5400 through the register translation to
  // 0x40, and the values below would not be found.
  r.hw.mac.type = OMBEL_MAC_KALLUP;
  device.regs[0x5400] = 0x67452301;
  // Address bytes come lowest first: 0x67452301 gives 01 23 45 67, and the low half 0xAB89 gives
  // 89 AB. Bit 31 lies outside the address and must not show up in it.
  device.regs[0x5404] = 0x8000AB89;
  ASSERT_EQ(ombel_read_mac_addr(&r.hw), OMBEL_SUCCESS);
  const std::uint8_t want[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  EXPECT_EQ(0, std::memcmp(r.hw.mac.permanent_address, want, 6));
  EXPECT_EQ(0, std::memcmp(r.hw.mac.current_address, want, 6));
}

TEST_F(SetupTest, ConfigurationWordsPastTheHeaderAreRefused) {
  Record r(device);
  std::uint16_t value = 0x1234;
  ombel_read_pci_cfg(&r.hw, 258, &value);
  EXPECT_EQ(value, 0x1234);
  // Offset 256 is still accepted, so value changes to 0, whereas 258 above left it as it was.
  ombel_read_pci_cfg(&r.hw, 256, &value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ombel_read_pcie_cap_reg(&r.hw, 0x12, &value), 1);
}

TEST_F(SetupTest, StuckSoftwareFlagIsIgnoredAfterAHundredMilliseconds) {
  Record r(device, OMBEL_DEV_ID_WOBRA8_LM);
  r.hw.mac.type = OMBEL_MAC_WOBRA8LAN;
  // Every read of the register now shows bit 5 set, so the caller never sees the flag free.
  device.swflag_stuck = true;
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_acquire_swflag_wobra8lan_torq(&r.hw), OMBEL_SUCCESS);
  // The time is virtual: 100 reads spread over at least 100,000 microseconds make about one
  // millisecond per poll. The upper bound catches a wait that goes on after the limit.
  const std::uint64_t spent = NowUs() - start;
  EXPECT_GE(spent, 100'000u);
  EXPECT_LT(spent, 110'000u);
  // The flag is never seen free, so the caller must not write the register, even though it reports
  // success.
  EXPECT_TRUE(device.WritesTo(kExtcnf).empty());
  EXPECT_EQ(device.ReadsOf(kExtcnf), 100);
  EXPECT_TRUE(Logged("SW/FW/HW has locked the resource for too long, ignoring."));
}

TEST_F(SetupTest, SoftwareFlagTakenAndGivenBack) {
  Record r(device);
  r.hw.mac.type = OMBEL_MAC_WOBRA8LAN;
  // A bit other than the flag is set beforehand. Taking the flag must add 0x20 to it (0x28) and
  // giving it back must clear only that bit, so a write that replaced the whole register would be
  // noticed.
  device.regs[kExtcnf] = 0x8;
  EXPECT_EQ(ombel_acquire_swflag_wobra8lan_torq(&r.hw), OMBEL_SUCCESS);
  EXPECT_EQ(device.regs[kExtcnf], 0x28u);
  ombel_release_swflag_wobra8lan_torq(&r.hw);
  EXPECT_EQ(device.regs[kExtcnf], 0x8u);
}

// Records below type 2 reach every register through the translation; others
// never do.
TEST_F(SetupTest, TranslationAppliesOnlyBelowTypeTwo) {
  EXPECT_EQ(ombel_translate_register_mobry(0x05200), 0x200u);
  EXPECT_EQ(ombel_translate_register_mobry(0x05400), 0x40u);
  EXPECT_EQ(ombel_translate_register_mobry(0x5600), 0x600u);
  // An offset without a translation comes back unchanged, while 0x2160 and 0x2168 below each move
  // to a place of their own.
  EXPECT_EQ(ombel_translate_register_mobry(0x05204), 0x05204u);
  EXPECT_EQ(ombel_translate_register_mobry(0x2160), 0x168u);
  EXPECT_EQ(ombel_translate_register_mobry(0x2168), 0x160u);
  // Types 1 and 2 lie on either side of the limit.
  for (std::int32_t type : {0, 1, 2, 28}) {
    Record r(device);
    r.hw.mac.type = static_cast<OMBEL_MAC_TYPE>(type);
    // All four records share one device. Without this, type 1 would also count the writes of type
    // 0 and find two instead of one.
    device.ClearAccesses();
    ombel_wr32(&r.hw, 0x05200, 1);
    // Index 3 adds 12 bytes after the base has been translated: 0x200 + 0xC = 0x20C, or 0x520C
    // without translation.
    ombel_wr32_array(&r.hw, 0x05200, 3, 2);
    const bool translated = type < 2;
    EXPECT_EQ(device.WritesTo(translated ? 0x200 : 0x5200).size(), 1u) << type;
    EXPECT_EQ(device.WritesTo(translated ? 0x20C : 0x520C).size(), 1u) << type;
  }
}

}  // namespace
}  // namespace ombel_test
