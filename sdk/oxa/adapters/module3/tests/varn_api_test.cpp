// MAC-type classification, shared-code set-up and the API layer's answers
// for empty slots, on a fake device that records every access.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module3/tests/varn_fake_device.h"
#include "sdk/oxa/adapters/module3/varn_api.h"
#include "sdk/oxa/adapters/module3/varn_mbx.h"
#include "sdk/oxa/adapters/module3/varn_sulvek.h"
#include "sdk/oxa/adapters/module3/varn_device_ids.h"
#include "sdk/oxa/adapters/module3/varn_vf.h"

namespace varn_test {
namespace {

// Checks how a hardware record is classified and equipped, from device id to MAC type, register
// table, operation slots and limits. Each test prepares or zeroes a VARN_HW, calls the shared code
// and inspects the record, while a fake device stands in for the hardware and logs accesses, so
// that several tests can prove no register was touched. The parameterised test walks whole id
// lists; others cover foreign and unknown devices, empty operation slots, the identify-first rule
// of the PHY wrappers, and the set-up of virtual and physical functions. Stub functions with
// recognisable results show which slot was reached.
struct MacTypeCase {
  const char* name;
  const std::uint16_t* ids;
  std::size_t count;
  std::size_t expected_count;
  std::uint32_t mac_type;
  std::uint32_t eec;
};

// Takes the list by reference to an array so that N is its real length, not one typed by hand. The
// test compares N with the expected count, so adding or dropping an id fails until the number here
// is changed too.
template <std::size_t N>
MacTypeCase Case(const char* name, const std::uint16_t (&ids)[N], std::size_t expected, std::uint32_t type,
                 std::uint32_t eec) {
  return {name, ids, N, expected, type, eec};
}

class MacTypeTest : public ::testing::TestWithParam<MacTypeCase> {};

TEST_P(MacTypeTest, EveryIdOfTheListGivesItsTypeAndTable) {
  const MacTypeCase& c = GetParam();
  // Without this check a shortened list would still pass, since the loop below only visits the ids
  // that are there.
  EXPECT_EQ(c.count, c.expected_count) << "list length of " << c.name;
  FakeDevice device;
  // Declared after the device, and therefore destroyed before it.
  DeviceRoutes routes(&device);
  for (std::size_t i = 0; i < c.count; ++i) {
    // A new record for each id, so a type or table left by the previous id cannot hide a failed
    // classification.
    VARN_HW hw;
    PrepareRecord(&hw, c.ids[i]);
    ASSERT_EQ(varn_set_mac_type(&hw), VARN_SUCCESS) << std::hex << c.ids[i];
    EXPECT_EQ(hw.mac.type, c.mac_type) << std::hex << c.ids[i];
    // Asserted rather than expected, because the next line dereferences the table.
    ASSERT_NE(hw.reg_table, nullptr);
    EXPECT_EQ(hw.reg_table->entry[VARN_REG_EEC], c.eec);
  }
  // Classification must work from the ids alone, without a register read for any id of the list.
  EXPECT_TRUE(device.reads.empty());
}

// The last two numbers of a case are the expected MAC type and the address its register table
// gives for VARN_REG_EEC. That address is 0x15FF8 for the two MendoEmA rows and 0x10010 for the
// others.
INSTANTIATE_TEST_SUITE_P(
    Lists, MacTypeTest,
    ::testing::Values(Case("Sulvek", VARN_DEVICES_SULVEK, 12, VARN_MAC_SULVEK, 0x10010),
                      Case("Frandle", VARN_DEVICES_FRANDLE, 19, VARN_MAC_FRANDLE, 0x10010),
                      Case("FrandleVf", VARN_DEVICES_FRANDLE_VF, 2, VARN_MAC_FRANDLE_VF, 0x10010),
                      Case("Yarvel", VARN_DEVICES_YARVEL, 5, VARN_MAC_YARVEL, 0x10010),
                      Case("YarvelVf", VARN_DEVICES_YARVEL_VF, 2, VARN_MAC_YARVEL_VF, 0x10010),
                      Case("Mendo", VARN_DEVICES_MENDO, 4, VARN_MAC_MENDO, 0x10010),
                      Case("MendoEmX", VARN_DEVICES_MENDOEM_X, 8, VARN_MAC_MENDOEM_X, 0x10010),
                      Case("MendoEmA", VARN_DEVICES_MENDOEM_A, 14, VARN_MAC_MENDOEM_A, 0x15FF8),
                      Case("MendoVf", VARN_DEVICES_MENDO_VF, 2, VARN_MAC_MENDO_VF, 0x10010),
                      Case("MendoEmXVf", VARN_DEVICES_MENDOEM_X_VF, 2, VARN_MAC_MENDOEM_X_VF, 0x10010),
                      Case("MendoEmAVf", VARN_DEVICES_MENDOEM_A_VF, 2, VARN_MAC_MENDOEM_A_VF, 0x15FF8)),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VarnSetMacType, RegisterTablesDifferWhereTheGenerationsDo) {
  // MendoEM_a moves the NVM and semaphore registers; the I2C bits change from Mendo on.
  EXPECT_EQ(varn_reg_table_mendoem_a.entry[VARN_REG_SWSM], 0x15F70u);
  // Compare with the Yarvel value below: the same table index leads to 0x15F78 here and to 0x10160
  // there, so code must go through the record's table and not use a fixed address.
  EXPECT_EQ(varn_reg_table_mendoem_a.entry[VARN_REG_SWFW_SYNC], 0x15F78u);
  EXPECT_EQ(varn_reg_table_mendoem_a.entry[VARN_REG_FACTPS], 0x15FECu);
  EXPECT_EQ(varn_reg_table_yarvel.entry[VARN_REG_SWFW_SYNC], 0x10160u);
  EXPECT_EQ(varn_reg_table_sulvek_frandle.entry[VARN_REG_I2C_DATA_OE_N], 0u);
  EXPECT_EQ(varn_reg_table_mendo.entry[VARN_REG_I2CCTL], 0x15F5Cu);
  EXPECT_EQ(varn_reg_table_mendo.entry[VARN_REG_I2C_CLK_IN], 0x4000u);
}

TEST(VarnSetMacType, ForeignVendorChangesNothing) {
  FakeDevice device;
  DeviceRoutes routes(&device);
  VARN_HW hw;
  PrepareRecord(&hw, VARN_DEV_ID_MENDOEM_A_SFP);
  hw.vendor_id = 0x1234;
  // 77 is a marker: finding it again afterwards proves that a rejected vendor leaves the type
  // alone instead of resetting it to unknown.
  hw.mac.type = 77;
  EXPECT_EQ(varn_set_mac_type(&hw), VARN_ERR_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(hw.reg_table, nullptr);
  EXPECT_EQ(hw.mac.type, 77u);

  PrepareRecord(&hw, VARN_DEV_ID_MENDOEM_A_SFP);
  hw.vendor_id = 0x1234;
  EXPECT_EQ(varn_init_shared_code(&hw), VARN_ERR_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(hw.reg_table, nullptr);
  // The full set-up fails with the same status as the classification but still sets the link wait,
  // so an error does not mean the record is unchanged.
  EXPECT_EQ(hw.mac.link_wait_steps, 90u);
  // The null data pointer does no harm because the read slot is still empty and the wrapper
  // answers before any data is stored.
  EXPECT_EQ(varn_read_eeprom(&hw, 0, nullptr), VARN_NOT_IMPLEMENTED);
}

TEST(VarnSetMacType, UnknownDeviceKeepsTypeAndStillSetsTheLinkWait) {
  FakeDevice device;
  DeviceRoutes routes(&device);
  VARN_HW hw;
  PrepareRecord(&hw, 0x5CFF);
  EXPECT_EQ(varn_set_mac_type(&hw), VARN_ERR_DEVICE_NOT_SUPPORTED);
  // Unlike a foreign vendor, an unknown device id of the right vendor still gets a register table,
  // the one Sulvek and Frandle share. A non-null table is therefore no proof that the device was
  // recognised.
  EXPECT_EQ(hw.reg_table, &varn_reg_table_sulvek_frandle);
  EXPECT_EQ(hw.mac.type, VARN_MAC_UNKNOWN);
  PrepareRecord(&hw, 0x5CFF);
  EXPECT_EQ(varn_init_shared_code(&hw), VARN_ERR_DEVICE_NOT_SUPPORTED);
  EXPECT_EQ(hw.mac.link_wait_steps, 90u);
  // The failed set-up installs no operations, so these slots stay null.
  EXPECT_EQ(hw.mac.ops.init_hw, nullptr);
  EXPECT_EQ(hw.eeprom.ops.read, nullptr);
}

// Every wrapper of a zeroed record answers as for an empty slot and reaches
// no register.
TEST(VarnApi, ZeroedRecordAnswersEmptySlotsWithoutDeviceAccess) {
  FakeDevice device;
  DeviceRoutes routes(&device);
  VARN_HW hw;
  // Zeroing makes every operation slot null and the PHY type 0, the state in which the wrappers
  // have nothing to call.
  std::memset(static_cast<void*>(&hw), 0, sizeof(hw));
  std::uint8_t addr[6] = {};
  std::uint16_t word = 0;
  std::uint32_t value = 0;
  bool flag = false;
  // A braced list is evaluated from left to right, so the index in a failure message counts the
  // calls as written, from 0: "wrapper 4" is varn_get_mac_addr.
  const std::vector<VARN_STATUS> results = {
      varn_init_hw(&hw), varn_reset_hw(&hw), varn_start_hw(&hw), varn_clear_hw_cntrs(&hw),
      varn_get_mac_addr(&hw, addr), varn_get_san_mac_addr(&hw, addr), varn_set_san_mac_addr(&hw, addr),
      varn_get_device_caps(&hw, &word), varn_get_wwn_prefix(&hw, &word, &word), varn_get_fcoe_boot_status(&hw, &word),
      varn_stop_adapter(&hw), varn_get_bus_info(&hw), varn_enable_rx_dma(&hw, 1), varn_disable_sec_rx_path(&hw),
      varn_mac_acquire_swfw_sync(&hw, 1), varn_setup_link(&hw, 0x80, true), varn_check_link(&hw, &value, &flag, false),
      varn_get_link_capabilities(&hw, &value, &flag), varn_led_on(&hw, 0), varn_set_rar(&hw, 0, addr, 0, 1),
      varn_toggle_pool_tx_enable(&hw, 1), varn_setup_fc(&hw), varn_set_fw_drv_ver(&hw, 1, 2, 3, 4, 0, nullptr),
      varn_dmac_config(&hw), varn_setup_eee(&hw, true), varn_identify_phy(&hw),
      varn_read_phy_reg(&hw, 1, 1, &word), varn_setup_phy_link(&hw), varn_read_i2c_combined(&hw, 0, 0, &word),
      varn_init_eeprom_params(&hw), varn_read_eeprom(&hw, 0, &word), varn_read_eeprom_buffer(&hw, 0, 1, &word),
      varn_write_eeprom(&hw, 0, 1), varn_validate_eeprom_checksum(&hw, &word), varn_update_eeprom_checksum(&hw),
      varn_get_protected_block_size(&hw, nullptr, nullptr, 0), varn_get_protected_blocks(&hw, nullptr, nullptr, 0, nullptr, 0)};
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], VARN_NOT_IMPLEMENTED) << "wrapper " << i;
  // The reset identifies first; the empty identify slot fails it.
  EXPECT_EQ(varn_reset_phy(&hw), VARN_ERR_PHY);
  // These wrappers return a value and not a status, so an empty slot shows as 0.
  EXPECT_EQ(varn_get_media_type(&hw), 0u);
  EXPECT_EQ(varn_get_supported_physical_layer(&hw), 0u);
  // The exception among the status wrappers: an empty slot here counts as success, not as not
  // implemented.
  EXPECT_EQ(varn_setup_internal_phy(&hw), VARN_SUCCESS);
  // The two arguments are equal on purpose; with an empty slot the answer is still false.
  EXPECT_FALSE(varn_bypass_valid_rd(&hw, 1, 1));
  // This call and the next return nothing, so the checks are that they survive a null slot and
  // that the access logs below stay empty.
  varn_disable_rx(&hw);
  varn_mac_release_swfw_sync(&hw, 1);
  // Prefilled with 9 so that a wrapper that cleared or filled the map would be noticed.
  std::uint8_t map[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  varn_get_up_to_tc_map(&hw, map);
  EXPECT_EQ(map[0], 9);
  EXPECT_TRUE(device.reads.empty());
  EXPECT_TRUE(device.writes.empty());
}

// Counts runs of the identify stub across the steps of one test; the test sets it to 0 first
// because the variable outlives it.
int g_identify_calls = 0;
VARN_STATUS FailingIdentify(VARN_HW*) {
  ++g_identify_calls;
  return VARN_ERR_SFP_NOT_SUPPORTED;
}
// 55 is an arbitrary marker: getting it back shows that the reset slot ran and that its result was
// passed on unchanged.
VARN_STATUS ResetReached(VARN_HW*) { return 55; }
VARN_STATUS ReadReached(VARN_HW*, std::uint32_t, std::uint32_t, std::uint16_t* data) {
  *data = 0x1234;
  return VARN_SUCCESS;
}
bool Valid(std::uint32_t in, std::uint32_t out) { return in == out; }

TEST(VarnApi, PhyWrappersIdentifyFirstAsTheirRulesSay) {
  VARN_HW hw;
  std::memset(static_cast<void*>(&hw), 0, sizeof(hw));
  g_identify_calls = 0;
  // With a non-zero type the PHY counts as known, so identification succeeds even though its slot
  // is empty.
  hw.phy.type = 9;
  EXPECT_EQ(varn_identify_phy(&hw), VARN_SUCCESS);  // slot empty, type known

  hw.phy.type = 0;
  hw.phy.ops.identify = &FailingIdentify;
  hw.phy.ops.reset = &ResetReached;
  // The stub fails with VARN_ERR_SFP_NOT_SUPPORTED, but the caller gets VARN_ERR_PHY: the reset
  // replaces the identify error. The result is not 55, so the reset slot was not reached.
  EXPECT_EQ(varn_reset_phy(&hw), VARN_ERR_PHY);
  EXPECT_EQ(g_identify_calls, 1);

  hw.phy.type = 2;
  EXPECT_EQ(varn_reset_phy(&hw), 55);
  // An id of 0 beside a known type must not trigger identification; the type alone decides, as the
  // unchanged call count below confirms.
  hw.phy.id = 0;
  hw.phy.ops.read_reg = &ReadReached;
  std::uint16_t data = 0;
  EXPECT_EQ(varn_read_phy_reg(&hw, 1, 1, &data), VARN_SUCCESS);
  EXPECT_EQ(data, 0x1234);
  EXPECT_EQ(g_identify_calls, 1);  // known type: no identification ran

  hw.mac.ops.bypass_valid_rd = &Valid;
  EXPECT_TRUE(varn_bypass_valid_rd(&hw, 3, 3));
  // The pair 3 and 3 gave true and 3 and 4 gives false, so the wrapper passes both arguments on
  // and returns the slot's own answer.
  EXPECT_FALSE(varn_bypass_valid_rd(&hw, 3, 4));
}

// Every VF MAC type gets the VF operation set and the VF mailbox parameters;
// the PF-only slots stay empty and the PF mailbox set-up leaves it alone.
TEST(VarnInitSharedCode, VfTypesGetTheVfOperationSet) {
  // One device id for each of the five VF MAC types; two of them are the _HV ids, so both kinds of
  // id are covered.
  const struct {
    std::uint16_t device_id;
    std::uint32_t mac_type;
  } cases[] = {{VARN_DEV_ID_FRANDLE_VF, VARN_MAC_FRANDLE_VF},     {VARN_DEV_ID_YARVEL_VF, VARN_MAC_YARVEL_VF},
               {VARN_DEV_ID_MENDO_VF_HV, VARN_MAC_MENDO_VF},       {VARN_DEV_ID_MENDOEM_X_VF, VARN_MAC_MENDOEM_X_VF},
               {VARN_DEV_ID_MENDOEM_A_VF_HV, VARN_MAC_MENDOEM_A_VF}};
  for (const auto& c : cases) {
    // Adds the device id to any failure in the loop body, which would otherwise not tell which
    // case failed.
    SCOPED_TRACE(testing::Message() << std::hex << c.device_id);
    FakeDevice device;
    DeviceRoutes routes(&device);
    VARN_HW hw;
    PrepareRecord(&hw, c.device_id);
    ASSERT_EQ(varn_init_shared_code(&hw), VARN_SUCCESS);
    EXPECT_EQ(hw.mac.type, c.mac_type);
    EXPECT_EQ(hw.mac.link_wait_steps, 90u);
    const VARN_MAC_OPERATIONS& mac = hw.mac.ops;
    EXPECT_EQ(mac.init_hw, varn_init_hw_vf);
    EXPECT_EQ(mac.reset_hw, varn_reset_hw_vf);
    EXPECT_EQ(mac.stop_adapter, varn_stop_adapter_vf);
    EXPECT_EQ(mac.check_link, varn_check_link_vf);
    EXPECT_EQ(mac.set_rar, varn_set_rar_vf);
    EXPECT_EQ(mac.update_mc_addr_list, varn_update_mc_addr_list_vf);
    EXPECT_EQ(mac.set_vfta, varn_set_vfta_vf);
    EXPECT_EQ(hw.mbx.ops.init_params, varn_init_mbx_params_vf);
    EXPECT_TRUE(hw.mac.fixed_link_model);
    EXPECT_EQ(hw.mac.max_tx_queues, 1u);
    // No PF slot: the API answers as for an empty one, reaching no register.
    std::uint16_t word = 0;
    EXPECT_EQ(varn_read_eeprom(&hw, 0, &word), VARN_NOT_IMPLEMENTED);
    EXPECT_EQ(varn_get_media_type(&hw), 0u);
    std::uint32_t speed = 0;
    bool autoneg = false;
    EXPECT_EQ(varn_get_link_capabilities(&hw, &speed, &autoneg), VARN_NOT_IMPLEMENTED);
    // Called through the slot, as a driver would, and needed before the copy below so that the
    // copy holds the VF mailbox functions.
    ASSERT_EQ(hw.mbx.ops.init_params(&hw), VARN_SUCCESS);
    // A copy taken before the PF set-up runs. That set-up returns success for a VF as well, so
    // only comparing the slots shows that it replaced nothing.
    const VARN_MBX_OPERATIONS vf_mailbox = hw.mbx.ops;
    EXPECT_EQ(varn_init_mbx_params_pf(&hw), VARN_SUCCESS);
    EXPECT_EQ(hw.mbx.ops.read, vf_mailbox.read);
    EXPECT_EQ(hw.mbx.ops.check_for_rst, vf_mailbox.check_for_rst);
  }
}

TEST(VarnInitSharedCode, GenerationSetUpsFillTheirSlotsAndLimits) {
  FakeDevice device;
  // The value is 0x100 | 0x1000 = 0x1100, at the address the register tables of the Sulvek,
  // Frandle and Yarvel types give for VARN_REG_EEC. The MendoEm_a table places that register at
  // 0x15FF8, so this value does not serve the last block.
  device.regs[0x10010] = 0x100 | (2u << 11);  // EEPROM present
  // Both configuration words stay the same for all models below, so the differing vector counts,
  // 19 for Sulvek and 64 for Frandle, come from the model's set-up.
  device.config[0x62] = 63;
  device.config[0x72] = 0x7FF;
  DeviceRoutes routes(&device);
  VARN_HW hw;

  PrepareRecord(&hw, VARN_DEV_ID_SULVEK_FIBER_A);
  ASSERT_EQ(varn_init_shared_code(&hw), VARN_SUCCESS);
  EXPECT_EQ(hw.mac.rar_count, 16u);
  EXPECT_EQ(hw.mac.max_tx_queues, 32u);
  EXPECT_EQ(hw.mac.max_rx_queues, 64u);
  EXPECT_EQ(hw.mac.msix_vectors, 19u);
  EXPECT_NE(hw.eeprom.ops.read, nullptr);
  // The expected reset routine follows the revision that the prepared record carries: revision 0
  // has its own, so the check holds for either value.
  EXPECT_EQ(hw.mac.ops.reset_hw, hw.revision_id != 0 ? varn_reset_hw_sulvek : varn_reset_hw_rev_0_sulvek);

  PrepareRecord(&hw, VARN_DEV_ID_FRANDLE_FIXED_LINK);
  ASSERT_EQ(varn_init_shared_code(&hw), VARN_SUCCESS);
  EXPECT_TRUE(hw.mac.fixed_link_model);
  EXPECT_EQ(hw.mac.msix_vectors, 64u);
  EXPECT_EQ(hw.mac.max_tx_queues, 128u);
  EXPECT_NE(hw.eeprom.ops.get_protected_blocks, nullptr);

  PrepareRecord(&hw, VARN_DEV_ID_FRANDLE_QSFP);
  ASSERT_EQ(varn_init_shared_code(&hw), VARN_SUCCESS);
  EXPECT_TRUE(hw.phy.shared_i2c_bus);
  // The record is reused and the model before set this flag, so the check also shows that it does
  // not carry over.
  EXPECT_FALSE(hw.mac.fixed_link_model);

  PrepareRecord(&hw, VARN_DEV_ID_YARVEL_COPPER);
  ASSERT_EQ(varn_init_shared_code(&hw), VARN_SUCCESS);
  EXPECT_EQ(hw.mac.rx_buffer_kb, 384u);
  EXPECT_NE(hw.mac.ops.init_swfw_sync, nullptr);
  EXPECT_FALSE(hw.mac.fixed_link_model);

  PrepareRecord(&hw, VARN_DEV_ID_MENDOEM_A_FIXED_LINK);
  ASSERT_EQ(varn_init_shared_code(&hw), VARN_SUCCESS);
  EXPECT_TRUE(hw.mac.fixed_link_model);
  EXPECT_EQ(hw.bus.type, 4u);
  // This slot must be null although the same record has already been through other models'
  // set-ups; callers then get the empty-slot answer.
  EXPECT_EQ(hw.mac.ops.get_san_mac_addr, nullptr);
  EXPECT_NE(hw.eeprom.ops.calc_checksum, nullptr);
}

}  // namespace
}  // namespace varn_test
