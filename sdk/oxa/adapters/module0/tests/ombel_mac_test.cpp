// Generic MAC operations: flow control, receive addresses, multicast hash,
// LEDs, the hardware semaphore and bus information.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdk/oxa/adapters/module0/ombel_api.h"
#include "sdk/oxa/adapters/module0/ombel_mac.h"
#include "sdk/oxa/adapters/module0/ombel_nvm.h"
#include "sdk/oxa/adapters/module0/ombel_phy.h"
#include "sdk/oxa/adapters/module0/tests/ombel_test_rig.h"

namespace ombel_test {
namespace {

// Runs the generic MAC functions one at a time on a FakeDevice, whose registers, PHY registers and
// NVM words are plain storage that a test fills beforehand. A test plants values, sets the few
// fields of the OMBEL_HW record the function depends on, calls it, and then compares the status,
// the record and the accesses the fake logged. The constructor wires up NVM reads only, so a test
// that needs another operation installs it first. Waiting is checked through NowUs(), whose
// differences are exact here.
class MacTest : public LoggedTest {
 protected:
  MacTest() {
    // A starting point that tests bend to their needs: changing the type picks another branch, and
    // shrinking word_count puts a word out of range, which is how a failed NVM read is produced.
    record.hw.mac.type = OMBEL_MAC_KALLUP;
    record.hw.nvm.word_count = 256;
    record.hw.nvm.ops.read = &ombel_read_nvm_eerd;
    device.words.assign(256, 0);
  }
  // A copper PHY at address 1 through the m88 scheme, autonegotiation done.
  void Copper(std::uint16_t local, std::uint16_t partner, bool full_duplex) {
    OMBEL_HW& hw = record.hw;
    hw.phy.media_type = OMBEL_MEDIA_TYPE_COPPER;
    hw.phy.addr = 1;
    // The fake PHY is shared with nobody, so taking and releasing it can be empty operations.
    hw.phy.ops.acquire = &ombel_null_ops_generic;
    hw.phy.ops.release = &ombel_null_phy_generic;
    hw.phy.ops.read_reg = &ombel_read_phy_reg_m88;
    hw.mac.autoneg_enabled = true;
    hw.mac.ops.get_link_up_info = &ombel_get_speed_and_duplex_copper_generic;
    // PHY register 1 is the standard status register: 0x0020 says autonegotiation is complete and
    // 0x0004 that the link is up. Registers 4 and 5 are the own advertisement and the partner's,
    // from which pause is resolved.
    device.phy[1] = 0x0020 | 0x0004;
    device.phy[4] = local;
    device.phy[5] = partner;
    // Bit 0 of the status register carries the duplex, which decides whether pause may be used at
    // all.
    device.regs[kStatus] = 0x80 | (full_duplex ? 0x1 : 0x0);
  }
  // Must stay above the record: members are initialised in declaration order and the record is
  // built on the device.
  FakeDevice device;
  Record record{device};
};

// Pause is settled from both advertisements, where 0x0400 is symmetric and 0x0800 asymmetric
// pause, and then limited by what was configured. Modes are 0 none, 1 receive, 2 transmit and 3
// full; in CTRL 0x08000000 enables receive pause and 0x10000000 transmit pause. The last row
// advertises nothing locally, so the partner's 0x0C00 gives no pause.
TEST_F(MacTest, PauseResolutionOfCopperAutonegotiation) {
  struct Case {
    std::uint16_t local, partner;
    std::uint32_t configured;
    bool full;
    std::uint32_t mode;
    std::uint32_t ctrl_pause;
  };
  const Case cases[] = {
      {0x0C00, 0x0800, 3, true, 1, 0x08000000},  // local pause+asym, partner asym: receive only
      {0x0C00, 0x0800, 3, false, 0, 0},          // the same at half duplex: none
      {0x0400, 0x0400, 3, true, 3, 0x18000000},  // both pause, full asked: full
      {0x0400, 0x0400, 1, true, 1, 0x08000000},  // both pause, receive asked: receive only
      {0x0800, 0x0C00, 3, true, 2, 0x10000000},  // local asym, partner both: transmit only
      {0x0000, 0x0C00, 3, true, 0, 0},
  };
  for (const Case& c : cases) {
    Copper(c.local, c.partner, c.full);
    record.hw.fc.configured_mode = c.configured;
    // Both pause bits start out set, so a row expecting 0 shows that they are really cleared and
    // not merely left alone.
    device.regs[kCtrl] = 0x18000000;
    ASSERT_EQ(ombel_config_fc_after_link_up_generic(&record.hw), OMBEL_SUCCESS);
    EXPECT_EQ(record.hw.fc.current_mode, c.mode) << std::hex << c.local << " " << c.partner;
    EXPECT_EQ(device.regs[kCtrl] & 0x18000000, c.ctrl_pause);
  }
}

// Mode 7 lies outside 0 to 3. Both functions have to reject it before their first register write,
// or the MAC would be left half configured; 0x178 is where the fiber test below sees the transmit
// configuration word arrive.
TEST_F(MacTest, InvalidFlowControlModeWritesNothing) {
  record.hw.fc.current_mode = 7;
  device.ClearAccesses();
  EXPECT_EQ(ombel_force_mac_fc_generic(&record.hw), OMBEL_ERR_CONFIG);
  EXPECT_EQ(ombel_commit_fc_settings_generic(&record.hw), OMBEL_ERR_CONFIG);
  EXPECT_TRUE(device.WritesTo(kCtrl).empty());
  EXPECT_TRUE(device.WritesTo(0x178).empty());
  EXPECT_TRUE(Logged("ombel_force_mac_fc_generic: Flow control param set incorrectly\n"));
}

// On this type the flow-control word depends on the PCI function: function 0 reads 0x0F and
// function 2 reads 0xCF, which is 0xC0 higher. The two words hold different values, so a read of
// the wrong one also shows in the mode: 0x2000 gives transmit pause and 0 gives none.
TEST_F(MacTest, DefaultFlowControlWordPerFunction) {
  record.hw.mac.type = OMBEL_MAC_FENNET;
  device.words[0xCF] = 0x2000;
  device.words[0x0F] = 0x0000;
  record.hw.bus.function = 2;
  ASSERT_EQ(ombel_set_default_fc_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(device.eerd_addresses.back(), 0xCFu);
  EXPECT_EQ(record.hw.fc.configured_mode, static_cast<std::uint32_t>(OMBEL_FC_TX_PAUSE));
  record.hw.bus.function = 0;
  ASSERT_EQ(ombel_set_default_fc_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(device.eerd_addresses.back(), 0x0Fu);
  EXPECT_EQ(record.hw.fc.configured_mode, static_cast<std::uint32_t>(OMBEL_FC_NONE));
  // Another type on function 2 still reads word 0x0F; a failed read means full.
  record.hw.mac.type = OMBEL_MAC_HOSMI;
  record.hw.bus.function = 2;
  // Word 0x0F is now beyond the end of an 8-word part. The error is returned, yet the configured
  // mode is still set.
  record.hw.nvm.word_count = 8;
  EXPECT_EQ(ombel_set_default_fc_generic(&record.hw), OMBEL_ERR_NVM);
  EXPECT_EQ(record.hw.fc.configured_mode, static_cast<std::uint32_t>(OMBEL_FC_FULL));
}

// The first check without a link only notes the failure in fiber_autoneg_failed, giving the
// partner one more interval; the second one forces the link. Forcing writes the configuration word
// with bit 31 removed, so 0x800001A0 goes out as 0x000001A0.
TEST_F(MacTest, FiberWithoutCodesForcesLinkOnTheSecondCheck) {
  record.hw.phy.media_type = OMBEL_MEDIA_TYPE_FIBER;
  record.hw.mac.tx_config_word = 0x800001A0;
  record.hw.fc.current_mode = OMBEL_FC_FULL;
  // None of the bits in 0x41 is set here, so finding them at the end proves that the checks put
  // them there.
  device.regs[kCtrl] = 0x80000;
  ASSERT_EQ(ombel_check_for_fiber_link_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_TRUE(record.hw.mac.fiber_autoneg_failed);
  EXPECT_TRUE(device.WritesTo(0x178).empty());
  ASSERT_EQ(ombel_check_for_fiber_link_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(device.WritesTo(0x178), std::vector<std::uint32_t>{0x000001A0});
  EXPECT_EQ(device.regs[kCtrl] & 0x41, 0x41u);
}

// Slots are 8 bytes apart in two ranges: 0 to 15 start at 0x5400, so slot 15 is at 0x5400 + 8 * 15
// = 0x5478, and slot 16 starts again at 0x54E0. The address is stored low byte first, so 00 11 22
// 33 becomes 0x33221100, and bit 31 of the high word marks the entry valid.
TEST_F(MacTest, ReceiveAddressRegisters) {
  const std::uint8_t address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::uint8_t zero[6] = {};
  struct Case {
    std::uint32_t index, low;
  };
  for (const Case c : {Case{0, 0x5400}, Case{15, 0x5478}, Case{16, 0x54E0}, Case{17, 0x54E8}}) {
    device.ClearAccesses();
    ASSERT_EQ(ombel_rar_set_generic(&record.hw, address, c.index), OMBEL_SUCCESS);
    EXPECT_EQ(device.WritesTo(c.low), std::vector<std::uint32_t>{0x33221100}) << c.index;
    EXPECT_EQ(device.WritesTo(c.low + 4), std::vector<std::uint32_t>{0x80005544}) << c.index;
  }
  // An all-zero address is stored without the valid bit, which is how a slot filled earlier is
  // switched off.
  ASSERT_EQ(ombel_rar_set_generic(&record.hw, zero, 16), OMBEL_SUCCESS);
  EXPECT_EQ(device.regs[0x54E4], 0u);
}

// With 128 registers of 32 bits the hash has 12 bits. Selection 0 takes the top 4 bits of byte 4
// and all of byte 5: 0x12 >> 4 | 0x34 << 4 = 0x341. Its upper bits choose the register, 0x341 >> 5
// = 26, and its low five bits the bit, 1.
TEST_F(MacTest, MulticastHashAndTable) {
  record.hw.mac.mc_table_size = 128;
  const std::uint8_t address[6] = {0x01, 0x00, 0x5E, 0x00, 0x12, 0x34};
  EXPECT_EQ(ombel_hash_mc_addr_generic(&record.hw, address), 0x341u);
  record.hw.mac.mc_hash_select = 3;
  EXPECT_EQ(ombel_hash_mc_addr_generic(&record.hw, address), (0x12u | 0x34u << 8) & 0xFFF);
  record.hw.mac.mc_hash_select = 0;
  ombel_update_mc_addr_list_generic(&record.hw, address, 1);
  EXPECT_EQ(device.regs[0x5200 + 4 * 26], 1u << 1);
  // Written from the last register down to register 0.
  std::vector<std::uint32_t> order;
  // One address still rewrites the whole table. The range ends below 0x5400, where the receive
  // addresses begin.
  for (const Access& a : device.accesses()) {
    if (a.write && a.offset >= 0x5200 && a.offset < 0x5400) order.push_back(a.offset);
  }
  ASSERT_EQ(order.size(), 128u);
  EXPECT_EQ(order.front(), 0x5200u + 4 * 127);
  EXPECT_EQ(order.back(), 0x5200u);
  // A table size that is not a power of two still ends.
  record.hw.mac.mc_table_size = 3;
  (void)ombel_hash_mc_addr_generic(&record.hw, address);
}

// Word 4 holds the LED codes. The values 0 and 0xFFFF count as not programmed and are replaced by
// 0x8911, and so is a failed read, which is therefore reported as success; other contents such as
// 0x0123 pass through unchanged.
TEST_F(MacTest, LedDefaultWord) {
  std::uint16_t data = 0;
  for (std::uint16_t stored : {std::uint16_t{0}, std::uint16_t{0xFFFF}}) {
    device.words[4] = stored;
    ASSERT_EQ(ombel_valid_led_default_generic(&record.hw, &data), OMBEL_SUCCESS);
    EXPECT_EQ(data, 0x8911);
  }
  record.hw.nvm.word_count = 2;  // the read fails
  ASSERT_EQ(ombel_valid_led_default_generic(&record.hw, &data), OMBEL_SUCCESS);
  EXPECT_EQ(data, 0x8911);
  record.hw.nvm.word_count = 256;
  device.words[4] = 0x0123;
  ASSERT_EQ(ombel_valid_led_default_generic(&record.hw, &data), OMBEL_SUCCESS);
  EXPECT_EQ(data, 0x0123);
}

// Each LED has one byte of the control value, LED 0 the lowest. Code 2 changes only the on value
// (04 to 0E), code 4 only the off value (05 to 0E), code 5 sets both to 0E and code 9 both to 0F.
// The remaining bytes keep the default read from 0xE00.
TEST_F(MacTest, LedCodesChangeOnAndOffValues) {
  record.hw.nvm.ops.valid_led_default = &ombel_valid_led_default_generic;
  device.words[4] = 0x9542;  // LED 0 code 2, LED 1 code 4, LED 2 code 5, LED 3 code 9
  device.regs[0xE00] = 0x07060504;
  ASSERT_EQ(ombel_id_led_init_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(record.hw.mac.led_ctrl_default, 0x07060504u);
  EXPECT_EQ(record.hw.mac.led_ctrl_on, 0x0F0E050Eu);
  EXPECT_EQ(record.hw.mac.led_ctrl_off, 0x0F0E0E04u);
}

TEST_F(MacTest, SemaphoreGivesUpAfterSixtyFivePollsAStage) {
  // The number of tries follows the NVM size: 64 words give 65 tries, spaced 50 us apart.
  record.hw.nvm.word_count = 64;
  device.smbi_stuck = true;
  std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_get_hw_semaphore_generic(&record.hw), OMBEL_ERR_NVM);
  EXPECT_EQ(device.ReadsOf(kSwsm), 65);
  EXPECT_EQ(NowUs() - start, 65u * 50);
  EXPECT_TRUE(Logged("Driver can't access device - SMBI bit is set.\n"));

  device.smbi_stuck = false;
  device.swesmbi_refused = true;
  device.regs[kSwsm] = 0;
  device.ClearAccesses();
  start = NowUs();
  EXPECT_EQ(ombel_get_hw_semaphore_generic(&record.hw), OMBEL_ERR_NVM);
  EXPECT_EQ(device.WritesTo(kSwsm).size(), 66u);  // 65 tries and the release
  // A failed attempt has to drop both semaphore bits again, otherwise the device would stay locked
  // for its other users.
  EXPECT_EQ(device.regs[kSwsm] & 0x3, 0u);
  EXPECT_EQ(NowUs() - start, 65u * 50);
  EXPECT_TRUE(Logged("Driver can't access the NVM\n"));

  device.swesmbi_refused = false;
  device.regs[kSwsm] = 0;
  EXPECT_EQ(ombel_get_hw_semaphore_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(device.regs[kSwsm] & 0x3, 0x3u);
  ombel_put_hw_semaphore_generic(&record.hw);
  EXPECT_EQ(device.regs[kSwsm] & 0x3, 0u);
}

TEST_F(MacTest, BusInformation) {
  record.hw.mac.ops.set_lan_function = &ombel_set_lan_function_generic;
  // The function number sits in bits 2 and 3, so 2 << 2 reads back as function 2.
  device.regs[kStatus] = 0x2000 | 0xC000 | 0x1000 | (2 << 2);
  ASSERT_EQ(ombel_get_bus_info_pci_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(record.hw.bus.type, static_cast<std::uint32_t>(OMBEL_BUS_TYPE_PCIX));
  EXPECT_EQ(record.hw.bus.speed, 8u);
  EXPECT_EQ(record.hw.bus.width, 10u);
  EXPECT_EQ(record.hw.bus.function, 2);
  // Speed and width from the PCI call above (8 and 10) must not survive: the PCI Express variant,
  // with nothing to read them from here, sets both to 0.
  ASSERT_EQ(ombel_get_bus_info_pcie_generic(&record.hw), OMBEL_SUCCESS);
  EXPECT_EQ(record.hw.bus.speed, 0u);
  EXPECT_EQ(record.hw.bus.width, 0u);
}

// Many collisions alone do not raise the spacing; more than 1000 packets must have been sent as
// well, so 900 leaves it at 0 and 1001 starts it. It begins at 40, grows by 10 an update and stays
// at 80.
TEST_F(MacTest, AdaptiveIfsRisesOnlyAboveAThousandPackets) {
  record.hw.mac.adaptive_ifs_enabled = true;
  ombel_reset_adaptive_generic(&record.hw);
  record.hw.mac.ifs_collisions = 1000;
  record.hw.mac.ifs_tx_packets = 900;
  ombel_update_adaptive_generic(&record.hw);
  EXPECT_EQ(record.hw.mac.ifs_value, 0);
  record.hw.mac.ifs_tx_packets = 1001;
  std::vector<std::uint16_t> values;
  for (int i = 0; i < 7; ++i) {
    ombel_update_adaptive_generic(&record.hw);
    values.push_back(record.hw.mac.ifs_value);
  }
  EXPECT_EQ(values, (std::vector<std::uint16_t>{40, 50, 60, 70, 80, 80, 80}));
  // A quiet interval drops the value to 0 at once instead of stepping it down.
  record.hw.mac.ifs_tx_packets = 900;
  record.hw.mac.ifs_collisions = 0;
  ombel_update_adaptive_generic(&record.hw);
  EXPECT_EQ(record.hw.mac.ifs_value, 0);
  EXPECT_FALSE(record.hw.mac.ifs_active);
}

// Bit 2 of CTRL asks the device to stop its bus requests, and bit 19 of the status register stays
// set while some are pending. The wait gives up after 80 ms and leaves the request bit set.
TEST_F(MacTest, MasterDisableTimesOut) {
  record.hw.bus.type = OMBEL_BUS_TYPE_PCI_EXPRESS;
  device.regs[kStatus] = 0x80000;
  const std::uint64_t start = NowUs();
  EXPECT_EQ(ombel_disable_pcie_master_generic(&record.hw), OMBEL_ERR_MASTER_REQUESTS_PENDING);
  EXPECT_EQ(NowUs() - start, 80'000u);
  EXPECT_EQ(device.regs[kCtrl] & 0x4, 0x4u);
  device.regs[kStatus] = 0;
  EXPECT_EQ(ombel_disable_pcie_master_generic(&record.hw), OMBEL_SUCCESS);
}

}  // namespace
}  // namespace ombel_test
